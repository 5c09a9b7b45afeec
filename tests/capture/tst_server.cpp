/*
 * Tests the capture Server end to end over real sockets. A fake usbmuxd daemon and
 * DeviceTestClient connections send it compressed JSON messages, and each test checks four things:
 * what the shared Data store then holds, which notifications were posted, which standard-output
 * lines were logged and which replies came back. initTestCase fixes the port and installs
 * catch-all observers that fill m_posted and m_output, so a test takes a mark before acting and
 * compares only what came after. The slot order matters: nothingListensBeforeSharedInstance must
 * run before anything calls Server::sharedInstance, and init creates the shared client m_app only
 * after that. probe serves as a barrier proving that earlier messages on a connection were
 * handled.
 */
#include "capture/Constants.h"
#include "capture/Data.h"
#include "capture/Records.h"
#include "capture/Server.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/MainQueueFunnel.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "tests/support/DeviceTestClient.h"
#include "tests/support/FakeUsbmuxd.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTimeZone>

#include <usbmuxd.h>

#include <chrono>
#include <mutex>
#include <random>

using namespace tarvex;
using tarvex::test::DeviceTestClient;
using tarvex::test::DeviceTestListener;
using tarvex::test::FakeUsbmuxd;

namespace {

// How long a wait may take before the test gives up: generous, for a loaded machine or a sanitizer.
constexpr int Patience = 30000;

// One recorded notification, its name and userInfo copied in posting order so tests can compare
// sequences such as new device, then new request.
struct Posted
{
    QString name;
    QVariantMap userInfo;
};

// The object is taken by value, so the caller's fixture stays untouched and a variant can be built
// inline, e.g. a request whose date is replaced by [1].
QJsonObject withValue(QJsonObject object, const QString &key, const QJsonValue &value)
{
    object.insert(key, value);
    return object;
}

// Serializes compactly and compresses with the client's helper, giving raw bytes a test can hand
// to sendPayload or straight to Server::clientDidReceiveData.
QByteArray compressedJson(const QJsonObject &message)
{
    return DeviceTestClient::compress(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

// Linear search over every device in the shared store; nullptr when no uuid matches, which tests
// use to prove a message stored no device.
DevicePtr storedDevice(const QString &uuid)
{
    for (const DevicePtr &device : Data::sharedInstance().allDevices())
        if (device->uuid() == uuid)
            return device;
    return nullptr;
}

// An unknown device yields an empty list rather than a store query with null, so counting requests
// for a device never stored gives 0.
QList<RequestPtr> storedRequests(const QString &deviceUuid)
{
    const DevicePtr device = storedDevice(deviceUuid);
    return device ? Data::sharedInstance().requestsForDevice(device) : QList<RequestPtr> {};
}

} // namespace

// The private slots run in the order declared, and several tests depend on it: nothing may reach
// Server::sharedInstance before the first slot, and anEmptyMethodIsOneRequest must be the first to
// send a request.
class TestServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void nothingListensBeforeSharedInstance();
    void connectionsAreOnlyLogged();
    void anEmptyMethodIsOneRequest();
    void requestIsStoredAndAsksForTheIcon();
    void imageWritesTheIconAndStopsTheHello();
    void imageWithALineBreakIsDropped();
    void pushNotificationStoresNoteThenResponse();
    void otherStatusCodesStoreOnlyTheResponse();
    void heartbeatAnnouncesANewDevice();
    void theFirstKindKeyDecides();
    // Each _data slot fills the rows that QtTest feeds to the slot of the same name without the
    // suffix, once per row.
    void badMessagesAreDroppedAlone_data();
    void badMessagesAreDroppedAlone();
    void numbersBeyond64BitsAreNotLost();
    void eitherReaderStoresWhatWasSent_data();
    void eitherReaderStoresWhatWasSent();
    void simulatorAndUsbAreServedAtOnce();
    void aHalfClosingAppGetsEveryReply_data();
    void aHalfClosingAppGetsEveryReply();
    void eachRequestFollowsTheIconFile();
    void bluetoothMessagesAreStoredWithoutReplyOrImage();

private:
    // m_posted is only appended to by the observer, which asserts it runs on the main thread, so
    // reading it here needs no lock; mid(mark) returns the entries posted after mark.
    QList<Posted> postedSince(qsizetype mark) const { return m_posted.mid(mark); }
    // Returns a copy made under the lock, so a caller can scan it while the log observer keeps
    // appending.
    QStringList outputSince(qsizetype mark) const
    {
        std::lock_guard lock(m_linesMutex);
        return m_output.mid(mark);
    }
    // Standard output apart from the connection lines, which other tests' clients may still cause.
    QStringList printsSince(qsizetype mark) const
    {
        QStringList prints = outputSince(mark);
        prints.removeIf([](const QString &line) {
            return line.startsWith(QLatin1String("client ")) || line.startsWith(QLatin1String("disconnect "));
        });
        return prints;
    }
    // A mark for outputSince and printsSince, taken before a test acts so that only lines logged
    // afterwards are compared.
    qsizetype outputMark() const
    {
        std::lock_guard lock(m_linesMutex);
        return m_output.size();
    }
    // Sends a heartbeat from a new device and waits until the store announces it: everything the
    // same client sent before has been handled by then.
    bool probe(DeviceTestClient &client);

    // A port that was free in initTestCase and is saved as DeviceChannelPort; the simulator server
    // is expected to listen on it.
    quint16 m_port = 0;
    // Stands in for usbmuxd so that the USB server can register as a listener and be handed
    // attached devices.
    FakeUsbmuxd m_daemon;
    ObserverToken m_token;
    // Every notification posted since initTestCase, in order; tests read it from a mark onwards.
    QList<Posted> m_posted;
    // Mutable so that the const readers can lock it.
    mutable std::mutex m_linesMutex;
    QStringList m_output;
    // Counts probes so that each probe sends a uuid never seen before (PROBE-1, PROBE-2, …) and
    // therefore always draws a new-device notification.
    int m_probes = 0;
    // One connection shared by most tests, created lazily in init; tests that need their own
    // connection open a separate DeviceTestClient.
    std::unique_ptr<DeviceTestClient> m_app;
};

// Everything here must run before the server exists: the port setting, the daemon and the
// observers, since the first test checks that nothing listens yet.
void TestServer::initTestCase()
{
    // Listening on port 0 lets the system choose a free port; it is closed again at once so the
    // server can bind the same number.
    QTcpServer free;
    QVERIFY(free.listen(QHostAddress::LocalHost, 0));
    m_port = free.serverPort();
    free.close();
    UserDefaults::standard().setInt(QStringLiteral("DeviceChannelPort"), m_port);

    // The daemon starts with no listeners, which lets nothingListensBeforeSharedInstance see its
    // count go from 0 to 1 once the USB server registers.
    QVERIFY(m_daemon.start());
    m_daemon.exportAddress();
    libusbmuxd_set_use_inotify(0);

    // An empty name and a null object subscribe to every notification; the QVERIFY fails the
    // running test if one is delivered off the main thread.
    m_token = NotificationCenter::defaultCenter().addObserverForName({}, nullptr, [this](const Notification &n) {
        QVERIFY(Dispatch::isMainThread());
        m_posted.append({n.name, n.userInfo});
    });
    // Only standard-output lines are kept; connection and disconnection lines land here too, which
    // is why printsSince filters them.
    Log::setObserver([this](LogChannel channel, const QString &line) {
        if (channel == LogChannel::StandardOutput) {
            std::lock_guard lock(m_linesMutex);
            m_output << line;
        }
    });
}

// The shared client is dropped first so that its disconnection happens while the observer still
// writes into this object, and the observer is then cleared so that no later log line reaches a
// destroyed member.
void TestServer::cleanupTestCase()
{
    m_app.reset();
    Log::setObserver({});
}

// Runs before every test; the shared client is created on the first test other than
// nothingListensBeforeSharedInstance, because creating it calls Server::sharedInstance and would
// make that test's refused connection impossible.
void TestServer::init()
{
    if (!m_app && QTest::currentTestFunction() != QByteArray("nothingListensBeforeSharedInstance")) {
        m_app = std::make_unique<DeviceTestClient>();
        // Connects to the simulator server's first listening port; a failure here fails the test
        // about to run.
        QVERIFY(m_app->connectToDesktop(Server::sharedInstance().serverSim()->listeningPorts().value(0)));
    }
}

// Works as a barrier because a client's messages are handled in order: when the probe's device is
// announced, everything sent on that connection before it has been stored or dropped.
bool TestServer::probe(DeviceTestClient &client)
{
    const QString uuid = QStringLiteral("PROBE-%1").arg(++m_probes);
    // The mark is taken before sending, so the probe's own notification cannot fall before it.
    const qsizetype mark = m_posted.size();
    client.sendMessage(DeviceTestClient::heartbeatMessage(DeviceTestClient::device(uuid)));
    // Waits for the probe itself, however long the messages before it take (a 64 MiB bomb under a
    // sanitizer on a loaded machine); the deadline only ends a hung run.
    QDeadlineTimer hung(std::chrono::minutes(5));
    while (!hung.hasExpired()) {
        // Events are processed in 50 ms slices so that notifications queued to the main thread get
        // delivered and recorded while the loop waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Scans only the notifications that arrived after the mark, looking for the device key
        // carrying this probe's uuid.
        for (const Posted &posted : postedSince(mark))
            if (posted.userInfo.value(DataUserInfoDeviceKey).value<DevicePtr>()->uuid() == uuid)
                return true;
    }
    // Reached only once the five-minute deadline passes, which the callers turn into a failed
    // QVERIFY.
    return false;
}

void TestServer::nothingListensBeforeSharedInstance()
{
    // The port is free until Server::sharedInstance is first called, so this connection must be
    // refused and the daemon must have no listener yet.
    QTcpSocket early;
    early.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(!early.waitForConnected(Patience));
    QCOMPARE(early.error(), QAbstractSocket::ConnectionRefusedError);
    QCOMPARE(m_daemon.listenerCount(), 0);

    // The first call creates the server; a second call must return the same object.
    Server &server = Server::sharedInstance();
    QCOMPARE(&Server::sharedInstance(), &server);
    // The simulator server reports connection kind 0 and the USB server reports 1.
    QCOMPARE(server.serverSim()->connectionKind(), 0);
    QCOMPARE(server.serverUsb()->connectionKind(), 1);
    QCOMPARE(server.serverSim()->listeningPorts().value(0), m_port);
    QTcpSocket now;
    now.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(now.waitForConnected(Patience));
    // Registration with the daemon may complete after sharedInstance returns, so the count is
    // polled until it reaches 1.
    QTRY_COMPARE_WITH_TIMEOUT(m_daemon.listenerCount(), 1, Patience);
}

// A connection that sends nothing must leave only log lines: a client line and a disconnect line
// with the same identifier, no notifications and no new device.
void TestServer::connectionsAreOnlyLogged()
{
    const qsizetype lines = outputMark();
    const qsizetype mark = m_posted.size();
    const int devices = int(Data::sharedInstance().allDevices().size());
    {
        DeviceTestClient app;
        QVERIFY(app.connectToDesktop(m_port));
        const QString identifier = QStringLiteral("simulator 127.0.0.1:%1").arg(app.socket()->localPort());
        QTRY_VERIFY_WITH_TIMEOUT(outputSince(lines).contains(QStringLiteral("client ") + identifier), Patience);
        app.disconnectFromDesktop();
        QTRY_VERIFY_WITH_TIMEOUT(outputSince(lines).contains(QStringLiteral("disconnect ") + identifier), Patience);
    }
    // Whatever the connection handed over to the store has run once the funnel is empty.
    QTRY_COMPARE_WITH_TIMEOUT(MainQueueFunnel::shared().pendingCount(), size_t(0), Patience);
    QCOMPARE(postedSince(mark).size(), 0);
    QCOMPARE(int(Data::sharedInstance().allDevices().size()), devices);
}

// Before any other request reaches the server, so that no decoding thread has read a method yet.
void TestServer::anEmptyMethodIsOneRequest()
{
    // Three messages share request uuid E-1: one with an empty method, one with GET and the empty
    // one again.
    const QJsonObject device
        = DeviceTestClient::device(QStringLiteral("D-EMPTY-METHOD"), QStringLiteral("com.example.emptymethod"));
    QJsonObject empty = DeviceTestClient::request(QStringLiteral("E-1"));
    empty[QStringLiteral("method")] = QStringLiteral("");
    const QJsonObject get = withValue(empty, QStringLiteral("method"), QStringLiteral("GET"));
    const qsizetype mark = m_posted.size();
    // One write, so that one turn of the connection reads all three.
    m_app->sendRaw(DeviceTestClient::encodeMessage(DeviceTestClient::requestMessage(device, empty))
        + DeviceTestClient::encodeMessage(DeviceTestClient::requestMessage(device, get))
        + DeviceTestClient::encodeMessage(DeviceTestClient::requestMessage(device, empty)));
    // Expected result: the repeated empty-method request is stored once, and the GET request is
    // stored separately.
    QVERIFY(probe(*m_app));
    const QList<RequestPtr> stored = storedRequests(QStringLiteral("D-EMPTY-METHOD"));
    QCOMPARE(stored.size(), 2);
    QStringList methods;
    for (const RequestPtr &request : stored) {
        // The method must be an empty string rather than a null one; the sorted comparison below
        // cannot tell the two apart, because QString equality treats null and empty alike.
        QVERIFY(!request->method().isNull());
        methods << request->method();
    }
    methods.sort();
    QCOMPARE(methods, (QStringList {QString(), QStringLiteral("GET")}));
    int announced = 0;
    for (const Posted &posted : postedSince(mark))
        announced += posted.name == DataDidReceiveNewRequestNotification;
    // One new-request announcement for each stored request, none for the repeat.
    QCOMPARE(announced, 2);
}

// Without a cached icon for the bundle, every request draws a "Hello" reply; the notifications
// announce the device first, then the request.
void TestServer::requestIsStoredAndAsksForTheIcon()
{
    const QJsonObject device = DeviceTestClient::device(QStringLiteral("D-REQ"), QStringLiteral("com.example.noicon"));
    const qsizetype mark = m_posted.size();
    const int replies = m_app->replyCount();
    m_app->sendMessage(DeviceTestClient::requestMessage(device, DeviceTestClient::request(QStringLiteral("R-1"))));
    QVERIFY(m_app->waitForReplies(replies + 1, Patience));
    QCOMPARE(m_app->replies().last(), QByteArray("Hello"));
    QTRY_COMPARE_WITH_TIMEOUT(storedRequests(QStringLiteral("D-REQ")).size(), 1, Patience);
    const QList<Posted> posted = postedSince(mark);
    QCOMPARE(posted.size(), 2);
    QCOMPARE(posted[0].name, DataDidReceiveNewDeviceNotification);
    QCOMPARE(posted[1].name, DataDidReceiveNewRequestNotification);
    const RequestPtr request = posted[1].userInfo.value(DataUserInfoRequestKey).value<RequestPtr>();
    QCOMPARE(request->uuid(), QStringLiteral("R-1"));
    QCOMPARE(request->path(), QStringLiteral("https://api.example.com/items"));

    // The same request again: still no icon, so another "Hello"; the store ignores the repeat.
    m_app->sendMessage(DeviceTestClient::requestMessage(device, DeviceTestClient::request(QStringLiteral("R-1"))));
    QVERIFY(m_app->waitForReplies(replies + 2, Patience));
    // The probe ensures the repeat has been handled before the count is checked, so a count of 1
    // is not merely a late second store.
    QVERIFY(probe(*m_app));
    QCOMPARE(storedRequests(QStringLiteral("D-REQ")).size(), 1);

    // No bundle identifier at all: "Hello" every time.
    QJsonObject anonymous = device;
    // With no bundle_identifier there is no icon to look up, and the request is still stored under
    // its own device.
    anonymous.remove(QStringLiteral("bundle_identifier"));
    anonymous[QStringLiteral("uuid")] = QStringLiteral("D-ANON");
    m_app->sendMessage(DeviceTestClient::requestMessage(anonymous, DeviceTestClient::request(QStringLiteral("R-2"))));
    QVERIFY(m_app->waitForReplies(replies + 3, Patience));
    QTRY_COMPARE_WITH_TIMEOUT(storedRequests(QStringLiteral("D-ANON")).size(), 1, Patience);
}

// First a request draws "Hello" because no icon exists; after the image message the icon file
// holds exactly the bytes sent and exactly one line is printed naming the bundle and carrying the
// base64 of the bytes; later requests then draw no reply.
void TestServer::imageWritesTheIconAndStopsTheHello()
{
    const QString bundle = QStringLiteral("com.example.withicon");
    const QJsonObject device = DeviceTestClient::device(QStringLiteral("D-ICON"), bundle);
    const int before = m_app->replyCount();
    m_app->sendMessage(DeviceTestClient::requestMessage(device, DeviceTestClient::request(QStringLiteral("I-1"))));
    QVERIFY(m_app->waitForReplies(before + 1, Patience));
    // Replies counted after the first "Hello" arrives; the final comparison proves that I-2 and
    // the probe added none.
    const int replies = m_app->replyCount();

    const QByteArray png = QByteArrayLiteral("\x89PNG\r\n\x1a\n fake icon bytes");
    const qsizetype lines = outputMark();
    const qsizetype mark = m_posted.size();
    m_app->sendMessage(DeviceTestClient::imageMessage(bundle, png));
    QTRY_VERIFY_WITH_TIMEOUT(!Data::sharedInstance().iconURLForBundleIdentifier(bundle).isEmpty(), Patience);
    QFile icon(Data::sharedInstance().iconURLForBundleIdentifier(bundle).toLocalFile());
    QVERIFY(icon.open(QIODevice::ReadOnly));
    QCOMPARE(icon.readAll(), png);
    // Waits for exactly one non-connection line, the one the image message produces.
    QTRY_COMPARE_WITH_TIMEOUT(printsSince(lines).size(), 1, Patience);
    QVERIFY(printsSince(lines).first().contains(QString::fromLatin1(png.toBase64())));
    QVERIFY(printsSince(lines).first().contains(bundle));

    m_app->sendMessage(DeviceTestClient::requestMessage(device, DeviceTestClient::request(QStringLiteral("I-2"))));
    QTRY_COMPARE_WITH_TIMEOUT(storedRequests(QStringLiteral("D-ICON")).size(), 2, Patience);
    QVERIFY(probe(*m_app));
    // The reply count is unchanged after I-2, so the existing icon file suppresses the "Hello".
    QCOMPARE(m_app->replyCount(), replies);
    // The image itself stored nothing and announced nothing.
    for (const Posted &posted : postedSince(mark))
        QVERIFY(posted.name == DataDidReceiveNewRequestNotification
            || posted.userInfo.value(DataUserInfoDeviceKey)
                   .value<DevicePtr>()
                   ->uuid()
                   .startsWith(QStringLiteral("PROBE")));
}

void TestServer::imageWithALineBreakIsDropped()
{
    const QString bundle = QStringLiteral("com.example.brokenicon");
    // 200 bytes of 'i' give a base64 string long enough for a line break to be inserted at index
    // 76.
    QJsonObject message = DeviceTestClient::imageMessage(bundle, QByteArray(200, 'i'));
    QJsonObject image = message[QStringLiteral("image")].toObject();
    QString data = image[QStringLiteral("data")].toString();
    // A newline inside the base64 data must make the server drop the whole image: no icon URL and
    // no printed line, checked after the probe.
    data.insert(76, QLatin1Char('\n'));
    image[QStringLiteral("data")] = data;
    message[QStringLiteral("image")] = image;
    const qsizetype lines = outputMark();
    m_app->sendMessage(message);
    QVERIFY(probe(*m_app));
    QVERIFY(Data::sharedInstance().iconURLForBundleIdentifier(bundle).isEmpty());
    QCOMPARE(printsSince(lines), QStringList {});
}

// A response carrying RemoteNotificationStatusCode with no matching request makes the store add a
// NOTE request itself, announced between the new device and the response.
void TestServer::pushNotificationStoresNoteThenResponse()
{
    const QJsonObject device = DeviceTestClient::device(QStringLiteral("D-PUSH"));
    const QJsonObject response
        = DeviceTestClient::response(QStringLiteral("P-1"), RemoteNotificationStatusCode, 1702650123.5);
    const qsizetype mark = m_posted.size();
    const int replies = m_app->replyCount();
    m_app->sendMessage(DeviceTestClient::responseMessage(device, response));
    QTRY_COMPARE_WITH_TIMEOUT(postedSince(mark).size(), 3, Patience);
    const QList<Posted> posted = postedSince(mark);
    QCOMPARE(posted[0].name, DataDidReceiveNewDeviceNotification);
    QCOMPARE(posted[1].name, DataDidReceiveNewRequestNotification);
    QCOMPARE(posted[2].name, DataDidReceiveNewResponseNotification);
    const RequestPtr note = posted[1].userInfo.value(DataUserInfoRequestKey).value<RequestPtr>();
    QCOMPARE(note->method(), QStringLiteral("NOTE"));
    QCOMPARE(note->uuid(), QStringLiteral("P-1"));
    // The NOTE's path and body are empty but not null, and it has no headers.
    QVERIFY(note->path().isEmpty() && !note->path().isNull());
    QVERIFY(note->body().isEmpty() && !note->body().isNull());
    QVERIFY(note->headers().isEmpty());
    QCOMPARE(note->date(), QDateTime::fromMSecsSinceEpoch(1702650123500, Qt::UTC));
    const ResponsePtr stored = posted[2].userInfo.value(DataUserInfoResponseKey).value<ResponsePtr>();
    QCOMPARE(stored->statusCode(), RemoteNotificationStatusCode);

    // The same message again adds nothing.
    const qsizetype again = m_posted.size();
    m_app->sendMessage(DeviceTestClient::responseMessage(device, response));
    QVERIFY(probe(*m_app));
    // A repeat of the same push response adds nothing, so the only new notification is the probe's
    // device; responses never draw a reply.
    QCOMPARE(postedSince(again).size(), 1); // the probe's device
    QCOMPARE(storedRequests(QStringLiteral("D-PUSH")).size(), 1);
    QCOMPARE(m_app->replyCount(), replies);
}

void TestServer::otherStatusCodesStoreOnlyTheResponse()
{
    const QJsonObject device = DeviceTestClient::device(QStringLiteral("D-RESP"));
    // The device is announced first by a heartbeat, so each response below posts exactly one
    // notification, with no new-device notice mixed in.
    m_app->sendMessage(DeviceTestClient::heartbeatMessage(device));
    QVERIFY(probe(*m_app));
    // Statuses 0, 200 and -99 give response uuids S-0, S-200 and S--99; none of them is the
    // notification code, so no NOTE request is added.
    for (qint64 status : {qint64(0), qint64(200), qint64(-99)}) {
        const qsizetype mark = m_posted.size();
        m_app->sendMessage(DeviceTestClient::responseMessage(
            device, DeviceTestClient::response(QStringLiteral("S-%1").arg(status), status)));
        QTRY_COMPARE_WITH_TIMEOUT(postedSince(mark).size(), 1, Patience);
        QCOMPARE(postedSince(mark).first().name, DataDidReceiveNewResponseNotification);
    }
    QCOMPARE(storedRequests(QStringLiteral("D-RESP")).size(), 0);
}

// A heartbeat for an unknown device announces it, marks it as recently connected and draws no
// reply, which the probe confirms.
void TestServer::heartbeatAnnouncesANewDevice()
{
    const qsizetype mark = m_posted.size();
    const int replies = m_app->replyCount();
    m_app->sendMessage(DeviceTestClient::heartbeatMessage(DeviceTestClient::device(QStringLiteral("D-BEAT"))));
    QTRY_COMPARE_WITH_TIMEOUT(postedSince(mark).size(), 1, Patience);
    QCOMPARE(postedSince(mark).first().name, DataDidReceiveNewDeviceNotification);
    const DevicePtr device = storedDevice(QStringLiteral("D-BEAT"));
    QVERIFY(device);
    QVERIFY(Data::sharedInstance().hasRecentlyConnectedForDevice(device));
    QVERIFY(probe(*m_app));
    QCOMPARE(m_app->replyCount(), replies);
}

// One message carries request, response and heartbeat keys together; only the request may be
// handled, with one "Hello" and notifications for the new device and the request.
void TestServer::theFirstKindKeyDecides()
{
    const QJsonObject device = DeviceTestClient::device(QStringLiteral("D-KINDS"), QStringLiteral("com.example.kinds"));
    QJsonObject both = DeviceTestClient::requestMessage(device, DeviceTestClient::request(QStringLiteral("K-1")));
    both.insert(QStringLiteral("response"),
        DeviceTestClient::responseMessage(device, DeviceTestClient::response(QStringLiteral("K-1")))
            .value(QStringLiteral("response")));
    both.insert(QStringLiteral("heartbeat"), QJsonObject {{QStringLiteral("device"), device}});
    const qsizetype mark = m_posted.size();
    const int replies = m_app->replyCount();
    m_app->sendMessage(both);
    QVERIFY(m_app->waitForReplies(replies + 1, Patience));
    QVERIFY(probe(*m_app));
    QCOMPARE(m_app->replyCount(), replies + 1);
    const QList<Posted> posted = postedSince(mark);
    QCOMPARE(posted.size(), 3); // new device, new request, the probe
    QCOMPARE(posted[1].name, DataDidReceiveNewRequestNotification);
    const DevicePtr stored = storedDevice(QStringLiteral("D-KINDS"));
    // No response is stored for K-1, so the response part of the same message was not processed as
    // well.
    QVERIFY(!Data::sharedInstance().responseForRequest(storedRequests(QStringLiteral("D-KINDS")).first(), stored));
}

// Every row is a payload that must be dropped on its own, leaving the connection open and the next
// message handled as usual.
void TestServer::badMessagesAreDroppedAlone_data()
{
    QTest::addColumn<QByteArray>("payload");
    const QJsonObject device = DeviceTestClient::device(QStringLiteral("D-BAD"));
    const QJsonObject request = DeviceTestClient::request(QStringLiteral("B-1"));
    const QJsonObject response = DeviceTestClient::response(QStringLiteral("B-1"));
    auto requestBody = [&](const QJsonValue &d, const QJsonValue &r) {
        return QJsonObject {
            {QStringLiteral("request"), QJsonObject {{QStringLiteral("device"), d}, {QStringLiteral("request"), r}}}};
    };
    auto responseBody = [&](const QJsonValue &d, const QJsonValue &r) {
        return QJsonObject {
            {QStringLiteral("response"), QJsonObject {{QStringLiteral("device"), d}, {QStringLiteral("response"), r}}}};
    };
    auto image = [](const QJsonValue &body) { return QJsonObject {{QStringLiteral("image"), body}}; };
    const QJsonObject iconDevice {{QStringLiteral("bundle_identifier"), QStringLiteral("com.example.bad")}};

    QTest::newRow("empty payload") << QByteArray();
    // Plain JSON text that was never compressed.
    QTest::newRow("does not inflate") << QByteArray("{\"heartbeat\":{\"device\":{}}}");
    // About 65 MiB of text that compresses small, inflating far past what the other rows produce.
    QTest::newRow("bomb") << DeviceTestClient::compress(
        QByteArray("{\"x\":\"") + QByteArray(65 * 1024 * 1024, 'a') + "\"}");
    QTest::newRow("inflates to nothing") << DeviceTestClient::compress(QByteArray());
    QTest::newRow("not json") << DeviceTestClient::compress("request: yes");
    QTest::newRow("top-level array") << DeviceTestClient::compress("[{\"heartbeat\":{}}]");
    QTest::newRow("top-level number") << DeviceTestClient::compress("3");
    QTest::newRow("top-level string") << DeviceTestClient::compress("\"request\"");
    // 200000 nested arrays inside the request key.
    QTest::newRow("deeply nested") << DeviceTestClient::compress(
        "{\"request\":" + QByteArray(200000, '[') + QByteArray(200000, ']') + "}");
    QTest::newRow("no kind key") << compressedJson({{QStringLiteral("device"), device}});
    QTest::newRow("request null, response present")
        << compressedJson(withValue(responseBody(device, response), QStringLiteral("request"), QJsonValue::Null));
    QTest::newRow("request body an array")
        << compressedJson({{QStringLiteral("request"), QJsonArray {device, request}}});
    QTest::newRow("request without device")
        << compressedJson({{QStringLiteral("request"), QJsonObject {{QStringLiteral("request"), request}}}});
    QTest::newRow("request device a string") << compressedJson(requestBody(QStringLiteral("iPhone"), request));
    QTest::newRow("request without record")
        << compressedJson({{QStringLiteral("request"), QJsonObject {{QStringLiteral("device"), device}}}});
    QTest::newRow("request record does not map")
        << compressedJson(requestBody(device, withValue(request, QStringLiteral("date"), QJsonArray {1})));
    // Both the device, an empty object, and the date, an object, are of the wrong shape here.
    QTest::newRow("request date an object")
        << compressedJson(requestBody(QJsonObject(), withValue(request, QStringLiteral("date"), QJsonObject())));
    QTest::newRow("response body a number") << compressedJson({{QStringLiteral("response"), 5}});
    QTest::newRow("response record a string") << compressedJson(responseBody(device, QStringLiteral("200")));
    QTest::newRow("response status_code null")
        << compressedJson(responseBody(device, withValue(response, QStringLiteral("status_code"), QJsonValue::Null)));
    QTest::newRow("response duration an object")
        << compressedJson(responseBody(device, withValue(response, QStringLiteral("duration"), QJsonObject())));
    QTest::newRow("heartbeat null") << compressedJson({{QStringLiteral("heartbeat"), QJsonValue::Null}});
    QTest::newRow("heartbeat without device") << compressedJson({{QStringLiteral("heartbeat"), QJsonObject()}});
    QTest::newRow("heartbeat device an array")
        << compressedJson({{QStringLiteral("heartbeat"), QJsonObject {{QStringLiteral("device"), QJsonArray()}}}});
    QTest::newRow("image body a string") << compressedJson(image(QStringLiteral("png")));
    QTest::newRow("image device a string") << compressedJson(image(QJsonObject {
        {QStringLiteral("device"), QStringLiteral("x")}, {QStringLiteral("data"), QStringLiteral("aGk=")}}));
    QTest::newRow("image bundle identifier a number") << compressedJson(
        image(QJsonObject {{QStringLiteral("device"), QJsonObject {{QStringLiteral("bundle_identifier"), 7}}},
            {QStringLiteral("data"), QStringLiteral("aGk=")}}));
    QTest::newRow("image without data") << compressedJson(image(QJsonObject {{QStringLiteral("device"), iconDevice}}));
    QTest::newRow("image data not base64") << compressedJson(image(QJsonObject {
        {QStringLiteral("device"), iconDevice}, {QStringLiteral("data"), QStringLiteral("**not base64**")}}));
    // Three characters with no '=' padding; the row expects unpadded base64 to be refused.
    QTest::newRow("image data unpadded") << compressedJson(
        image(QJsonObject {{QStringLiteral("device"), iconDevice}, {QStringLiteral("data"), QStringLiteral("aGk")}}));
}

// After the payload and the probe: only the probe's notification, no D-BAD device, no icon for
// com.example.bad, no printed line, no reply and the socket still connected.
void TestServer::badMessagesAreDroppedAlone()
{
    QFETCH(QByteArray, payload);
    const qsizetype mark = m_posted.size();
    const qsizetype lines = outputMark();
    const int replies = m_app->replyCount();
    m_app->sendPayload(payload);
    QVERIFY(probe(*m_app));
    QCOMPARE(postedSince(mark).size(), 1); // the probe's device alone
    QVERIFY(!storedDevice(QStringLiteral("D-BAD")));
    QVERIFY(Data::sharedInstance().iconURLForBundleIdentifier(QStringLiteral("com.example.bad")).isEmpty());
    QCOMPARE(printsSince(lines), QStringList {});
    QCOMPARE(m_app->replyCount(), replies);
    QVERIFY(m_app->isConnected());
}

// A header value with 30 digits does not fit a 64-bit integer; the message must still be stored,
// with the header read back as a double.
void TestServer::numbersBeyond64BitsAreNotLost()
{
    // Valid JSON that simdjson refuses: the message goes through the slower reader, not away.
    const QByteArray json = R"({"request":{"device":{"uuid":"D-BIG","bundle_identifier":"com.example.big"},)"
                            R"("request":{"uuid":"BIG-1","method":"GET","path":"https://x/",)"
                            R"("headers":{"X-Big":123456789012345678901234567890},"date":1702650000}}})";
    const int replies = m_app->replyCount();
    m_app->sendPayload(DeviceTestClient::compress(json));
    QVERIFY(m_app->waitForReplies(replies + 1, Patience));
    QTRY_COMPARE_WITH_TIMEOUT(storedRequests(QStringLiteral("D-BIG")).size(), 1, Patience);
    const RequestPtr stored = storedRequests(QStringLiteral("D-BIG")).first();
    QCOMPARE(stored->uuid(), QStringLiteral("BIG-1"));
    QCOMPARE(stored->headers().value(QStringLiteral("X-Big")).toDouble(), 123456789012345678901234567890.0);
}

void TestServer::eitherReaderStoresWhatWasSent_data()
{
    QTest::addColumn<QByteArray>("deviceUuid"); // JSON text
    QTest::addColumn<QString>("storedUuid");
    QTest::addColumn<QByteArray>("members"); // of the request, JSON text

    // U+FEFF as one QChar, the decoded form expected from both the escaped and the raw rows.
    const QString bom(QChar(0xFEFF));
    // 1e-400 is smaller than the smallest double, and 1e300 seconds lies beyond the range of a
    // date; both must still be stored, and stored the same way by each reader.
    QTest::newRow("a number below a double's precision")
        << QByteArray("D-TINY") << QStringLiteral("D-TINY") << QByteArray(R"("uuid":"T-1","date":1e-400)");
    QTest::newRow("a date beyond the range of an instant")
        << QByteArray("D-FAR") << QStringLiteral("D-FAR") << QByteArray(R"("uuid":"F-1","date":1e300)");
    QTest::newRow("an escaped U+FEFF") << QByteArray(R"(\ufeffD-ESCAPED)") << bom + QStringLiteral("D-ESCAPED")
                                       << QByteArray(R"("uuid":"\ufeffE-1","date":1702650000)");
    // The three raw bytes EF BB BF are the UTF-8 encoding of U+FEFF, placed both in the device
    // uuid and in the request body.
    QTest::newRow("a raw U+FEFF") << QByteArray("\xEF\xBB\xBF"
                                                "D-RAW")
                                  << bom + QStringLiteral("D-RAW")
                                  << QByteArray("\"uuid\":\"W-1\",\"body\":\"\xEF\xBB\xBF\",\"date\":1702650000");
}

// The same request twice, the second with a header that only the slower reader takes: two requests
// alike but for that header, from one device.
void TestServer::eitherReaderStoresWhatWasSent()
{
    // The message is left open after the request members, so each send appends its own headers and
    // closing braces.
    QFETCH(QByteArray, deviceUuid);
    QFETCH(QString, storedUuid);
    QFETCH(QByteArray, members);
    const QByteArray message = R"({"request":{"device":{"uuid":")" + deviceUuid
        + R"(","bundle_identifier":"com.example.either"},"request":{"method":"GET","path":"https://x/",)" + members;
    m_app->sendPayload(DeviceTestClient::compress(message + R"(,"headers":{"A":"1"}}}})"));
    // The 30-digit header makes this copy go through the slower reader, while the first copy does
    // not.
    m_app->sendPayload(
        DeviceTestClient::compress(message + R"(,"headers":{"A":"1","X-Big":123456789012345678901234567890}}}})"));
    QVERIFY(probe(*m_app));

    QList<DevicePtr> devices = Data::sharedInstance().allDevices();
    // Keeps devices whose uuid ends with the last five characters of the expected one, e.g.
    // "D-TINY" keeps those ending "-TINY", and U+FEFF + "D-RAW" keeps those ending "D-RAW".
    devices.removeIf([&](const DevicePtr &device) { return !device->uuid().endsWith(storedUuid.right(5)); });
    // Exactly one device must match, with exactly the expected uuid, so both readers produced the
    // same device, U+FEFF included.
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices.first()->uuid(), storedUuid);
    const QList<RequestPtr> stored = Data::sharedInstance().requestsForDevice(devices.first());
    // Two requests are stored because their headers differ, unlike an identical repeat, which the
    // store keeps only once; uuid, body and date must nevertheless agree between the two readers.
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored[0]->uuid(), stored[1]->uuid());
    QCOMPARE(stored[0]->body(), stored[1]->body());
    QCOMPARE(stored[0]->dateSecondsSince1970(), stored[1]->dateSecondsSince1970());
    QVERIFY(stored[0]->headers() != stored[1]->headers());
}

