#pragma once

#include "platform/bluetooth/BluetoothError.h"
#include "platform/bluetooth/Peripheral.h"

#include <QBluetoothUuid>
#include <QList>
#include <QString>

namespace tarvex {

class CentralManager;

// Unknown until the adapters are known; then Unsupported when there is no usable adapter, else PoweredOn
// or PoweredOff as the adapter is powered (the other states come only from stand-ins in tests). Scanning
// and connecting need PoweredOn.
enum class CentralManagerState {
    Unknown = 0,
    Resetting = 1,
    Unsupported = 2,
    Unauthorized = 3,
    PoweredOff = 4,
    PoweredOn = 5,
};

struct ScanOptions
{
    // Report a peripheral again on every advertisement seen, not only the first time.
    bool allowDuplicates = false;
};

struct AdvertisementData
{
    QString localName;
    QList<QBluetoothUuid> serviceUuids;
};

// Told of the central manager's state and of the peripherals it finds, connects and loses. Every
// callback runs on the main thread, never from inside a call made on the central manager.
class CentralManagerDelegate
{
public:
    virtual ~CentralManagerDelegate() = default;
    virtual void centralManagerDidUpdateState(CentralManager *central) = 0;
    virtual void centralManagerDidDiscoverPeripheral(
        CentralManager *central, const PeripheralPtr &peripheral, const AdvertisementData &advertisementData, int rssi)
        = 0;
    virtual void centralManagerDidConnectPeripheral(CentralManager *central, const PeripheralPtr &peripheral) = 0;
    virtual void centralManagerDidFailToConnectPeripheral(
        CentralManager *central, const PeripheralPtr &peripheral, const BluetoothError *error)
        = 0;
    virtual void centralManagerDidDisconnectPeripheral(
        CentralManager *central, const PeripheralPtr &peripheral, const BluetoothError *error)
        = 0;
};

// A Bluetooth LE central. It starts in the state Unknown and reports every state it enters afterwards;
// scanning needs the state PoweredOn and is ignored in any other. Destroying it ends its connections and
// stops every callback, its peripherals' included. Main thread only.
class CentralManager
{
public:
    virtual ~CentralManager() = default;

    virtual CentralManagerState state() const = 0;

    // Reports peripherals advertising any of the services (any peripheral when the list is empty) until
    // stopScan. A new call replaces the previous scan.
    virtual void scanForPeripherals(const QList<QBluetoothUuid> &services, const ScanOptions &options) = 0;
    virtual void stopScan() = 0;

    // Answered by centralManagerDidConnectPeripheral or centralManagerDidFailToConnectPeripheral.
    virtual void connectPeripheral(const PeripheralPtr &peripheral) = 0;
    // Drops the connection, or the connection attempt, at once. The disconnection is reported unless a
    // new connection to the peripheral is requested before the report is due: cancel-then-connect is one
    // reconnection, answered by the new connection's outcome alone.
    virtual void cancelPeripheralConnection(const PeripheralPtr &peripheral) = 0;
};

} // namespace tarvex
