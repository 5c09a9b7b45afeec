/*
 * Drives AppDelegate through its launch, menu, window and quit paths against the real application
 * object, using kits that either record calls or show the real move offer. The tests share qApp
 * and the user defaults, and cleanup clears any log observer a test installs. The quit test reruns
 * this same binary with --quit-host as a child process. It sends the child a menu keystroke or a
 * signal and checks the order of the lines the child prints; main dispatches to that child path
 * before any test setup.
 */
#include "app/AppDelegate.h"
#include "inspector/window/WindowController.h"
#include "inspector/window/WindowScenes.h"
#include "onboarding/OnboardingScenes.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/channel/ChannelServer.h"
#include "platform/kit/MoveDecision.h"
#include "platform/kit/MoveToApplications.h"
#include "platform/kit/VendorKit.h"
#include "tests/support/TestMain.h"

#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include <unistd.h>

using namespace tarvex;

namespace {

// Holds the kit's calls in order, the parents given to the feedback dialog, and the usage-report
// completion, kept back so a test can fire it later from any thread.
struct Calls
{
    QStringList names;
    QList<QWidget *> parents;
    std::function<void(bool)> usageCompletion;
};

// Records every call into a shared Calls instead of acting; the issue reporter and the feedback
// dialog return null, so nothing is shown.
class FakeKit : public VendorKit
{
public:
    explicit FakeKit(Calls *calls)
        : m_calls(calls)
    { }
    void sendUsageReport(std::function<void(bool)> completion) override
    {
        m_calls->names << QStringLiteral("usage");
        m_calls->usageCompletion = std::move(completion);
    }
    QMessageBox *setUpIssueReporter() override
    {
        m_calls->names << QStringLiteral("issues");
        return nullptr;
    }
    void offerMoveToApplicationsIfNeeded() override { m_calls->names << QStringLiteral("move"); }
    QWidget *showFeedbackDialog(QWidget *parent) override
    {
        m_calls->names << QStringLiteral("feedback");
        m_calls->parents << parent;
        return nullptr;
    }
    void checkForUpdates(QWidget *) override { m_calls->names << QStringLiteral("updates"); }

private:
    Calls *m_calls;
};

// Gives "className/objectName", or "none" for null, so windows can still be compared as strings
// after they are gone.
QString describe(const QObject *object)
{
    return object ? QString::fromLatin1(object->metaObject()->className()) + QLatin1Char('/') + object->objectName()
                  : QStringLiteral("none");
}

// The kit at a first launch from a Downloads folder: the real move offer, its modal alert included,
// and no report or crash handler.
class FirstLaunchKit : public VendorKit
{
public:
    explicit FirstLaunchKit(const QString &home)
        : m_home(home)
    { }
    void sendUsageReport(std::function<void(bool)>) override { }
    QMessageBox *setUpIssueReporter() override { return nullptr; }
    // Places the bundle inside the temporary home's Downloads folder, lets MoveDecision decide
    // from that context, then runs the real offer with that decision.
    void offerMoveToApplicationsIfNeeded() override
    {
        MoveContext context;
        context.homeDirectory = m_home;
        context.downloadsDirectory = m_home + QStringLiteral("/Downloads");
        context.bundlePath = context.downloadsDirectory + QStringLiteral("/Tarvex.app");
        context.systemApplications = m_home + QStringLiteral("/System/Applications");
        const MoveDecision decision = MoveDecision::decide(context);
        MoveToApplications::offer(context.bundlePath, QStringLiteral("tarvex"), decision);
    }

private:
    QString m_home;
};

// The visible modal windows, by class and name: the list outlives the windows.
QStringList visibleModalWindows()
{
    QStringList shown;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->isModal())
            shown << describe(widget);
    }
    return shown;
}

// How long a wait may take before the test gives up: generous, for a loaded machine or a sanitizer.
constexpr int Patience = 30000;

// Flushes at once, because the parent reads this output through a pipe, where it would otherwise
// wait in the buffer.
void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Prints when closed, so the quit test can check that the window closes before aboutToQuit.
class HostWindow : public QMainWindow
{
protected:
    void closeEvent(QCloseEvent *event) override
    {
        say(QStringLiteral("window closed"));
        QMainWindow::closeEvent(event);
    }
};

