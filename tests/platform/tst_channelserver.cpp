#include "platform/Log.h"
#include "platform/MainQueueFunnel.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/channel/ChannelConnection.h"
#include "platform/channel/ChannelServer.h"
#include "platform/channel/ChannelServerDelegate.h"
#include "platform/channel/FrameDecoder.h"
#include "tests/support/DeviceTestClient.h"
#include "tests/support/FakeUsbmuxd.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QThread>
#include <QtEndian>

#include <usbmuxd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace tarvex;
using tarvex::test::DeviceTestClient;
using tarvex::test::DeviceTestListener;
using tarvex::test::FakeUsbmuxd;

namespace {

int niceOfThisThread()
{
    return ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
}

// Records every callback; a message starting with "echo:" is sent back through sendBytes, "block" waits
// until release(), and one starting with "main:" is handed to the main queue through the funnel, where
// its order and the funnel's backlog are recorded.
class RecordingDelegate : public ChannelServerDelegate
{
public:
    void channelServerDidConnectToClient(ChannelServer *, const QString &client) override
    {
        std::lock_guard lock(m_mutex);
        m_connected << client;
    }
    void channelServerDidDisconnectFromClient(ChannelServer *, const QString &client) override
    {
        std::lock_guard lock(m_mutex);
        m_disconnected << client;
    }
    void channelServerDidReceiveData(ChannelServer *server, const QByteArray &data) override
    {
        {
            std::unique_lock lock(m_mutex);
            m_messages << data;
            m_onMainThread = m_onMainThread || QThread::currentThread() == QCoreApplication::instance()->thread();
            m_receiverNices.insert(niceOfThisThread());
            if (data == "block") {
                m_blocked = true;
                m_released.wait(lock, [this] { return !m_blocked; });
            }
        }
        if (data.startsWith("echo:") || data.startsWith("both:"))
            server->sendBytes(data);
        if (data.startsWith("main:") || data.startsWith("both:")) {
            MainQueueFunnel::shared().async([this, data] {
                // "both:" also takes the main thread a moment, so that the sender runs out of credit.
                QElapsedTimer busy;
                busy.start();
                while (data.startsWith("both:") && busy.nsecsElapsed() < 20000) { }
                m_mainOrder << data;
                m_largestBacklog = qMax(m_largestBacklog, MainQueueFunnel::shared().pendingCount());
            });
        }
    }

    QStringList connected() const
    {
        std::lock_guard lock(m_mutex);
        return m_connected;
    }
    QStringList disconnected() const
    {
        std::lock_guard lock(m_mutex);
        return m_disconnected;
    }
    QList<QByteArray> messages() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    bool calledOnMainThread() const
    {
        std::lock_guard lock(m_mutex);
        return m_onMainThread;
    }
    std::set<int> receiverNices() const
    {
        std::lock_guard lock(m_mutex);
        return m_receiverNices;
    }
    bool isBlocked() const
    {
        std::lock_guard lock(m_mutex);
        return m_blocked;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_blocked = false;
        m_released.notify_all();
    }
    // Main thread only.
    const QList<QByteArray> &mainOrder() const { return m_mainOrder; }
    size_t largestBacklog() const { return m_largestBacklog; }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    QStringList m_connected;
    QStringList m_disconnected;
    QList<QByteArray> m_messages;
    bool m_onMainThread = false;
    std::set<int> m_receiverNices;
    bool m_blocked = false;
    QList<QByteArray> m_mainOrder;
    size_t m_largestBacklog = 0;
};

QByteArray header(const QByteArray &magic, quint32 length)
{
    QByteArray out = magic;
    char bytes[4];
    qToBigEndian<quint32>(length, bytes);
    return out + QByteArray(bytes, 4);
}

} // namespace

class TestChannelServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void framesArriveOnePerCallback();
    void frameDecoderTakesAnySplit();
    void clientsWaitUntilADelegateIsSet();
    void repliesReachTheSenderAmongMany();
    void aSlowMessageHoldsUpOnlyItsOwnClient();
    void aFloodIsHeldBackAndArrivesWhole();
    void everyReplyOfAFloodArrivesInOrder();
    void badInputClosesOnlyThatClient_data();
    void badInputClosesOnlyThatClient();
    void aClientThatDoesNotReadHasABoundedQueue();
    void hundredsOfClientsComeAndGo();
    void listensOnLoopbackOnly();
    void aTakenPortIsReported();
    void aPortFreedSoonIsTaken();
    void usbDeviceIsConnectedRetriedAndReleased();
    void usbDetachClosesTheClient();
    void usbServersClosedAtOnceLetGoOfUsbmuxd();

private:
    std::unique_ptr<ChannelServer> makeSimulatorServer();
    quint16 simulatorPort() const { return m_server->listeningPorts().value(0); }

    FakeUsbmuxd m_daemon;
    std::unique_ptr<RecordingDelegate> m_delegate;
    std::unique_ptr<ChannelServer> m_server;
    QStringList m_systemLines;
    std::mutex m_linesMutex;
};

void TestChannelServer::initTestCase()
{
    QVERIFY(m_daemon.start());
    m_daemon.exportAddress();
    libusbmuxd_set_use_inotify(0);
    Log::setObserver([this](LogChannel channel, const QString &line) {
        if (channel == LogChannel::SystemLog) {
            std::lock_guard lock(m_linesMutex);
            m_systemLines << line;
        }
    });
}

void TestChannelServer::init()
{
    UserDefaults::standard().setInt(QStringLiteral("DeviceChannelPort"), 0); // any free port
    m_delegate = std::make_unique<RecordingDelegate>();
}

void TestChannelServer::cleanup()
{
    m_server.reset();
}

std::unique_ptr<ChannelServer> TestChannelServer::makeSimulatorServer()
{
    auto server = std::make_unique<ChannelServer>(ChannelServer::Simulator);
    server->setDelegate(m_delegate.get());
    return server;
}

void TestChannelServer::framesArriveOnePerCallback()
{
    m_server = makeSimulatorServer();
    QVERIFY(simulatorPort() != 0);
    DeviceTestClient app;
    QVERIFY(app.connectToDesktop(simulatorPort()));
    const QString identifier = QStringLiteral("simulator 127.0.0.1:%1").arg(app.socket()->localPort());
    QTRY_COMPARE(m_delegate->connected(), QStringList {identifier});

    // Three frames in one write, one of them empty, then one frame a byte at a time.
    app.sendRaw(FrameDecoder::encode("first") + FrameDecoder::encode({}) + FrameDecoder::encode("third"));
    QVERIFY(app.flush());
    const QByteArray split = FrameDecoder::encode(QByteArray(3000, 'q'));
    for (char byte : split) {
        app.sendRaw(QByteArray(1, byte));
        app.flush();
    }
    QTRY_COMPARE(m_delegate->messages().size(), 4);
    QCOMPARE(m_delegate->messages(), (QList<QByteArray> {"first", {}, "third", QByteArray(3000, 'q')}));
    QVERIFY(!m_delegate->calledOnMainThread());
    // Decoding runs a little below the main thread, which stays as it was.
    const int mainNice = niceOfThisThread();
    const std::set<int> receiverNices = m_delegate->receiverNices();
    QCOMPARE(receiverNices.size(), size_t(1));
    QVERIFY(*receiverNices.begin() > mainNice || mainNice == 19);

    app.disconnectFromDesktop();
    QTRY_COMPARE(m_delegate->disconnected(), QStringList {identifier});
    QTRY_COMPARE(m_server->clientCount(), 0);
    QCOMPARE(niceOfThisThread(), mainNice);
}

