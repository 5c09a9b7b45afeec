/*
 * Drives one client from power-on to delivered messages: the constructor builds the central
 * manager, and a PoweredOn report starts the scan. A report then leads to a connection, service
 * discovery, characteristic discovery and a subscription. Each step reuses what the peripheral
 * already has cached, or else asks for it, and the answer comes back through the matching
 * callback. m_peripherals and m_queue are the state these callbacks share. Every failure,
 * disconnect or discovery error goes through cleanupPeripheral, which forgets the peripheral so
 * that a later scan report can pick it up again.
 */
#include "capture/CBClient.h"

#include "platform/Log.h"
#include "platform/bluetooth/BluetoothCentralManager.h"
#include "platform/bluetooth/BluetoothUuid.h"

namespace tarvex {

namespace {

// The platform's log formats a missing object this way; keep the lines recognisable.
QString describe(const QString &text)
{
    return text.isNull() ? QStringLiteral("(null)") : text;
}

QString nameOf(const PeripheralPtr &peripheral)
{
    // The peripheral must be non-null; only its name is read, and a null name prints as (null).
    return describe(peripheral->name());
}

QString describe(const BluetoothError *error)
{
    // A null error and an error whose description is null print the same way.
    return error ? describe(error->localizedDescription) : QStringLiteral("(null)");
}

void log(const QString &line)
{
    Log::system(QStringLiteral("CBClient: ") + line);
}

} // namespace

QBluetoothUuid CBClient::bluetoothServiceUUID()
{
    // Scanning and service discovery both filter on this UUID.
    return QBluetoothUuid(QUuid::fromString(QStringLiteral("349B8685-7684-40CE-AA80-40E2F47BD8A6")));
}

CBClient::CBClient(const QString &uuid, CentralManagerFactory makeManager)
    : m_uuid(uuid)
    , m_characteristicUuid(BluetoothUuid::fromString(uuid))
    , m_makeManager(std::move(makeManager))
{
    // Runs here so that m_manager exists before any other member uses it.
    setup();
}

CBClient::~CBClient()
{
    m_queue.clear();
    m_peripherals.clear();
    m_manager.reset();
}

CBClientDelegate *CBClient::delegate() const
{
    // A QObject delegate that has been destroyed leaves m_delegate dangling, so the guarded
    // pointer decides. A plain delegate is returned as set.
    if (m_delegateIsObject && m_delegateObject.isNull())
        return nullptr;
    return m_delegate;
}

void CBClient::setDelegate(CBClientDelegate *delegate)
{
    m_delegate = delegate;
    // A null or non-QObject delegate gives a null pointer here, so m_delegateIsObject stays false.
    m_delegateObject = dynamic_cast<QObject *>(delegate);
    m_delegateIsObject = !m_delegateObject.isNull();
}

void CBClient::setup()
{
    // The manager gets this client as its delegate, whichever way it is made.
    if (m_makeManager)
        m_manager = m_makeManager(this);
    else
        m_manager = std::make_unique<BluetoothCentralManager>(this);
}

void CBClient::startScanning()
{
    log(QStringLiteral("Begin scanning"));
    ScanOptions options;
    // Repeated reports let a peripheral that cleanupPeripheral removed be discovered and connected
    // again.
    options.allowDuplicates = true;
    m_manager->scanForPeripherals({bluetoothServiceUUID()}, options);
}

void CBClient::stopScanning()
{
    m_manager->stopScan();
}

void CBClient::processData(const QByteArray &data)
{
    if (CBClientDelegate *receiver = delegate())
        receiver->clientDidReceiveData(this, data);
}

void CBClient::centralManagerDidUpdateState(CentralManager *central)
{
    switch (central->state()) {
    case CentralManagerState::Unsupported:
        Log::system(QStringLiteral("Warning: Could not initialize Core Bluetooth!"));
        break;
    case CentralManagerState::PoweredOn:
        startScanning();
        break;
    default:
        break;
    }
}

void CBClient::centralManagerDidDiscoverPeripheral(
    CentralManager *central, const PeripheralPtr &peripheral, const AdvertisementData &advertisementData, int rssi)
{
    Q_UNUSED(central);
    Q_UNUSED(advertisementData);
    // For example, -10 is ignored, while -15 and -60 pass.
    if (rssi > maximumRssi)
        return;
    // A peripheral that is already handled is reported again on each advertisement, so skipping it
    // here avoids reconnecting it.
    if (m_peripherals.contains(peripheral))
        return;
    log(QStringLiteral("Discovered peripheral %1 at %2").arg(nameOf(peripheral)).arg(rssi));
    m_peripherals.append(peripheral);
    // Drops any connection the manager may still hold before connecting anew.
    m_manager->cancelPeripheralConnection(peripheral);
    m_manager->connectPeripheral(peripheral);
}

void CBClient::centralManagerDidConnectPeripheral(CentralManager *central, const PeripheralPtr &peripheral)
{
    Q_UNUSED(central);
    log(QStringLiteral("Connected to peripheral %1").arg(nameOf(peripheral)));
    // Sends this peripheral's discovery and value callbacks to this client.
    peripheral->setDelegate(this);
    // Cached services go straight to the next step, as if discovery had succeeded with no error.
    if (!peripheral->services().isEmpty())
        peripheralDidDiscoverServices(peripheral, nullptr);
    else
        peripheral->discoverServices({bluetoothServiceUUID()});
}

void CBClient::centralManagerDidFailToConnectPeripheral(
    CentralManager *central, const PeripheralPtr &peripheral, const BluetoothError *error)
{
    Q_UNUSED(central);
    log(QStringLiteral("Failed to connect to %1. (%2)").arg(nameOf(peripheral), describe(error)));
    cleanupPeripheral(peripheral);
}

void CBClient::centralManagerDidDisconnectPeripheral(
    CentralManager *central, const PeripheralPtr &peripheral, const BluetoothError *error)
{
    Q_UNUSED(central);
    Q_UNUSED(error);
    log(QStringLiteral("Disconnected from peripheral %1").arg(nameOf(peripheral)));
    cleanupPeripheral(peripheral);
}

void CBClient::peripheralDidDiscoverServices(const PeripheralPtr &peripheral, const BluetoothError *error)
{
    if (error) {
        log(QStringLiteral("Error discovering services: %1").arg(describe(error)));
        cleanupPeripheral(peripheral);
        return;
    }
    log(QStringLiteral("Discovering characteristics for peripheral %1").arg(nameOf(peripheral)));
    const QList<QBluetoothUuid> services = peripheral->services();
    for (const QBluetoothUuid &service : services) {
        // Every service the peripheral lists is handled, not only the one that was filtered for.
        log(QStringLiteral("Initializing with UUID %1 for service %2").arg(m_uuid, BluetoothUuid::toString(service)));
        if (!peripheral->characteristics(service).isEmpty()) {
            log(QStringLiteral("Already have service characteristics"));
            peripheralDidDiscoverCharacteristics(peripheral, service, nullptr);
        } else {
            // Asks only for the configured characteristic; the answer arrives in
            // peripheralDidDiscoverCharacteristics.
            peripheral->discoverCharacteristics({m_characteristicUuid}, service);
        }
    }
}

void CBClient::peripheralDidDiscoverCharacteristics(
    const PeripheralPtr &peripheral, const QBluetoothUuid &service, const BluetoothError *error)
{
    if (error) {
        log(QStringLiteral("Error discovering characteristics: %1").arg(describe(error)));
        cleanupPeripheral(peripheral);
        return;
    }
    const QList<CharacteristicInfo> characteristics = peripheral->characteristics(service);
    for (const CharacteristicInfo &characteristic : characteristics) {
        log(QStringLiteral("Found characteristic %1").arg(BluetoothUuid::toString(characteristic.uuid)));
        // Only the configured characteristic is subscribed; others are just logged.
        if (characteristic.uuid == m_characteristicUuid) {
            peripheral->setNotifyValue(true, service, characteristic.uuid);
            log(QStringLiteral("Subscribing"));
        }
    }
}

void CBClient::peripheralDidUpdateValue(const PeripheralPtr &peripheral, const QBluetoothUuid &service,
    const QBluetoothUuid &characteristic, const QByteArray &value, const BluetoothError *error)
{
    // Every notified value of the peripheral shares one buffer: only one characteristic is subscribed.
    Q_UNUSED(service);
    Q_UNUSED(characteristic);
    // An error is logged and leaves the buffer as it was.
    if (error) {
        log(QStringLiteral("Error discovering characteristics: %1").arg(describe(error)));
        return;
    }
    const auto found = m_queue.find(peripheral);
    if (!value.isEmpty()) {
        // No buffer exists until the first empty value, so data arriving earlier is discarded.
        if (found == m_queue.end())
            return;
        ReceiveBuffer &buffer = found->second;
        if (buffer.overflowed)
            return;
        // Written as a subtraction so the sum cannot overflow. With 10 bytes of room left, a
        // 10-byte value fills the buffer exactly, while an 11-byte value drops the message.
        if (value.size() > maximumMessageSize - buffer.bytes.size()) {
            buffer.bytes = QByteArray();
            buffer.overflowed = true;
            return;
        }
        buffer.bytes.append(value);
        return;
    }
    // The first empty value only opens the buffer and delivers nothing.
    if (found == m_queue.end()) {
        m_queue.emplace(peripheral, ReceiveBuffer());
        return;
    }
    ReceiveBuffer &buffer = found->second;
    // Clearing the flag starts the next message fresh; an overflowed message left no bytes behind,
    // so nothing is delivered for it.
    buffer.overflowed = false;
    if (!buffer.bytes.isEmpty()) {
        // Emptied before the delegate runs, which may well forget this peripheral or the whole client.
        const QByteArray message = std::exchange(buffer.bytes, QByteArray());
        processData(message);
    }
}

void CBClient::cleanupPeripheral(const PeripheralPtr &peripheral)
{
    // The argument may be the last reference once it leaves the list.
    const PeripheralPtr keep = peripheral;
    // The buffer and the list entry go first, so later values and reports treat the peripheral as
    // new.
    m_queue.erase(keep);
    m_peripherals.removeAll(keep);
    // Nothing is left to undo on a peripheral that is not connected.
    if (keep->state() != PeripheralState::Connected)
        return;
    const QList<QBluetoothUuid> services = keep->services();
    for (const QBluetoothUuid &service : services) {
        const QList<CharacteristicInfo> characteristics = keep->characteristics(service);
        for (const CharacteristicInfo &characteristic : characteristics) {
            // Only the first notifying subscription found is turned off.
            if (characteristic.uuid == m_characteristicUuid && characteristic.isNotifying) {
                // Unsubscribing keeps the connection; the next discovery report replaces it.
                keep->setNotifyValue(false, service, characteristic.uuid);
                return;
            }
        }
    }
    // With no notifying subscription to turn off, the connection itself is dropped.
    m_manager->cancelPeripheralConnection(keep);
}

} // namespace tarvex
