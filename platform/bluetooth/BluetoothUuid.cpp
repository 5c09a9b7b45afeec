/*
 * Converts between text and QBluetoothUuid: 4 or 8 hex digits become an assigned number on the
 * base UUID, other text goes to QUuid's parser, and output uses the shortest of the three forms.
 */
#include "platform/bluetooth/BluetoothUuid.h"

namespace tarvex::BluetoothUuid {

namespace {

bool isHex(const QString &text)
{
    for (const QChar c : text) {
        if (!c.isDigit() && !(c >= u'a' && c <= u'f') && !(c >= u'A' && c <= u'F'))
            return false;
    }
    return true;
}

} // namespace

QBluetoothUuid fromString(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Text that is 4 or 8 characters long but not all hex digits falls through to QUuid parsing,
    // which gives null.
    if ((trimmed.size() == 4 || trimmed.size() == 8) && isHex(trimmed)) {
        bool ok = false;
        const quint32 value = trimmed.toUInt(&ok, 16);
        if (!ok)
            return {};
        return trimmed.size() == 4 ? QBluetoothUuid(quint16(value)) : QBluetoothUuid(value);
    }
    const QUuid full = QUuid::fromString(trimmed);
    return QBluetoothUuid(full);
}

QString toString(const QBluetoothUuid &uuid)
{
    bool ok = false;
    // The 16-bit form is tried first, so 0x2A37 prints as "2A37" rather than "00002A37".
    const quint16 shortValue = uuid.toUInt16(&ok);
    if (ok)
        return QStringLiteral("%1").arg(shortValue, 4, 16, QLatin1Char('0')).toUpper();
    const quint32 longValue = uuid.toUInt32(&ok);
    if (ok)
        return QStringLiteral("%1").arg(longValue, 8, 16, QLatin1Char('0')).toUpper();
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace tarvex::BluetoothUuid
