#pragma once

#include "appearance/StyledText.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>

class QPainter;

namespace tarvex {

class TextPaintCache;

inline constexpr double pillTextCornerRadius = 4.0;

// A text field cell that shows its text as a pill: a rounded rectangle outlined (and optionally filled)
// in the tint colour, the text centred in it and shrunk half a point at a time until it fits between
// the side insets.
class PillTextFieldCell
{
public:
    // Shrinking stops here: a text that still does not fit is drawn at this size, clipped to the pill.
    static constexpr float minimumFontSize = 4.0f;

    PillTextFieldCell();
    virtual ~PillTextFieldCell() = default;

    bool showsBorder() const { return m_showsBorder; }
    void setShowsBorder(bool shows) { m_showsBorder = shows; }
    bool showsFill() const { return m_showsFill; }
    void setShowsFill(bool shows) { m_showsFill = shows; }
    double topInset() const { return m_topInset; }
    void setTopInset(double inset) { m_topInset = inset; }
    double sideInset() const { return m_sideInset; }
    void setSideInset(double inset) { m_sideInset = inset; }
    QColor tintColor() const { return m_tintColor; }
    void setTintColor(const QColor &color) { m_tintColor = color; }

    // The field's own value and the font and colour that a plain string value is drawn in.
    QFont font() const { return m_font; }
    void setFont(const QFont &font) { m_font = font; }
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor &color) { m_textColor = color; }
    QString stringValue() const { return m_value.text(); }
    void setStringValue(const QString &value);
    StyledText attributedStringValue() const { return m_value; }
    void setAttributedStringValue(const StyledText &value);

    virtual void drawWithFrame(QPainter *painter, const QRectF &frame) const;
    // The same pixels, the text measured and shaped once in `cache` for every pill of that text and size.
    void drawWithFrame(QPainter *painter, const QRectF &frame, TextPaintCache &cache) const;
    virtual void drawInteriorWithFrame(QPainter *painter, const QRectF &frame) const;
    // The base size widened by the side insets on both sides.
    QSizeF cellSizeForBounds(const QSizeF &baseSize) const;

    // The drawing steps as plain functions.
    // The size (in layout points) that the text is shrunk to, or nothing when it fits as it is.
    // widthAtSize measures the text in its first face at the given size.
    static std::optional<float> shrunkFontSize(float startSize, qreal initialWidth, qreal frameWidth, qreal sideInset,
        const std::function<qreal(float)> &widthAtSize);
    // The text shrunk to fit the frame: every run in the first run's face at the shrunk size.
    static StyledText fittedText(const StyledText &text, qreal frameWidth, qreal sideInset);
    // Where the text of the given size is drawn: centred, moved down by the top inset, full width.
    static QRectF textRect(const QRectF &frame, const QSizeF &textSize, qreal topInset);

    // A font's size in layout points, and a copy of it at another layout size.
    static float layoutPointSize(const QFont &font);
    static QFont fontOfLayoutSize(const QFont &font, float size);

private:
    void drawPill(QPainter *painter, const QRectF &frame, TextPaintCache *cache) const;

    bool m_showsBorder = true;
    bool m_showsFill = false;
    double m_topInset = 0.0;
    double m_sideInset = 4.0;
    QColor m_tintColor;
    QFont m_font;
    QColor m_textColor;
    StyledText m_value;
};

} // namespace tarvex
