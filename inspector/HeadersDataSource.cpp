/*
 * Table model for a message's headers: column 0 holds the name, column 1 the value as text.
 * setHeaders swaps in a new header object inside a model reset, with the names sorted by
 * KeyCollation, and data looks each name back up in that object. valueText gives nested objects
 * and arrays as compact JSON, booleans as 1 or 0, numbers without a needless fraction and anything
 * else as "null".
 */
#include "inspector/HeadersDataSource.h"

#include "inspector/KeyCollation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

namespace tarvex {

HeadersDataSource::HeadersDataSource(QObject *parent)
    : QAbstractTableModel(parent)
{ }

void HeadersDataSource::setHeaders(const std::optional<QJsonObject> &headers)
{
    beginResetModel();
    m_headers = headers;
    // No headers gives no keys, so the model has no rows.
    m_keys = headers ? KeyCollation::sortedKeys(headers->keys()) : QStringList();
    endResetModel();
}

// Returns an empty string for any column other than the two known ones.
QString HeadersDataSource::columnIdentifier(int column)
{
    switch (column) {
    case HeaderColumn:
        return QStringLiteral("header");
    case ValueColumn:
        return QStringLiteral("value");
    default:
        return {};
    }
}

QString HeadersDataSource::valueText(const QJsonValue &value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Double: {
        // Two different defaults tell integral numbers apart: 42.0 gives 42 both times and shows
        // "42", while 2.5 gives 0 and 1, so it shows "2.5" in its shortest form.
        const qint64 integer = value.toInteger(0);
        if (integer == value.toInteger(1))
            return QString::number(integer);
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    default:
        return QStringLiteral("null");
    }
}

int HeadersDataSource::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_keys.size());
}

int HeadersDataSource::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HeadersDataSource::data(const QModelIndex &index, int role) const
{
    // The tooltip returns the same text as the display, so a long value can be read in full.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const QString &name = m_keys.at(index.row());
    if (index.column() == HeaderColumn)
        return name;
    // Dereferencing m_headers is sound here because rows exist only when setHeaders received an
    // object.
    return valueText(m_headers->value(name));
}

QVariant HeadersDataSource::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case HeaderColumn:
        return tr("Header");
    case ValueColumn:
        return tr("Value");
    default:
        return {};
    }
}

} // namespace tarvex
