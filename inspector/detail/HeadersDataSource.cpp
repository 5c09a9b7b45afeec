#include "inspector/detail/HeadersDataSource.h"

#include "inspector/detail/KeyCollation.h"
#include "platform/json/JsonHighlighter.h"

#include <QHash>
#include <QJsonDocument>

namespace tarvex {

namespace {

// A value that is not an object or an array, from its token on a printed line.
QString valueText(QByteArrayView token)
{
    switch (token.isEmpty() ? '\0' : token.front()) {
    case '"':
        return JsonHighlighter::unescaped(token);
    case 't':
        return QStringLiteral("1");
    case 'f':
        return QStringLiteral("0");
    case 'n':
        return QStringLiteral("null");
    default:
        return QString::fromLatin1(token); // a number as printed
    }
}

// An object or an array in its compact JSON form, from the printed lines it spans.
QString compactText(
    const JsonHighlighter::Printed &printed, const JsonHighlighter::Container &container, QByteArrayView opening)
{
    QByteArray text(opening.data(), opening.size());
    for (quint32 line = container.line + 1; line <= container.endLine; ++line) {
        QByteArrayView rest = printed.line(line).trimmed();
        const qsizetype key = JsonHighlighter::stringTokenLength(rest);
        if (key > 0 && rest.sliced(key).startsWith(" : ")) {
            text.append(rest.first(key)).append(':');
            rest = rest.sliced(key + 3);
        }
        // The closing line's comma parts this header from the next one; it is not the value's.
        if (line == container.endLine && rest.endsWith(','))
            rest.chop(1);
        text.append(rest);
    }
    return QString::fromUtf8(text);
}

} // namespace

HeadersDataSource::HeadersDataSource(QObject *parent)
    : QAbstractTableModel(parent)
{ }

void HeadersDataSource::setHeaders(const std::optional<QJsonObject> &headers)
{
    setHeadersJson(headers ? std::optional(QJsonDocument(*headers).toJson(QJsonDocument::Compact)) : std::nullopt);
}

void HeadersDataSource::setHeadersJson(const std::optional<QByteArray> &json)
{
    beginResetModel();
    m_rows.clear();
    // The body's printer reads the headers, so that a value reads as it does in a body.
    // Headers keep the digits that were sent, of a number beyond a double's range too.
    const JsonHighlighter::PrintedPtr printed
        = json ? JsonHighlighter::print(*json, nullptr, Json::Range::Any) : nullptr;
    if (printed && printed->containers.front().isObject) {
        const JsonHighlighter::Container &top = printed->containers.front();
        QStringList names;
        QHash<QString, QString> values;
        for (quint32 line = top.line + 1; top.count > 0 && line < top.endLine;) {
            const JsonHighlighter::LineParts parts = JsonHighlighter::lineParts(printed->line(line), true);
            const QString name = JsonHighlighter::unescaped(parts.key);
            const JsonHighlighter::Container *child = printed->containerAt(line);
            names.append(name);
            values.insert(name, child ? compactText(*printed, *child, parts.value) : valueText(parts.value));
            line = child ? child->endLine + 1 : line + 1;
        }
        names = KeyCollation::sortedKeys(std::move(names));
        m_rows.reserve(size_t(names.size()));
        for (const QString &name : std::as_const(names))
            m_rows.push_back({name, values.value(name)});
    }
    endResetModel();
}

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

int HeadersDataSource::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int HeadersDataSource::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HeadersDataSource::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const Row &row = m_rows[size_t(index.row())];
    return index.column() == HeaderColumn ? row.name : row.value;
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
