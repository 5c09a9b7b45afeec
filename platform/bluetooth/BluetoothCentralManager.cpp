/*
 * Implements the CentralManager interface on QtBluetooth. The constructor looks up adapters on a
 * pool thread and passes the list back through a queued call to adoptAdapters, which then watches
 * the first adapter's host mode. setState turns power changes into delegate reports and, when
 * power is lost, stops the scan and drops connections. Scanning keeps one discovery agent and
 * restarts it with a growing delay whenever it ends; it filters devices by advertised service and,
 * unless duplicates are allowed, reports each identifier once per scan. Peripherals are kept by
 * identifier, and every delegate call goes through deliver onto the event loop.
 */
#include "platform/bluetooth/BluetoothCentralManager.h"

#include "platform/bluetooth/BluetoothPeripheral.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothHostInfo>
#include <QBluetoothLocalDevice>
#include <QThreadPool>
#include <QTimer>

#include <mutex>

namespace tarvex {

namespace {

// The restart delay starts here and doubles after each restart up to the maximum: 1000, 2000,
// 4000, 8000, 16000, then 30000 ms. It drops back here once a wanted device is seen.
constexpr int firstRestartDelayMs = 1000;
constexpr int maximumRestartDelayMs = 30000;

} // namespace

// Links the adapter lookup on its pool thread to the central manager, which may be gone by the time the
// lookup ends (even the application, when a stuck bus holds it up until exit).
struct BluetoothCentralManager::AdapterProbe
{
    // Guards owner: the pool thread reads it while queuing the call, and the destructor clears it,
    // so a call is queued only while the manager exists. A call already queued is dropped by Qt
    // when its context object is destroyed.
    std::mutex mutex;
    BluetoothCentralManager *owner = nullptr;
};

BluetoothCentralManager::BluetoothCentralManager(CentralManagerDelegate *delegate, QObject *parent)
    : QObject(parent)
    , m_delegate(delegate)
    , m_probe(std::make_shared<AdapterProbe>())
{
    m_probe->owner = this;
    // The lambda holds its own reference to the probe, so the probe outlives the manager while the
    // lookup still runs.
    QThreadPool::globalInstance()->start([probe = m_probe] {
        const QList<QBluetoothHostInfo> adapters = QBluetoothLocalDevice::allDevices();
        std::lock_guard lock(probe->mutex);
        if (probe->owner)
            QMetaObject::invokeMethod(
                probe->owner, [owner = probe->owner, adapters] { owner->adoptAdapters(adapters); },
                Qt::QueuedConnection);
    });
}

BluetoothCentralManager::~BluetoothCentralManager()
{
    {
        std::lock_guard lock(m_probe->mutex);
        m_probe->owner = nullptr;
    }
    // Detaching makes the peripherals' pending and later deliveries do nothing, since deliver
    // checks the central.
    for (const auto &peripheral : std::as_const(m_peripherals))
        peripheral->detach();
}

CentralManagerState BluetoothCentralManager::state() const
{
    return m_state;
}

void BluetoothCentralManager::deliver(std::function<void()> callback)
{
    QMetaObject::invokeMethod(this, std::move(callback), Qt::QueuedConnection);
}

void BluetoothCentralManager::adoptAdapters(const QList<QBluetoothHostInfo> &adapters)
{
    if (adapters.isEmpty()) {
        setState(CentralManagerState::Unsupported);
        return;
    }
    // Only the first adapter is used. The local device is a child object, so it is deleted with
    // the manager.
    m_adapter = adapters.first().address();
    m_localDevice = new QBluetoothLocalDevice(m_adapter, this);
    if (!m_localDevice->isValid()) {
        setState(CentralManagerState::Unsupported);
        return;
    }
    connect(m_localDevice, &QBluetoothLocalDevice::hostModeStateChanged, this,
        &BluetoothCentralManager::updateFromHostMode);
    // Called once directly, so the current power state is reported without waiting for a change.
    updateFromHostMode();
}

void BluetoothCentralManager::updateFromHostMode()
{
    const bool on = m_localDevice->hostMode() != QBluetoothLocalDevice::HostPoweredOff;
    setState(on ? CentralManagerState::PoweredOn : CentralManagerState::PoweredOff);
}

void BluetoothCentralManager::setState(CentralManagerState state)
{
    if (state == m_state)
        return;
    m_state = state;
    // The report is queued, and the state may move on before it runs: PoweredOff then PoweredOn in
    // one pass gives a single PoweredOn report.
    deliver([this, state] {
        // A state already left again is not worth reporting: the delegate reads the state from us.
        if (m_state == state)
            m_delegate->centralManagerDidUpdateState(this);
    });
    if (state != CentralManagerState::PoweredOn) {
        // A lost adapter ends the scan and every connection; whoever wants the scan starts it again once
        // the state is PoweredOn.
        stopScan();
        for (const auto &peripheral : std::as_const(m_peripherals))
            peripheral->cancelConnection(true, tr("Bluetooth is not powered on."));
    }
}

void BluetoothCentralManager::scanForPeripherals(const QList<QBluetoothUuid> &services, const ScanOptions &options)
{
    // Ignored unless powered on. A second call replaces the filter and options and starts a new
    // round of once-per-scan reports.
    if (m_state != CentralManagerState::PoweredOn)
        return;
    m_scanServices = services;
    m_scanOptions = options;
    m_reportedThisScan.clear();
    m_scanning = true;
    startDiscovery();
}

void BluetoothCentralManager::stopScan()
{
    m_scanning = false;
    if (m_agent) {
        // Unhooked before stopping, so its finished or canceled signal cannot schedule a restart.
        m_agent->disconnect(this);
        m_agent->stop();
        m_agent->deleteLater();
        m_agent = nullptr;
    }
}

void BluetoothCentralManager::startDiscovery()
{
    if (!m_scanning)
        return;
    if (!m_agent) {
        m_agent = new QBluetoothDeviceDiscoveryAgent(m_adapter, this);
        // No time limit: the scan runs until stopScan.
        m_agent->setLowEnergyDiscoveryTimeout(0);
        connect(
            m_agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this, &BluetoothCentralManager::handleDevice);
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
            [this](const QBluetoothDeviceInfo &info, QBluetoothDeviceInfo::Fields) { handleDevice(info); });
        // BlueZ ends a scan on its own now and then (adapter reset, another client); keep it going.
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::finished, this,
            &BluetoothCentralManager::scheduleDiscoveryRestart);
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::canceled, this,
            &BluetoothCentralManager::scheduleDiscoveryRestart);
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
            &BluetoothCentralManager::scheduleDiscoveryRestart);
    }
    // Reached both for a new scan and from the restart timer; an agent that is still running is
    // left alone.
    if (!m_agent->isActive())
        m_agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
}

