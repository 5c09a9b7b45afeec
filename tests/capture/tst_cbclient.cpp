/*
 * Tests for CBClient. The client scans for one Bluetooth service and connects to peripherals whose
 * signal passes its filter. It walks service and characteristic discovery, subscribes to one
 * characteristic, and joins the notified values into messages separated by empty values. A Rig
 * builds the client on a FakeCentralManager through the factory constructor and collects system
 * log lines through Log's observer, so each test drives events by hand and compares the logged
 * lines and recorded calls. A final test runs the real backend with no reachable system bus.
 */
#include "capture/CBClient.h"
#include "platform/Log.h"
#include "tests/capture/FakeCentralManager.h"
#include "tests/support/TestMain.h"

#include <QTemporaryDir>

using namespace tarvex;
using namespace tarvex::test;

namespace {

// The client is built with this text, and expected log lines and notify calls quote it verbatim.
const QString characteristicText = QStringLiteral("5E1A0001-7684-40CE-AA80-40E2F47BD8A6");
// This is how BluetoothUuid::toString renders CBClient::bluetoothServiceUUID(); expected scan and
// discovery calls quote it.
const QString serviceText = QStringLiteral("349B8685-7684-40CE-AA80-40E2F47BD8A6");

QBluetoothUuid characteristicUuid()
{
    return BluetoothUuid::fromString(characteristicText);
}

// Collects whole messages; a QObject, so the client must notice when it is destroyed.
class RecordingDelegate : public QObject, public CBClientDelegate
{
public:
    // The sender is recorded so framing can check it, and then onMessage runs, which lets a test
    // destroy the client from inside the callback.
    void clientDidReceiveData(CBClient *client, const QByteArray &data) override
    {
        lastClient = client;
        messages << data;
        if (onMessage)
            onMessage();
    }
    QByteArrayList messages;
    CBClient *lastClient = nullptr;
    std::function<void()> onMessage;
};

// A delegate that is no QObject: it clears itself from the client before it goes away.
class PlainDelegate : public CBClientDelegate
{
public:
    explicit PlainDelegate(CBClient *client)
        : m_client(client)
    {
        m_client->setDelegate(this);
    }
    // Without this the client would keep a pointer to a destroyed object; the test later checks
    // that delegate() is null once the scope ends.
    ~PlainDelegate() override { m_client->setDelegate(nullptr); }
    void clientDidReceiveData(CBClient *, const QByteArray &data) override { messages << data; }
    QByteArrayList messages;

private:
    CBClient *m_client;
};

// A client on a fake central, with the system log lines it writes.
struct Rig
{
    FakeCentralManager *central = nullptr;
    std::unique_ptr<CBClient> client;
    QStringList lines;
    RecordingDelegate delegate;

    // The observer is installed before the client is built, so lines logged during construction
    // are caught too.
    explicit Rig(const QString &uuid = characteristicText)
    {
        Log::setObserver([this](LogChannel channel, const QString &line) {
            if (channel == LogChannel::SystemLog)
                lines << line;
        });
        // The factory receives the client's CentralManagerDelegate and returns the manager the
        // client owns; central is a raw pointer that is valid only while client lives.
        client = std::make_unique<CBClient>(uuid, [this](CentralManagerDelegate *centralDelegate) {
            auto fake = std::make_unique<FakeCentralManager>(centralDelegate);
            central = fake.get();
            return fake;
        });
        client->setDelegate(&delegate);
    }
    ~Rig()
    {
        // The client is destroyed before the observer is removed, so lines it logs during teardown
        // still reach this Rig.
        client.reset();
        Log::setObserver({});
    }

    std::shared_ptr<FakePeripheral> peripheral(
        const QString &name = QStringLiteral("Phone"), const QString &identifier = QStringLiteral("P1"))
    {
        // This relies on central, which the factory has set by the time the constructor returns.
        return central->makePeripheral(name, identifier);
    }

    void discoverServices(const std::shared_ptr<FakePeripheral> &p, const QList<QBluetoothUuid> &services)
    {
        // Services are set on the peripheral before the callback, because the client reads them
        // back from the peripheral.
        p->setServices(services);
        client->peripheralDidDiscoverServices(p, nullptr);
    }
    void discoverCharacteristics(const std::shared_ptr<FakePeripheral> &p, const QList<QBluetoothUuid> &characteristics)
    {
        QList<CharacteristicInfo> infos;
        for (const QBluetoothUuid &uuid : characteristics)
            infos.append({uuid, false});
        p->setCharacteristics(CBClient::bluetoothServiceUUID(), infos);
        client->peripheralDidDiscoverCharacteristics(p, CBClient::bluetoothServiceUUID(), nullptr);
    }

