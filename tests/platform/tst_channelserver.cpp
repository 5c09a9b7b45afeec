#include "platform/Log.h"
#include "platform/MainQueueFunnel.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/channel/ChannelConnection.h"
#include "platform/channel/ChannelServer.h"
#include "platform/channel/ChannelServerDelegate.h"
#include "platform/channel/FrameBudget.h"
#include "platform/channel/FrameDecoder.h"
#include "tests/support/DeviceTestClient.h"
#include "tests/support/FakeUsbmuxd.h"
#include "tests/support/QueueMarker.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QRandomGenerator>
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

// Checks what a server may still call while and after it closes: a client is reported gone only after
// it was reported connected and while the server still counts it, and nothing at all once close() has
// returned.
class CloseWatchDelegate : public ChannelServerDelegate
{
public:
    void channelServerDidConnectToClient(ChannelServer *, const QString &client) override
    {
        std::lock_guard lock(m_mutex);
        noteLate(QStringLiteral("connect"));
        m_connected.insert(client);
    }
    void channelServerDidDisconnectFromClient(ChannelServer *server, const QString &client) override
    {
        std::lock_guard lock(m_mutex);
        noteLate(QStringLiteral("disconnect"));
        if (!m_connected.count(client))
            m_faults << QStringLiteral("disconnect without connect: ") + client;
        if (const int count = server->clientCount(); count < 0)
            m_faults << QStringLiteral("disconnect with client count %1").arg(count);
        ++m_disconnects;
    }
    void channelServerDidReceiveData(ChannelServer *, const QByteArray &) override
    {
        std::lock_guard lock(m_mutex);
        noteLate(QStringLiteral("data"));
        ++m_messages;
    }

    void serverClosed()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    QStringList faults() const
    {
        std::lock_guard lock(m_mutex);
        return m_faults;
    }
    int messages() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    int disconnects() const
    {
        std::lock_guard lock(m_mutex);
        return m_disconnects;
    }

private:
    void noteLate(const QString &what)
    {
        if (m_closed)
            m_faults << what + QStringLiteral(" after close()");
    }

