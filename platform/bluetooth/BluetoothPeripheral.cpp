/*
 * Represents one remote Low Energy device for the delegate, using a QLowEnergyController created
 * for each connection attempt. connectThrough starts the controller, and its signals move the
 * state through Connecting, Connected and Disconnected. discoverServices, discoverCharacteristics
 * and setNotifyValue act only while Connected, and each answers through delegate callbacks. Every
 * callback goes through deliver, which queues it on the central's event loop and drops it if the
 * peripheral is gone, detached, or, when asked, on a later connection. teardown discards the
 * controller, the service objects and all cached services, characteristics and notification flags,
 * so each connection starts empty.
 */
#include "platform/bluetooth/BluetoothPeripheral.h"

#include "platform/bluetooth/BluetoothCentralManager.h"

#include <QLowEnergyCharacteristic>
#include <QLowEnergyDescriptor>

namespace tarvex {

BluetoothPeripheral::BluetoothPeripheral(BluetoothCentralManager *central, const QBluetoothDeviceInfo &info)
    : m_central(central)
    , m_info(info)
{ }

BluetoothPeripheral::~BluetoothPeripheral()
{
    teardown();
}

// For a BlueZ device the result is the address text; otherwise it is the device UUID, in upper
// case without braces.
QString BluetoothPeripheral::identifierFor(const QBluetoothDeviceInfo &info)
{
    // BlueZ always gives the address; the UUID stands in only for a backend that gives none.
    if (!info.address().isNull())
        return info.address().toString();
    return info.deviceUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString BluetoothPeripheral::name() const
{
    // An empty name comes back as a null QString.
    return m_info.name().isEmpty() ? QString() : m_info.name();
}

QString BluetoothPeripheral::identifier() const
{
    return identifierFor(m_info);
}

PeripheralState BluetoothPeripheral::state() const
{
    return m_state;
}

QList<QBluetoothUuid> BluetoothPeripheral::services() const
{
    return m_serviceOrder;
}

QList<CharacteristicInfo> BluetoothPeripheral::characteristics(const QBluetoothUuid &service) const
{
    QList<CharacteristicInfo> result;
    for (const QBluetoothUuid &uuid : m_characteristics.value(service))
        result.append({uuid, m_notifying.contains({service, uuid})});
    return result;
}

void BluetoothPeripheral::setDelegate(PeripheralDelegate *delegate)
{
    m_delegate = delegate;
}

PeripheralDelegate *BluetoothPeripheral::delegate() const
{
    return m_delegate;
}

void BluetoothPeripheral::updateInfo(const QBluetoothDeviceInfo &info)
{
    // An update without a name keeps the name seen before.
    const QString previousName = m_info.name();
    m_info = info;
    if (m_info.name().isEmpty() && !previousName.isEmpty())
        m_info.setName(previousName);
}

void BluetoothPeripheral::deliver(std::function<void(const PeripheralPtr &self)> callback, bool sameConnectionOnly)
{
    if (!m_central)
        return;
    // The weak reference lets the peripheral be destroyed while callbacks are still queued. It
    // needs shared ownership; otherwise lock fails and every callback is dropped.
    std::weak_ptr<BluetoothPeripheral> weak = weak_from_this();
    const quint64 connection = m_connection;
    m_central->deliver([weak, connection, sameConnectionOnly, callback = std::move(callback)] {
        const std::shared_ptr<BluetoothPeripheral> self = weak.lock();
        // Dropped when the peripheral is gone, detached from its central, or, with
        // sameConnectionOnly, connected again since the call was queued.
        if (!self || !self->m_central || (sameConnectionOnly && self->m_connection != connection))
            return;
        callback(self);
    });
}

void BluetoothPeripheral::connectThrough(const QBluetoothAddress &adapter)
{
    // A connect call while connecting or connected does nothing.
    if (m_state == PeripheralState::Connecting || m_state == PeripheralState::Connected)
        return;
    // Clears whatever a previous connection left behind before a new controller is made.
    teardown();
    // A new connection number also drops a disconnection report still on its way.
    ++m_connection;
    m_state = PeripheralState::Connecting;
    m_controller = QLowEnergyController::createCentral(m_info, adapter, this);
    connect(m_controller, &QLowEnergyController::connected, this, &BluetoothPeripheral::handleConnected);
    connect(m_controller, &QLowEnergyController::disconnected, this, &BluetoothPeripheral::handleDisconnected);
    connect(m_controller, &QLowEnergyController::errorOccurred, this, &BluetoothPeripheral::handleControllerError);
    connect(m_controller, &QLowEnergyController::discoveryFinished, this, &BluetoothPeripheral::finishServiceDiscovery);
    m_controller->connectToDevice();
}

void BluetoothPeripheral::handleConnected()
{
    // A late connected signal after a cancel or a loss is ignored.
    if (m_state != PeripheralState::Connecting)
        return;
    m_state = PeripheralState::Connected;
    deliver([](const PeripheralPtr &self) {
        auto *central = static_cast<BluetoothPeripheral *>(self.get())->m_central;
        central->delegate()->centralManagerDidConnectPeripheral(central, self);
    });
}

void BluetoothPeripheral::handleControllerError(QLowEnergyController::Error error)
{
    Q_UNUSED(error);
    const QString reason = m_controller->errorString();
    // An error while connecting, or one that leaves the controller unconnected, ends the
    // connection. Otherwise the error only fails a pending service discovery, and any other error
    // goes unreported.
    if (m_state == PeripheralState::Connecting || m_controller->state() == QLowEnergyController::UnconnectedState) {
        connectionLost(reason);
        return;
    }
    if (m_serviceDiscoveryPending) {
        m_serviceDiscoveryPending = false;
        deliver([reason](const PeripheralPtr &self) {
            if (PeripheralDelegate *delegate = self->delegate()) {
                const BluetoothError failure {reason};
                delegate->peripheralDidDiscoverServices(self, &failure);
            }
        });
    }
}

void BluetoothPeripheral::handleDisconnected()
{
    connectionLost(tr("The connection to the peripheral was lost."));
}

void BluetoothPeripheral::connectionLost(const QString &reason)
{
    // Only an active connection reports, and only once: after an error, teardown has unhooked the
    // controller, so a later disconnected signal is not received.
    const bool wasConnecting = m_state == PeripheralState::Connecting;
    if (!wasConnecting && m_state != PeripheralState::Connected)
        return;
    teardown();
    m_state = PeripheralState::Disconnected;
    deliver([wasConnecting, reason](const PeripheralPtr &self) {
        auto *central = static_cast<BluetoothPeripheral *>(self.get())->m_central;
        const BluetoothError failure {reason};
        // A loss during Connecting counts as a failed connect; a loss after Connected counts as a
        // disconnection.
        if (wasConnecting)
            central->delegate()->centralManagerDidFailToConnectPeripheral(central, self, &failure);
        else
            central->delegate()->centralManagerDidDisconnectPeripheral(central, self, &failure);
    });
}

void BluetoothPeripheral::cancelConnection(bool reportDisconnection, const QString &reason)
{
    if (m_state != PeripheralState::Connecting && m_state != PeripheralState::Connected)
        return;
    teardown();
    m_state = PeripheralState::Disconnected;
    // detach passes false, since its delegate is about to be unset.
    if (!reportDisconnection)
        return;
    deliver([reason](const PeripheralPtr &self) {
        auto *central = static_cast<BluetoothPeripheral *>(self.get())->m_central;
        // An empty reason means a requested cancel, which is reported with no error.
        if (reason.isEmpty()) {
            central->delegate()->centralManagerDidDisconnectPeripheral(central, self, nullptr);
        } else {
            const BluetoothError failure {reason};
            central->delegate()->centralManagerDidDisconnectPeripheral(central, self, &failure);
        }
    });
}

void BluetoothPeripheral::detach()
{
    cancelConnection(false);
    // With the central cleared, deliver returns at once for every later callback.
    m_delegate = nullptr;
    m_central = nullptr;
}

void BluetoothPeripheral::teardown()
{
    for (QLowEnergyService *service : std::as_const(m_services)) {
        // Signals are unhooked first so none reach this object after the caches are cleared.
        // deleteLater is used because teardown can run inside one of the controller's own signal
        // handlers, such as disconnected.
        service->disconnect(this);
        service->deleteLater();
    }
    m_services.clear();
    m_serviceOrder.clear();
    m_characteristics.clear();
    m_characteristicFilter.clear();
    m_characteristicDiscoveryPending.clear();
    m_notifying.clear();
    m_requestedServices.clear();
    m_serviceDiscoveryPending = false;
    if (m_controller) {
        m_controller->disconnect(this);
        m_controller->disconnectFromDevice();
        m_controller->deleteLater();
        m_controller = nullptr;
    }
}

void BluetoothPeripheral::discoverServices(const QList<QBluetoothUuid> &services)
{
    if (m_state != PeripheralState::Connected || !m_controller)
        return;
    // A new call replaces the service filter. The pending flag is what finishServiceDiscovery and
    // the error handler answer.
    m_requestedServices = services;
    m_serviceDiscoveryPending = true;
    switch (m_controller->state()) {
    case QLowEnergyController::DiscoveredState:
        // If services were already discovered on this connection, the request is answered at once
        // from the controller's list.
        finishServiceDiscovery();
        break;
    case QLowEnergyController::DiscoveringState:
        break; // discoveryFinished will answer
    default:
        m_controller->discoverServices();
        break;
    }
}

void BluetoothPeripheral::finishServiceDiscovery()
{
    if (!m_serviceDiscoveryPending || !m_controller)
        return;
    m_serviceDiscoveryPending = false;
    const QList<QBluetoothUuid> found = m_controller->services();
    for (const QBluetoothUuid &uuid : found) {
        // Skips services not asked for (an empty list asks for all) and ones already made, so
        // repeated discovery only adds. m_serviceOrder keeps the order found, which the hash does
        // not.
        if ((!m_requestedServices.isEmpty() && !m_requestedServices.contains(uuid)) || m_services.contains(uuid))
            continue;
        QLowEnergyService *service = m_controller->createServiceObject(uuid, this);
        if (!service)
            continue;
        watchService(uuid, service);
        m_services.insert(uuid, service);
        m_serviceOrder.append(uuid);
    }
    deliver([](const PeripheralPtr &self) {
        if (PeripheralDelegate *delegate = self->delegate())
            delegate->peripheralDidDiscoverServices(self, nullptr);
    });
}

void BluetoothPeripheral::watchService(const QBluetoothUuid &uuid, QLowEnergyService *service)
{
    // Characteristic discovery finishes when the service reaches RemoteServiceDiscovered.
    connect(service, &QLowEnergyService::stateChanged, this, [this, uuid](QLowEnergyService::ServiceState state) {
        if (state == QLowEnergyService::RemoteServiceDiscovered)
            finishCharacteristicDiscovery(uuid);
    });
    // Reads and notifications both reach the delegate as a value update.
    auto valueArrived = [this, uuid](const QLowEnergyCharacteristic &characteristic, const QByteArray &value) {
        const QBluetoothUuid characteristicUuid = characteristic.uuid();
        deliver([uuid, characteristicUuid, value](const PeripheralPtr &self) {
            if (PeripheralDelegate *delegate = self->delegate())
                delegate->peripheralDidUpdateValue(self, uuid, characteristicUuid, value, nullptr);
        });
    };
    connect(service, &QLowEnergyService::characteristicChanged, this, valueArrived);
    connect(service, &QLowEnergyService::characteristicRead, this, valueArrived);
    connect(service, &QLowEnergyService::descriptorWritten, this,
        [this, uuid, service](const QLowEnergyDescriptor &descriptor, const QByteArray &value) {
            // Only the client configuration descriptor counts. Its written value decides whether
            // the characteristic is listed as notifying, so the flag reflects confirmed writes,
            // not requests.
            if (descriptor.type() != QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration)
                return;
            const QList<QLowEnergyCharacteristic> all = service->characteristics();
            for (const QLowEnergyCharacteristic &characteristic : all) {
                if (characteristic.clientCharacteristicConfiguration() != descriptor)
                    continue;
                const QPair<QBluetoothUuid, QBluetoothUuid> key {uuid, characteristic.uuid()};
                if (value == QLowEnergyCharacteristic::CCCDDisable)
                    m_notifying.remove(key);
                else
                    m_notifying.insert(key);
            }
        });
    connect(service, &QLowEnergyService::errorOccurred, this, [this, uuid](QLowEnergyService::ServiceError error) {
        // An error during a pending characteristic discovery fails that discovery. A read error is
        // reported as a value update with a null characteristic UUID, since the error does not say
        // which characteristic failed. Other errors go unreported.
        if (m_characteristicDiscoveryPending.remove(uuid)) {
            const QString reason = tr("Characteristic discovery failed (error %1).").arg(int(error));
            deliver([uuid, reason](const PeripheralPtr &self) {
                if (PeripheralDelegate *delegate = self->delegate()) {
                    const BluetoothError failure {reason};
                    delegate->peripheralDidDiscoverCharacteristics(self, uuid, &failure);
                }
            });
        } else if (error == QLowEnergyService::CharacteristicReadError) {
            const QString reason = tr("Reading the characteristic failed.");
            deliver([uuid, reason](const PeripheralPtr &self) {
                if (PeripheralDelegate *delegate = self->delegate()) {
                    const BluetoothError failure {reason};
                    delegate->peripheralDidUpdateValue(self, uuid, QBluetoothUuid(), QByteArray(), &failure);
                }
            });
        }
    });
}

void BluetoothPeripheral::discoverCharacteristics(
    const QList<QBluetoothUuid> &characteristics, const QBluetoothUuid &service)
{
    QLowEnergyService *object = m_services.value(service);
    if (m_state != PeripheralState::Connected || !object)
        return;
    // The filter replaces any earlier one for this service; an empty filter means all
    // characteristics.
    m_characteristicFilter.insert(service, characteristics);
    m_characteristicDiscoveryPending.insert(service);
    switch (object->state()) {
    case QLowEnergyService::RemoteServiceDiscovered:
        finishCharacteristicDiscovery(service);
        break;
    case QLowEnergyService::RemoteServiceDiscovering:
        break; // stateChanged will answer
    default:
        // Discovers characteristics and descriptors only; their values are not read.
        object->discoverDetails(QLowEnergyService::SkipValueDiscovery);
        break;
    }
}

void BluetoothPeripheral::finishCharacteristicDiscovery(const QBluetoothUuid &service)
{
    QLowEnergyService *object = m_services.value(service);
    // remove tells whether a discovery was pending, so a state change nobody asked about reports
    // nothing.
    if (!object || !m_characteristicDiscoveryPending.remove(service))
        return;
    const QList<QBluetoothUuid> filter = m_characteristicFilter.value(service);
    QList<QBluetoothUuid> &known = m_characteristics[service];
    const QList<QLowEnergyCharacteristic> all = object->characteristics();
    for (const QLowEnergyCharacteristic &characteristic : all) {
        const QBluetoothUuid uuid = characteristic.uuid();
        // Known characteristics accumulate over calls without duplicates.
        if ((filter.isEmpty() || filter.contains(uuid)) && !known.contains(uuid))
            known.append(uuid);
    }
    deliver([service](const PeripheralPtr &self) {
        if (PeripheralDelegate *delegate = self->delegate())
            delegate->peripheralDidDiscoverCharacteristics(self, service, nullptr);
    });
}

void BluetoothPeripheral::setNotifyValue(
    bool enabled, const QBluetoothUuid &service, const QBluetoothUuid &characteristic)
{
    QLowEnergyService *object = m_services.value(service);
    if (m_state != PeripheralState::Connected || !object)
        return;
    const QLowEnergyCharacteristic target = object->characteristic(characteristic);
    const QLowEnergyDescriptor configuration = target.clientCharacteristicConfiguration();
    // Without the characteristic or its configuration descriptor, the call does nothing and
    // reports nothing.
    if (!target.isValid() || !configuration.isValid())
        return;
    QByteArray value = QLowEnergyCharacteristic::CCCDDisable;
    // Notification is chosen when the characteristic supports it, and indication otherwise.
    if (enabled)
        value = (target.properties() & QLowEnergyCharacteristic::Notify)
            ? QLowEnergyCharacteristic::CCCDEnableNotification
            : QLowEnergyCharacteristic::CCCDEnableIndication;
    // The notifying set changes only when descriptorWritten confirms this write.
    object->writeDescriptor(configuration, value);
}

} // namespace tarvex
