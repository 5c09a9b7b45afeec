/*
 * Draws a StyledText inside a rounded pill. When the border is shown it is stroked in the tint
 * colour, and filled too when fill is on. The text is then shrunk in half-point steps until it
 * fits between the side insets, and centred. With a TextPaintCache the cache fits and draws the
 * text; without one, fittedText and textRect do it here. Font sizes go between the layout's points
 * and Qt's point size through Fonts::qtPointSize.
 */
#include "appearance/PillTextFieldCell.h"

#include "appearance/Fonts.h"
#include "appearance/Palette.h"
#include "appearance/TextPaintCache.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace tarvex {

PillTextFieldCell::PillTextFieldCell()
    : m_tintColor(Palette::tarvex_navyColor())
    , m_font(Fonts::tarvex_standardFontOfSize(13))
    , m_textColor(Qt::black)
{ }

void PillTextFieldCell::setStringValue(const QString &value)
{
    // The plain string takes the font and text colour held at the moment of the call.
    m_value = StyledText(value, m_font, m_textColor);
}

void PillTextFieldCell::setAttributedStringValue(const StyledText &value)
{
    m_value = value;
}

void PillTextFieldCell::drawWithFrame(QPainter *painter, const QRectF &frame) const
{
    drawPill(painter, frame, nullptr);
}

void PillTextFieldCell::drawWithFrame(QPainter *painter, const QRectF &frame, TextPaintCache &cache) const
{
    drawPill(painter, frame, &cache);
}

void PillTextFieldCell::drawPill(QPainter *painter, const QRectF &frame, TextPaintCache *cache) const
{
    // save and restore keep the clip and the antialiasing hint from leaking into the caller's
    // painter.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    QPainterPath pill;
    pill.addRoundedRect(frame, pillTextCornerRadius, pillTextCornerRadius);
    // The clip stays for the text too, so that a text too wide even at the smallest size is cut at the pill.
    painter->setClipPath(pill, Qt::IntersectClip);
    if (m_showsBorder) {
        // Centred on the outline and clipped to the inside: the inner half of the 2-point line shows.
        painter->strokePath(pill, QPen(m_tintColor, 2.0));
        // The fill is drawn only with a border, and covers the inner half of the stroke in the
        // same colour.
        if (m_showsFill)
            painter->fillPath(pill, m_tintColor);
    }
    if (cache)
        cache->drawFittedText(painter, frame, m_value, m_sideInset, m_topInset);
    else
        drawInteriorWithFrame(painter, frame);
    painter->restore();
}

void PillTextFieldCell::drawInteriorWithFrame(QPainter *painter, const QRectF &frame) const
{
    const StyledText text = fittedText(m_value, frame.width(), m_sideInset);
    text.draw(painter, textRect(frame, text.size(), m_topInset));
}

QSizeF PillTextFieldCell::cellSizeForBounds(const QSizeF &baseSize) const
{
    // Adds the side inset on both sides; the height is unchanged.
    return {baseSize.width() + 2 * m_sideInset, baseSize.height()};
}

std::optional<float> PillTextFieldCell::shrunkFontSize(float startSize, qreal initialWidth, qreal frameWidth,
    qreal sideInset, const std::function<qreal(float)> &widthAtSize)
{
    // Text that already fits gives no size: a frame of 100 with text 90 and inset 4 needs 98.
    if (!(frameWidth < initialWidth + 2 * sideInset))
        return std::nullopt;
    float size = startSize;
    bool shrunk = false;
    // From 13 the size tries 12.5, 12, and so on, stopping at the first size that fits or before
    // going under minimumFontSize; the result may still be too wide.
    for (;;) {
        const float next = size - 0.5f;
        if (next < minimumFontSize)
            break;
        size = next;
        shrunk = true;
        if (!(frameWidth < widthAtSize(size) + 2 * sideInset))
            break;
    }
    // A start below minimumFontSize + 0.5 shrinks nothing, and the text is kept as it is.
    if (!shrunk)
        return std::nullopt;
    return size;
}

StyledText PillTextFieldCell::fittedText(const StyledText &text, qreal frameWidth, qreal sideInset)
{
    if (text.isEmpty())
        return text;
    // Widths are measured across the whole string in the first run's font.
    const QFont firstFont = text.runs().first().effectiveFont();
    const QString whole = text.text();
    const auto size
        = shrunkFontSize(layoutPointSize(firstFont), text.size().width(), frameWidth, sideInset, [&](float candidate) {
              return QFontMetricsF(fontOfLayoutSize(firstFont, candidate)).horizontalAdvance(whole);
          });
    if (!size)
        return text;
    StyledText fitted = text;
    fitted.setFont(fontOfLayoutSize(firstFont, *size));
    return fitted;
}

QRectF PillTextFieldCell::textRect(const QRectF &frame, const QSizeF &textSize, qreal topInset)
{
    // Centred on the text's width, but given the frame's full width, as in ButtonCell.
    return {frame.x() + (frame.width() - textSize.width()) * 0.5,
        frame.y() + (frame.height() - textSize.height()) * 0.5 + topInset, frame.width(), textSize.height()};
}

float PillTextFieldCell::layoutPointSize(const QFont &font)
{
    // Undoes qtPointSize: at 96 DPI a Qt size of 9.75 points is 13 layout points.
    if (font.pointSizeF() > 0)
        return float(font.pointSizeF() / Fonts::qtPointSize(1.0));
    // A pixel-sized font is read as layout points, one point to one logical pixel.
    return float(font.pixelSize());
}

QFont PillTextFieldCell::fontOfLayoutSize(const QFont &font, float size)
{
    QFont resized = font;
    resized.setPointSizeF(Fonts::qtPointSize(double(size)));
    return resized;
}

} // namespace tarvex