void BluetoothCentralManager::scheduleDiscoveryRestart()
{
    // Several end signals in a row, such as errorOccurred then finished, set only one timer.
    if (!m_scanning || m_restartPending)
        return;
    m_restartPending = true;
    QTimer::singleShot(m_restartDelayMs, this, [this] {
        m_restartPending = false;
        startDiscovery();
    });
    // A scan that keeps failing (no permission, adapter busy) is retried less and less often.
    m_restartDelayMs = std::min(m_restartDelayMs * 2, maximumRestartDelayMs);
}

void BluetoothCentralManager::handleDevice(const QBluetoothDeviceInfo &info)
{
    // Only Low Energy devices count. With a service filter, one advertised UUID from it is enough.
    if (!m_scanning || !(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration))
        return;
    const QList<QBluetoothUuid> advertised = info.serviceUuids();
    if (!m_scanServices.isEmpty()) {
        const bool wanted = std::any_of(m_scanServices.cbegin(), m_scanServices.cend(),
            [&](const QBluetoothUuid &uuid) { return advertised.contains(uuid); });
        if (!wanted)
            return;
    }
    // A device that passes the filter shows the scan works, so the backoff starts over.
    m_restartDelayMs = firstRestartDelayMs;
    const std::shared_ptr<BluetoothPeripheral> peripheral = peripheralFor(info);
    if (!m_scanOptions.allowDuplicates) {
        if (m_reportedThisScan.contains(peripheral->identifier()))
            return;
        m_reportedThisScan.insert(peripheral->identifier());
    }
    const AdvertisementData advertisement {info.name(), advertised};
    const int rssi = info.rssi();
    // m_scanning is checked again at delivery, so nothing is reported after stopScan.
    deliver([this, peripheral, advertisement, rssi] {
        if (m_scanning)
            m_delegate->centralManagerDidDiscoverPeripheral(this, peripheral, advertisement, rssi);
    });
}

std::shared_ptr<BluetoothPeripheral> BluetoothCentralManager::peripheralFor(const QBluetoothDeviceInfo &info)
{
    const QString identifier = BluetoothPeripheral::identifierFor(info);
    // The reference into the hash creates the slot when it is missing, and an existing peripheral
    // is refreshed rather than replaced, so the delegate keeps getting the same object.
    std::shared_ptr<BluetoothPeripheral> &peripheral = m_peripherals[identifier];
    if (peripheral)
        peripheral->updateInfo(info);
    else
        peripheral = std::make_shared<BluetoothPeripheral>(this, info);
    return peripheral;
}

void BluetoothCentralManager::connectPeripheral(const PeripheralPtr &peripheral)
{
    const auto ours = std::dynamic_pointer_cast<BluetoothPeripheral>(peripheral);
    // A peripheral from another manager, or one that is no longer the stored object for its
    // identifier, is ignored.
    if (!ours || m_peripherals.value(ours->identifier()) != ours)
        return;
    // The failure is reported asynchronously, as a real failed connection would be.
    if (m_state != CentralManagerState::PoweredOn) {
        deliver([this, peripheral] {
            const BluetoothError error {tr("Bluetooth is not powered on.")};
            m_delegate->centralManagerDidFailToConnectPeripheral(this, peripheral, &error);
        });
        return;
    }
    ours->connectThrough(m_adapter);
}

void BluetoothCentralManager::cancelPeripheralConnection(const PeripheralPtr &peripheral)
{
    const auto ours = std::dynamic_pointer_cast<BluetoothPeripheral>(peripheral);
    if (ours && m_peripherals.value(ours->identifier()) == ours)
        ours->cancelConnection(true);
}

} // namespace tarvex
