#pragma once

#include <QBluetoothUuid>
#include <QString>

namespace tarvex::BluetoothUuid {

// Reads a UUID in the forms Bluetooth specifications write them: 4 or 8 hex digits for an assigned
// number on the Bluetooth base UUID, or the full 8-4-4-4-12 form (braces allowed). Anything else gives a
// null UUID.
QBluetoothUuid fromString(const QString &text);

// The short form for an assigned number on the base UUID ("2A37"), else the full form in upper case
// without braces ("349B8685-7684-40CE-AA80-40E2F47BD8A6").
QString toString(const QBluetoothUuid &uuid);

} // namespace tarvex::BluetoothUuid