    // Discovery, connection, service and characteristic discovery, subscription.
    void subscribe(const std::shared_ptr<FakePeripheral> &p)
    {
        central->reportDiscovery(p, -40);
        central->reportConnected(p);
        discoverServices(p, {CBClient::bluetoothServiceUUID()});
        discoverCharacteristics(p, {characteristicUuid()});
        // Subscription succeeded only if "notify on" was recorded for our characteristic; calls
        // and lines are then cleared so tests start from the subscribed state.
        QVERIFY(central->calls().contains(QStringLiteral("notify on %1 %2").arg(p->identifier(), characteristicText)));
        central->takeCalls();
        lines.clear();
    }

    void send(const std::shared_ptr<FakePeripheral> &p, const QByteArray &value)
    {
        // Each value arrives as a notification for the subscribed service and characteristic, with
        // no error.
        client->peripheralDidUpdateValue(p, CBClient::bluetoothServiceUUID(), characteristicUuid(), value, nullptr);
    }
    void send(const std::shared_ptr<FakePeripheral> &p, const QByteArrayList &values)
    {
        for (const QByteArray &value : values)
            send(p, value);
    }
};

// An empty value separates messages; the framing rows show that a null QByteArray acts the same
// way.
const QByteArray delimiter("");

} // namespace

class TestCBClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void stateUpdates_data();
    void stateUpdates();
    void signalFilter_data();
    void signalFilter();
    void handledPeripheralIgnoresFurtherReports();
    void connectionWalksToSubscription();
    void knownServicesAndCharacteristicsAreNotDiscoveredAgain();

    void framing_data();
    void framing();
    void deliveredMessageIsACopy();
    void peripheralsKeepTheirOwnBuffers();
    void oversizedMessageAloneIsDropped();
    void disconnectionLosesThePartialMessage();
    void failedConnectionCleansUp();
    void discoveryErrorsCleanUp_data();
    void discoveryErrorsCleanUp();
    void valueErrorOnlyLogs();
    void cleanupUnsubscribesAndTheNextReportReconnects();
    void cleanupCancelsWhenNothingIsNotifying();

    void withoutDelegateMessagesAreDropped();
    void destroyedDelegateIsNeverCalled();
    void delegateMayDestroyTheClient();

    void systemBluetoothAbsentIsUnsupported();

private:
    // The path of a file inside this directory, which never exists, becomes the system bus
    // address.
    QTemporaryDir m_busDir;
};

void TestCBClient::initTestCase()
{
    // No system bus for QtBluetooth, whatever this machine has: the backend must find no Bluetooth.
    QVERIFY(m_busDir.isValid());
    // The variable is set before any CBClient creates a real manager, so the QtBluetooth backend
    // cannot reach a D-Bus system bus; systemBluetoothAbsentIsUnsupported relies on this.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_busDir.filePath(QStringLiteral("none"))));
}

void TestCBClient::stateUpdates_data()
{
    QTest::addColumn<QList<CentralManagerState>>("states");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("calls");

    // The client scans for the service UUID with duplicates allowed.
    const QString scan = QStringLiteral("scan [%1] duplicates").arg(serviceText);
    const QString begin = QStringLiteral("CBClient: Begin scanning");
    // Unsupported only logs a warning and makes no calls.
    QTest::newRow("unsupported") << QList {CentralManagerState::Unsupported}
                                 << QStringList {QStringLiteral("Warning: Could not initialize Core Bluetooth!")}
                                 << QStringList {};
    QTest::newRow("powered on") << QList {CentralManagerState::PoweredOn} << QStringList {begin} << QStringList {scan};
    // The PoweredOff in between records no stopScan, and each later PoweredOn starts a new scan
    // and logs again.
    QTest::newRow("each powered on scans")
        << QList {CentralManagerState::PoweredOn, CentralManagerState::PoweredOff, CentralManagerState::PoweredOn}
        << QStringList {begin, begin} << QStringList {scan, scan};
    QTest::newRow("others ignored") << QList {CentralManagerState::Unknown, CentralManagerState::Resetting,
        CentralManagerState::Unauthorized, CentralManagerState::PoweredOff}
                                    << QStringList {} << QStringList {};
}

