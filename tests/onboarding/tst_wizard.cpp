/*
 * Drives the framework onboarding wizard from presentFrameworkWizard: opening its sheet, moving
 * between the select, drag and Podfile pages by their buttons, and closing it. Each test presents
 * over a fresh main window, with the onboarding key and extraction date cleared, the folder
 * removed and the latest version set to 2.0.0. Every way of cancelling must store true under
 * frameworkOnboardingKey and destroy the stack. Loading the drag page starts an extraction that
 * can outlive the wizard, so a log observer counts running extractions and cleanup waits for zero.
 * Other tests check the select page's add-or-update message and the Podfile page's copy action.
 */
#include "appearance/Fonts.h"
#include "capture/Constants.h"
#include "onboarding/FrameworkDragController.h"
#include "onboarding/FrameworkPodController.h"
#include "onboarding/FrameworkSelectController.h"
#include "onboarding/FrameworkView.h"
#include "onboarding/OnboardingScenes.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/ui/NavigationStack.h"
#include "platform/ui/Storyboard.h"
#include "tests/support/TestMain.h"

#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <atomic>

using namespace tarvex;

namespace {

// The version may be empty or malformed, as the message_data rows use it.
DevicePtr deviceWithVersion(const QString &version)
{
    auto device = std::make_shared<Device>();
    device->setUuid(QStringLiteral("5C2D3C3E-1B1F-4C7B-9E4E-7D1C1A2B3C4D"));
    device->setFrameworkVersion(version);
    return device;
}

// Finds a button by object name anywhere under the page's view; a wrong name gives null and fails
// when used.
QPushButton *button(ViewController *page, const char *name)
{
    return page->view()->findChild<QPushButton *>(QLatin1String(name));
}

QLabel *namedLabel(ViewController *page, const char *name)
{
    return page->view()->findChild<QLabel *>(QLatin1String(name));
}

FrameworkView *draggingView(FrameworkDragController *page)
{
    return page->view()->findChild<FrameworkView *>(QStringLiteral("draggingView"));
}

// The text of a label's rich text, and the format of each character run.
struct Shown
{
    QString text;
    // One entry per fragment, in document order; a fragment is a run of characters that share one
    // format.
    QList<QPair<QString, QTextCharFormat>> runs;
};

// Parsing the label's text as HTML turns escaped markup back into literal text, so an emphasised
// word comes out as a run of its own.
Shown shown(QLabel *label)
{
    QTextDocument document;
    document.setHtml(label->text());
    Shown result {document.toPlainText(), {}};
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            result.runs.append({it.fragment().text(), it.fragment().charFormat()});
    }
    return result;
}

} // namespace

class TestWizard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void wizardNeedsAControllerToPresentFrom();
    void cancelOnEachPageClosesTheWizardForGood_data();
    void cancelOnEachPageClosesTheWizardForGood();
    void everyWayOfClosingTheSheetIsACancel_data();
    void everyWayOfClosingTheSheetIsACancel();
    void backOnTheFirstPageStays();
    void nextWithoutAWizardPageDoesNothing_data();
    void nextWithoutAWizardPageDoesNothing();
    void routesPushNewPagesAndBackReturns();
    void dragStartWithoutNextStaysOnTheDragPage();
    void message_data();
    void message();
    void messageIsRebuiltEachTimeThePageShows();
    void podfileLineIsShownAndCopied();
    void podfileLineIsWhollyOnThePage();

private:
    NavigationStack *open(const DevicePtr &device = {});

    // Changed by the log observer and read by cleanup; it is atomic because log lines can arrive
    // while an extraction runs in the background.
    std::atomic<int> m_extractionsRunning {0};
    std::unique_ptr<QMainWindow> m_window;
    std::unique_ptr<ViewController> m_content;
    // Becomes null once the stack is destroyed, which is how tests see that the sheet has gone.
    QPointer<NavigationStack> m_stack;
};

void TestWizard::initTestCase()
{
    registerOnboardingScenes();
    // A plain ViewController scene, so a next step can name a scene that is no wizard page.
    Storyboard::main().registerScene(QStringLiteral("NotAWizardPage"), [] { return new ViewController; });
    // Tests read the top page right after a click, with no wait for page transitions.
    NavigationStack::setAnimationDuration(0);
    // A closed wizard leaves its extraction running; each test waits for it before the next one starts.
    Log::setObserver([this](LogChannel, const QString &line) {
        // A start line raises the count and a done line lowers it. An extraction that never
        // finishes keeps the count above zero, so cleanup fails after ten seconds.
        if (line == QLatin1String("Extracting framework!"))
            ++m_extractionsRunning;
        else if (line == QLatin1String("Done extracting framework!"))
            --m_extractionsRunning;
    });
}

