#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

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
    // The headers as a record keeps them, JSON text of an object. A header value is shown as a text as
    // it is, a number as the body's text shows it (its digits as sent where a double would lose them),
    // true and false as 1 and 0, anything else in its compact JSON form.
    void setHeadersJson(const std::optional<QByteArray> &json);

    static QString columnIdentifier(int column); // "header", "value"

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row
    {
        QString name;
        QString value;
    };
    std::vector<Row> m_rows;
};

} // namespace tarvex
