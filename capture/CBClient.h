#pragma once

#include "capture/CBClientDelegate.h"
#include "platform/bluetooth/CentralManager.h"

#include <QBluetoothUuid>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <unordered_map>

namespace tarvex {

// A Bluetooth LE central that finds peripherals advertising bluetoothServiceUUID(), subscribes to one
// characteristic of that service and hands every whole message it reassembles to its delegate.
//
// Framing, per peripheral: a message is the concatenation of the non-empty values notified between two
// empty values. A peripheral's buffer exists from its first empty value on, until the peripheral is
// forgotten; values arriving while it has none are discarded, and the empty value that creates it
// delivers nothing. A message that grows past maximumMessageSize is dropped whole: its bytes so far and
// every value up to its closing empty value, which then delivers nothing.
//
// The delegate is not owned. A delegate that is also a QObject is dropped by the client as soon as it is
// destroyed; any other delegate must call setDelegate(nullptr) before it goes away.
//
// Main thread only: every callback of the central manager arrives there, and so does the delegate call.
class CBClient final : public CentralManagerDelegate, public PeripheralDelegate
{
public:
    using CentralManagerFactory = std::function<std::unique_ptr<CentralManager>(CentralManagerDelegate *delegate)>;

    // Peripherals reported with a stronger signal than this are ignored.
    static constexpr int maximumRssi = -15;
    // As large as one device-channel message may be.
    static constexpr qsizetype maximumMessageSize = 16 * 1024 * 1024;
    static QBluetoothUuid bluetoothServiceUUID();

    // uuid: the characteristic to subscribe to, as 4 or 8 hex digits or the full UUID form. Without a
    // factory the client talks to the system's Bluetooth through QtBluetooth.
    explicit CBClient(const QString &uuid, CentralManagerFactory makeManager = {});
    ~CBClient() override;
    CBClient(const CBClient &) = delete;
    CBClient &operator=(const CBClient &) = delete;

    QString uuid() const { return m_uuid; }
    CBClientDelegate *delegate() const;
    void setDelegate(CBClientDelegate *delegate);
    CentralManager *manager() const { return m_manager.get(); }
    // The peripherals being handled, in the order they were first discovered.
    QList<PeripheralPtr> peripherals() const { return m_peripherals; }

    void startScanning();
    void stopScanning();
    void processData(const QByteArray &data);
    void cleanupPeripheral(const PeripheralPtr &peripheral);

    void centralManagerDidUpdateState(CentralManager *central) override;
    void centralManagerDidDiscoverPeripheral(CentralManager *central, const PeripheralPtr &peripheral,
        const AdvertisementData &advertisementData, int rssi) override;
    void centralManagerDidConnectPeripheral(CentralManager *central, const PeripheralPtr &peripheral) override;
    void centralManagerDidFailToConnectPeripheral(
        CentralManager *central, const PeripheralPtr &peripheral, const BluetoothError *error) override;
    void centralManagerDidDisconnectPeripheral(
        CentralManager *central, const PeripheralPtr &peripheral, const BluetoothError *error) override;

    void peripheralDidDiscoverServices(const PeripheralPtr &peripheral, const BluetoothError *error) override;
    void peripheralDidDiscoverCharacteristics(
        const PeripheralPtr &peripheral, const QBluetoothUuid &service, const BluetoothError *error) override;
    void peripheralDidUpdateValue(const PeripheralPtr &peripheral, const QBluetoothUuid &service,
        const QBluetoothUuid &characteristic, const QByteArray &value, const BluetoothError *error) override;

private:
    // Creates the central manager, with this client as its delegate; run once, by the constructor.
    void setup();

    QString m_uuid;
    QBluetoothUuid m_characteristicUuid;
    CBClientDelegate *m_delegate = nullptr;
    // Set when the delegate is a QObject, whose destruction then clears it.
    QPointer<QObject> m_delegateObject;
    bool m_delegateIsObject = false;
    CentralManagerFactory m_makeManager;
    std::unique_ptr<CentralManager> m_manager;
    QList<PeripheralPtr> m_peripherals;
    struct ReceiveBuffer
    {
        QByteArray bytes;
        bool overflowed = false;
    };
    // Each peripheral's receive buffer.
    std::unordered_map<PeripheralPtr, ReceiveBuffer> m_queue;
};

} // namespace tarvex
