#pragma once

#include "platform/bluetooth/BluetoothError.h"

#include <QBluetoothUuid>
#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace tarvex {

class Peripheral;
using PeripheralPtr = std::shared_ptr<Peripheral>;

enum class PeripheralState { Disconnected, Connecting, Connected, Disconnecting };

// A characteristic as its peripheral knows it.
struct CharacteristicInfo
{
    QBluetoothUuid uuid;
    bool isNotifying = false;
};

// Told what a peripheral found or received. Every callback runs on the main thread, never from inside
// a call made on the peripheral.
class PeripheralDelegate
{
public:
    virtual ~PeripheralDelegate() = default;
    virtual void peripheralDidDiscoverServices(const PeripheralPtr &peripheral, const BluetoothError *error) = 0;
    virtual void peripheralDidDiscoverCharacteristics(
        const PeripheralPtr &peripheral, const QBluetoothUuid &service, const BluetoothError *error)
        = 0;
    // A notified (or read) value; a notification without a value arrives as an empty value.
    virtual void peripheralDidUpdateValue(const PeripheralPtr &peripheral, const QBluetoothUuid &service,
        const QBluetoothUuid &characteristic, const QByteArray &value, const BluetoothError *error)
        = 0;
};

// A remote Bluetooth LE device that a central manager reported. The central manager keeps one object per
// device, so the same device is always the same object. Main thread only.
class Peripheral
{
public:
    virtual ~Peripheral() = default;

    // The advertised or cached name; null when the device has none.
    virtual QString name() const = 0;
    // Stable for the device while the central manager lives (its Bluetooth address).
    virtual QString identifier() const = 0;
    virtual PeripheralState state() const = 0;

    // The services found by service discovery on the current connection, and the characteristics found
    // by characteristic discovery in one of them; empty until then.
    virtual QList<QBluetoothUuid> services() const = 0;
    virtual QList<CharacteristicInfo> characteristics(const QBluetoothUuid &service) const = 0;

    // Not owned; the delegate clears itself before it goes away.
    virtual void setDelegate(PeripheralDelegate *delegate) = 0;
    virtual PeripheralDelegate *delegate() const = 0;

    // Discovers the given services (all when the list is empty); answered by peripheralDidDiscoverServices.
    virtual void discoverServices(const QList<QBluetoothUuid> &services) = 0;
    // Discovers the given characteristics (all when the list is empty) of a discovered service; answered by
    // peripheralDidDiscoverCharacteristics.
    virtual void discoverCharacteristics(const QList<QBluetoothUuid> &characteristics, const QBluetoothUuid &service)
        = 0;
    // Writes the characteristic's client characteristic configuration descriptor: notifications (or
    // indications, when that is all it offers) on or off.
    virtual void setNotifyValue(bool enabled, const QBluetoothUuid &service, const QBluetoothUuid &characteristic) = 0;
};

} // namespace tarvex