void TestServer::simulatorAndUsbAreServedAtOnce()
{
    // The listener plays an app on a USB device; attaching it to the fake daemon makes the server
    // open a connection to it through the daemon.
    DeviceTestListener deviceApp;
    QVERIFY(deviceApp.listen());
    const uint32_t id = m_daemon.attach(QStringLiteral("00008101-000A1B2C3D4E"), deviceApp.port());
    QTRY_COMPARE_WITH_TIMEOUT(deviceApp.connectionCount(), 1, Patience);
    DeviceTestClient *usb = deviceApp.clients().first();
    DeviceTestClient simulator;
    QVERIFY(simulator.connectToDesktop(m_port));

    const QJsonObject usbDevice = DeviceTestClient::device(QStringLiteral("D-USB"), QStringLiteral("com.example.usb"));
    const QJsonObject simDevice = DeviceTestClient::device(QStringLiteral("D-SIM"), QStringLiteral("com.example.sim"));
    // Requests from both transports are interleaved, five each, with dates 1702650000 + i, so each
    // server must handle its connection while the other one is busy.
    for (int i = 0; i < 5; ++i) {
        usb->sendMessage(DeviceTestClient::requestMessage(
            usbDevice, DeviceTestClient::request(QStringLiteral("U-%1").arg(i), 1702650000 + i)));
        simulator.sendMessage(DeviceTestClient::requestMessage(
            simDevice, DeviceTestClient::request(QStringLiteral("S-%1").arg(i), 1702650000 + i)));
    }
    simulator.sendMessage(DeviceTestClient::heartbeatMessage(simDevice)); // no reply for this one
    QVERIFY(usb->waitForReplies(5, Patience));
    QVERIFY(simulator.waitForReplies(5, Patience));
    QTRY_COMPARE_WITH_TIMEOUT(storedRequests(QStringLiteral("D-USB")).size(), 5, Patience);
    QTRY_COMPARE_WITH_TIMEOUT(storedRequests(QStringLiteral("D-SIM")).size(), 5, Patience);
    // Probing the simulator connection ensures its trailing heartbeat was handled, so the counts
    // of five replies each are final.
    QVERIFY(probe(simulator));
    QCOMPARE(usb->replyCount(), 5);
    QCOMPARE(simulator.replyCount(), 5);
    // U-4 is the last request sent and the latest dated, and it comes first in the device's stored
    // list.
    QCOMPARE(storedRequests(QStringLiteral("D-USB")).first()->uuid(), QStringLiteral("U-4"));
    // The daemon keeps the tunnel open: the disconnection shows that the detach event has been
    // handled, so libusbmuxd is not reading it still when the server closes at exit.
    m_daemon.detach(id, false);
    QVERIFY(usb->waitForDisconnected(Patience));
}

