/*
 * Paints request rows by reconfiguring one shared RequestCell for each row and drawing it over a
 * background and separator that are drawn here.
 */
#include "inspector/RequestCellDelegate.h"

#include "inspector/RequestListModel.h"
#include "inspector/appearance/Palette.h"

#include <QPainter>

namespace tarvex {

RequestCellDelegate::RequestCellDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{ }

void RequestCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    const QRectF rect = option.rect;
    const QColor base = option.palette.color(QPalette::Base);
    QColor surface = base;
    // Only selected rows get a fill: the base colour blended with 18% navy. The surface colour is
    // passed to the cell so it knows what it draws on.
    if (option.state & QStyle::State_Selected) {
        surface = Palette::mix(base, Palette::tarvex_navyColor(), 0.18f);
        painter->fillRect(rect, surface);
    }
    QColor separator = option.palette.color(QPalette::Text);
    separator.setAlpha(24);
    painter->setPen(separator);
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    // The single cell is set from this row's request and response on every paint; paint is const,
    // hence the mutable member.
    m_cell.setRequest(index.data(RequestListModel::RequestRole).value<RequestPtr>());
    m_cell.setResponse(index.data(RequestListModel::ResponseRole).value<ResponsePtr>());
    m_cell.paint(painter, rect, surface);
    painter->restore();
}

QSize RequestCellDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // Every row has the cell's fixed height; the width of 250 is only a hint.
    return {250, RequestCell::rowHeight};
}

} // namespace tarvex
