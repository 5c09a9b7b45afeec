/*
 * Lays out the request list as one column of equal-height rows whose places come from arithmetic:
 * row r starts at r times the row height in content coordinates, and the vertical scroll bar's
 * value is subtracted from that. Hit testing, rectangle selection, scrolling and painting all go
 * through rowAtContentY and visualRect, so no geometry is stored per row. Row insertions, removals
 * and layout changes only start a single-shot 16 ms timer, and its timeout refreshes the scroll
 * bar and the viewport together. settle(), reset() and setModel() apply pending work at once.
 * Painting visits only the rows that cross the dirty rectangle, then draws the focus frame.
 */
#include "inspector/requests/RequestTableView.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>

namespace tarvex {

RequestTableView::RequestTableView(QWidget *parent)
    : QAbstractItemView(parent)
{
    setVerticalScrollMode(ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectRows);
    setEditTriggers(NoEditTriggers);
    // While the timer runs, further rowsChanged calls do nothing, so a burst of batches costs one
    // geometry update and one repaint per 16 ms.
    m_repaint.setSingleShot(true);
    m_repaint.setInterval(16);
    connect(&m_repaint, &QTimer::timeout, this, [this] {
        updateGeometries();
        viewport()->update();
    });
}

void RequestTableView::setRowHeight(int height)
{
    // Kept at least 1 because rowAtContentY, moveCursor and the scroll range divide or multiply by
    // the row height.
    m_rowHeight = std::max(1, height);
    updateGeometries();
    viewport()->update();
}

void RequestTableView::setModel(QAbstractItemModel *model)
{
    // Drops every connection from the old model to this view, including rowsRemoved and
    // layoutChanged, so a replaced model can no longer schedule repaints here.
    if (QAbstractItemModel *old = this->model())
        disconnect(old, nullptr, this, nullptr);
    QAbstractItemView::setModel(model);
    // A pending repaint belonged to the old model; the geometry is recomputed now, and rowsChanged
    // then schedules one frame for the new rows.
    m_repaint.stop();
    updateGeometries();
    if (model) {
        connect(model, &QAbstractItemModel::rowsRemoved, this, &RequestTableView::rowsChanged);
        connect(model, &QAbstractItemModel::layoutChanged, this, &RequestTableView::rowsChanged);
    }
    rowsChanged();
}

int RequestTableView::rowCount() const
{
    return model() ? model()->rowCount(rootIndex()) : 0;
}

int RequestTableView::rowAtContentY(qint64 y) const
{
    // Row from a content y, e.g. height 50 and y 149 give row 2; negative y is above row 0 and
    // gives -1. The result may pass the last row, so callers clamp it.
    return y < 0 ? -1 : int(std::min<qint64>(y / m_rowHeight, INT_MAX));
}

QRect RequestTableView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.parent() != rootIndex())
        return {};
    // Computed in 64 bits because row times height can pass INT_MAX in a long list.
    const qint64 top = qint64(index.row()) * m_rowHeight - verticalOffset();
    // Rows far off screen get an empty rect instead of a top that would wrap when narrowed to int.
    if (top < INT_MIN / 2 || top > INT_MAX / 2)
        return {};
    return {0, int(top), viewport()->width(), m_rowHeight};
}

void RequestTableView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid())
        return;
    // Pending row changes are applied first so the scroll bar's maximum already includes newly
    // added rows before the clamp below.
    settle();
    QScrollBar *bar = verticalScrollBar();
    const qint64 top = qint64(index.row()) * m_rowHeight;
    const int height = viewport()->height();
    qint64 value = bar->value();
    switch (hint) {
    case PositionAtTop:
        value = top;
        break;
    case PositionAtBottom:
        // E.g. row 10, height 50, viewport 300: top 500, so the value 250 puts the row's bottom at
        // the viewport's bottom.
        value = top + m_rowHeight - height;
        break;
    case PositionAtCenter:
        // Same numbers: 500 - (300 - 50) / 2 = 375 centres the row.
        value = top - (height - m_rowHeight) / 2;
        break;
    // Leaves the value alone when the row is fully shown; otherwise scrolls the shortest distance
    // that brings it to the top or bottom edge.
    case EnsureVisible:
        if (top < value)
            value = top;
        else if (top + m_rowHeight > value + height)
            value = top + m_rowHeight - height;
        break;
    }
    // Keeps the value in the range set by updateGeometries; e.g. centring row 0 gives a negative
    // value, which becomes 0.
    bar->setValue(int(std::clamp<qint64>(value, bar->minimum(), bar->maximum())));
}

QModelIndex RequestTableView::indexAt(const QPoint &point) const
{
    // x only has to fall inside the viewport, since the single column spans its width.
    if (!model() || point.x() < 0 || point.x() >= viewport()->width())
        return {};
    const int row = rowAtContentY(qint64(point.y()) + verticalOffset());
    return row >= 0 && row < rowCount() ? model()->index(row, 0, rootIndex()) : QModelIndex();
}

// Empty, so typed characters never move the current row.
void RequestTableView::keyboardSearch(const QString &)
{ }

void RequestTableView::reset()
{
    QAbstractItemView::reset();
    // A new list (a search, another device) shows at once.
    m_repaint.stop();
    updateGeometries();
    viewport()->update();
}

QModelIndex RequestTableView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int rows = rowCount();
    if (rows == 0)
        return {};
    const QModelIndex current = currentIndex();
    // With no current row, the first move lands on row 0, or on the last row for End.
    if (!current.isValid())
        return model()->index(cursorAction == MoveEnd ? rows - 1 : 0, 0, rootIndex());
    // A page is the number of whole rows the viewport holds, at least 1.
    const int page = std::max(1, viewport()->height() / m_rowHeight);
    int row = current.row();
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= page;
        break;
    case MovePageDown:
        row += page;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = rows - 1;
        break;
    case MoveLeft:
    case MoveRight:
        break;
    }
    // The clamp turns moves past either end into the first or last row.
    return model()->index(std::clamp(row, 0, rows - 1), 0, rootIndex());
}