// The child that the quit test signals: the delegate installed on an application with a window and
// its menus, telling on standard output what a quit runs. A "q" on standard input picks the menu's
// Quit.
int runQuitHost(int argc, char **argv)
{
    // As a desktop session starts an application: none of the signals ignored.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        std::signal(signal, SIG_DFL);
    tarvex::test::prepareEnvironment();
    QApplication app(argc, argv);
    // Runs while the QApplication is destroyed, after exec has returned, so this line comes last.
    qAddPostRoutine([] { say(QStringLiteral("application torn down")); });
    AppDelegate delegate;
    delegate.install(app);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { say(QStringLiteral("about to quit")); });
    HostWindow window;
    delegate.addMenuItems(window.menuBar());
    window.show();
    // Watches standard input so the parent can pick Quit by writing a single character; the action
    // is found by the object name the menu gives it.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&window] {
        char c = 0;
        if (::read(STDIN_FILENO, &c, 1) == 1 && c == 'q')
            window.menuBar()->findChild<QAction *>(QStringLiteral("quitItem"))->trigger();
    });
    // Queued so it runs only once exec has started the loop; the parent sends nothing before it
    // sees this line.
    QTimer::singleShot(0, [] { say(QStringLiteral("running")); });
    const int code = QApplication::exec();
    say(QStringLiteral("exec returned %1").arg(code));
    return code;
}

} // namespace

class TestAppDelegate : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void launchDutiesInOrder();
    void usageReportLines_data();
    void usageReportLines();
    void menuActionsReachTheKit();
    void closingTheLastWindowQuits();
    void aTakenDevicePortIsShownInAnAlert();
    void firstLaunchShowsOneDialogAtATime();
    void quitSignalsQuitAsTheMenuDoes_data();
    void quitSignalsQuitAsTheMenuDoes();
};

// Observers capture a test's locals by reference; if one were left set, a later log line would
// write into a dead stack frame.
void TestAppDelegate::cleanup()
{
    Log::setObserver({});
}

void TestAppDelegate::launchDutiesInOrder()
{
    Calls calls;
    AppDelegate delegate(std::make_unique<FakeKit>(&calls));
    delegate.install(*qApp);
    // install defers the duties, so nothing has been called yet; QTRY_COMPARE spins the loop until
    // they run, in this order.
    QVERIFY(calls.names.isEmpty()); // once the main loop runs
    QTRY_COMPARE(
        calls.names, (QStringList {QStringLiteral("usage"), QStringLiteral("issues"), QStringLiteral("move")}));
    QVERIFY(qApp->quitOnLastWindowClosed());
    QVERIFY(delegate.applicationShouldTerminateAfterLastWindowClosed());

    // The kit's completion may come from any thread and only writes its line.
    QStringList lines;
    // The observer runs on the worker thread and the comparison runs on this one, so both take the
    // lock.
    std::mutex mutex;
    Log::setObserver([&](LogChannel channel, const QString &line) {
        std::lock_guard lock(mutex);
        if (channel == LogChannel::StandardOutput)
            lines << line;
    });
    QThread *thread = QThread::create([&] { calls.usageCompletion(true); });
    thread->start();
    QVERIFY(thread->wait(5000));
    // wait returned true, so the thread has finished and can be deleted before lines is read under
    // the lock.
    delete thread;
    std::lock_guard lock(mutex);
    QCOMPARE(lines, QStringList {QStringLiteral("Tracking report was successfully sent.")});
}

void TestAppDelegate::usageReportLines_data()
{
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("line");
    QTest::newRow("sent") << true << "Tracking report was successfully sent.";
    QTest::newRow("failed") << false << "Tracking report was failled.";
}

// Calls the completion handler directly, with no kit involved, and expects exactly one line for
// each outcome.
void TestAppDelegate::usageReportLines()
{
    QFETCH(bool, success);
    QFETCH(QString, line);
    QStringList lines;
    Log::setObserver([&](LogChannel channel, const QString &text) {
        if (channel == LogChannel::StandardOutput)
            lines << text;
    });
    AppDelegate delegate;
    delegate.usageReportDidFinishSending(success);
    QCOMPARE(lines, QStringList {line});
}

void TestAppDelegate::menuActionsReachTheKit()
{
    Calls calls;
    AppDelegate delegate(std::make_unique<FakeKit>(&calls));

    // No window open: the feedback dialog gets no parent.
    QVERIFY(!delegate.parentWindowForFeedbackDialog());
    delegate.handleFeedbackItem();
    QCOMPARE(calls.parents, QList<QWidget *> {nullptr});

    QMainWindow window;
    delegate.addMenuItems(window.menuBar());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(delegate.parentWindowForFeedbackDialog(), &window);

    auto *feedback = window.menuBar()->findChild<QAction *>(QStringLiteral("handleFeedbackItem"));
    auto *updates = window.menuBar()->findChild<QAction *>(QStringLiteral("handleUpdatesItem"));
    QVERIFY(feedback && updates);
    feedback->trigger();
    updates->trigger();
    // One feedback call comes from the direct handler and one from the menu action, then updates;
    // the menu's feedback call gets the window as its parent.
    QCOMPARE(
        calls.names, (QStringList {QStringLiteral("feedback"), QStringLiteral("feedback"), QStringLiteral("updates")}));
    QCOMPARE(calls.parents.last(), &window);
}

