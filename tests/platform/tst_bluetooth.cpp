/*
 * Tests the Bluetooth wrapper: UUID text forms in both directions, a central manager that must
 * keep the event loop turning while the system D-Bus accepts connections but never answers, and a
 * failed peripheral connection that is reported later from the event loop, once. initTestCase
 * points DBUS_SYSTEM_BUS_ADDRESS at a local socket server owned by the test, so it has to run
 * before any manager is made. The stuck-bus test then closes that server, so that the lookup fails
 * and the manager reports Unsupported.
 */
#include "platform/bluetooth/BluetoothCentralManager.h"
#include "platform/bluetooth/BluetoothPeripheral.h"
#include "platform/bluetooth/BluetoothUuid.h"
#include "tests/platform/CentralStateRecorder.h"
#include "tests/support/QueueMarker.h"
#include "tests/support/TestMain.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QThreadPool>
#include <QTimer>

using namespace tarvex;

namespace {

using StateRecorder = tarvex::test::CentralStateRecorder;

} // namespace

class TestBluetooth : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void uuidForms_data();
    void uuidForms();
    void stuckSystemBusNeverBlocksTheMainThread();
    void failedConnectionIsReportedLater();

private:
    QTemporaryDir m_dir;
    QLocalServer m_bus;
};

void TestBluetooth::initTestCase()
{
    // A system bus that accepts connections and never answers: the worst a machine without BlueZ can do.
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(QStringLiteral("system_bus_socket"));
    // The server is never read from, so every client of this bus waits forever for its answers.
    QVERIFY(m_bus.listen(path));
    // encodeName turns the path into the bytes the bus address needs.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(path));
}

void TestBluetooth::uuidForms_data()
{
    // A null written value means the text must not parse at all.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");

    QTest::newRow("full") << QStringLiteral("349b8685-7684-40ce-aa80-40e2f47bd8a6")
                          << QStringLiteral("349B8685-7684-40CE-AA80-40E2F47BD8A6");
    QTest::newRow("braces") << QStringLiteral("{349B8685-7684-40CE-AA80-40E2F47BD8A6}")
                            << QStringLiteral("349B8685-7684-40CE-AA80-40E2F47BD8A6");
    QTest::newRow("16-bit") << QStringLiteral("2a37") << QStringLiteral("2A37");
    // A UUID on the 16-bit base is written back in its short form.
    QTest::newRow("16-bit in full") << QStringLiteral("00002A37-0000-1000-8000-00805F9B34FB") << QStringLiteral("2A37");
    QTest::newRow("32-bit") << QStringLiteral("12345678") << QStringLiteral("12345678");
    QTest::newRow("not hex") << QStringLiteral("2G37") << QString();
    QTest::newRow("odd length") << QStringLiteral("2A3") << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestBluetooth::uuidForms()
{
    QFETCH(QString, text);
    QFETCH(QString, written);

    const QBluetoothUuid uuid = BluetoothUuid::fromString(text);
    QCOMPARE(uuid.isNull(), written.isNull());
    if (!uuid.isNull())
        QCOMPARE(BluetoothUuid::toString(uuid), written);
}

void TestBluetooth::stuckSystemBusNeverBlocksTheMainThread()
{
    StateRecorder kept;
    StateRecorder dropped;
    // kept lives for the whole test; shortLived is destroyed at once, and its recorder dropped
    // must never hear from it.
    auto central = std::make_unique<BluetoothCentralManager>(&kept);
    QCOMPARE(central->state(), CentralManagerState::Unknown);
    {
        BluetoothCentralManager shortLived(&dropped);
    }

    // The adapter lookup is stuck on the bus, and the event loop still turns.
    QTRY_VERIFY(m_bus.hasPendingConnections());
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
    timer.start(10);
    // Timer ticks prove the event loop turns while the lookup is stuck; the 30 s timeout allows
    // for slow machines.
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, 30000);
    QCOMPARE(central->state(), CentralManagerState::Unknown);
    QVERIFY(kept.states.isEmpty());

    // Scanning and connecting before the state is known are ignored.
    central->scanForPeripherals({}, {});
    central->connectPeripheral(nullptr);
    central->cancelPeripheralConnection(nullptr);
    central->stopScan();

    // The bus goes away: no Bluetooth here.
    while (QLocalSocket *socket = m_bus.nextPendingConnection())
        delete socket;
    m_bus.close();
    QTRY_COMPARE_WITH_TIMEOUT(kept.states, QList {CentralManagerState::Unsupported}, 20000);
    QCOMPARE(central->state(), CentralManagerState::Unsupported);

    central->scanForPeripherals(
        {BluetoothUuid::fromString(QStringLiteral("349B8685-7684-40CE-AA80-40E2F47BD8A6"))}, {true});
    QVERIFY(tarvex::test::waitForQueuedMarker(central.get()));
    // Once the marker has come through, scanning while Unsupported has brought kept nothing more.
    QCOMPARE(kept.others, 0);

    // Waits for everything on the global pool and for what it posted, so that any late callback
    // for dropped would have been seen by now.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QVERIFY(dropped.states.isEmpty());
    QCOMPARE(dropped.others, 0);
}

void TestBluetooth::failedConnectionIsReportedLater()
{
    // No adapter here, so the controller fails inside connectToDevice itself; the delegate must still
    // hear of it from the event loop, once.
    StateRecorder recorder;
    BluetoothCentralManager central(&recorder);
    // A fixed address with class of device 0; the identifier below is that address as text.
    QBluetoothDeviceInfo info(QBluetoothAddress(QStringLiteral("11:22:33:44:55:66")), QStringLiteral("Phone"), 0);
    info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    auto peripheral = std::make_shared<BluetoothPeripheral>(&central, info);
    QCOMPARE(peripheral->identifier(), QStringLiteral("11:22:33:44:55:66"));
    QCOMPARE(peripheral->name(), QStringLiteral("Phone"));

    peripheral->connectThrough(QBluetoothAddress());
    // Nothing may reach the delegate from inside connectThrough itself.
    QCOMPARE(recorder.others, 0);
    QTRY_COMPARE(recorder.failures.size(), 1);
    QVERIFY(!recorder.failures.first().isEmpty());
    QCOMPARE(peripheral->state(), PeripheralState::Disconnected);
    QVERIFY(peripheral->services().isEmpty());

    // Nothing to cancel any more, and nothing more to report.
    peripheral->cancelConnection(true);
    QVERIFY(tarvex::test::waitForQueuedMarker(&central));
    // By the time the marker comes through, the cancel has brought exactly one further callback
    // and no second failure.
    QCOMPARE(recorder.others, 1);
}

TARVEX_TEST_GUILESS_MAIN(TestBluetooth)
#include "tst_bluetooth.moc"
