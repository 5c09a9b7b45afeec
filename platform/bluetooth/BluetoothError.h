#pragma once

#include <QString>

namespace tarvex {

// What went wrong in a Bluetooth operation; callbacks pass a null pointer when nothing did.
struct BluetoothError
{
    QString localizedDescription;
};

} // namespace tarvex
