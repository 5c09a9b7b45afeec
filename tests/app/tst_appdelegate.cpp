#include "app/AppDelegate.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/channel/ChannelServer.h"
#include "platform/kit/VendorKit.h"
#include "tests/support/TestMain.h"

#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

using namespace tarvex;

namespace {

struct Calls
{
    QStringList names;
    QList<QWidget *> parents;
    std::function<void(bool)> usageCompletion;
};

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
};

void TestAppDelegate::cleanup()
{
    Log::setObserver({});
}

void TestAppDelegate::launchDutiesInOrder()
{
    Calls calls;
    AppDelegate delegate(std::make_unique<FakeKit>(&calls));
    delegate.install(*qApp);
    QVERIFY(calls.names.isEmpty()); // once the main loop runs
    QTRY_COMPARE(
        calls.names, (QStringList {QStringLiteral("usage"), QStringLiteral("issues"), QStringLiteral("move")}));
    QVERIFY(qApp->quitOnLastWindowClosed());
    QVERIFY(delegate.applicationShouldTerminateAfterLastWindowClosed());

    // The kit's completion may come from any thread and only writes its line.
    QStringList lines;
    std::mutex mutex;
    Log::setObserver([&](LogChannel channel, const QString &line) {
        std::lock_guard lock(mutex);
        if (channel == LogChannel::StandardOutput)
            lines << line;
    });
    QThread *thread = QThread::create([&] { calls.usageCompletion(true); });
    thread->start();
    QVERIFY(thread->wait(5000));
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
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(lastClosed.size(), 1);
}

void TestAppDelegate::aTakenDevicePortIsShownInAnAlert()
{
    // Another copy of Tarvex holds the port, on both loopback addresses where this machine has both.
    QTcpServer otherCopy;
    QVERIFY(otherCopy.listen(QHostAddress::LocalHost, 0));
    const quint16 port = otherCopy.serverPort();
    QTcpServer otherCopy6;
    otherCopy6.listen(QHostAddress::LocalHostIPv6, port);
    UserDefaults::standard().setInt(QStringLiteral("DeviceChannelPort"), port);

    AppDelegate delegate;
    delegate.install(*qApp);
    QMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ChannelServer server(ChannelServer::Simulator);

    QPointer<QMessageBox> alert;
    QTRY_VERIFY_WITH_TIMEOUT(
        (alert = window.findChild<QMessageBox *>(QStringLiteral("DevicePortAlert"))) && alert->isVisible(), 30000);
    QCOMPARE(alert->windowModality(), Qt::ApplicationModal);
    QCOMPARE(alert->window()->parentWidget(), &window);
    QVERIFY2(alert->text().contains(QString::number(port)), qPrintable(alert->text()));
    QVERIFY2(alert->informativeText().contains(QStringLiteral("\"DeviceChannelPort\"")),
        qPrintable(alert->informativeText()));
    QCOMPARE(window.findChildren<QMessageBox *>().size(), 1);

    QTest::mouseClick(alert->button(QMessageBox::Ok), Qt::LeftButton);
    QTRY_VERIFY(alert.isNull());
    QVERIFY(window.isVisible());
}

TARVEX_TEST_MAIN(TestAppDelegate)
#include "tst_appdelegate.moc"