void TestChannelServer::frameDecoderTakesAnySplit()
{
    const QList<QByteArray> sent {"a", QByteArray(70000, 'b'), "c"};
    const QByteArray stream
        = FrameDecoder::encode(sent[0]) + FrameDecoder::encode(sent[1]) + FrameDecoder::encode(sent[2]);
    for (int piece : {1, 7, 8, 9, 4096, int(stream.size())}) {
        // One frame at a time into one buffer, as a connection takes them: a payload that is kept (its
        // copy shares the buffer) is never written over by the next.
        FrameDecoder decoder;
        QByteArray payload;
        QList<QByteArray> kept;
        for (qsizetype at = 0; at < stream.size(); at += piece) {
            decoder.push(stream.mid(at, piece));
            while (decoder.next(payload))
                kept.append(payload);
        }
        QCOMPARE(kept, sent);
        QVERIFY(!decoder.failed());
        // Nothing of the stream is left over: the next frame comes out whole and alone.
        decoder.push(FrameDecoder::encode("d"));
        QVERIFY(decoder.next(payload));
        QCOMPARE(payload, QByteArray("d"));
        QVERIFY(!decoder.next(payload));
    }

    // The frames before a bad header still come first, then the error, for good.
    FrameDecoder decoder;
    QByteArray payload;
    decoder.push(FrameDecoder::encode("ok") + FrameDecoder::encode("fine") + "TVX2");
    QVERIFY(decoder.next(payload));
    QCOMPARE(payload, QByteArray("ok"));
    QVERIFY(decoder.next(payload));
    QCOMPARE(payload, QByteArray("fine"));
    QVERIFY(!decoder.failed());
    QVERIFY(!decoder.next(payload));
    QVERIFY(decoder.failed());
    decoder.push(FrameDecoder::encode("later"));
    QVERIFY(!decoder.next(payload));
    QVERIFY(decoder.failed());
}

void TestChannelServer::clientsWaitUntilADelegateIsSet()
{
    m_server = std::make_unique<ChannelServer>(ChannelServer::Simulator);
    DeviceTestClient app;
    QVERIFY(app.connectToDesktop(simulatorPort()));
    app.sendPayload("early");
    QVERIFY(app.flush());
    QCOMPARE(m_server->clientCount(), 0); // not even accepted
    m_server->setDelegate(m_delegate.get());
    QTRY_COMPARE(m_delegate->connected().size(), 1);
    QTRY_COMPARE(m_delegate->messages(), QList<QByteArray> {"early"});
}

void TestChannelServer::repliesReachTheSenderAmongMany()
{
    m_server = makeSimulatorServer();
    constexpr int Clients = 40;
    std::vector<std::unique_ptr<DeviceTestClient>> apps;
    for (int i = 0; i < Clients; ++i) {
        apps.push_back(std::make_unique<DeviceTestClient>());
        QVERIFY(apps.back()->connectToDesktop(simulatorPort()));
    }
    // Interleaved: every client sends three messages, round by round.
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < Clients; ++i)
            apps[size_t(i)]->sendPayload("echo:" + QByteArray::number(i) + "/" + QByteArray::number(round));
    for (int i = 0; i < Clients; ++i) {
        QTRY_COMPARE(apps[size_t(i)]->replyCount(), 3);
        for (int round = 0; round < 3; ++round)
            QCOMPARE(
                apps[size_t(i)]->replies()[round], "echo:" + QByteArray::number(i) + "/" + QByteArray::number(round));
    }
}

void TestChannelServer::aSlowMessageHoldsUpOnlyItsOwnClient()
{
    m_server = makeSimulatorServer();
    DeviceTestClient slow;
    DeviceTestClient other;
    QVERIFY(slow.connectToDesktop(simulatorPort()));
    QVERIFY(other.connectToDesktop(simulatorPort()));
    slow.sendPayload("block");
    slow.sendPayload("echo:after the slow one");
    QTRY_VERIFY(m_delegate->isBlocked());

    other.sendPayload("echo:not held up");
    QVERIFY(other.waitForReplies(1, 30000));
    QCOMPARE(other.replies().first(), QByteArray("echo:not held up"));
    QCOMPARE(slow.replyCount(), 0); // its own next message waits for it

    m_delegate->release();
    QVERIFY(slow.waitForReplies(1, 30000));
    QCOMPARE(slow.replies().first(), QByteArray("echo:after the slow one"));
}

