#pragma once

#include "appearance/TextPaintCache.h"
#include "inspector/requests/RequestCell.h"

#include <QStyledItemDelegate>

#include <list>
#include <memory>
#include <unordered_map>
#include <utility>

namespace tarvex {

// Paints each row of the request list with one RequestCell, configured from the row's request and
// response roles just before it draws.
//
// What a row shows is kept by the identity of its request and response, and the texts it draws are
// kept measured and shaped (TextPaintCache), so that painting a screen of rows seen before costs
// little more than putting the glyphs down. Both are bounded; the pixels are those of the plain path,
// which paintsFromCache(false) selects.
class RequestCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit RequestCellDelegate(QObject *parent = nullptr);
    ~RequestCellDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    bool paintsFromCache() const { return m_paintsFromCache; }
    // Switching empties the caches, so that switching back paints every row afresh.
    void setPaintsFromCache(bool fromCache);

    // Rows kept, at most.
    static constexpr size_t rowCapacity = 512;

private:
    struct RowKey
    {
        const Request *request;
        const Response *response;
        bool operator==(const RowKey &other) const = default;
    };
    struct RowKeyHash
    {
        size_t operator()(const RowKey &key) const;
    };
    struct Row
    {
        RowKey key;
        // Not owning: a kept row must not keep its records alive, and an expired one is never shown.
        std::weak_ptr<const Request> request;
        std::weak_ptr<const Response> response;
        RequestCell cell;
    };

    const RequestCell &cellFor(const RequestPtr &request, const ResponsePtr &response) const;

    mutable RequestCell m_cell;
    bool m_paintsFromCache = true;
    mutable TextPaintCache m_texts;
    // Most recently painted first.
    mutable std::list<Row> m_rows;
    mutable std::unordered_map<RowKey, std::list<Row>::iterator, RowKeyHash> m_rowIndex;
};

} // namespace tarvex