    mutable std::mutex m_mutex;
    std::set<QString> m_connected;
    QStringList m_faults;
    int m_messages = 0;
    int m_disconnects = 0;
    bool m_closed = false;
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
    void frameDecoderHoldsWhatArrived();
    void theLargestHolderGivesWay();
    void clientsWaitUntilADelegateIsSet();
    void repliesReachTheSenderAmongMany();
    void aSlowMessageHoldsUpOnlyItsOwnClient();
    void aFloodIsHeldBackAndArrivesWhole();
    void everyReplyOfAFloodArrivesInOrder();
    void badInputClosesOnlyThatClient_data();
    void badInputClosesOnlyThatClient();
    void aClientThatDoesNotReadHasABoundedQueue();
    void hundredsOfClientsComeAndGo();
    void nothingIsCalledAfterClose();
    void unfinishedFramesHoldWhatArrived();
    void theLargestUnfinishedFrameIsClosed();
    void listensOnLoopbackOnly();
    void aTakenPortIsReported();
    void aPortFreedSoonIsTaken();
    void aPortTakenOnOneAddressServesTheOther();
    void usbDeviceIsConnectedRetriedAndReleased();
    void usbDetachClosesTheClient();
    void usbServersClosedAtOnceLetGoOfUsbmuxd();
    void aFlappingUsbDeviceLeavesNoBacklog();
    void closingWaitsForNoUsbConnect();

private:
    std::unique_ptr<ChannelServer> makeSimulatorServer();
    // Starts the simulator server on the port with no system line of before kept, gathering the
    // failures to listen that it posts while the token lives.
    ObserverToken startServerOnPort(quint16 port, QList<Notification> &failures);
    void clearSystemLines();
    bool logged(const QString &line);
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

ObserverToken TestChannelServer::startServerOnPort(quint16 port, QList<Notification> &failures)
{
    UserDefaults::standard().setInt(QStringLiteral("DeviceChannelPort"), port);
    clearSystemLines();
    ObserverToken observer
        = NotificationCenter::defaultCenter().addObserverForName(ChannelServerDidFailToListenNotification, nullptr,
            [&failures](const Notification &notification) { failures << notification; });
    m_server = makeSimulatorServer();
    return observer;
}

void TestChannelServer::clearSystemLines()
{
    std::lock_guard lock(m_linesMutex);
    m_systemLines.clear();
}

bool TestChannelServer::logged(const QString &line)
{
    std::lock_guard lock(m_linesMutex);
    return m_systemLines.contains(line);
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

    // Generated streams in random pieces: frames taken straight from a piece and frames gathered
    // from several give the same payloads.
    QRandomGenerator random(22);
    for (int stream = 0; stream < 200; ++stream) {
        QList<QByteArray> frames;
        QByteArray bytes;
        for (int i = int(random.bounded(1, 12)); i > 0; --i) {
            const int size = random.bounded(4) == 0 ? int(random.bounded(200000)) : int(random.bounded(300));
            QByteArray payload(size, Qt::Uninitialized);
            for (char &byte : payload)
                byte = char(random.bounded(256));
            frames << payload;
            bytes += FrameDecoder::encode(payload);
        }
        FrameDecoder decoder;
        QByteArray payload;
        QList<QByteArray> taken;
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype piece = random.bounded(3) == 0 ? random.bounded(1, 16) : random.bounded(1, 70000);
            decoder.push(bytes.mid(at, piece));
            at += piece;
            while (decoder.next(payload))
                taken.append(payload);
        }
        QCOMPARE(taken, frames);
        QCOMPARE(decoder.unfinishedBytes(), 0);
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

void TestChannelServer::frameDecoderHoldsWhatArrived()
{
    // A header alone reserves nothing; the frame then holds what has arrived, at most twice that, and
    // never more than its length.
    constexpr qsizetype Length = FrameDecoder::MaximumPayloadSize;
    FrameDecoder decoder;
    QByteArray payload;
    decoder.push(header("TVX1", quint32(Length)));
    QVERIFY(!decoder.next(payload));
    QCOMPARE(decoder.unfinishedBytes(), 0);
    qsizetype arrived = 0;
    for (qsizetype piece : {qsizetype(1), qsizetype(99), qsizetype(4000)}) {
        decoder.push(QByteArray(piece, 'u'));
        arrived += piece;
        QVERIFY(!decoder.next(payload));
        QVERIFY2(decoder.unfinishedBytes() >= arrived && decoder.unfinishedBytes() <= 2 * arrived,
            QByteArray::number(decoder.unfinishedBytes()).constData());
    }
    while (arrived < Length) {
        const qsizetype piece = qMin<qsizetype>(64 * 1024, Length - arrived);
        decoder.push(QByteArray(piece, 'u'));
        arrived += piece;
        if (decoder.next(payload))
            break;
        QVERIFY(decoder.unfinishedBytes() >= arrived);
        QVERIFY(decoder.unfinishedBytes() <= qMin(2 * arrived, Length));
    }
    QCOMPARE(arrived, Length);
    QCOMPARE(payload.size(), Length);
    QCOMPARE(payload.count('u'), Length);
    QCOMPARE(decoder.unfinishedBytes(), 0);

    // Abandoned, the unfinished frame is let go at once.
    decoder.push(header("TVX1", 1000) + QByteArray(500, 'a'));
    QVERIFY(!decoder.next(payload));
    QCOMPARE(decoder.unfinishedBytes(), 500);
    decoder.abandon();
    QCOMPARE(decoder.unfinishedBytes(), 0);
    QVERIFY(decoder.failed());
}

void TestChannelServer::theLargestHolderGivesWay()
{
    clearSystemLines();
    FrameBudget budget(1000);
    QStringList gaveWay;
    auto claim = [&](const QString &name) {
        return std::make_unique<FrameBudget::Claim>(budget, name, [&gaveWay, name] { gaveWay << name; });
    };
    auto a = claim(QStringLiteral("a"));
    auto b = claim(QStringLiteral("b"));
    auto c = claim(QStringLiteral("c"));
    a->hold(400);
    b->hold(500);
    c->hold(100);
    QCOMPARE(budget.held(), 1000);
    QVERIFY(gaveWay.isEmpty()); // up to the bound is allowed

    c->hold(200); // past it: the largest goes, not the one that grew
    QCOMPARE(gaveWay, QStringList {QStringLiteral("b")});
    {
        std::lock_guard lock(m_linesMutex);
        QCOMPARE(m_systemLines.size(), 1);
        QVERIFY2(m_systemLines.first().contains(QStringLiteral("closing b,")), qPrintable(m_systemLines.first()));
    }
    // What b holds until it has let go is not counted again: the others may grow meanwhile.
    c->hold(550);
    QCOMPARE(gaveWay, QStringList {QStringLiteral("b")});
    b->hold(0);
    QCOMPARE(budget.held(), 950);
    a->hold(300); // shrinking never sends anyone away
    c->hold(800); // 1100 without b: c is the largest now, itself
    QCOMPARE(gaveWay, (QStringList {QStringLiteral("b"), QStringLiteral("c")}));
    c.reset();
    QCOMPARE(budget.held(), 300);
    QCOMPARE(FrameBudget::shared().bound(), qint64(128) * 1024 * 1024);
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

void TestChannelServer::nothingIsCalledAfterClose()
{
    // Servers closed while their connections' turns run: some clients still sending, some ending, some
    // ended. Whatever the turns were doing, the delegate hears nothing once close() has begun on a
    // connection it was not already handling, and the count of clients ends at 0.
    constexpr int Rounds = 60;
    constexpr int Clients = 12;
    for (int round = 0; round < Rounds; ++round) {
        CloseWatchDelegate delegate;
        auto server = std::make_unique<ChannelServer>(ChannelServer::Simulator);
        server->setDelegate(&delegate);
        std::vector<std::unique_ptr<DeviceTestClient>> apps;
        for (int i = 0; i < Clients; ++i) {
            apps.push_back(std::make_unique<DeviceTestClient>());
            QVERIFY(apps.back()->connectToDesktop(server->listeningPorts().value(0)));
            for (int m = 0; m < 8; ++m)
                apps.back()->sendPayload(QByteArray(512, 'm'));
            QVERIFY(apps.back()->flush());
        }
        // Close at a different point of the traffic each round.
        QTRY_VERIFY(delegate.messages() >= (round % 4) * Clients * 2);
        for (int i = 0; i < Clients; ++i) {
            if (i % 3 == 0)
                apps[size_t(i)]->halfClose();
            else if (i % 3 == 1)
                apps[size_t(i)].reset();
        }
        if (round % 2)
            QTRY_VERIFY(delegate.disconnects() > 0);
        server->close();
        delegate.serverClosed();
        QCOMPARE(server->clientCount(), 0);
        server.reset();
        QVERIFY2(delegate.faults().isEmpty(), qPrintable(delegate.faults().join(QStringLiteral("; "))));
    }
}

void TestChannelServer::unfinishedFramesHoldWhatArrived()
{
    // Clients that announce the largest frame and send a little of it: the server holds what they sent.
    QTRY_COMPARE(FrameBudget::shared().held(), 0);
    m_server = makeSimulatorServer();
    constexpr int Clients = 200;
    constexpr int Sent = 100;
    std::vector<std::unique_ptr<DeviceTestClient>> apps;
    for (int i = 0; i < Clients; ++i) {
        apps.push_back(std::make_unique<DeviceTestClient>());
        QVERIFY(apps.back()->connectToDesktop(simulatorPort()));
        apps.back()->sendRaw(header("TVX1", FrameDecoder::MaximumPayloadSize) + QByteArray(Sent, 's'));
    }
    QTRY_COMPARE_WITH_TIMEOUT(FrameBudget::shared().held(), qint64(Clients) * Sent, 30000);
    apps.clear();
    QTRY_COMPARE_WITH_TIMEOUT(FrameBudget::shared().held(), 0, 30000);
    QTRY_COMPARE(m_server->clientCount(), 0);
    QVERIFY(m_delegate->messages().isEmpty());
}

void TestChannelServer::theLargestUnfinishedFrameIsClosed()
{
    // Unfinished frames up to the shared bound are all kept; the frame that passes it closes the
    // connection whose unfinished frame holds the most, and the others go on.
    QTRY_COMPARE(FrameBudget::shared().held(), 0);
    clearSystemLines();
    m_server = makeSimulatorServer();
    constexpr qsizetype MiB = 1024 * 1024;
    constexpr int Mediums = 11;
    // 16 MiB and 11 times 10 MiB, each all but its last byte: 126 MiB of the 128 allowed.
    DeviceTestClient big;
    QVERIFY(big.connectToDesktop(simulatorPort()));
    const quint16 bigPort = big.socket()->localPort();
    big.sendRaw(header("TVX1", quint32(16 * MiB)) + QByteArray(16 * MiB - 1, 'b'));
    std::vector<std::unique_ptr<DeviceTestClient>> mediums;
    for (int i = 0; i < Mediums; ++i) {
        mediums.push_back(std::make_unique<DeviceTestClient>());
        QVERIFY(mediums.back()->connectToDesktop(simulatorPort()));
        mediums.back()->sendRaw(header("TVX1", quint32(10 * MiB)) + QByteArray(10 * MiB - 1, 'm'));
    }
    QTRY_VERIFY_WITH_TIMEOUT(FrameBudget::shared().held() >= 126 * MiB - 12, 60000);
    QVERIFY(!big.wasDisconnected());

    // Half of an 8 MiB frame passes the bound.
    DeviceTestClient late;
    QVERIFY(late.connectToDesktop(simulatorPort()));
    late.sendRaw(header("TVX1", quint32(8 * MiB)) + QByteArray(4 * MiB, 'l'));
    QVERIFY(big.waitForDisconnected(60000));
    {
        std::lock_guard lock(m_linesMutex);
        const QString closing = QStringLiteral("closing simulator 127.0.0.1:%1,").arg(bigPort);
        QVERIFY2(std::any_of(m_systemLines.cbegin(), m_systemLines.cend(),
                     [&closing](const QString &line) { return line.contains(closing); }),
            qPrintable(m_systemLines.join(QLatin1Char('\n'))));
    }

    for (auto &medium : mediums)
        medium->sendRaw("m");
    late.sendRaw(QByteArray(4 * MiB, 'l'));
    QTRY_COMPARE_WITH_TIMEOUT(m_delegate->messages().size(), Mediums + 1, 60000);
    for (const QByteArray &message : m_delegate->messages())
        QVERIFY(message.size() == 10 * MiB || message.size() == 8 * MiB);
    QCOMPARE(FrameBudget::shared().held(), 0);
    QCOMPARE(m_server->clientCount(), Mediums + 1);
    QCOMPARE(m_delegate->disconnected().size(), 1);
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
    const quint16 port = squatter.serverPort();
    // On ::1 too, where this machine has it.
    QTcpServer squatter6;
    squatter6.listen(QHostAddress::LocalHostIPv6, port);
    QList<Notification> failures;
    const ObserverToken observer = startServerOnPort(port, failures);
    {
        std::lock_guard lock(m_linesMutex);
        QVERIFY(!m_systemLines.isEmpty());
        QVERIFY2(
            m_systemLines.first().contains(
                QStringLiteral("cannot listen for simulator apps on 127.0.0.1 port %1").arg(squatter.serverPort())),
            qPrintable(m_systemLines.first()));
    }
    QVERIFY(m_server->listeningPorts().isEmpty());
    // Tried again for a while, then announced for the window to show.
    QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 30000);
    QCOMPARE(failures.first().userInfo.value(QStringLiteral("port")).toInt(), int(port));
    QCOMPARE(failures.first().object, static_cast<const void *>(m_server.get()));
    {
        std::lock_guard lock(m_linesMutex);
        QVERIFY2(m_systemLines.contains(
                     QStringLiteral("Tarvex: port %1 stays taken; simulator apps cannot reach Tarvex").arg(port)),
            qPrintable(m_systemLines.join(QLatin1Char('\n'))));
    }

    // Still tried: once the other program lets go, the port is Tarvex's.
    squatter.close();
    squatter6.close();
    QTRY_VERIFY_WITH_TIMEOUT(!m_server->listeningPorts().isEmpty(), 30000);
    DeviceTestClient app;
    QVERIFY(app.connectToDesktop(port));
    app.sendPayload("echo:late but there");
    QVERIFY(app.waitForReplies(1, 30000));
    QCOMPARE(failures.size(), 1);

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
    QList<Notification> failures;
    const ObserverToken observer = startServerOnPort(port, failures);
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

void TestChannelServer::aPortTakenOnOneAddressServesTheOther()
{
    // Another program holds the port on ::1 alone: 127.0.0.1 serves, and that is what is said.
    QTcpServer squatter;
    if (!squatter.listen(QHostAddress::LocalHostIPv6, 0))
        QSKIP("this machine has no IPv6 loopback");
    const quint16 port = squatter.serverPort();
    QList<Notification> failures;
    const ObserverToken observer = startServerOnPort(port, failures);
    QCOMPARE(m_server->listeningPorts(), QList<quint16> {port});
    DeviceTestClient v4;
    QVERIFY(v4.connectToDesktop(port));
    v4.sendPayload("echo:v4");
    QVERIFY(v4.waitForReplies(1, 30000));

    const QString partly = QStringLiteral("Tarvex: port %1 on ::1 stays taken by another program; simulator apps "
                                          "reach Tarvex on 127.0.0.1 only until it is free")
                               .arg(port);
    QTRY_VERIFY_WITH_TIMEOUT(logged(partly), 30000);
    // The channel thread is past what it did then, and the main queue past what that posted.
    m_server->queuedBytes();
    QVERIFY(test::waitForQueuedMarker(this));
    QCOMPARE(failures.size(), 0);
    QVERIFY(!logged(QStringLiteral("Tarvex: port %1 stays taken; simulator apps cannot reach Tarvex").arg(port)));

    // The other program lets go: ::1 is served too.
    squatter.close();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->listeningPorts().size(), 2, 30000);
    QVERIFY(
        logged(QStringLiteral("Tarvex: port %1 on ::1 is free again; simulator apps reach Tarvex there").arg(port)));
    DeviceTestClient v6;
    QVERIFY(v6.connectToDesktop(port, QHostAddress(QHostAddress::LocalHostIPv6)));
    v6.sendPayload("echo:v6");
    QVERIFY(v6.waitForReplies(1, 30000));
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

void TestChannelServer::aFlappingUsbDeviceLeavesNoBacklog()
{
    // A device that comes and goes faster than usbmuxd answers: the connects of the attaches that are
    // gone never reach the daemon, so the one that stays is connected without waiting behind them.
    DeviceTestListener deviceApp;
    QVERIFY(deviceApp.listen());
    m_daemon.setConnectDelay(500);
    const int listening = m_daemon.listenerCount();
    m_server = std::make_unique<ChannelServer>(ChannelServer::Usb);
    m_server->setDelegate(m_delegate.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_daemon.listenerCount(), listening + 1, 5000);
    const int connectsBefore = m_daemon.connectCount();

    constexpr int Flaps = 64;
    for (int i = 0; i < Flaps; ++i)
        m_daemon.detach(m_daemon.attach(QStringLiteral("FLAPPING-DEVICE"), deviceApp.port()));
    const uint32_t id = m_daemon.attach(QStringLiteral("FLAPPING-DEVICE"), deviceApp.port());
    QTRY_COMPARE_WITH_TIMEOUT(deviceApp.connectionCount(), 1, 30000);
    QTRY_COMPARE(m_delegate->connected(), QStringList {QStringLiteral("usb FLAPPING-DEVICE:43210")});
    const int connects = m_daemon.connectCount() - connectsBefore;
    QVERIFY2(connects <= Flaps / 2, QByteArray::number(connects).constData());

    m_daemon.setConnectDelay(0);
    m_server.reset();
    m_daemon.detach(id);
}

void TestChannelServer::closingWaitsForNoUsbConnect()
{
    // usbmuxd has not answered the connect yet when the server closes: the close goes ahead, and the
    // connection that the late answer brings is let go.
    DeviceTestListener deviceApp;
    QVERIFY(deviceApp.listen());
    m_daemon.holdConnects(true);
    const uint32_t id = m_daemon.attach(QStringLiteral("SLOW-TO-ANSWER-DEVICE"), deviceApp.port());
    m_server = std::make_unique<ChannelServer>(ChannelServer::Usb);
    m_server->setDelegate(m_delegate.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_daemon.heldConnectCount(), 1, 5000);

    m_server.reset();
    // libusbmuxd gives up on an unanswered connect after a few seconds and hangs up, which would have
    // ended the wait: the connect still waiting shows that closing did not wait for it.
    QCOMPARE(m_daemon.heldConnectCount(), 1);

    m_daemon.holdConnects(false);
    DeviceTestClient *tunnelled = deviceApp.waitForClient(5000);
    QVERIFY(tunnelled);
    QVERIFY(tunnelled->waitForDisconnected());
    QVERIFY(m_delegate->connected().isEmpty());
    m_daemon.detach(id);
}

TARVEX_TEST_GUILESS_MAIN(TestChannelServer)
#include "tst_channelserver.moc"