void TestAppDelegate::closingTheLastWindowQuits()
{
    AppDelegate delegate;
    delegate.install(*qApp);
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    QMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Qt decides on quitting only inside the main loop: run it, close the window from it, and expect
    // the loop to end by itself.
    QTimer::singleShot(0, &window, &QWidget::close);
    // The guard goes with the test: left armed, it would end a later test's modal loop.
    QTimer guard;
    guard.setSingleShot(true);
    // Exiting with code 1 marks a timeout, so the comparison with 0 fails instead of hanging.
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    guard.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
    // Exactly one lastWindowClosed: the single close is what ended the loop.
    QCOMPARE(lastClosed.size(), 1);
}

void TestAppDelegate::aTakenDevicePortIsShownInAnAlert()
{
    // Another copy of Tarvex holds the port, on both loopback addresses where this machine has both.
    QTcpServer otherCopy;
    // Port 0 lets the system pick a free port, which the IPv6 listener then tries to take as well.
    // Its result is not checked, so a machine without IPv6 loopback still runs the test.
    QVERIFY(otherCopy.listen(QHostAddress::LocalHost, 0));
    const quint16 port = otherCopy.serverPort();
    QTcpServer otherCopy6;
    otherCopy6.listen(QHostAddress::LocalHostIPv6, port);
    // The alert is expected to name both this key and this port, which is already held.
    UserDefaults::standard().setInt(QStringLiteral("DeviceChannelPort"), port);

    AppDelegate delegate;
    delegate.install(*qApp);
    QMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Its bind on the held port is expected to end in the alert over the window.
    ChannelServer server(ChannelServer::Simulator);

    QPointer<QMessageBox> alert;
    // The assignment inside the condition keeps the latest lookup, so the checks below read the
    // alert that appeared.
    QTRY_VERIFY_WITH_TIMEOUT(
        (alert = window.findChild<QMessageBox *>(QStringLiteral("DevicePortAlert"))) && alert->isVisible(), 30000);
    QCOMPARE(alert->windowModality(), Qt::ApplicationModal);
    QCOMPARE(alert->window()->parentWidget(), &window);
    QVERIFY2(alert->text().contains(QString::number(port)), qPrintable(alert->text()));
    QVERIFY2(alert->informativeText().contains(QStringLiteral("\"DeviceChannelPort\"")),
        qPrintable(alert->informativeText()));
    QCOMPARE(window.findChildren<QMessageBox *>().size(), 1);

    QTest::mouseClick(alert->button(QMessageBox::Ok), Qt::LeftButton);
    // QPointer turns null once the alert is deleted, so clicking OK also frees it, while the
    // window stays open.
    QTRY_VERIFY(alert.isNull());
    QVERIFY(window.isVisible());
}