void TestChannelServer::aFloodIsHeldBackAndArrivesWhole()
{
    // Far more than the channel buffers for a client, sent at once: every message reaches the main
    // queue in order, and the client's backlog there stays bounded while the main thread is busy.
    m_server = makeSimulatorServer();
    DeviceTestClient app;
    QVERIFY(app.connectToDesktop(simulatorPort()));
    constexpr int Count = 3000;
    const QByteArray filler(10000, 'f');
    QByteArray bytes;
    for (int i = 0; i < Count; ++i)
        bytes += FrameDecoder::encode("main:" + QByteArray::number(i) + ":" + filler);
    app.sendRaw(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(m_delegate->mainOrder().size(), Count, 60000);
    for (int i = 0; i < Count; ++i)
        QVERIFY(m_delegate->mainOrder()[i].startsWith(QByteArray("main:" + QByteArray::number(i) + ":")));
    QVERIFY2(
        m_delegate->largestBacklog() <= 256, QByteArray::number(qulonglong(m_delegate->largestBacklog())).constData());
}

void TestChannelServer::everyReplyOfAFloodArrivesInOrder()
{
    // Replies leave with the turn that made them: a turn that ends for its length, for the main queue's
    // credit, or for the end of the bytes sends all of its replies, and in order.
    m_server = makeSimulatorServer();
    DeviceTestClient app;
    QVERIFY(app.connectToDesktop(simulatorPort()));
    constexpr int Count = 5000;
    QByteArray bytes;
    for (int i = 0; i < Count; ++i)
        bytes += FrameDecoder::encode("both:" + QByteArray::number(i));
    app.sendRaw(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(app.replyCount(), Count, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(m_delegate->mainOrder().size(), Count, 60000);
    for (int i = 0; i < Count; ++i) {
        QCOMPARE(app.replies()[i], "both:" + QByteArray::number(i));
        QCOMPARE(m_delegate->mainOrder()[i], "both:" + QByteArray::number(i));
    }
}

void TestChannelServer::badInputClosesOnlyThatClient_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("closedByServer");
    QTest::newRow("wrong magic") << header("TVX2", 3) + "abc" << true;
    QTest::newRow("wrong magic, short") << QByteArray("XV") << true;
    QTest::newRow("length over 16 MiB") << header("TVX1", FrameDecoder::MaximumPayloadSize + 1) << true;
    QTest::newRow("largest length") << header("TVX1", 0xffffffffu) << true;
    QTest::newRow("frame cut off at disconnect") << header("TVX1", 100) + QByteArray(60, 'x') << false;
    QTest::newRow("header cut off at disconnect") << QByteArray("TVX1\0\0", 6) << false;
    QTest::newRow("nothing at all") << QByteArray() << false;
}

void TestChannelServer::badInputClosesOnlyThatClient()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closedByServer);
    m_server = makeSimulatorServer();
    DeviceTestClient good;
    DeviceTestClient bad;
    QVERIFY(good.connectToDesktop(simulatorPort()));
    QVERIFY(bad.connectToDesktop(simulatorPort()));
    QTRY_COMPARE(m_delegate->connected().size(), 2);

    // Valid frames and the bad bytes in one write: the valid ones are handled and their replies sent
    // before the connection closes.
    bad.sendRaw(FrameDecoder::encode("echo:before") + FrameDecoder::encode("echo:again") + bytes);
    QVERIFY(bad.flush());
    if (closedByServer) {
        QVERIFY(bad.waitForDisconnected(30000));
        QCOMPARE(bad.replies(), (QList<QByteArray> {"echo:before", "echo:again"}));
    } else {
        QVERIFY(bad.waitForReplies(2, 30000));
        QVERIFY(!bad.wasDisconnected());
        bad.disconnectFromDesktop();
    }
    QTRY_COMPARE(m_delegate->disconnected().size(), 1);
    QCOMPARE(m_delegate->messages(), (QList<QByteArray> {"echo:before", "echo:again"}));

    good.sendPayload("echo:still here");
    QVERIFY(good.waitForReplies(1));
    QCOMPARE(good.replies().first(), QByteArray("echo:still here"));
    QCOMPARE(m_server->clientCount(), 1);
}