void TestCBClient::stateUpdates()
{
    QFETCH(QList<CentralManagerState>, states);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, calls);

    Rig rig;
    QVERIFY(rig.central);
    // The client exposes the manager the factory returned and keeps the UUID text as it was given.
    QCOMPARE(rig.client->manager(), rig.central);
    QCOMPARE(rig.client->uuid(), characteristicText);
    for (CentralManagerState state : states)
        rig.central->reportState(state);
    QCOMPARE(rig.lines, lines);
    QCOMPARE(rig.central->calls(), calls);
}

void TestCBClient::signalFilter_data()
{
    QTest::addColumn<int>("rssi");
    QTest::addColumn<bool>("taken");

    // In these rows -15 and -90 are accepted, while -14, 0 and 127 are rejected.
    QTest::newRow("-14") << -14 << false;
    QTest::newRow("-15") << -15 << true;
    QTest::newRow("-90") << -90 << true;
    QTest::newRow("0") << 0 << false;
    QTest::newRow("127 (no reading)") << 127 << false;
}

void TestCBClient::signalFilter()
{
    QFETCH(int, rssi);
    QFETCH(bool, taken);

    Rig rig;
    auto phone = rig.peripheral();
    rig.central->reportDiscovery(phone, rssi);
    if (taken) {
        QCOMPARE(rig.lines, QStringList {QStringLiteral("CBClient: Discovered peripheral Phone at %1").arg(rssi)});
        // An accepted peripheral is first cancelled and then connected, and it is kept in
        // peripherals().
        QCOMPARE(rig.central->calls(), (QStringList {QStringLiteral("cancel P1"), QStringLiteral("connect P1")}));
        QCOMPARE(rig.client->peripherals(), QList<PeripheralPtr> {phone});
    } else {
        QVERIFY(rig.lines.isEmpty());
        QVERIFY(rig.central->calls().isEmpty());
        QVERIFY(rig.client->peripherals().isEmpty());
    }
}

void TestCBClient::handledPeripheralIgnoresFurtherReports()
{
    Rig rig;
    auto phone = rig.peripheral();
    rig.central->reportDiscovery(phone, -50);
    rig.central->takeCalls();
    rig.lines.clear();

    rig.central->reportDiscovery(phone, -50); // connecting
    rig.central->reportConnected(phone);
    rig.central->takeCalls();
    rig.lines.clear();
    rig.central->reportDiscovery(phone, -30); // connected
    // Further reports of a peripheral that is connecting or connected produce no log line and no
    // call, and the list keeps a single entry.
    QVERIFY(rig.lines.isEmpty());
    QVERIFY(rig.central->calls().isEmpty());
    QCOMPARE(rig.client->peripherals().size(), 1);
}

void TestCBClient::connectionWalksToSubscription()
{
    Rig rig;
    auto phone = rig.peripheral(QString(), QStringLiteral("P1")); // no name: logged as the platform does
    const QBluetoothUuid other = BluetoothUuid::fromString(QStringLiteral("2A19"));

    rig.central->reportDiscovery(phone, -40);
    rig.central->reportConnected(phone);
    // On connection the client makes itself the peripheral's delegate and asks it to discover only
    // the client's service.
    QCOMPARE(phone->delegate(), rig.client.get());
    QCOMPARE(rig.central->calls().last(), QStringLiteral("discoverServices P1 [%1]").arg(serviceText));

    rig.discoverServices(phone, {CBClient::bluetoothServiceUUID()});
    QCOMPARE(rig.central->calls().last(),
        QStringLiteral("discoverCharacteristics P1 %1 [%2]").arg(serviceText, characteristicText));

    // An unrelated characteristic is logged as found, but only ours is subscribed, and exactly
    // once.
    rig.discoverCharacteristics(phone, {other, characteristicUuid()});
    QCOMPARE(rig.central->calls().last(), QStringLiteral("notify on P1 %1").arg(characteristicText));

    const QStringList expected {
        QStringLiteral("CBClient: Discovered peripheral (null) at -40"),
        QStringLiteral("CBClient: Connected to peripheral (null)"),
        QStringLiteral("CBClient: Discovering characteristics for peripheral (null)"),
        QStringLiteral("CBClient: Initializing with UUID %1 for service %2").arg(characteristicText, serviceText),
        QStringLiteral("CBClient: Found characteristic 2A19"),
        QStringLiteral("CBClient: Found characteristic %1").arg(characteristicText),
        QStringLiteral("CBClient: Subscribing"),
    };
    QCOMPARE(rig.lines, expected);
    QCOMPARE(rig.central->calls().count(QStringLiteral("notify on P1 %1").arg(characteristicText)), 1);
}

