/*
 * Checks how FrameworkView extracts a zipped framework into a fixed folder and how a press drags
 * that folder. initTestCase copies the shipped archive into a work directory and records the
 * extraction folder. It also sends standard-output log lines into m_lines under a mutex, because
 * lines can arrive while the extraction runs in the background. Before each test there is no
 * folder and no stored extraction date, and the clock is fixed one hour after the archive's
 * creation date. Each test reads the logged lines and the stored date to tell whether
 * extractFramework extracted, kept the folder, or did nothing.
 */
#include "onboarding/FrameworkView.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Resources.h"
#include "platform/TemporaryDirectory.h"
#include "platform/UserDefaults.h"
#include "tests/support/TestMain.h"

#include <QDrag>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

#include <mutex>

using namespace tarvex;

namespace {

// Records each view that reports a drag start, in call order, so tests can check whether the view
// told its delegate and when.
class Delegate : public QObject, public FrameworkViewDelegate
{
public:
    // One entry per call; empty means the delegate was never told.
    QList<FrameworkView *> calls;
    void frameworkViewWithFrameworkViewDidStartDragging(FrameworkView *view) override { calls.append(view); }
};

} // namespace

class TestFrameworkView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void builtArchiveHoldsTheFramework();
    void firstUseExtracts();
    void recentEnoughKeepsTheFolder();
    void folderWithoutStoredDateExtractsAgain_data();
    void folderWithoutStoredDateExtractsAgain();
    void equalOrOlderStoredDateExtractsAgain_data();
    void equalOrOlderStoredDateExtractsAgain();
    void missingArchiveDoesNothing();
    void pressWithoutFolderDoesNothing();
    void pressDragsTheFolderAndTellsTheDelegate();

private:
    // Returns a copy taken under the lock, so a comparison never reads the list while the log
    // observer appends to it.
    QStringList lines() const;
    // Starts an extraction and blocks until extractionFinished fires or ten seconds pass.
    void extractAndWait(FrameworkView &view);

    // Holds the copied archive for the whole run.
    QTemporaryDir m_work;
    QString m_archive;
    QString m_folder;
    // Mutable so that the const lines() can still lock it.
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

void TestFrameworkView::initTestCase()
{
    // An empty path fails the whole run here, because every later test uses the copy made from it.
    const QString shipped = Resources::path(QStringLiteral("Tarvex.framework.zip"));
    QVERIFY2(!shipped.isEmpty(), "the build packs bin/resources/Tarvex.framework.zip");
    // The copy lets tests point a view at an explicit archive path, apart from the default path
    // that builtArchiveHoldsTheFramework checks.
    m_archive = m_work.filePath(QStringLiteral("Tarvex.framework.zip"));
    QVERIFY(QFile::copy(shipped, m_archive));
    m_folder = FrameworkView::extractedFolderPath();
    QVERIFY(!m_folder.isEmpty());
    // The folder's parent must be a private temporary directory; init deletes the folder
    // recursively before each test.
    QVERIFY(TemporaryDirectory::isPrivateDirectory(QFileInfo(m_folder).absolutePath()));
    // Only standard-output lines are kept; lines on other channels are dropped.
    Log::setObserver([this](LogChannel channel, const QString &line) {
        if (channel == LogChannel::StandardOutput) {
            std::lock_guard lock(m_mutex);
            m_lines.append(line);
        }
    });
}