void TestChannelServer::aClientThatDoesNotReadHasABoundedQueue()
{
    // Far more replies than the kernel buffers hold, to a client that reads none of them: what waits
    // in the server stays bounded. Once the client reads, it gets whole frames in the order sent.
    m_server = makeSimulatorServer();
    DeviceTestClient app;
    QVERIFY(app.connectToDesktop(simulatorPort()));
    app.setReading(false);
    constexpr int Count = 1024;
    const QByteArray filler(16 * 1024, 'r');
    for (int i = 0; i < Count; ++i)
        app.sendPayload("echo:" + QByteArray::number(i) + ":" + filler);
    QTRY_COMPARE_WITH_TIMEOUT(m_delegate->messages().size(), Count, 60000);
    const qint64 queued = m_server->queuedBytes();
    QVERIFY2(queued <= ChannelConnection::MaximumQueuedBytes, QByteArray::number(queued).constData());

    app.setReading(true);
    app.halfClose();
    QVERIFY(app.waitForDisconnected(60000));
    const QList<QByteArray> replies = app.replies();
    QVERIFY2(replies.size() < Count, QByteArray::number(replies.size()).constData());
    QVERIFY(!replies.isEmpty());
    int previous = -1;
    for (const QByteArray &reply : replies) {
        const QList<QByteArray> parts = reply.split(':');
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts[2], filler);
        const int index = parts[1].toInt();
        QVERIFY(index > previous);
        previous = index;
    }
    QCOMPARE(replies.first(), "echo:0:" + filler);
    QTRY_COMPARE(m_delegate->disconnected().size(), 1);
    QCOMPARE(m_server->queuedBytes(), 0);
}

void TestChannelServer::hundredsOfClientsComeAndGo()
{
    m_server = makeSimulatorServer();
    constexpr int Clients = 300;
    std::vector<std::unique_ptr<DeviceTestClient>> idle;
    for (int i = 0; i < Clients; ++i) {
        auto app = std::make_unique<DeviceTestClient>();
        QVERIFY(app->connectToDesktop(simulatorPort()));
        if (i % 3 == 0)
            idle.push_back(std::move(app)); // stays connected, says nothing
        else if (i % 3 == 1)
            app->disconnectFromDesktop();
        // else: destroyed, which aborts the connection
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_delegate->connected().size(), Clients, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_delegate->disconnected().size(), Clients - int(idle.size()), 10000);
    QCOMPARE(m_server->clientCount(), int(idle.size()));
    idle.front()->sendPayload("echo:idle no more");
    QVERIFY(idle.front()->waitForReplies(1));
    idle.clear();
    QTRY_COMPARE(m_server->clientCount(), 0);
    QVERIFY(m_delegate->messages().size() == 1);
}

void TestChannelServer::listensOnLoopbackOnly()
{
    m_server = makeSimulatorServer();
    const QList<quint16> ports = m_server->listeningPorts();
    QVERIFY(!ports.isEmpty());
    for (quint16 port : ports)
        QCOMPARE(port, ports.first());

    DeviceTestClient v6;
    if (ports.size() == 2) {
        QVERIFY(v6.connectToDesktop(simulatorPort(), QHostAddress(QHostAddress::LocalHostIPv6)));
        QTRY_COMPARE(
            m_delegate->connected(), QStringList {QStringLiteral("simulator [::1]:%1").arg(v6.socket()->localPort())});
    }
    // No other address of this machine answers.
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        QTcpSocket probe;
        probe.connectToHost(address, simulatorPort());
        QVERIFY(!probe.waitForConnected(30000));
        QCOMPARE(probe.error(), QAbstractSocket::ConnectionRefusedError);
    }
}