void TestCBClient::knownServicesAndCharacteristicsAreNotDiscoveredAgain()
{
    // A short characteristic UUID, as the platform's UUID parser takes it.
    Rig rig(QStringLiteral("2a37"));
    // The log keeps the lowercase text the client was given, while the notify call shows the
    // parsed UUID's text, 2A37.
    auto phone = rig.peripheral();
    phone->setServices({CBClient::bluetoothServiceUUID()});
    phone->setCharacteristics(
        CBClient::bluetoothServiceUUID(), {{BluetoothUuid::fromString(QStringLiteral("2A37")), false}});

    rig.central->reportDiscovery(phone, -40);
    rig.central->takeCalls();
    phone->setServices({CBClient::bluetoothServiceUUID()}); // the fake's cancel forgot them
    phone->setCharacteristics(
        CBClient::bluetoothServiceUUID(), {{BluetoothUuid::fromString(QStringLiteral("2A37")), false}});
    rig.lines.clear();
    // The peripheral already lists the service and the characteristic, so connecting skips both
    // discovery calls and goes straight to "notify on".
    rig.central->reportConnected(phone);

    QCOMPARE(rig.central->calls(), QStringList {QStringLiteral("notify on P1 2A37")});
    QCOMPARE(rig.lines,
        (QStringList {
            QStringLiteral("CBClient: Connected to peripheral Phone"),
            QStringLiteral("CBClient: Discovering characteristics for peripheral Phone"),
            QStringLiteral("CBClient: Initializing with UUID 2a37 for service %1").arg(serviceText),
            QStringLiteral("CBClient: Already have service characteristics"),
            QStringLiteral("CBClient: Found characteristic 2A37"),
            QStringLiteral("CBClient: Subscribing"),
        }));
}

void TestCBClient::framing_data()
{
    QTest::addColumn<QByteArrayList>("values");
    QTest::addColumn<QByteArrayList>("messages");

    // Values before the first delimiter are discarded, and that first delimiter itself delivers
    // nothing.
    QTest::newRow("before the first delimiter") << QByteArrayList {"lost", "too", delimiter} << QByteArrayList {};
    QTest::newRow("first delimiter, then A B")
        << QByteArrayList {"x", delimiter, "A", "B", delimiter} << QByteArrayList {"AB"};
    // A delimiter that directly follows another one does not deliver an empty message.
    QTest::newRow("two delimiters deliver nothing more")
        << QByteArrayList {delimiter, "A", "B", delimiter, delimiter} << QByteArrayList {"AB"};
    QTest::newRow("message after message")
        << QByteArrayList {delimiter, "one", delimiter, "tw", "o", delimiter} << QByteArrayList {"one", "two"};
    // A null QByteArray counts as a delimiter just like an empty one.
    QTest::newRow("missing value is a delimiter")
        << QByteArrayList {QByteArray(), "A", QByteArray()} << QByteArrayList {"A"};
    // Without a closing delimiter the bytes stay buffered and nothing is delivered.
    QTest::newRow("unfinished message waits") << QByteArrayList {delimiter, "A", "B"} << QByteArrayList {};
    // Bytes pass through as they are, zero bytes included.
    QTest::newRow("binary bytes") << QByteArrayList {delimiter, QByteArray("\x00\xff", 2), QByteArray("\x01", 1),
        delimiter} << QByteArrayList {QByteArray("\x00\xff\x01", 3)};
}

void TestCBClient::framing()
{
    QFETCH(QByteArrayList, values);
    QFETCH(QByteArrayList, messages);

    Rig rig;
    auto phone = rig.peripheral();
    rig.subscribe(phone);
    rig.send(phone, values);
    QCOMPARE(rig.delegate.messages, messages);
    if (!messages.isEmpty())
        QCOMPARE(rig.delegate.lastClient, rig.client.get());
    // Framing writes no log lines.
    QVERIFY(rig.lines.isEmpty());
}