void TestWizard::init()
{
    // Every test starts as if the wizard had never been dismissed and no extraction had run.
    UserDefaults::standard().remove(FrameworkLinkController::frameworkOnboardingKey);
    UserDefaults::standard().remove(FrameworkView::kFrameworkExtractionDateKey);
    QDir(FrameworkView::extractedFolderPath()).removeRecursively();
    // A baseline latest version; the message tests set their own.
    setLatestFrameworkVersion(QStringLiteral("2.0.0"));
    m_window = std::make_unique<QMainWindow>();
    m_content = std::make_unique<ViewController>();
    // The wizard is presented from m_content, whose view fills the window.
    m_window->setCentralWidget(m_content->view());
    m_window->resize(900, 600);
    m_window->show();
}

void TestWizard::cleanup()
{
    // Content is destroyed before the window, and deferred deletions are then run, so objects
    // passed to deleteLater are gone before the next test.
    QTRY_COMPARE_WITH_TIMEOUT(m_extractionsRunning.load(), 0, 10000);
    m_content.reset();
    m_window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

NavigationStack *TestWizard::open(const DevicePtr &device)
{
    // Stored in the QPointer, so tests can watch the stack being destroyed.
    m_stack = presentFrameworkWizard(m_content.get(), device);
    return m_stack;
}

void TestWizard::wizardNeedsAControllerToPresentFrom()
{
    QCOMPARE(presentFrameworkWizard(nullptr, deviceWithVersion(QStringLiteral("1.0.0"))), nullptr);
    // A null controller to present from creates no new top-level window.
    QVERIFY(QApplication::topLevelWidgets().size() == 1); // the main window alone
}

void TestWizard::cancelOnEachPageClosesTheWizardForGood_data()
{
    QTest::addColumn<QString>("route"); // the select page's button that leads to the page, if any
    QTest::newRow("select page") << QString();
    QTest::newRow("drag page") << QStringLiteral("frameworkButton");
    QTest::newRow("Podfile page") << QStringLiteral("cocoapodsButton");
}

void TestWizard::cancelOnEachPageClosesTheWizardForGood()
{
    QFETCH(QString, route);
    NavigationStack *stack = open();
    QVERIFY(stack && stack->sheet());
    QVERIFY(stack->sheet()->isVisible());
    // The sheet's page area is 450 by 300.
    QCOMPARE(stack->view()->size(), QSize(450, 300));
    if (!route.isEmpty())
        QTest::mouseClick(button(stack->topViewController(), route.toLatin1().constData()), Qt::LeftButton);
    // The select page alone, or the routed page pushed on top of it.
    QCOMPARE(stack->viewControllers().size(), route.isEmpty() ? 1 : 2);

    QTest::mouseClick(button(stack->topViewController(), "cancelButton"), Qt::LeftButton);
    // The key is written as soon as Cancel is clicked, before the sheet has gone.
    QVERIFY(UserDefaults::standard().hasValue(FrameworkLinkController::frameworkOnboardingKey));
    QCOMPARE(UserDefaults::standard().boolForKey(FrameworkLinkController::frameworkOnboardingKey), true);
    QTRY_VERIFY(m_stack.isNull()); // the sheet went, and every page with it

    // What the next launch reads.
    UserDefaults::standard().synchronize();
    QSettings nextLaunch(UserDefaults::standard().fileName(), QSettings::NativeFormat);
    QCOMPARE(nextLaunch.value(FrameworkLinkController::frameworkOnboardingKey).toBool(), true);
}

void TestWizard::everyWayOfClosingTheSheetIsACancel_data()
{
    // The close method: escape, close or reject.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("route");
    QTest::newRow("Escape on the select page") << "escape" << QString();
    QTest::newRow("Escape on the Podfile page") << "escape" << QStringLiteral("cocoapodsButton");
    QTest::newRow("window close button") << "close" << QString();
    QTest::newRow("window close on the drag page") << "close" << QStringLiteral("frameworkButton");
    QTest::newRow("reject") << "reject" << QString();
}

void TestWizard::everyWayOfClosingTheSheetIsACancel()
{
    QFETCH(QString, how);
    QFETCH(QString, route);
    NavigationStack *stack = open();
    QDialog *sheet = stack->sheet();
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    if (!route.isEmpty())
        QTest::mouseClick(button(stack->topViewController(), route.toLatin1().constData()), Qt::LeftButton);
    // Moving between pages writes nothing; only closing does.
    QVERIFY(!UserDefaults::standard().hasValue(FrameworkLinkController::frameworkOnboardingKey));

    if (how == QLatin1String("escape")) {
        // The sheet is made active first, and Escape goes to its focused widget, or to the sheet
        // when focus lies elsewhere.
        sheet->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        QWidget *focused = QApplication::focusWidget();
        QTest::keyClick(focused && focused->window() == sheet ? focused : sheet, Qt::Key_Escape);
    } else if (how == QLatin1String("close")) {
        QVERIFY(sheet->close()); // what the window manager's close button and Alt+F4 send
    } else {
        sheet->reject();
    }
    QTRY_VERIFY(m_stack.isNull());
    QCOMPARE(UserDefaults::standard().boolForKey(FrameworkLinkController::frameworkOnboardingKey), true);
}

void TestWizard::backOnTheFirstPageStays()
{
    NavigationStack *stack = open();
    auto *first = qobject_cast<FrameworkSelectController *>(stack->topViewController());
    QVERIFY(first);
    // Deferred deletions are flushed next, so a page removed through deleteLater would already be
    // gone. Back on the first page neither pops nor cancels.
    first->backButtonClicked();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(stack->viewControllers(), QList<ViewController *> {first});
    QVERIFY(!UserDefaults::standard().hasValue(FrameworkLinkController::frameworkOnboardingKey));
}

void TestWizard::nextWithoutAWizardPageDoesNothing_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::newRow("no identifier") << QString();
    QTest::newRow("unknown identifier") << QStringLiteral("NoSuchScene");
    QTest::newRow("not a wizard page") << QStringLiteral("NotAWizardPage");
}

