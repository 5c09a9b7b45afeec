/*
 * Test doubles for the Bluetooth central manager and peripheral interfaces. FakeCentralManager
 * writes each client call as a text line into one QStringList, which it shares by pointer with
 * every peripheral it makes, so a test reads the whole call order in one place. Its report methods
 * set the peripheral's state first and then call the CentralManagerDelegate synchronously.
 * Connecting marks a peripheral Connecting, and a cancel or a reported disconnect resets it to
 * Disconnected and clears its services and characteristics. setNotifyValue flips the matching
 * characteristic's isNotifying at once.
 */
#pragma once

#include "platform/bluetooth/BluetoothUuid.h"
#include "platform/bluetooth/CentralManager.h"

#include <QHash>
#include <QStringList>

#include <memory>

namespace tarvex::test {

// A peripheral whose services and characteristics the test sets. Calls made on it are written to the
// shared call list; it answers nothing by itself.
class FakePeripheral final : public Peripheral, public std::enable_shared_from_this<FakePeripheral>
{
public:
    // calls points into the manager's own list, so a peripheral must not be used after the manager
    // that made it is gone.
    FakePeripheral(QString name, QString identifier, QStringList *calls)
        : m_name(std::move(name))
        , m_identifier(std::move(identifier))
        , m_calls(calls)
    { }

    QString name() const override { return m_name; }
    QString identifier() const override { return m_identifier; }
    PeripheralState state() const override { return m_state; }
    QList<QBluetoothUuid> services() const override { return m_services; }
    // An unknown service yields an empty list through QHash::value.
    QList<CharacteristicInfo> characteristics(const QBluetoothUuid &service) const override
    {
        return m_characteristics.value(service);
    }
    void setDelegate(PeripheralDelegate *delegate) override { m_delegate = delegate; }
    PeripheralDelegate *delegate() const override { return m_delegate; }

    void discoverServices(const QList<QBluetoothUuid> &services) override
    {
        // Tests compare against this exact format, "discoverServices <id> [<uuids>]", so changing
        // it changes their expected strings.
        m_calls->append(QStringLiteral("discoverServices %1 [%2]").arg(m_identifier, join(services)));
    }
    void discoverCharacteristics(const QList<QBluetoothUuid> &characteristics, const QBluetoothUuid &service) override
    {
        m_calls->append(QStringLiteral("discoverCharacteristics %1 %2 [%3]")
                            .arg(m_identifier, BluetoothUuid::toString(service), join(characteristics)));
    }
    void setNotifyValue(bool enabled, const QBluetoothUuid &service, const QBluetoothUuid &characteristic) override
    {
        m_calls->append(QStringLiteral("notify %1 %2 %3")
                            .arg(enabled ? QStringLiteral("on") : QStringLiteral("off"), m_identifier,
                                BluetoothUuid::toString(characteristic)));
        // As if the peripheral confirmed at once.
        for (CharacteristicInfo &info : m_characteristics[service]) {
            if (info.uuid == characteristic)
                info.isNotifying = enabled;
        }
    }

    void setState(PeripheralState state) { m_state = state; }
    void setServices(const QList<QBluetoothUuid> &services) { m_services = services; }
    void setCharacteristics(const QBluetoothUuid &service, const QList<CharacteristicInfo> &characteristics)
    {
        m_characteristics.insert(service, characteristics);
    }
    // What a connection knows ends with it.
    void forget()
    {
        m_services.clear();
        m_characteristics.clear();
    }

    // UUID texts are joined with single spaces; an empty list gives an empty string, so such a
    // scan reads "scan []".
    static QString join(const QList<QBluetoothUuid> &uuids)
    {
        QStringList texts;
        for (const QBluetoothUuid &uuid : uuids)
            texts << BluetoothUuid::toString(uuid);
        return texts.join(QLatin1Char(' '));
    }

private:
    QString m_name;
    QString m_identifier;
    QStringList *m_calls;
    PeripheralState m_state = PeripheralState::Disconnected;
    QList<QBluetoothUuid> m_services;
    QHash<QBluetoothUuid, QList<CharacteristicInfo>> m_characteristics;
    PeripheralDelegate *m_delegate = nullptr;
};

// A central manager driven by the test: it writes down every call the client makes and reports only
// what the test tells it to, synchronously from the test's own call.
class FakeCentralManager final : public CentralManager
{
public:
    explicit FakeCentralManager(CentralManagerDelegate *delegate)
        : m_delegate(delegate)
    { }