void TestServer::aHalfClosingAppGetsEveryReply_data()
{
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("iconCached");
    // Three sizes, each with and without a cached icon, give six rows.
    for (int requests : {1, 5, 50}) {
        QTest::addRow("%d, no icon", requests) << requests << false;
        QTest::addRow("%d, icon cached", requests) << requests << true;
    }
}

void TestServer::aHalfClosingAppGetsEveryReply()
{
    // The close that docs/protocol.md asks of an app: half-close, then read until Tarvex closes.
    QFETCH(int, requests);
    QFETCH(bool, iconCached);
    // For 5 requests with a cached icon the name is "5cached", giving uuid D-HALF-5cached and
    // bundle com.example.halfclose5cached; every row gets its own bundle, so an icon saved by one
    // row cannot affect another.
    const QString name = QStringLiteral("%1%2").arg(requests).arg(iconCached ? QStringLiteral("cached") : QString());
    const QString uuid = QStringLiteral("D-HALF-") + name;
    const QString bundle = QStringLiteral("com.example.halfclose") + name;
    // The icon is saved before the app connects, so every request on this connection finds it and
    // draws no reply.
    if (iconCached) {
        Data::sharedInstance().saveIconData(QByteArrayLiteral("\x89PNG\r\n\x1a\n half-close icon"), bundle);
        QVERIFY(!Data::sharedInstance().iconURLForBundleIdentifier(bundle).isEmpty());
    }
    const qsizetype lines = outputMark();
    DeviceTestClient app;
    QVERIFY(app.connectToDesktop(m_port));
    const QString identifier = QStringLiteral("simulator 127.0.0.1:%1").arg(app.socket()->localPort());
    const QJsonObject device = DeviceTestClient::device(uuid, bundle);
    for (int i = 0; i < requests; ++i)
        app.sendMessage(
            DeviceTestClient::requestMessage(device, DeviceTestClient::request(QStringLiteral("H-%1").arg(i))));
    // After the half-close the server must answer every request already sent and then close its
    // side, which is why every "Hello" is checked only after the disconnection.
    app.halfClose();
    QVERIFY(app.waitForDisconnected(Patience)); // Tarvex closed its side
    // One "Hello" per request without an icon, e.g. 50 for the row "50, no icon", and none with
    // one.
    QCOMPARE(app.replies(), QList<QByteArray>(iconCached ? 0 : requests, QByteArrayLiteral("Hello")));
    QTRY_COMPARE_WITH_TIMEOUT(storedRequests(uuid).size(), requests, Patience);
    // The connection is logged exactly once as a client and exactly once as disconnected.
    QTRY_COMPARE_WITH_TIMEOUT(outputSince(lines).count(QStringLiteral("disconnect ") + identifier), 1, Patience);
    QCOMPARE(outputSince(lines).count(QStringLiteral("client ") + identifier), 1);
}