// An empty, unregistered or non-wizard identifier leaves the stack as it was.
void TestWizard::nextWithoutAWizardPageDoesNothing()
{
    QFETCH(QString, identifier);
    NavigationStack *stack = open();
    auto *first = qobject_cast<FrameworkLinkController *>(stack->topViewController());
    first->setNextControllerIdentifier(identifier);
    first->nextButtonClicked();
    QCOMPARE(stack->viewControllers(), QList<ViewController *> {first});
}

void TestWizard::routesPushNewPagesAndBackReturns()
{
    NavigationStack *stack = open(deviceWithVersion(QStringLiteral("1.0.0")));
    auto *first = qobject_cast<FrameworkSelectController *>(stack->topViewController());
    QTest::mouseClick(button(first, "cocoapodsButton"), Qt::LeftButton);
    auto *pods = qobject_cast<FrameworkPodController *>(stack->topViewController());
    QVERIFY(pods);
    // The select page records the same identifier as its next step.
    QCOMPARE(pods->identifier(), QStringLiteral("FrameworkPodsController"));
    QCOMPARE(pods->navigationController(), stack);
    QCOMPARE(first->nextControllerIdentifier(), QStringLiteral("FrameworkPodsController"));

    QTest::mouseClick(button(pods, "backButton"), Qt::LeftButton);
    // Back returns to the same first page instance rather than a new one.
    QCOMPARE(stack->topViewController(), first);
    QCOMPARE(first->device()->frameworkVersion(), QStringLiteral("1.0.0")); // unchanged

    QTest::mouseClick(button(first, "frameworkButton"), Qt::LeftButton);
    auto *drag = qobject_cast<FrameworkDragController *>(stack->topViewController());
    QVERIFY(drag);
    QVERIFY(draggingView(drag));
    QCOMPARE(first->nextControllerIdentifier(), QStringLiteral("FrameworkDragController"));
    // Still two pages: the Podfile page was popped before the drag page was pushed.
    QCOMPARE(stack->viewControllers().size(), 2);
    QSignalSpy finished(draggingView(drag), &FrameworkView::extractionFinished);
    QVERIFY(finished.wait(10000)); // loading the page started the extraction
}

void TestWizard::dragStartWithoutNextStaysOnTheDragPage()
{
    NavigationStack *stack = open();
    QTest::mouseClick(button(stack->topViewController(), "frameworkButton"), Qt::LeftButton);
    auto *drag = qobject_cast<FrameworkDragController *>(stack->topViewController());
    QVERIFY(drag);
    // The drag page is the dragging view's delegate.
    QCOMPARE(draggingView(drag)->delegate(), static_cast<FrameworkViewDelegate *>(drag));
    // Called directly without a drag; the page does not move on by itself.
    drag->frameworkViewWithFrameworkViewDidStartDragging(draggingView(drag));
    QCOMPARE(stack->topViewController(), drag);
    QSignalSpy finished(draggingView(drag), &FrameworkView::extractionFinished);
    // Waiting here also brings cleanup's running count back to zero.
    QVERIFY(finished.wait(10000));
}

