#include "inspector/RequestCellDelegate.h"

#include "inspector/RequestListModel.h"
#include "inspector/appearance/Palette.h"

#include <QPainter>

namespace tarvex {

RequestCellDelegate::RequestCellDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

void RequestCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    painter->save();
    const QRectF rect = option.rect;
    if (option.state & QStyle::State_Selected) {
        QColor selection = Palette::tarvex_navyColor();
        selection.setAlphaF(0.18f);
        painter->fillRect(rect, selection);
    }
    painter->setPen(QColor(0, 0, 0, 24));
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    m_cell.setRequest(index.data(RequestListModel::RequestRole).value<RequestPtr>());
    m_cell.setResponse(index.data(RequestListModel::ResponseRole).value<ResponsePtr>());
    m_cell.paint(painter, rect);
    painter->restore();
}

QSize RequestCellDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {250, RequestCell::rowHeight};
}

} // namespace tarvex