void TestServer::eachRequestFollowsTheIconFile()
{
    // Icon files put and removed by hand, by this process and by others, in a generated order, with a
    // request from every app after each change once the server's last look is out of date: a request
    // draws "Hello" exactly when its app's file is missing. Each request comes on a connection of its
    // own that the app closes, so that its reply, or the lack of one, is known for certain.
    const QStringList bundles {QStringLiteral("com.example.byhand.one"), QStringLiteral("com.example.byhand.two"),
        QStringLiteral("com.example.byhand.three")};
    Data &data = Data::sharedInstance();
    // A fixed seed makes the 60 steps the same on every run, so a failure repeats.
    std::mt19937 random(2202);
    int sent = 0;
    // The clock is frozen and moved only by hand below; the guard releases it however the test
    // returns, including an early return from a failed QVERIFY.
    Clock::setFixed(QDateTime::currentDateTimeUtc());
    const auto running = qScopeGuard([] { Clock::release(); });
    for (int step = 0; step < 60; ++step) {
        const QString bundle = bundles[random() % bundles.size()];
        const QString path = data.iconPathForBundleIdentifier(bundle);
        const QString folder = QFileInfo(path).path();
        // Five equally likely actions: write the icon file here, delete it here, write a file
        // named png into the folder from a shell, remove the whole folder from another process, or
        // change nothing.
        switch (random() % 5) {
        case 0: {
            QDir().mkpath(folder);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("put by hand");
            break;
        }
        case 1:
            QFile::remove(path);
            break;
        case 2:
            QCOMPARE(QProcess::execute(QStringLiteral("/bin/sh"),
                         {QStringLiteral("-c"), QStringLiteral("mkdir -p \"$1\" && printf icon > \"$1/png\""),
                             QStringLiteral("sh"), folder}),
                0);
            break;
        case 3:
            QCOMPARE(QProcess::execute(QStringLiteral("/bin/rm"), {QStringLiteral("-rf"), folder}), 0);
            break;
        case 4:
            break;
        }
        // Moving the clock on by the recheck interval makes the server's last look at each icon
        // out of date, so the next request has to consult the disk again.
        Clock::advance(Data::iconRecheckIntervalMSecs);
        for (const QString &asking : bundles) {
            // The expectation is read from the disk after the change, not derived from the case
            // that ran, so it stays right whichever path the server uses.
            const bool present = QFileInfo::exists(data.iconPathForBundleIdentifier(asking));
            DeviceTestClient app;
            QVERIFY(app.connectToDesktop(m_port));
            app.sendMessage(
                DeviceTestClient::requestMessage(DeviceTestClient::device(QStringLiteral("D-BYHAND"), asking),
                    DeviceTestClient::request(QStringLiteral("BH-%1").arg(++sent))));
            // Closing the app's side and waiting for the server to close proves that any reply has
            // arrived, so getting none is a real result and not an early look.
            app.halfClose();
            QVERIFY(app.waitForDisconnected(Patience));
            // The failure message names the step, the bundle and whether its file was present,
            // e.g. "step 12, com.example.byhand.two missing".
            QVERIFY2(app.replies() == QList<QByteArray>(present ? 0 : 1, QByteArrayLiteral("Hello")),
                qPrintable(QStringLiteral("step %1, %2 %3")
                               .arg(step)
                               .arg(asking, present ? QStringLiteral("present") : QStringLiteral("missing"))));
        }
    }
}