void TestChannelServer::aTakenPortIsReported()
{
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
    UserDefaults::standard().setInt(QStringLiteral("DeviceChannelPort"), squatter.serverPort());
    {
        std::lock_guard lock(m_linesMutex);
        m_systemLines.clear();
    }
    QList<Notification> failures;
    ObserverToken observer
        = NotificationCenter::defaultCenter().addObserverForName(ChannelServerDidFailToListenNotification, nullptr,
            [&failures](const Notification &notification) { failures << notification; });
    m_server = makeSimulatorServer();
    {
        std::lock_guard lock(m_linesMutex);
        QVERIFY(!m_systemLines.isEmpty());
        QVERIFY2(
            m_systemLines.first().contains(
                QStringLiteral("cannot listen for simulator apps on 127.0.0.1 port %1").arg(squatter.serverPort())),
            qPrintable(m_systemLines.first()));
    }
    QVERIFY(!m_server->listeningPorts().contains(0));
    // Tried again for a while, then announced for the window to show.
    QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 30000);
    QCOMPARE(failures.first().userInfo.value(QStringLiteral("port")).toInt(), int(squatter.serverPort()));
    QCOMPARE(failures.first().object, static_cast<const void *>(m_server.get()));

    // The USB kind does not care.
    DeviceTestListener deviceApp;
    QVERIFY(deviceApp.listen());
    const uint32_t id = m_daemon.attach(QStringLiteral("TAKEN-PORT-DEVICE"), deviceApp.port());
    // The delegate outlives the server, whose last callbacks may still run while it closes.
    RecordingDelegate usbDelegate;
    auto usb = std::make_unique<ChannelServer>(ChannelServer::Usb);
    usb->setDelegate(&usbDelegate);
    QTRY_COMPARE_WITH_TIMEOUT(deviceApp.connectionCount(), 1, 5000);
    deviceApp.clients().first()->sendPayload("echo:usb");
    QVERIFY(deviceApp.clients().first()->waitForReplies(1));
    // Closed before the device goes: libusbmuxd leaks an event it is still reading when the last
    // subscription ends.
    usb.reset();
    m_daemon.detach(id);
}

void TestChannelServer::aPortFreedSoonIsTaken()
{
    // A copy of Tarvex that is still exiting holds the port for a moment.
    auto squatter = std::make_unique<QTcpServer>();
    QVERIFY(squatter->listen(QHostAddress::LocalHost, 0));
    const quint16 port = squatter->serverPort();
    UserDefaults::standard().setInt(QStringLiteral("DeviceChannelPort"), port);
    QList<Notification> failures;
    ObserverToken observer
        = NotificationCenter::defaultCenter().addObserverForName(ChannelServerDidFailToListenNotification, nullptr,
            [&failures](const Notification &notification) { failures << notification; });
    m_server = makeSimulatorServer();
    squatter.reset();

    const auto listening = [port] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        return probe.waitForConnected(1000);
    };
    QTRY_VERIFY_WITH_TIMEOUT(listening(), 30000);
    DeviceTestClient app;
    QVERIFY(app.connectToDesktop(port));
    app.sendPayload("echo:got the port");
    QVERIFY(app.waitForReplies(1, 30000));
    QCOMPARE(failures.size(), 0);
}

void TestChannelServer::usbDeviceIsConnectedRetriedAndReleased()
{
    DeviceTestListener deviceApp;
    QVERIFY(deviceApp.listen());
    const quint16 appPort = deviceApp.port();
    deviceApp.close(); // the app is not running yet: Connect is refused

    const QString serial = QStringLiteral("00008030-001A2B3C4D5E");
    const uint32_t id = m_daemon.attach(serial, appPort);
    m_server = std::make_unique<ChannelServer>(ChannelServer::Usb);
    m_server->setDelegate(m_delegate.get());
    QTRY_VERIFY_WITH_TIMEOUT(m_daemon.connectCount() >= 2, 5000); // refused, then tried again
    QCOMPARE(m_daemon.lastRequestedPort(), quint16(43210));
    QVERIFY(m_delegate->connected().isEmpty());

    QVERIFY(deviceApp.listen(appPort));
    QTRY_COMPARE_WITH_TIMEOUT(deviceApp.connectionCount(), 1, 5000);
    const QString identifier = QStringLiteral("usb %1:43210").arg(serial);
    QTRY_COMPARE(m_delegate->connected(), QStringList {identifier});

    DeviceTestClient *app = deviceApp.clients().first();
    app->sendPayload("echo:over usb");
    QVERIFY(app->waitForReplies(1));
    QCOMPARE(app->replies().first(), QByteArray("echo:over usb"));

    // The app drops the connection: reported, and Tarvex connects again.
    app->disconnectFromDesktop();
    QTRY_COMPARE(m_delegate->disconnected(), QStringList {identifier});
    QTRY_COMPARE_WITH_TIMEOUT(deviceApp.connectionCount(), 2, 5000);
    QTRY_COMPARE(m_delegate->connected().size(), 2);
    // The daemon keeps the tunnel open, so the disconnection shows that the detach event itself has
    // been handled (and is no longer being read when the server closes).
    m_daemon.detach(id, false);
    QTRY_COMPARE(m_delegate->disconnected().size(), 2);
}