void TestFrameworkView::init()
{
    // Deletes any leftover folder, so a test sees first use unless it builds the folder again
    // itself.
    QDir(m_folder).removeRecursively();
    UserDefaults::standard().remove(FrameworkView::kFrameworkExtractionDateKey);
    // Fixing now one hour after the archive was made means a date stored by an extraction is later
    // than the archive. For example, a creation time T gives now and a stored date of T plus 3600
    // seconds.
    Clock::setFixed(FrameworkView::archiveCreationDate(m_archive).addSecs(3600));
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

void TestFrameworkView::cleanup()
{
    // Puts back the real clock and clears the drag runner, so no lambda holding references to one
    // test's locals outlives that test.
    Clock::release();
    FrameworkView::setDragRunner({});
}

QStringList TestFrameworkView::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

void TestFrameworkView::extractAndWait(FrameworkView &view)
{
    // The spy is attached before the call, so an early finish signal is not missed.
    QSignalSpy finished(&view, &FrameworkView::extractionFinished);
    view.extractFramework();
    QVERIFY(finished.wait(10000));
}

void TestFrameworkView::builtArchiveHoldsTheFramework()
{
    // With no archive path set, the view uses the shipped resource rather than the copy.
    FrameworkView view;
    QCOMPARE(view.archivePath(), Resources::path(QStringLiteral("Tarvex.framework.zip")));
    extractAndWait(view);
    // Each listed file must exist as a regular file; the file's name is the failure message.
    for (const char *file : {"Info.plist", "Headers/Tarvex.h", "Modules/module.modulemap", "README"})
        QVERIFY2(QFileInfo(m_folder + QLatin1Char('/') + QLatin1String(file)).isFile(), file);
}

void TestFrameworkView::firstUseExtracts()
{
    FrameworkView view;
    view.setArchivePath(m_archive);
    QSignalSpy finished(&view, &FrameworkView::extractionFinished);
    view.extractFramework();
    // The date is stored before the background step starts.
    QCOMPARE(lines(), QStringList {QStringLiteral("Extracting framework!")});
    // The stored date is the fixed clock's value, so it is later than the archive's creation date.
    QCOMPARE(UserDefaults::standard().dateForKey(FrameworkView::kFrameworkExtractionDateKey), Clock::now());
    QVERIFY(finished.wait(10000));
    QCOMPARE(
        lines(), (QStringList {QStringLiteral("Extracting framework!"), QStringLiteral("Done extracting framework!")}));
    QVERIFY(QFileInfo(m_folder + QStringLiteral("/Info.plist")).isFile());
}

void TestFrameworkView::recentEnoughKeepsTheFolder()
{
    FrameworkView view;
    view.setArchivePath(m_archive);
    extractAndWait(view);
    const QDateTime stored = UserDefaults::standard().dateForKey(FrameworkView::kFrameworkExtractionDateKey);
    // An empty marker file shows whether the folder was kept or replaced.
    QFile marker(m_folder + QStringLiteral("/marker"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    {
        // Clears the first extraction's lines, so only the second call's output is compared.
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }
    // Moving the clock on shows that the stored date stays as it was rather than following now.
    Clock::advance(60000);
    view.extractFramework();
    // No finish signal is awaited on this path; pending events are processed once before the lines
    // are read.
    QCoreApplication::processEvents();
    const QDateTime created = FrameworkView::archiveCreationDate(m_archive);
    // The view logs the archive path, then the stored and creation dates, then its decision, with
    // no extraction lines.
    QCOMPARE(lines(),
        (QStringList {QStringLiteral("Framework path ") + m_archive,
            QStringLiteral("Extracted ") + FrameworkView::logText(stored) + QStringLiteral(" Framework ")
                + FrameworkView::logText(created),
            QStringLiteral("Framework is recent enough")}));
    QCOMPARE(UserDefaults::standard().dateForKey(FrameworkView::kFrameworkExtractionDateKey), stored);
    QVERIFY(marker.exists());
}

void TestFrameworkView::folderWithoutStoredDateExtractsAgain_data()
{
    // An invalid QVariant leaves the key unset; the string row stores a value that is not a date.
    QTest::addColumn<QVariant>("stored");
    QTest::newRow("no stored date") << QVariant();
    QTest::newRow("a stored value that is no date") << QVariant(QStringLiteral("yesterday"));
}

void TestFrameworkView::folderWithoutStoredDateExtractsAgain()
{
    QFETCH(QVariant, stored);
    // The folder exists, yet with no readable stored date the view removes it and extracts again.
    QVERIFY(QDir().mkpath(m_folder));
    QFile marker(m_folder + QStringLiteral("/marker"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    if (stored.isValid())
        UserDefaults::standard().setValue(FrameworkView::kFrameworkExtractionDateKey, stored);
    FrameworkView view;
    view.setArchivePath(m_archive);
    extractAndWait(view);
    QCOMPARE(lines(),
        (QStringList {QStringLiteral("Framework path ") + m_archive, QStringLiteral("Extracting framework!"),
            QStringLiteral("Done extracting framework!")}));
    QVERIFY(!marker.exists()); // the old folder went first
    QVERIFY(QFileInfo(m_folder + QStringLiteral("/Info.plist")).isFile());
}

void TestFrameworkView::equalOrOlderStoredDateExtractsAgain_data()
{
    // The second row stores a date one day (86400000 ms) before the archive was made.
    QTest::addColumn<qint64>("offset"); // stored date minus the archive's creation date, in milliseconds
    QTest::newRow("equal dates") << qint64(0);
    QTest::newRow("archive made after the last extraction") << qint64(-86400000);
}

void TestFrameworkView::equalOrOlderStoredDateExtractsAgain()
{
    QFETCH(qint64, offset);
    QVERIFY(QDir().mkpath(m_folder));
    const QDateTime created = FrameworkView::archiveCreationDate(m_archive);
    // An equal date also leads to a new extraction, so keeping the folder needs a stored date
    // strictly later than the archive's.
    const QDateTime stored = created.addMSecs(offset);
    UserDefaults::standard().setDate(FrameworkView::kFrameworkExtractionDateKey, stored);
    FrameworkView view;
    view.setArchivePath(m_archive);
    extractAndWait(view);
    QCOMPARE(lines(),
        (QStringList {QStringLiteral("Framework path ") + m_archive,
            QStringLiteral("Extracted ") + FrameworkView::logText(stored) + QStringLiteral(" Framework ")
                + FrameworkView::logText(created),
            QStringLiteral("Extracting framework!"), QStringLiteral("Done extracting framework!")}));
    // The new extraction overwrites the stored date with now.
    QCOMPARE(UserDefaults::standard().dateForKey(FrameworkView::kFrameworkExtractionDateKey), Clock::now());
}

void TestFrameworkView::missingArchiveDoesNothing()
{
    // Covers both a nonexistent file and an empty path.
    for (const QString &path : {m_work.filePath(QStringLiteral("missing.zip")), QString()}) {
        FrameworkView view;
        view.setArchivePath(path);
        view.extractFramework();
        QCoreApplication::processEvents();
        // Nothing is logged, no date is stored and no folder is created.
        QVERIFY(lines().isEmpty());
        QVERIFY(!UserDefaults::standard().hasValue(FrameworkView::kFrameworkExtractionDateKey));
        QVERIFY(!QFileInfo::exists(m_folder));
    }
}

// init removed the folder, so a press has nothing to drag.
void TestFrameworkView::pressWithoutFolderDoesNothing()
{
    FrameworkView view;
    Delegate delegate;
    view.setDelegate(&delegate);
    int drags = 0;
    // Replaces the real drag with a counter, so the test can see whether a drag started without
    // running one.
    FrameworkView::setDragRunner([&](QDrag *) { ++drags; });
    view.resize(100, 100);
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(50, 50));
    QCOMPARE(drags, 0);
    QVERIFY(delegate.calls.isEmpty());
}

void TestFrameworkView::pressDragsTheFolderAndTellsTheDelegate()
{
    FrameworkView view;
    view.setArchivePath(m_archive);
    extractAndWait(view);
    auto *delegate = new Delegate;
    view.setDelegate(delegate);
    // Outside the application the drag offers copy only; inside it offers nothing.
    QCOMPARE(FrameworkView::sourceOperationMask(FrameworkView::DraggingContext::OutsideApplication),
        Qt::DropActions(Qt::CopyAction));
    QCOMPARE(FrameworkView::sourceOperationMask(FrameworkView::DraggingContext::WithinApplication),
        Qt::DropActions(Qt::IgnoreAction));

    // An in-application drop target.
    QLineEdit field; // takes text and URL drops
    field.setAcceptDrops(true);
    QList<QUrl> dragged;
    bool refusedInside = false;
    int delegateCallsDuringDrag = -1;
    // The runner records the dragged URLs, the delegate's call count at drag time, and whether the
    // field refused the drag.
    FrameworkView::setDragRunner([&](QDrag *drag) {
        dragged = drag->mimeData()->urls();
        delegateCallsDuringDrag = int(delegate->calls.size());
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, drag->mimeData(), Qt::LeftButton, {});
        QApplication::sendEvent(&field, &enter);
        // The field must refuse the drag even though it accepts drops, which follows from the
        // within-application mask.
        refusedInside = !enter.isAccepted();
    });
    view.resize(100, 100);
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(50, 50));
    QCOMPARE(dragged, QList<QUrl> {QUrl::fromLocalFile(m_folder)});
    QVERIFY(refusedInside);
    // The delegate had no calls while the drag ran, so the view tells it only after the drag
    // returns.
    QCOMPARE(delegateCallsDuringDrag, 0);
    // Exactly one call, passing this view.
    QCOMPARE(delegate->calls, QList<FrameworkView *> {&view});

    // The delegate is not kept alive by the view.
    delete delegate;
    // Once the delegate is deleted, the view reports no delegate instead of a dangling pointer.
    QVERIFY(!view.delegate());
    int drags = 0;
    FrameworkView::setDragRunner([&](QDrag *) { ++drags; });
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(50, 50));
    // A press still drags when there is no delegate.
    QCOMPARE(drags, 1);
}

TARVEX_TEST_MAIN(TestFrameworkView)
#include "tst_frameworkview.moc"
