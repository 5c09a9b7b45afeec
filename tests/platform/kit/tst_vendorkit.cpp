/*
 * Tests VendorKit's usage report, feedback dialog, feedback mail and issue notice. Before each
 * case, init clears the kit's data directory and the FeedbackAddress default; after each case,
 * cleanup deletes every top-level widget. Files, settings and windows therefore do not carry from
 * one case to the next. MailCatcher takes the place of the system's mailto handler, so mailed
 * feedback can be read back as a URL. The cases drive the real dialogs through their object names
 * and check what lands on disk, in a message box or in the mailto URL.
 */
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "platform/kit/FeedbackDialog.h"
#include "platform/kit/IssueReporter.h"
#include "platform/kit/UsageReport.h"
#include "platform/kit/VendorKit.h"
#include "tests/support/TestMain.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrlQuery>

using namespace tarvex;

// Stands in for the mail client.
class MailCatcher : public QObject
{
    Q_OBJECT
public:
    // Every URL handed to open(), in order.
    QList<QUrl> urls;
public slots:
    // It must be a slot, because QDesktopServices::setUrlHandler calls it by the name "open".
    void open(const QUrl &url) { urls << url; }
};

class TestVendorKit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void usageReport_data();
    void usageReport();
    void feedbackDialogParent();
    void feedbackIsSavedAndSaysWhere();
    void feedbackGoesToTheMailClient_data();
    void feedbackGoesToTheMailClient();
    void issueNoticeIsShownOnce();

private:
    // One kit serves every case; the state it keeps on disk or in defaults is reset by init.
    VendorKit m_kit;
};

void TestVendorKit::init()
{
    QDir(VendorKit::dataDirectory()).removeRecursively();
    UserDefaults::standard().remove(QStringLiteral("FeedbackAddress"));
}

void TestVendorKit::cleanup()
{
    // Deleting a window deletes its child dialogs, which may also appear in the top-level list;
    // QPointer turns those entries into null, and deleting null does nothing.
    QList<QPointer<QWidget>> widgets;
    for (QWidget *widget : QApplication::topLevelWidgets())
        widgets << widget;
    for (const QPointer<QWidget> &widget : widgets)
        delete widget.data(); // a window takes its dialogs with it
}

void TestVendorKit::usageReport_data()
{
    // Whether the log's folder can be created, and so whether the report is expected to succeed.
    QTest::addColumn<bool>("writable");
    QTest::newRow("written") << true;
    QTest::newRow("not written") << false;
}

