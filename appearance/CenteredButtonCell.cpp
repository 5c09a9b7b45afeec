/*
 * Paints a QPushButton as the style's bevel with no text or icon, then draws the title through the
 * static helpers. centeredTextRect places a measured one-line size in a frame, and
 * drawTextCentered measures and draws the text there.
 */
#include "appearance/CenteredButtonCell.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyleOptionButton>

namespace tarvex {

QRectF CenteredButtonCell::centeredTextRect(const QSizeF &textSize, const QRectF &frame, double offset)
{
    const double tw = textSize.width();
    const double th = textSize.height();
    // The text is 120 wide in a frame 100 wide at x 0: x = -10 and w = 100.
    const double w = tw < frame.width() ? tw : frame.width();
    // The horizontal position uses the full text width, so a wide title starts left of the frame.
    const double x = (frame.width() - tw) * 0.5 + frame.x();
    const double y = (frame.height() - th) * 0.5 + offset + frame.y();
    return QRectF(x, y, w, th);
}

double CenteredButtonCell::drawTextCentered(QPainter &painter, const QString &text, const QRectF &frame, double offset)
{
    // Empty text draws nothing and reports a width of 0.
    if (text.isEmpty())
        return 0.0;
    const QFontMetricsF metrics(painter.font());
    const QRectF target = centeredTextRect(QSizeF(metrics.horizontalAdvance(text), metrics.height()), frame, offset);
    painter.drawText(target, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    return target.width();
}

void CenteredButtonCell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    option.icon = QIcon();
    style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    // The box spans the full width and is cut by 5 at the bottom.
    const QRectF box(0, 0, width(), height() - heightReduction);
    drawTextCentered(painter, text(), box, verticalOffset);
}

} // namespace tarvex