    CentralManagerState state() const override { return m_state; }
    void scanForPeripherals(const QList<QBluetoothUuid> &services, const ScanOptions &options) override
    {
        // allowDuplicates appends " duplicates", giving for example "scan [<uuid>] duplicates".
        m_calls.append(QStringLiteral("scan [%1]%2")
                           .arg(FakePeripheral::join(services),
                               options.allowDuplicates ? QStringLiteral(" duplicates") : QString()));
    }
    void stopScan() override { m_calls.append(QStringLiteral("stopScan")); }
    void connectPeripheral(const PeripheralPtr &peripheral) override
    {
        m_calls.append(QStringLiteral("connect ") + peripheral->identifier());
        // Connecting only changes the state; the peripheral becomes Connected when the test calls
        // reportConnected.
        fake(peripheral)->setState(PeripheralState::Connecting);
    }
    void cancelPeripheralConnection(const PeripheralPtr &peripheral) override
    {
        m_calls.append(QStringLiteral("cancel ") + peripheral->identifier());
        // A cancel takes effect at once and drops services and characteristics, as a reported
        // disconnect does.
        fake(peripheral)->setState(PeripheralState::Disconnected);
        fake(peripheral)->forget();
    }

    QStringList &calls() { return m_calls; }
    // This returns the calls so far and leaves the list empty, so later checks see only new calls.
    QStringList takeCalls() { return std::exchange(m_calls, {}); }

    std::shared_ptr<FakePeripheral> makePeripheral(const QString &name, const QString &identifier)
    {
        // Each peripheral logs into this manager's m_calls through a pointer.
        return std::make_shared<FakePeripheral>(name, identifier, &m_calls);
    }

    // The events a real central manager would report.
    void reportState(CentralManagerState state)
    {
        // The state is stored before the delegate call, so a delegate that reads state() sees the
        // new value.
        m_state = state;
        m_delegate->centralManagerDidUpdateState(this);
    }
    void reportDiscovery(const std::shared_ptr<FakePeripheral> &peripheral, int rssi)
    {
        m_delegate->centralManagerDidDiscoverPeripheral(this, peripheral, {peripheral->name(), {}}, rssi);
    }
    void reportConnected(const std::shared_ptr<FakePeripheral> &peripheral)
    {
        // The state changes first, so the delegate already sees Connected.
        peripheral->setState(PeripheralState::Connected);
        m_delegate->centralManagerDidConnectPeripheral(this, peripheral);
    }
    void reportFailedConnection(const std::shared_ptr<FakePeripheral> &peripheral, const QString &reason)
    {
        peripheral->setState(PeripheralState::Disconnected);
        // The error lives on the stack only for the duration of the delegate call, which receives
        // a pointer to it.
        const BluetoothError error {reason};
        m_delegate->centralManagerDidFailToConnectPeripheral(this, peripheral, &error);
    }
    void reportDisconnected(const std::shared_ptr<FakePeripheral> &peripheral)
    {
        peripheral->setState(PeripheralState::Disconnected);
        // forget runs before the delegate is told, so the delegate sees a peripheral with no
        // services; no error is passed.
        peripheral->forget();
        m_delegate->centralManagerDidDisconnectPeripheral(this, peripheral, nullptr);
    }

private:
    static FakePeripheral *fake(const PeripheralPtr &peripheral)
    {
        // The static_cast assumes every peripheral handed in was made by makePeripheral.
        return static_cast<FakePeripheral *>(peripheral.get());
    }

    CentralManagerDelegate *m_delegate;
    CentralManagerState m_state = CentralManagerState::Unknown;
    QStringList m_calls;
};

} // namespace tarvex::test