void TestVendorKit::usageReport()
{
    QFETCH(bool, writable);
    const QString log = UsageReport::logPath(VendorKit::dataDirectory());
    if (!writable) {
        // A file where the log's folder should be.
        QDir().mkpath(VendorKit::dataDirectory());
        // A file opened for writing at the folder's path makes creating that folder fail.
        QFile blocker(QFileInfo(log).absolutePath());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

    QList<bool> outcomes;
    // The completion must run on the main thread; it records each outcome in call order.
    auto completion = [&outcomes](bool sent) {
        QVERIFY(Dispatch::isMainThread());
        outcomes << sent;
    };
    m_kit.sendUsageReport(completion);
    QVERIFY(outcomes.isEmpty()); // it does not wait
    QTRY_COMPARE(outcomes.size(), 1);
    QCOMPARE(outcomes.first(), writable);
    if (!writable)
        return;

    // A second report adds a line to the log instead of replacing it.
    m_kit.sendUsageReport(completion);
    QTRY_COMPARE(outcomes, (QList<bool> {true, true}));
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 3); // two lines, each ended by a newline
    QVERIFY(lines.last().isEmpty());
    const QJsonObject entry = QJsonDocument::fromJson(lines.first()).object();
    QCOMPARE(entry.value(QStringLiteral("application")).toString(), QStringLiteral("io.tarvex.Tarvex"));
    QCOMPARE(entry.value(QStringLiteral("version")).toString(), QStringLiteral(TARVEX_VERSION));
    QVERIFY(!entry.value(QStringLiteral("system_name")).toString().isEmpty());
    QVERIFY(entry.contains(QStringLiteral("system_version")));
    // The time is written with milliseconds and must lie within a minute of the current UTC time.
    const QDateTime time = QDateTime::fromString(entry.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    QVERIFY(time.isValid());
    QVERIFY(qAbs(time.secsTo(QDateTime::currentDateTimeUtc())) < 60);
}

void TestVendorKit::feedbackDialogParent()
{
    // cleanup deleted every window, so the case starts with none.
    QCOMPARE(VendorKit::firstApplicationWindow(), nullptr);
    QWidget *alone = m_kit.showFeedbackDialog(VendorKit::firstApplicationWindow());
    QVERIFY(alone->isVisible());
    QCOMPARE(alone->parentWidget(), nullptr);
    QCOMPARE(alone->windowModality(), Qt::NonModal);
    alone->close();

    auto *first = new QMainWindow;
    first->show();
    auto *second = new QMainWindow;
    second->show();
    QVERIFY(QTest::qWaitForWindowExposed(second));
    // The first shown window is chosen, not the latest; waiting for the second to be exposed makes
    // sure both count as shown.
    QCOMPARE(VendorKit::firstApplicationWindow(), first);
    QWidget *over = m_kit.showFeedbackDialog(VendorKit::firstApplicationWindow());
    QCOMPARE(over->parentWidget(), first);
    QVERIFY(over->isWindow());
    QCOMPARE(over->windowModality(), Qt::WindowModal); // over its window, without blocking the caller
    over->close();

    first->hide(); // a hidden window is no parent
    // Once the first window is hidden, the next shown window takes its place.
    QCOMPARE(VendorKit::firstApplicationWindow(), second);
}

void TestVendorKit::feedbackIsSavedAndSaysWhere()
{
    auto *dialog = qobject_cast<FeedbackDialog *>(m_kit.showFeedbackDialog(nullptr));
    QVERIFY(dialog);
    auto *send = dialog->findChild<QPushButton *>(QStringLiteral("sendButton"));
    auto *text = dialog->findChild<QPlainTextEdit *>(QStringLiteral("feedbackText"));
    auto *status = dialog->findChild<QLabel *>(QStringLiteral("feedbackStatus"));
    QVERIFY(send && text && status);
    // Send stays disabled until the text holds something other than blanks.
    QVERIFY(!send->isEnabled());
    QTest::keyClicks(text, QStringLiteral("   "));
    QVERIFY(!send->isEnabled()); // blank feedback is not worth sending
    QTest::keyClicks(text, QStringLiteral("The JSON tree is lovely, "));
    // Non-ASCII text is inserted directly; the saved file must hold it as UTF-8.
    text->insertPlainText(QStringLiteral("ünïcode too."));
    QVERIFY(send->isEnabled());
    QTest::mouseClick(send, Qt::LeftButton);

    const QString saved = dialog->savedPath();
    // With no FeedbackAddress, which init cleared, the feedback is saved under the data
    // directory's Feedback folder.
    QVERIFY(saved.startsWith(VendorKit::dataDirectory() + QStringLiteral("/Feedback/")));
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The leading blanks typed first are kept: blankness decides the button's state but is not
    // trimmed from the saved text.
    QCOMPARE(QString::fromUtf8(file.readAll()), QStringLiteral("   The JSON tree is lovely, ünïcode too."));
    QVERIFY(status->isVisible());
    QVERIFY(status->text().contains(saved));
    QVERIFY(dialog->isVisible()); // stays open to say where
}

void TestVendorKit::feedbackGoesToTheMailClient_data()
{
    // address is stored as FeedbackAddress; mailed says whether the mail client should receive the
    // feedback.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("mailed");
    QTest::newRow("plain address") << "feedback@tarvex.example" << true;
    // A query part, a list of addresses or text with no address all lead to the feedback being
    // saved to a file instead.
    QTest::newRow("extra recipient") << "feedback@tarvex.example?cc=other@evil.example" << false;
    QTest::newRow("two addresses") << "a@tarvex.example,b@tarvex.example" << false;
    QTest::newRow("no address") << "not an address" << false;
}

void TestVendorKit::feedbackGoesToTheMailClient()
{
    QFETCH(QString, address);
    QFETCH(bool, mailed);
    UserDefaults::standard().setString(QStringLiteral("FeedbackAddress"), address);
    MailCatcher catcher;
    // mailto URLs go to catcher.open rather than the desktop's mail client; the handler is removed
    // right after the click, before the catcher goes out of scope.
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");

    auto *dialog = qobject_cast<FeedbackDialog *>(m_kit.showFeedbackDialog(nullptr));
    // The text holds &, =, # and cc=, which would end the body or add query fields if left
    // unencoded.
    const QString feedback = QStringLiteral("Crash & burn? No: body=fine&cc=x@y.example #1");
    QTest::keyClicks(dialog->findChild<QPlainTextEdit *>(QStringLiteral("feedbackText")), feedback);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("sendButton")), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));

    if (!mailed) {
        QVERIFY(catcher.urls.isEmpty());
        QVERIFY(QFile::exists(dialog->savedPath()));
        return;
    }
    QCOMPARE(catcher.urls.size(), 1);
    const QUrl url = catcher.urls.first();
    QCOMPARE(url.scheme(), QStringLiteral("mailto"));
    QCOMPARE(url.path(), address);
    const QUrlQuery query(url);
    // Exactly two query items, so the text's cc= did not become a field of its own.
    QCOMPARE(query.queryItems().size(), 2); // the text added no field of its own
    QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), feedback);
    // Feedback that was mailed is not also saved to a file.
    QVERIFY(QDir(VendorKit::dataDirectory() + QStringLiteral("/Feedback")).isEmpty());
}

void TestVendorKit::issueNoticeIsShownOnce()
{
    const QString reports = IssueReporter::reportDirectory(VendorKit::dataDirectory());
    QDir().mkpath(reports);
    // An empty file in the report directory, named like a report, is enough to trigger the notice.
    QFile report(reports + QStringLiteral("/issue-20261201-101010-42.txt"));
    QVERIFY(report.open(QIODevice::WriteOnly));
    report.close();
    auto *window = new QMainWindow;
    window->show();

    // Returns the notice it shows, or null when there is nothing to show.
    QMessageBox *notice = m_kit.setUpIssueReporter();
    QVERIFY(notice);
    QVERIFY(notice->isVisible());
    QVERIFY(!notice->isModal());
    QCOMPARE(notice->windowModality(), Qt::NonModal);
    QVERIFY(notice->informativeText().contains(QFileInfo(report).absoluteFilePath()));
    // The notice is parented to the shown main window.
    QCOMPARE(notice->parentWidget(), window);
    notice->close();

    QCOMPARE(m_kit.setUpIssueReporter(), nullptr); // told once
    // The report path for this session lies in the same directory and has the issue- prefix.
    QVERIFY(IssueReporter::reportPath().startsWith(reports + QStringLiteral("/issue-")));
}

TARVEX_TEST_MAIN(TestVendorKit)
#include "tst_vendorkit.moc"
