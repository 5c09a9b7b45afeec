#pragma once

#include <QRect>
#include <QStyledItemDelegate>

namespace tarvex {

// Paints a device row from the model's roles: icon at the left, app name, bundle identifier and device
// line beside it, status image at the right.
class DeviceCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int rowHeight = 80;

    struct Layout
    {
        QRect icon;
        QRect appLabel;
        QRect bundleLabel;
        QRect deviceLabel;
        QRect statusImage;
    };
    static Layout layoutForRow(const QRect &row);

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace tarvex
