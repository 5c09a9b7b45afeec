#pragma once

#include "inspector/RequestCell.h"

#include <QStyledItemDelegate>

namespace tarvex {

// Paints each row of the request list with one RequestCell, configured from the row's request and
// response roles just before it draws.
class RequestCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit RequestCellDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    mutable RequestCell m_cell;
};

} // namespace tarvex
