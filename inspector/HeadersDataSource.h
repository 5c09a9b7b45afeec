#pragma once

#include <QAbstractTableModel>
#include <QJsonObject>
#include <QStringList>

#include <optional>

namespace tarvex {

// The header list of a detail pane: columns "header" and "value", one row per header name in
// locale-aware, case-insensitive order.
class HeadersDataSource : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { HeaderColumn, ValueColumn, ColumnCount };

    explicit HeadersDataSource(QObject *parent = nullptr);

    void setHeaders(const std::optional<QJsonObject> &headers);

    static QString columnIdentifier(int column); // "header", "value"
    // A header value as shown: a text as it is, anything else in its JSON form.
    static QString valueText(const QJsonValue &value);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::optional<QJsonObject> m_headers;
    QStringList m_keys;
};

} // namespace tarvex