void TestCBClient::deliveredMessageIsACopy()
{
    Rig rig;
    auto phone = rig.peripheral();
    rig.subscribe(phone);
    QByteArray value("A");
    rig.send(phone, QByteArrayList {delimiter, value, "B", delimiter});
    // Changing the caller's array after sending must not alter what the delegate already received.
    value[0] = 'Z';
    rig.send(phone, QByteArrayList {"C", delimiter});
    QCOMPARE(rig.delegate.messages, (QByteArrayList {"AB", "C"}));
}

void TestCBClient::peripheralsKeepTheirOwnBuffers()
{
    Rig rig;
    auto one = rig.peripheral(QStringLiteral("One"), QStringLiteral("P1"));
    auto two = rig.peripheral(QStringLiteral("Two"), QStringLiteral("P2"));
    rig.subscribe(one);
    rig.subscribe(two);
    rig.send(one, delimiter);
    rig.send(one, "1a");
    rig.send(two, "lost"); // two has seen no delimiter yet
    rig.send(two, delimiter);
    rig.send(two, "2a");
    rig.send(one, "1b");
    rig.send(two, delimiter);
    rig.send(one, delimiter);
    // Each peripheral keeps its own buffer and its own first-delimiter state, and messages arrive
    // in the order of their closing delimiters.
    QCOMPARE(rig.delegate.messages, (QByteArrayList {"2a", "1a1b"}));
}

void TestCBClient::oversizedMessageAloneIsDropped()
{
    Rig rig;
    auto phone = rig.peripheral();
    rig.subscribe(phone);
    const QByteArray chunk(1024 * 1024, 'x');
    rig.send(phone, QByteArrayList {delimiter, "before", delimiter});
    // maximumMessageSize divided into 1 MiB chunks; the last check below shows that this loop
    // fills the buffer to exactly the limit.
    const qsizetype chunks = CBClient::maximumMessageSize / chunk.size();
    for (qsizetype i = 0; i < chunks; ++i)
        rig.send(phone, chunk);
    // Going past the limit drops the whole message, including later values up to its delimiter,
    // and the following message is delivered normally.
    rig.send(phone, "one byte too many");
    rig.send(phone, "still the same message");
    rig.send(phone, delimiter);
    rig.send(phone, QByteArrayList {"after", delimiter});
    QCOMPARE(rig.delegate.messages, (QByteArrayList {"before", "after"}));

    // Exactly the limit still arrives.
    for (qsizetype i = 0; i < chunks; ++i)
        rig.send(phone, chunk);
    rig.send(phone, delimiter);
    QCOMPARE(rig.delegate.messages.size(), 3);
    QCOMPARE(rig.delegate.messages.last().size(), CBClient::maximumMessageSize);
}

void TestCBClient::disconnectionLosesThePartialMessage()
{
    Rig rig;
    auto phone = rig.peripheral();
    rig.subscribe(phone);
    rig.send(phone, QByteArrayList {delimiter, "half of it"});

    // A disconnect logs one line, removes the peripheral and discards its partial buffer.
    rig.central->reportDisconnected(phone);
    QCOMPARE(rig.lines, QStringList {QStringLiteral("CBClient: Disconnected from peripheral Phone")});
    QVERIFY(rig.client->peripherals().isEmpty());
    QVERIFY(rig.central->calls().isEmpty()); // not connected: nothing to unsubscribe or cancel

    rig.subscribe(phone); // still advertising: found again
    rig.send(phone, QByteArrayList {"rest", delimiter}); // the first delimiter again delivers nothing
    QVERIFY(rig.delegate.messages.isEmpty());
    rig.send(phone, QByteArrayList {"new", delimiter});
    QCOMPARE(rig.delegate.messages, QByteArrayList {"new"});
}

void TestCBClient::failedConnectionCleansUp()
{
    Rig rig;
    auto phone = rig.peripheral();
    rig.central->reportDiscovery(phone, -40);
    rig.central->takeCalls();
    rig.lines.clear();

    // The reason text is appended to the log line in parentheses.
    rig.central->reportFailedConnection(phone, QStringLiteral("Connection timed out."));
    QCOMPARE(rig.lines, QStringList {QStringLiteral("CBClient: Failed to connect to Phone. (Connection timed out.)")});
    QVERIFY(rig.client->peripherals().isEmpty());
    QVERIFY(rig.central->calls().isEmpty());

    // A peripheral that failed to connect has been forgotten, so its next report is accepted
    // again.
    rig.central->reportDiscovery(phone, -40);
    QCOMPARE(rig.central->calls(), (QStringList {QStringLiteral("cancel P1"), QStringLiteral("connect P1")}));
}

