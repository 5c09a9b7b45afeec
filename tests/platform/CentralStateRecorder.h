/*
 * Test delegate for a central manager. It keeps each reported state in order and adds discovery,
 * connect, connect-failure and disconnect reports into one count. It also keeps a description for
 * each failed connection. Tests drive the manager and then read the public fields directly.
 */
#pragma once

#include "platform/bluetooth/CentralManager.h"

#include <QList>
#include <QStringList>

namespace tarvex::test {

// Records a central manager's state reports, and counts every other report it gets.
class CentralStateRecorder : public CentralManagerDelegate
{
public:
    void centralManagerDidUpdateState(CentralManager *central) override { states << central->state(); }
    void centralManagerDidDiscoverPeripheral(
        CentralManager *, const PeripheralPtr &, const AdvertisementData &, int) override
    {
        ++others;
    }
    void centralManagerDidConnectPeripheral(CentralManager *, const PeripheralPtr &) override { ++others; }
    void centralManagerDidFailToConnectPeripheral(
        CentralManager *, const PeripheralPtr &, const BluetoothError *error) override
    {
        ++others;
        // A failure reported without an error still adds an entry, an empty string, so the list
        // keeps one entry per failed connection.
        failures << (error ? error->localizedDescription : QString());
    }
    void centralManagerDidDisconnectPeripheral(CentralManager *, const PeripheralPtr &, const BluetoothError *) override
    {
        ++others;
    }

    QList<CentralManagerState> states;
    int others = 0;
    QStringList failures;
};

} // namespace tarvex::test
