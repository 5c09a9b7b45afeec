#pragma once

#include "platform/bluetooth/CentralManager.h"

#include <QBluetoothAddress>
#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
class QBluetoothDeviceDiscoveryAgent;
class QBluetoothDeviceInfo;
class QBluetoothHostInfo;
class QBluetoothLocalDevice;
QT_END_NAMESPACE

namespace tarvex {

class BluetoothPeripheral;

// The central manager on QtBluetooth (BlueZ over the system D-Bus on Linux), using the first local
// adapter. Without an adapter, BlueZ or a system bus the state becomes Unsupported.
//
// Finding the adapter can block in D-Bus for as long as the bus takes to answer (a stuck bus: until it
// drops the connection), so it runs on a pool thread and the state stays Unknown meanwhile. The
// application waits for that thread when it exits.
//
// BlueZ has no "every advertisement" switch: with duplicates allowed, a peripheral is reported on every
// change BlueZ announces for it, which while it advertises is mostly its RSSI.
class BluetoothCentralManager final : public QObject, public CentralManager
{
    Q_OBJECT

public:
    // The delegate is not owned and must outlive the central manager.
    explicit BluetoothCentralManager(CentralManagerDelegate *delegate, QObject *parent = nullptr);
    ~BluetoothCentralManager() override;

    CentralManagerState state() const override;
    void scanForPeripherals(const QList<QBluetoothUuid> &services, const ScanOptions &options) override;
    void stopScan() override;
    void connectPeripheral(const PeripheralPtr &peripheral) override;
    void cancelPeripheralConnection(const PeripheralPtr &peripheral) override;

    CentralManagerDelegate *delegate() const { return m_delegate; }

    // Runs a delegate callback from the event loop, never inside the caller; dropped when the central
    // manager is gone by then.
    void deliver(std::function<void()> callback);

private:
    void adoptAdapters(const QList<QBluetoothHostInfo> &adapters);
    void updateFromHostMode();
    void setState(CentralManagerState state);
    void startDiscovery();
    void scheduleDiscoveryRestart();
    void handleDevice(const QBluetoothDeviceInfo &info);
    std::shared_ptr<BluetoothPeripheral> peripheralFor(const QBluetoothDeviceInfo &info);

    struct AdapterProbe;

    CentralManagerDelegate *m_delegate;
    std::shared_ptr<AdapterProbe> m_probe;
    CentralManagerState m_state = CentralManagerState::Unknown;
    QBluetoothAddress m_adapter;
    QBluetoothLocalDevice *m_localDevice = nullptr;
    QBluetoothDeviceDiscoveryAgent *m_agent = nullptr;
    bool m_scanning = false;
    bool m_restartPending = false;
    int m_restartDelayMs = 1000;
    QList<QBluetoothUuid> m_scanServices;
    ScanOptions m_scanOptions;
    QSet<QString> m_reportedThisScan;
    QHash<QString, std::shared_ptr<BluetoothPeripheral>> m_peripherals;
};

} // namespace tarvex
