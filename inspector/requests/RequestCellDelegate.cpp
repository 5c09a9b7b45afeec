/*
 * Paints request rows in one of two modes. The plain mode reconfigures a single shared cell for
 * every paint. The cached mode keeps configured cells in a most-recently-used list indexed by the
 * raw addresses of the request and response. It checks weak references before reusing a cell and
 * measures texts through one shared TextPaintCache. Both modes draw the same selection fill and
 * separator first.
 */
#include "inspector/requests/RequestCellDelegate.h"

#include "appearance/Palette.h"
#include "inspector/requests/RequestListModel.h"

#include <QPainter>

namespace tarvex {

// A null response hashes as a null pointer, so a waiting row and its later answered row have
// different keys.
size_t RequestCellDelegate::RowKeyHash::operator()(const RowKey &key) const
{
    return qHashMulti(0, key.request, key.response);
}

RequestCellDelegate::RequestCellDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{ }

RequestCellDelegate::~RequestCellDelegate() = default;

// Does nothing when the mode is unchanged, so the caches are kept.
void RequestCellDelegate::setPaintsFromCache(bool fromCache)
{
    if (fromCache == m_paintsFromCache)
        return;
    m_paintsFromCache = fromCache;
    m_rowIndex.clear();
    m_rows.clear();
    m_texts.clear();
}

// A hit is spliced to the front; splicing leaves the index's iterators valid. On a miss the shared
// cell is configured, and a copy without its records is stored at the front and indexed. The
// returned reference stays valid until a later call erases that row.
const RequestCell &RequestCellDelegate::cellFor(const RequestPtr &request, const ResponsePtr &response) const
{
    const RowKey key {request.get(), response.get()};
    if (const auto found = m_rowIndex.find(key); found != m_rowIndex.end()) {
        Row &row = *found->second;
        // A live weak reference is the same record: its memory cannot have been reused for another.
        if (!row.request.expired() && (!response || !row.response.expired())) {
            m_rows.splice(m_rows.begin(), m_rows, found->second);
            return row.cell;
        }
        m_rows.erase(found->second);
        m_rowIndex.erase(found);
    }
    m_cell.setRequest(request);
    m_cell.setResponse(response);
    m_rows.push_front({key, request, response, m_cell.withoutRecords()});
    m_rowIndex.emplace(key, m_rows.begin());
    // The row that pushes the count past 512 evicts the least recently painted one; the new row is
    // at the front and is never the one removed.
    if (m_rows.size() > rowCapacity) {
        m_rowIndex.erase(m_rows.back().key);
        m_rows.pop_back();
    }
    return m_rows.front().cell;
}

void RequestCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    const QRectF rect = option.rect;
    // The surface is the base colour, or the selection colour when selected; readable text colours
    // are chosen against it.
    const QColor base = option.palette.color(QPalette::Base);
    QColor surface = base;
    if (option.state & QStyle::State_Selected) {
        surface = Palette::selectionColor(base, option.palette.color(QPalette::Text));
        painter->fillRect(rect, surface);
    }
    QColor separator = option.palette.color(QPalette::Text);
    separator.setAlpha(24);
    const RequestPtr request = index.data(RequestListModel::RequestRole).value<RequestPtr>();
    const ResponsePtr response = index.data(RequestListModel::ResponseRole).value<ResponsePtr>();
    // Plain mode paints the freshly configured shared cell directly, with no row cache.
    if (!m_paintsFromCache) {
        painter->setPen(separator);
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
        m_cell.setRequest(request);
        m_cell.setResponse(response);
        m_cell.paint(painter, rect, surface);
        painter->restore();
        return;
    }
    // The pixels of the one-point line above, without the raster engine's line drawing, which hands
    // each batch of a line's pixels to a thread pool and waits for it.
    if (painter->testRenderHint(QPainter::Antialiasing)) {
        painter->setPen(separator);
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    } else {
        // A one-unit band centred on the bottom edge, half a unit past each end.
        painter->fillRect(QRectF(rect.left() - 0.5, rect.bottom() - 0.5, rect.width() + 1, 1), separator);
    }
    cellFor(request, response).paint(painter, rect, surface, m_texts);
    painter->restore();
}

// Every row is the same height; the width is only a hint.
QSize RequestCellDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {250, RequestCell::rowHeight};
}

} // namespace tarvex