void TestWizard::message_data()
{
    // The columns are: whether a device exists, its version, the latest version, the expected
    // plain text, and the word that must appear in medium weight.
    QTest::addColumn<bool>("hasDevice");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("word");
    // A lower installed version gives the update text plus "(Installed: x, Current: y)". An equal
    // or higher version, no device, no version, or either version unparsable gives the add text.
    const QString add = frameworkAddMessage;
    const QString update = frameworkUpdateMessage;
    QTest::newRow("no device") << false << QString() << QStringLiteral("2.0.0") << add << QStringLiteral("add");
    QTest::newRow("equal") << true << QStringLiteral("2.0.0") << QStringLiteral("2.0.0") << add
                           << QStringLiteral("add");
    QTest::newRow("higher") << true << QStringLiteral("2.1.0") << QStringLiteral("2.0.0") << add
                            << QStringLiteral("add");
    QTest::newRow("lower") << true << QStringLiteral("1.2.0") << QStringLiteral("2.0.0")
                           << update + QStringLiteral(" (Installed: 1.2.0, Current: 2.0.0)")
                           << QStringLiteral("update");
    QTest::newRow("no version") << true << QString() << QStringLiteral("2.0.0") << add << QStringLiteral("add");
    QTest::newRow("invalid version") << true << QStringLiteral("2.x.0") << QStringLiteral("2.0.0") << add
                                     << QStringLiteral("add");
    QTest::newRow("invalid latest") << true << QStringLiteral("1.0.0") << QStringLiteral("latest") << add
                                    << QStringLiteral("add");
    // "v2.1.0" is read as newer than 2.0.0 and shown as given, prefix included.
    QTest::newRow("raised latest") << true << QStringLiteral("2.0.0") << QStringLiteral("v2.1.0")
                                   << update + QStringLiteral(" (Installed: 2.0.0, Current: v2.1.0)")
                                   << QStringLiteral("update");
    // Markup in a version appears as literal characters, not as formatting.
    QTest::newRow("markup in a version shows as text")
        << true << QStringLiteral("1.0.0-<b>x</b>") << QStringLiteral("2.0.0")
        << update + QStringLiteral(" (Installed: 1.0.0-<b>x</b>, Current: 2.0.0)") << QStringLiteral("update");
}

void TestWizard::message()
{
    QFETCH(bool, hasDevice);
    QFETCH(QString, installed);
    QFETCH(QString, latest);
    QFETCH(QString, expected);
    QFETCH(QString, word);
    setLatestFrameworkVersion(latest);
    NavigationStack *stack = open(hasDevice ? deviceWithVersion(installed) : DevicePtr());
    auto *page = qobject_cast<FrameworkSelectController *>(stack->topViewController());
    const Shown label = shown(namedLabel(page, "messageLabel"));
    QCOMPARE(label.text, expected);

    // A run counts as emphasised when its weight matches the 13-point medium font; its size and
    // first family must then match as well.
    const QFont medium = Fonts::tarvex_mediumFontOfSize(13.0);
    QString emphasised;
    for (const auto &[text, format] : label.runs) {
        if (format.fontWeight() == medium.weight()) {
            emphasised += text;
            QCOMPARE(format.fontPointSize(), medium.pointSizeF());
            QCOMPARE(format.fontFamilies().toStringList().value(0), medium.family());
        }
    }
    // Only the expected word is emphasised, and it appears at the same position as in the expected
    // text.
    QCOMPARE(emphasised, word);
    QCOMPARE(label.text.indexOf(word), expected.indexOf(word));
}

void TestWizard::messageIsRebuiltEachTimeThePageShows()
{
    NavigationStack *stack = open(deviceWithVersion(QStringLiteral("2.0.0")));
    auto *first = qobject_cast<FrameworkSelectController *>(stack->topViewController());
    // Installed 2.0.0 against latest 2.0.0 gives the add text.
    QCOMPARE(shown(namedLabel(first, "messageLabel")).text, frameworkAddMessage);
    QTest::mouseClick(button(first, "cocoapodsButton"), Qt::LeftButton);
    // The latest version is raised while the Podfile page is on top, so the update text after Back
    // shows the message is built again each time the page shows.
    setLatestFrameworkVersion(QStringLiteral("2.0.1"));
    QTest::mouseClick(button(stack->topViewController(), "backButton"), Qt::LeftButton);
    QCOMPARE(shown(namedLabel(first, "messageLabel")).text,
        frameworkUpdateMessage + QStringLiteral(" (Installed: 2.0.0, Current: 2.0.1)"));
}