// With fresh defaults the move offer and the first-run wizard both open, modal: one after the other,
// each on top and with the keyboard. The offer comes first: it may end the process.
void TestAppDelegate::firstLaunchShowsOneDialogAtATime()
{
    registerWindowScenes();
    registerOnboardingScenes();
    UserDefaults::standard().setString(QStringLiteral("ReleaseFeedHost"), QStringLiteral("127.0.0.1:1"));
    // Removing these keys makes this a first launch, so the onboarding wizard and the move offer
    // are both due.
    UserDefaults::standard().remove(WindowController::onboardingKey);
    UserDefaults::standard().remove(MoveToApplications::suppressKey());
    MoveToApplications::resetHooks();
    QTemporaryDir home;

    // As the application starts.
    AppDelegate delegate(std::make_unique<FirstLaunchKit>(home.path()));
    delegate.install(*qApp);
    // Routes the wizard through the delegate's presenter, so the order of the two dialogs is up to
    // the delegate.
    WindowController::setWizardPresenter(delegate.wizardPresenter());
    auto window = std::make_unique<WindowController>();
    window->show();

    // The offer waits for its answer in a loop of its own: the test looks, and answers, from inside it.
    struct Seen
    {
        bool windowExposed = false;
        bool settled = false;
        bool offerActive = false;
        bool offerOverWindow = false;
        QStringList modal;
        QString active;
        bool answered = false;
    } seen;
    QPointer<QMessageBox> offer;
    // Runs queued inside the offer's own loop. It records what is exposed, modal and active, then
    // answers with the don't-move button, or rejects if that button is absent.
    auto look = [&] {
        seen.windowExposed = QTest::qWaitForWindowExposed(window.get(), 30000);
        // What the window's exposure scheduled (its first-run step) has run once a later step has.
        bool settled = false;
        Dispatch::mainAfter(std::chrono::milliseconds(0), [&settled] { settled = true; });
        seen.settled = QTest::qWaitFor([&settled] { return settled; }, 30000);
        seen.offerActive = offer && QTest::qWaitForWindowActive(offer, 30000);
        seen.modal = visibleModalWindows();
        seen.active = describe(QApplication::activeWindow());
        seen.offerOverWindow = offer && offer->parentWidget() == window.get();
        seen.answered = true;
        if (!offer)
            return;
        if (auto *stay = offer->findChild<QPushButton *>(QStringLiteral("doNotMoveButton")))
            QTest::mouseClick(stay, Qt::LeftButton);
        else
            offer->reject();
    };
    // An application-wide filter that spots the offer by object name as it is shown; returning
    // false lets the show event go on.
    struct ShowWatch : QObject
    {
        std::function<void(QMessageBox *)> shown;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Show && watched->objectName() == QStringLiteral("MoveToApplicationsAlert"))
                shown(static_cast<QMessageBox *>(watched));
            return false;
        }
    } watch;
    // Only the first show counts. look is queued rather than called, so the show completes and the
    // offer's loop is running before look starts waiting.
    watch.shown = [&](QMessageBox *alert) {
        if (offer)
            return;
        offer = alert;
        QMetaObject::invokeMethod(qApp, look, Qt::QueuedConnection);
    };
    qApp->installEventFilter(&watch);
    // look may spend several 30-second waits, so the outer wait allows more time.
    QTRY_VERIFY_WITH_TIMEOUT(seen.answered, 60000);
    // Removed before watch leaves scope, so the filter never points at a destroyed object.
    qApp->removeEventFilter(&watch);

    QVERIFY(seen.windowExposed);
    QVERIFY(seen.settled);
    QVERIFY(seen.offerActive);
    const QString offered = QStringLiteral("QMessageBox/MoveToApplicationsAlert");
    // At that moment the offer is the only visible modal window and also the active one.
    QCOMPARE(seen.modal, QStringList {offered});
    QCOMPARE(seen.active, offered);
    QVERIFY(seen.offerOverWindow);

    // Answered: the offer goes, and the wizard comes, alone, on top and with the keyboard.
    QTRY_VERIFY(offer.isNull() || !offer->isVisible());
    QDialog *sheet = nullptr;
    // The wizard is a QDialog child of the window, looked up once the offer has gone.
    QTRY_VERIFY_WITH_TIMEOUT((sheet = window->findChild<QDialog *>()) && sheet->isVisible(), 30000);
    QCOMPARE(visibleModalWindows(), QStringList {describe(sheet)});
    QTRY_COMPARE(QApplication::activeWindow(), sheet);
    QVERIFY(delegate.hasFinishedLaunchDuties());
    // Choosing not to move once leaves the suppress key unset.
    QVERIFY(!UserDefaults::standard().boolForKey(MoveToApplications::suppressKey()));
}

void TestAppDelegate::quitSignalsQuitAsTheMenuDoes_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("the menu's Quit") << 0;
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestAppDelegate::quitSignalsQuitAsTheMenuDoes()
{
    QFETCH(int, signal);
    QProcess host;
    // The child's errors go to this test's own stderr; only stdout is captured for the comparison.
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--quit-host")});
    QVERIFY(host.waitForStarted(Patience));
    QByteArray output;
    // Output may arrive in pieces, so reads accumulate until the whole line is in.
    while (!output.contains("running\n")) {
        QVERIFY2(host.waitForReadyRead(Patience), output.constData());
        output += host.readAllStandardOutput();
    }
    // Row 0 picks the menu through the host's stdin; the other rows send the signal to the child.
    if (signal == 0)
        host.write("q");
    else
        QCOMPARE(::kill(pid_t(host.processId()), signal), 0);
    QVERIFY(host.waitForFinished(Patience));
    output += host.readAllStandardOutput();
    // A normal exit with code 0 shows the signal was handled: the host restored default handling,
    // which would otherwise end it with a crash exit.
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);
    // Every route must print the same sequence: the window closes before aboutToQuit, exec returns
    // 0, and teardown comes last.
    QCOMPARE(QString::fromLatin1(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
        (QStringList {QStringLiteral("running"), QStringLiteral("window closed"), QStringLiteral("about to quit"),
            QStringLiteral("exec returned 0"), QStringLiteral("application torn down")}));
}

int main(int argc, char **argv)
{
    // Checked before any QApplication exists, since the quit host builds its own.
    if (argc > 1 && qstrcmp(argv[1], "--quit-host") == 0)
        return runQuitHost(argc, argv);
    tarvex::test::prepareEnvironment();
    // Application attributes take effect only when set before the QApplication is constructed.
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
    QApplication app(argc, argv);
    TestAppDelegate test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_appdelegate.moc"
