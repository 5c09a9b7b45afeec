/*
 * Paints a device row from the model's roles into fixed rectangles worked out by layoutForRow,
 * after letting the style draw the item's background. sizeHint gives every row the height
 * rowHeight.
 */
#include "inspector/devices/DeviceCellDelegate.h"

#include "appearance/Fonts.h"
#include "appearance/Palette.h"
#include "inspector/devices/DeviceListModel.h"

#include <QApplication>
#include <QPainter>

namespace tarvex {

DeviceCellDelegate::Layout DeviceCellDelegate::layoutForRow(const QRect &row)
{
    Layout layout;
    const int iconSide = 48;
    const int statusSide = 12;
    // For a row QRect(0, 0, 300, 80): the icon is at (16, 16) and 48 square, the status image is
    // at (272, 34) and 12 square, and the text starts at x 76 with width 184.
    layout.icon = QRect(row.left() + 16, row.top() + (row.height() - iconSide) / 2, iconSide, iconSide);
    // right() is inclusive, so the +1 leaves exactly 16 pixels between the status image and the
    // row's edge.
    layout.statusImage
        = QRect(row.right() - 16 - statusSide + 1, row.top() + (row.height() - statusSide) / 2, statusSide, statusSide);
    const int textLeft = layout.icon.right() + 1 + 12;
    // Clamped at zero so a very narrow row gives empty labels instead of negative widths.
    const int textWidth = std::max(0, layout.statusImage.left() - 12 - textLeft);
    // 58 is the text block, 20 + 1 + 18 + 1 + 18, centred vertically; in an 80-pixel row it starts
    // 11 pixels down.
    const int top = row.top() + (row.height() - 58) / 2;
    layout.appLabel = QRect(textLeft, top, textWidth, 20);
    layout.bundleLabel = QRect(textLeft, top + 21, textWidth, 18);
    layout.deviceLabel = QRect(textLeft, top + 40, textWidth, 18);
    return layout;
}

void DeviceCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // Text and icon are cleared so the style draws only the background; the labels and images are
    // drawn by hand below.
    background.text.clear();
    background.icon = QIcon();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    const Layout layout = layoutForRow(option.rect);
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);

    const QImage icon = index.data(DeviceListModel::IconRole).value<QImage>();
    if (!icon.isNull())
        painter->drawImage(layout.icon, icon);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    // Selected rows take the highlighted text colour of the active or inactive group; the two
    // lower labels use the same colour faded to the palette's secondary alpha.
    const QColor text = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = text;
    secondary.setAlphaF(Palette::secondaryTextAlpha);

    auto drawLabel = [painter](const QRect &rect, const QString &label, const QFont &font, const QColor &color) {
        painter->setFont(font);
        painter->setPen(color);
        painter->drawText(
            rect, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(font).elidedText(label, Qt::ElideRight, rect.width()));
    };
    QFont appFont = option.font;
    const QVariant fontValue = index.data(Qt::FontRole);
    // The model's FontRole, when set, replaces the view's font for the app name.
    if (fontValue.isValid())
        appFont = fontValue.value<QFont>();
    drawLabel(layout.appLabel, index.data(Qt::DisplayRole).toString(), appFont, text);
    drawLabel(layout.bundleLabel, index.data(DeviceListModel::BundleIdentifierRole).toString(),
        Fonts::tarvex_standardFontOfSize(12.0), secondary);
    drawLabel(layout.deviceLabel, index.data(DeviceListModel::DeviceLineRole).toString(),
        Fonts::tarvex_standardFontOfSize(12.0), secondary);

    const QImage status = index.data(DeviceListModel::StatusImageRole).value<QImage>();
    if (!status.isNull())
        painter->drawImage(layout.statusImage, status);
    painter->restore();
}

QSize DeviceCellDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Width follows the view with a floor of 200; height is always rowHeight.
    return {std::max(option.rect.width(), 200), rowHeight};
}

} // namespace tarvex
