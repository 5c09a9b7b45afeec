/*
 * Starts a private dbus-daemon as the system bus, with nothing on it that provides Bluetooth, and
 * checks that a central manager settles on Unsupported and stays there. initTestCase must publish
 * the daemon's address before reportsUnsupported makes its manager, and cleanupTestCase stops the
 * daemon.
 */
#include "platform/bluetooth/BluetoothCentralManager.h"
#include "tests/platform/CentralStateRecorder.h"
#include "tests/support/TestMain.h"

#include <QProcess>
#include <QStandardPaths>

using namespace tarvex;

namespace {

using StateRecorder = tarvex::test::CentralStateRecorder;

} // namespace

// A system bus that answers, without BlueZ on it: the usual container or CI machine. Its own process,
// because QtBluetooth remembers what it found on the bus the first time it looked.
class TestBluetoothWithoutBluez : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void reportsUnsupported();

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
};

void TestBluetoothWithoutBluez::initTestCase()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty())
        QSKIP("dbus-daemon is not installed");
    QVERIFY(m_dir.isValid());
    const QString address = QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("system_bus_socket"));
    // --nofork keeps the daemon a child that QProcess can stop, and --print-address=1 writes the
    // bus address to its standard output.
    m_daemon.start(program,
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
            QStringLiteral("--print-address=1"), QStringLiteral("--address=") + address});
    QVERIFY(m_daemon.waitForStarted(5000));
    // Waits for the address line, or for the daemon to exit early.
    QTRY_VERIFY_WITH_TIMEOUT(m_daemon.canReadLine() || m_daemon.state() != QProcess::Running, 10000);
    QVERIFY2(m_daemon.state() == QProcess::Running, m_daemon.readAllStandardError().constData());
    // Trimming drops the newline after the printed address.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_daemon.readLine().trimmed());
}

void TestBluetoothWithoutBluez::cleanupTestCase()
{
    if (m_daemon.state() == QProcess::Running) {
        m_daemon.terminate();
        // A daemon that ignores terminate for 5 s is killed.
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
    }
}

void TestBluetoothWithoutBluez::reportsUnsupported()
{
    StateRecorder recorder;
    BluetoothCentralManager central(&recorder);
    // Unsupported must be the first and only state within 20 s.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.states, QList {CentralManagerState::Unsupported}, 20000);
    central.scanForPeripherals({}, {true});
    // Scanning while Unsupported leaves the state unchanged.
    QCOMPARE(central.state(), CentralManagerState::Unsupported);
}

TARVEX_TEST_GUILESS_MAIN(TestBluetoothWithoutBluez)
#include "tst_bluetoothwithoutbluez.moc"