void TestChannelServer::usbDetachClosesTheClient()
{
    DeviceTestListener deviceApp;
    QVERIFY(deviceApp.listen());
    const uint32_t id = m_daemon.attach(QStringLiteral("DETACHING-DEVICE"), deviceApp.port());
    m_server = std::make_unique<ChannelServer>(ChannelServer::Usb);
    m_server->setDelegate(m_delegate.get());
    QTRY_COMPARE_WITH_TIMEOUT(deviceApp.connectionCount(), 1, 5000);
    QTRY_COMPARE(m_server->clientCount(), 1);

    // The daemon keeps the tunnel open: the detach event alone must close it.
    m_daemon.detach(id, false);
    QVERIFY(deviceApp.clients().first()->waitForDisconnected());
    QTRY_COMPARE(m_delegate->disconnected().size(), 1);
    const int connects = m_daemon.connectCount(id);
    // A device whose app does not listen is tried again every second: once it has been tried three
    // times, the detached one would have been tried again too.
    DeviceTestListener closedApp;
    QVERIFY(closedApp.listen());
    const quint16 closedPort = closedApp.port();
    closedApp.close();
    const uint32_t other = m_daemon.attach(QStringLiteral("NOT-LISTENING-DEVICE"), closedPort);
    QTRY_VERIFY_WITH_TIMEOUT(m_daemon.connectCount(other) >= 3, 30000);
    QCOMPARE(m_daemon.connectCount(id), connects); // no retry for a device that is gone
    QCOMPARE(deviceApp.connectionCount(), 1);
    // Closed before the last detach, which libusbmuxd could still be reading when it closes.
    m_server.reset();
    m_daemon.detach(other);
}

void TestChannelServer::usbServersClosedAtOnceLetGoOfUsbmuxd()
{
    // A server closed before its channel thread has started it must not be left subscribed: the
    // subscription would keep libusbmuxd following the daemon for a server that is gone.
    DeviceTestListener closedApp;
    QVERIFY(closedApp.listen());
    const quint16 closedPort = closedApp.port();
    closedApp.close();
    const uint32_t id = m_daemon.attach(QStringLiteral("COME-AND-GO-DEVICE"), closedPort);
    // One server stays meanwhile, so that libusbmuxd's event thread runs throughout: the last
    // unsubscription stops that thread, and stopped while starting it leaks what it was sending.
    RecordingDelegate usbDelegate;
    auto keeper = std::make_unique<ChannelServer>(ChannelServer::Usb);
    keeper->setDelegate(&usbDelegate);
    // Trying the device shows that everything the daemon has sent so far has been read.
    QTRY_VERIFY_WITH_TIMEOUT(m_daemon.connectCount(id) >= 1, 5000);
    for (int i = 0; i < 200; ++i) {
        ChannelServer server(ChannelServer::Usb);
        server.setDelegate(&usbDelegate);
    }
    keeper.reset();
    QTRY_COMPARE_WITH_TIMEOUT(m_daemon.listenerCount(), 0, 5000);
    m_daemon.detach(id);
}

TARVEX_TEST_GUILESS_MAIN(TestChannelServer)
#include "tst_channelserver.moc"