void TestCBClient::discoveryErrorsCleanUp_data()
{
    QTest::addColumn<bool>("inServices");
    QTest::addColumn<QString>("line");
    QTest::newRow("services") << true << QStringLiteral("CBClient: Error discovering services: GATT failure");
    QTest::newRow("characteristics") << false
                                     << QStringLiteral("CBClient: Error discovering characteristics: GATT failure");
}

void TestCBClient::discoveryErrorsCleanUp()
{
    QFETCH(bool, inServices);
    QFETCH(QString, line);

    Rig rig;
    auto phone = rig.peripheral();
    rig.central->reportDiscovery(phone, -40);
    rig.central->reportConnected(phone);
    // In the characteristics case, service discovery succeeds first so that the error arrives at
    // the next stage.
    if (!inServices)
        rig.discoverServices(phone, {CBClient::bluetoothServiceUUID()});
    rig.central->takeCalls();
    rig.lines.clear();

    const BluetoothError error {QStringLiteral("GATT failure")};
    if (inServices)
        rig.client->peripheralDidDiscoverServices(phone, &error);
    else
        rig.client->peripheralDidDiscoverCharacteristics(phone, CBClient::bluetoothServiceUUID(), &error);

    // Either error logs one line and removes the peripheral from the client's list.
    QCOMPARE(rig.lines, QStringList {line});
    QVERIFY(rig.client->peripherals().isEmpty());
    // Connected with nothing subscribed: the connection is cancelled.
    QCOMPARE(rig.central->calls(), QStringList {QStringLiteral("cancel P1")});
}

void TestCBClient::valueErrorOnlyLogs()
{
    Rig rig;
    auto phone = rig.peripheral();
    rig.subscribe(phone);
    rig.send(phone, QByteArrayList {delimiter, "A"});

    const BluetoothError error {QStringLiteral("Read failed")};
    // A value that comes with an error only logs, using the characteristics wording, and leaves
    // the buffer untouched: the junk is not appended and the empty value is not taken as a
    // delimiter.
    rig.client->peripheralDidUpdateValue(phone, CBClient::bluetoothServiceUUID(), characteristicUuid(), "junk", &error);
    rig.client->peripheralDidUpdateValue(
        phone, CBClient::bluetoothServiceUUID(), characteristicUuid(), QByteArray(), &error);
    QCOMPARE(rig.lines, (QStringList(2, QStringLiteral("CBClient: Error discovering characteristics: Read failed"))));
    QVERIFY(rig.central->calls().isEmpty());
    QCOMPARE(rig.client->peripherals().size(), 1);

    rig.send(phone, QByteArrayList {"B", delimiter});
    QCOMPARE(rig.delegate.messages, QByteArrayList {"AB"});
}

void TestCBClient::cleanupUnsubscribesAndTheNextReportReconnects()
{
    Rig rig;
    auto phone = rig.peripheral();
    rig.subscribe(phone);
    rig.send(phone, QByteArrayList {delimiter, "partial"});

    // With our characteristic notifying, cleanup turns notification off and leaves the connection
    // up, but drops the peripheral and its buffer.
    rig.client->cleanupPeripheral(phone);
    QCOMPARE(rig.central->takeCalls(), QStringList {QStringLiteral("notify off P1 %1").arg(characteristicText)});
    QCOMPARE(phone->state(), PeripheralState::Connected);
    QVERIFY(rig.client->peripherals().isEmpty());

    // The buffer went with it: a value still in flight is discarded and completes nothing.
    rig.send(phone, QByteArrayList {"late", delimiter});
    QVERIFY(rig.delegate.messages.isEmpty());

    // The next report starts over with cancel and connect; the fake's cancel cleared the services,
    // so connecting discovers them again.
    rig.central->reportDiscovery(phone, -40);
    QCOMPARE(rig.central->takeCalls(), (QStringList {QStringLiteral("cancel P1"), QStringLiteral("connect P1")}));
    QCOMPARE(rig.client->peripherals().size(), 1);
    rig.central->reportConnected(phone);
    QCOMPARE(rig.central->calls(), QStringList {QStringLiteral("discoverServices P1 [%1]").arg(serviceText)});
}