void TestWizard::podfileLineIsShownAndCopied()
{
    setLatestFrameworkVersion(QStringLiteral("3.0.0"));
    NavigationStack *stack = open();
    QTest::mouseClick(button(stack->topViewController(), "cocoapodsButton"), Qt::LeftButton);
    auto *pods = qobject_cast<FrameworkPodController *>(stack->topViewController());
    QVERIFY(pods);
    QCOMPARE(namedLabel(pods, "cocoapodsLabel")->text(), podfileLine);
    // The line keeps '~> 2.0.0' even though the latest version is set to 3.0.0 here.
    QVERIFY(podfileLine.contains(QLatin1String("'~> 2.0.0'")));

    // Two rounds show that copying works again and replaces the clipboard each time.
    for (int round = 0; round < 2; ++round) {
        // HTML, text and a custom format are put on the clipboard, so the test can see that the
        // copy replaces all of them.
        auto *before = new QMimeData;
        before->setHtml(QStringLiteral("<b>something else</b>"));
        before->setText(QStringLiteral("something else"));
        before->setData(QStringLiteral("application/x-other"), "bytes");
        QGuiApplication::clipboard()->setMimeData(before);

        QString text, informative, modality;
        QStringList buttons;
        // The alert runs modally, so this zero-delay timer fires inside its event loop, records
        // the alert and clicks its first button to close it. With no modal message box nothing is
        // recorded and the comparisons below fail.
        QTimer::singleShot(0, this, [&] {
            auto *alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!alert)
                return;
            text = alert->text();
            informative = alert->informativeText();
            modality = alert->windowModality() == Qt::ApplicationModal ? QStringLiteral("application") : QString();
            for (QAbstractButton *b : alert->buttons())
                buttons << b->text();
            alert->buttons().constFirst()->click();
        });
        QTest::mouseClick(button(pods, "copyButton"), Qt::LeftButton);
        QCOMPARE(text, QStringLiteral("Install with Cocoapods"));
        QCOMPARE(informative, QStringLiteral("Copied. You should paste into your project's Podfile."));
        QCOMPARE(buttons, QStringList {QStringLiteral("OK")});
        QCOMPARE(modality, QStringLiteral("application"));

        // Only plain text remains, and it is the Podfile line.
        const QMimeData *after = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(after->text(), podfileLine);
        QVERIFY(!after->hasHtml());
        QVERIFY(!after->hasFormat(QStringLiteral("application/x-other")));
        QCOMPARE(stack->topViewController(), pods); // the page stays open
    }
}

void TestWizard::podfileLineIsWhollyOnThePage()
{
    // Run at 1x and, by the second ctest entry, at QT_SCALE_FACTOR=2.
    NavigationStack *stack = open();
    QTest::mouseClick(button(stack->topViewController(), "cocoapodsButton"), Qt::LeftButton);
    auto *pods = qobject_cast<FrameworkPodController *>(stack->topViewController());
    QVERIFY(QTest::qWaitForWindowExposed(stack->sheet()));
    QLabel *label = namedLabel(pods, "cocoapodsLabel");
    // Waits until the label is laid out and visible.
    QTRY_VERIFY(label->isVisible());
    QCOMPARE(pods->view()->size(), QSize(450, 300));

    const QRect page = pods->view()->rect();
    // The label's rectangle in page coordinates must lie wholly inside the page.
    const QRect field(label->mapTo(pods->view(), QPoint(0, 0)), label->size());
    QVERIFY2(page.contains(field), qPrintable(QStringLiteral("label %1 wide").arg(field.width())));
    // The flags follow the label's alignment and wrapping, so the text is measured the way the
    // label lays it out. Needed space larger than contentsRect means the text is clipped.
    const int flags = int(label->alignment()) | (label->wordWrap() ? int(Qt::TextWordWrap) : 0);
    const QRect contents = label->contentsRect();
    const QRect needed = label->fontMetrics().boundingRect(contents, flags, label->text());
    QVERIFY2(contents.contains(needed),
        qPrintable(QStringLiteral("text needs %1x%2, label shows %3x%4 (device pixel ratio %5)")
                       .arg(needed.width())
                       .arg(needed.height())
                       .arg(contents.width())
                       .arg(contents.height())
                       .arg(label->devicePixelRatioF())));
    // Every other control of the page is still whole on it.
    for (QWidget *child : pods->view()->findChildren<QWidget *>()) {
        // Only visible children are checked.
        if (child->isVisible())
            QVERIFY(page.contains(QRect(child->mapTo(pods->view(), QPoint(0, 0)), child->size())));
    }
}

TARVEX_TEST_MAIN(TestWizard)
#include "tst_wizard.moc"
