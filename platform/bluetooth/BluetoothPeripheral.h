#pragma once

#include "platform/bluetooth/Peripheral.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>
#include <QHash>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QObject>
#include <QSet>

#include <memory>

namespace tarvex {

class BluetoothCentralManager;

// A peripheral of BluetoothCentralManager: one QLowEnergyController per connection, one QLowEnergyService
// per discovered service. Everything it learns belongs to the current connection and is forgotten when
// the connection ends.
class BluetoothPeripheral final : public QObject,
                                  public Peripheral,
                                  public std::enable_shared_from_this<BluetoothPeripheral>
{
    Q_OBJECT

public:
    BluetoothPeripheral(BluetoothCentralManager *central, const QBluetoothDeviceInfo &info);
    ~BluetoothPeripheral() override;

    QString name() const override;
    QString identifier() const override;
    PeripheralState state() const override;
    QList<QBluetoothUuid> services() const override;
    QList<CharacteristicInfo> characteristics(const QBluetoothUuid &service) const override;
    void setDelegate(PeripheralDelegate *delegate) override;
    PeripheralDelegate *delegate() const override;
    void discoverServices(const QList<QBluetoothUuid> &services) override;
    void discoverCharacteristics(const QList<QBluetoothUuid> &characteristics, const QBluetoothUuid &service) override;
    void setNotifyValue(bool enabled, const QBluetoothUuid &service, const QBluetoothUuid &characteristic) override;

    static QString identifierFor(const QBluetoothDeviceInfo &info);

    // Used by the central manager.
    void updateInfo(const QBluetoothDeviceInfo &info);
    void connectThrough(const QBluetoothAddress &adapter);
    // Ends the connection; the delegate hears of it unless reportDisconnection is false or a new
    // connection is requested before the report is due.
    void cancelConnection(bool reportDisconnection, const QString &reason = {});
    // The central manager is going away: drop the connection silently and stop calling anyone.
    void detach();

private:
    void handleConnected();
    void handleControllerError(QLowEnergyController::Error error);
    void handleDisconnected();
    void finishServiceDiscovery();
    void watchService(const QBluetoothUuid &uuid, QLowEnergyService *service);
    void finishCharacteristicDiscovery(const QBluetoothUuid &service);
    void connectionLost(const QString &reason);
    void teardown();
    // Hands a callback to the central manager's event-loop delivery, dropped if this connection (or
    // attempt) has been replaced or ended by then.
    void deliver(std::function<void(const PeripheralPtr &self)> callback, bool sameConnectionOnly = true);

    BluetoothCentralManager *m_central;
    QBluetoothDeviceInfo m_info;
    PeripheralDelegate *m_delegate = nullptr;
    PeripheralState m_state = PeripheralState::Disconnected;
    quint64 m_connection = 0;
    QLowEnergyController *m_controller = nullptr;

    bool m_serviceDiscoveryPending = false;
    QList<QBluetoothUuid> m_requestedServices;
    QList<QBluetoothUuid> m_serviceOrder;
    QHash<QBluetoothUuid, QLowEnergyService *> m_services;
    QHash<QBluetoothUuid, QList<QBluetoothUuid>> m_characteristicFilter;
    QSet<QBluetoothUuid> m_characteristicDiscoveryPending;
    QHash<QBluetoothUuid, QList<QBluetoothUuid>> m_characteristics;
    QSet<QPair<QBluetoothUuid, QBluetoothUuid>> m_notifying;
};

} // namespace tarvex