void TestCBClient::cleanupCancelsWhenNothingIsNotifying()
{
    Rig rig;
    auto phone = rig.peripheral();
    rig.subscribe(phone);
    // Another characteristic of the service notifies, ours does not (the subscription was refused).
    phone->setCharacteristics(CBClient::bluetoothServiceUUID(),
        {{BluetoothUuid::fromString(QStringLiteral("2A19")), true}, {characteristicUuid(), false}});
    // Only our characteristic's isNotifying is consulted, so another notifying characteristic does
    // not prevent the cancel.
    rig.client->cleanupPeripheral(phone);
    QCOMPARE(rig.central->calls(), QStringList {QStringLiteral("cancel P1")});
}

void TestCBClient::withoutDelegateMessagesAreDropped()
{
    Rig rig;
    // Without a delegate, completed messages are discarded, but the framing state is kept, so the
    // next message is delivered once a delegate is set again.
    rig.client->setDelegate(nullptr);
    auto phone = rig.peripheral();
    rig.subscribe(phone);
    rig.send(phone, QByteArrayList {delimiter, "dropped", delimiter});
    rig.client->setDelegate(&rig.delegate);
    rig.send(phone, QByteArrayList {"kept", delimiter});
    QCOMPARE(rig.delegate.messages, QByteArrayList {"kept"});

    {
        PlainDelegate plain(rig.client.get());
        rig.send(phone, QByteArrayList {"plain", delimiter});
        QCOMPARE(plain.messages, QByteArrayList {"plain"});
    }
    // The plain delegate cleared itself in its destructor, so later messages go nowhere.
    QCOMPARE(rig.client->delegate(), nullptr);
    rig.send(phone, QByteArrayList {"after", delimiter});
    QCOMPARE(rig.delegate.messages, QByteArrayList {"kept"});
}

void TestCBClient::destroyedDelegateIsNeverCalled()
{
    Rig rig;
    auto phone = rig.peripheral();
    rig.subscribe(phone);
    // This delegate is a QObject, and deleting it must clear the client's delegate by itself.
    auto *shortLived = new RecordingDelegate;
    rig.client->setDelegate(shortLived);
    rig.send(phone, QByteArrayList {delimiter, "one", delimiter});
    QCOMPARE(shortLived->messages, QByteArrayList {"one"});

    delete shortLived;
    QCOMPARE(rig.client->delegate(), nullptr);
    rig.send(phone, QByteArrayList {"two", delimiter}); // would be a use after free
}

void TestCBClient::delegateMayDestroyTheClient()
{
    Rig rig;
    auto phone = rig.peripheral();
    rig.subscribe(phone);
    // The delegate destroys the client while a message is being delivered; the test passes only if
    // delivery then finishes without touching the destroyed client.
    rig.delegate.onMessage = [&rig] { rig.client.reset(); };
    rig.send(phone, QByteArrayList {delimiter, "last", delimiter});
    QCOMPARE(rig.delegate.messages, QByteArrayList {"last"});
    QVERIFY(!rig.client);
}

void TestCBClient::systemBluetoothAbsentIsUnsupported()
{
    QStringList lines;
    Log::setObserver([&lines](LogChannel channel, const QString &line) {
        if (channel == LogChannel::SystemLog)
            lines << line;
    });
    {
        // This uses the real platform central manager. With no system bus, its state moves from
        // Unknown to Unsupported asynchronously, so the QTRY check waits up to 10 seconds for the
        // warning.
        CBClient client(characteristicText);
        RecordingDelegate delegate;
        client.setDelegate(&delegate);
        QCOMPARE(client.manager()->state(), CentralManagerState::Unknown);
        QTRY_COMPARE_WITH_TIMEOUT(
            lines, QStringList {QStringLiteral("Warning: Could not initialize Core Bluetooth!")}, 10000);
        QCOMPARE(client.manager()->state(), CentralManagerState::Unsupported);
        client.startScanning(); // ignored by the central manager, not a crash
        QVERIFY(client.peripherals().isEmpty());
    }
    Log::setObserver({});
}

TARVEX_TEST_GUILESS_MAIN(TestCBClient)
#include "tst_cbclient.moc"