void TestServer::bluetoothMessagesAreStoredWithoutReplyOrImage()
{
    Server &server = Server::sharedInstance();
    const QJsonObject device = DeviceTestClient::device(QStringLiteral("D-BLE"), QStringLiteral("com.example.ble"));
    const int replies = m_app->replyCount();
    const qsizetype lines = outputMark();
    // Data handed to the server directly, with a null client and no socket behind it.
    server.clientDidReceiveData(nullptr,
        compressedJson(DeviceTestClient::requestMessage(device, DeviceTestClient::request(QStringLiteral("L-1")))));
    // Together with L-1 this response leaves two stored requests, as the trailing comment counts.
    server.clientDidReceiveData(nullptr,
        compressedJson(
            DeviceTestClient::responseMessage(device, DeviceTestClient::response(QStringLiteral("L-1"), -100))));
    server.clientDidReceiveData(
        nullptr, compressedJson(DeviceTestClient::imageMessage(QStringLiteral("com.example.ble"), "icon")));
    // Undecodable bytes are dropped like the bad payloads over a socket.
    server.clientDidReceiveData(nullptr, QByteArray("garbage"));
    QTRY_COMPARE_WITH_TIMEOUT(
        storedRequests(QStringLiteral("D-BLE")).size(), 2, Patience); // the request and the "NOTE"
    // The image message writes no icon here, unlike on a connection.
    QVERIFY(Data::sharedInstance().iconURLForBundleIdentifier(QStringLiteral("com.example.ble")).isEmpty());
    QVERIFY(probe(*m_app));
    // The shared app got no reply from any of these messages, and nothing was printed.
    QCOMPARE(m_app->replyCount(), replies);
    QCOMPARE(printsSince(lines), QStringList {});
}

TARVEX_TEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