int RequestTableView::horizontalOffset() const
{
    return 0;
}

int RequestTableView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

bool RequestTableView::isIndexHidden(const QModelIndex &) const
{
    return false;
}

void RequestTableView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    const int rows = rowCount();
    if (!selectionModel() || rows == 0)
        return;
    // Only the rectangle's vertical extent counts. Above all rows the first row is 0 and the last
    // is -1; below them the first passes the last; both give the empty selection.
    const QRect normal = rect.normalized();
    const int first = std::max(0, rowAtContentY(qint64(normal.top()) + verticalOffset()));
    const int last = std::min(rows - 1, rowAtContentY(qint64(normal.bottom()) + verticalOffset()));
    if (first > last) {
        selectionModel()->select(QItemSelection(), command);
        return;
    }
    selectionModel()->select(
        QItemSelection(model()->index(first, 0, rootIndex()), model()->index(last, 0, rootIndex())), command);
}

// Each range spans from its top row's rect to its bottom row's rect, clipped to the viewport;
// ranges with an end row too far off screen have an invalid rect and are skipped.
QRegion RequestTableView::visualRegionForSelection(const QItemSelection &selection) const
{
    QRegion region;
    const QRect shown = viewport()->rect();
    for (const QItemSelectionRange &range : selection) {
        const QRect top = visualRect(model()->index(range.top(), 0, rootIndex()));
        const QRect bottom = visualRect(model()->index(range.bottom(), 0, rootIndex()));
        if (top.isValid() && bottom.isValid())
            region += top.united(bottom).intersected(shown);
    }
    return region;
}

void RequestTableView::updateGeometries()
{
    // E.g. 1000 rows of 50 in a 300-high viewport give a range of 0 to 49,700; a list shorter than
    // the viewport gives 0 to 0.
    const qint64 content = qint64(rowCount()) * m_rowHeight;
    const int height = viewport()->height();
    QScrollBar *bar = verticalScrollBar();
    bar->setSingleStep(m_rowHeight);
    bar->setPageStep(std::max(1, height));
    bar->setRange(0, int(std::clamp<qint64>(content - height, 0, INT_MAX)));
    QAbstractItemView::updateGeometries();
}

void RequestTableView::rowsChanged()
{
    // Only an idle timer is started, so the first change in a burst sets when the update happens.
    if (!m_repaint.isActive())
        m_repaint.start();
}

void RequestTableView::settle()
{
    // Nothing is pending when the timer is idle, so the geometry is left as it is.
    if (!m_repaint.isActive())
        return;
    m_repaint.stop();
    updateGeometries();
    viewport()->update();
}

void RequestTableView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    // The base class keeps its own bookkeeping first; the count change then reaches the scroll bar
    // at the next frame.
    QAbstractItemView::rowsInserted(parent, start, end);
    rowsChanged();
}

void RequestTableView::resizeEvent(QResizeEvent *event)
{
    QAbstractItemView::resizeEvent(event);
    updateGeometries();
}

void RequestTableView::focusInEvent(QFocusEvent *event)
{
    QAbstractItemView::focusInEvent(event);
    // Repaints so the focus frame appears now; focusOutEvent does the same to remove it.
    viewport()->update();
}

void RequestTableView::focusOutEvent(QFocusEvent *event)
{
    QAbstractItemView::focusOutEvent(event);
    viewport()->update();
}

void RequestTableView::scrollContentsBy(int dx, int dy)
{
    QAbstractItemView::scrollContentsBy(dx, dy);
    // Scrolling moves the painted pixels; the frame stays at the edge.
    if (hasFocus())
        viewport()->update();
}

void RequestTableView::paintFocusFrame(QPainter &painter) const
{
    if (!hasFocus())
        return;
    // The selection keeps its quiet look whatever has the focus, so the list shows the focus itself,
    // around its edge, in the style's accent: the application's highlight, not the list's own palette,
    // whose highlight is the quiet selection tint.
    const qreal width = focusFrameWidth;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QApplication::palette(this).color(QPalette::Active, QPalette::Highlight), width));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the rectangle's outline, so insetting by half the width keeps the
    // whole 2-pixel line inside the viewport.
    painter.drawRect(QRectF(viewport()->rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2));
    painter.restore();
}

void RequestTableView::paintEvent(QPaintEvent *event)
{
    const int rows = rowCount();
    QPainter painter(viewport());
    // With no rows or no delegate, only the focus frame is drawn.
    if (rows == 0 || !itemDelegate()) {
        paintFocusFrame(painter);
        return;
    }
    const QRect area = event->rect();
    const qint64 offset = verticalOffset();
    // Only the rows that cross the dirty rectangle are painted; its bottom edge is inclusive, so a
    // partly covered last row is included.
    const int first = std::max(0, rowAtContentY(offset + area.top()));
    const int last = std::min(rows - 1, rowAtContentY(offset + area.bottom()));
    const QModelIndex current = currentIndex();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QStyle::State base = option.state;
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        option.rect = visualRect(index);
        // Each row's state starts again from the base state, so the selected and focus flags do
        // not carry over to the next row.
        option.state = base;
        if (selectionModel() && selectionModel()->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (index == current && hasFocus())
            option.state |= QStyle::State_HasFocus;
        itemDelegate()->paint(&painter, option, index);
    }
    paintFocusFrame(painter);
}

} // namespace tarvex
