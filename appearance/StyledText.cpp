/*
 * Keeps one line of text as runs that may each carry a font and colour, then measures and paints
 * it with QPainter. A run without a font uses defaultFont(), and a run without a colour uses the
 * colour passed to draw(). size() and draw() measure the runs the same way, so draw() can compare
 * the line's natural width with the target rectangle before it paints anything.
 */
#include "appearance/StyledText.h"

#include "appearance/Fonts.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace tarvex {

QFont TextRun::effectiveFont() const
{
    return font.value_or(StyledText::defaultFont());
}

StyledText::StyledText(const QString &text, std::optional<QFont> font, std::optional<QColor> color)
{
    append(text, std::move(font), std::move(color));
}

void StyledText::append(const QString &text, std::optional<QFont> font, std::optional<QColor> color)
{
    // Empty texts are dropped, so every kept run has text and isEmpty() means there is no text at
    // all; appending an empty string to an empty StyledText leaves it empty.
    if (!text.isEmpty())
        m_runs.append({text, std::move(font), std::move(color)});
}

QString StyledText::text() const
{
    QString joined;
    for (const TextRun &run : m_runs)
        joined += run.text;
    return joined;
}

bool StyledText::isEmpty() const
{
    return m_runs.isEmpty();
}

void StyledText::setFont(const QFont &font)
{
    for (TextRun &run : m_runs)
        run.font = font;
}

void StyledText::setColor(const QColor &color)
{
    for (TextRun &run : m_runs)
        run.color = color;
}

QFont StyledText::defaultFont()
{
    return Fonts::fontWithName(QStringLiteral("Helvetica"), 12.0);
}

QSizeF StyledText::size() const
{
    qreal width = 0;
    qreal height = 0;
    for (const TextRun &run : m_runs) {
        const QFontMetricsF metrics(run.effectiveFont());
        width += metrics.horizontalAdvance(run.text);
        height = std::max(height, metrics.height());
    }
    return {width, height};
}

void StyledText::draw(QPainter *painter, const QRectF &rect, const QColor &defaultColor) const
{
    qreal ascent = 0;
    // All runs share the baseline of the tallest ascent, so a small run beside a large one sits on
    // the large one's baseline.
    for (const TextRun &run : m_runs)
        ascent = std::max(ascent, QFontMetricsF(run.effectiveFont()).ascent());

    // A text no more than 0.01 wider than the rectangle is drawn whole, with no ellipsis.
    const bool truncate = m_truncatesTail && size().width() > rect.width() + 0.01;
    painter->save();
    if (m_truncatesTail)
        painter->setClipRect(rect, Qt::IntersectClip);
    qreal x = rect.left();
    const qreal baseline = rect.top() + ascent;
    for (const TextRun &run : m_runs) {
        const QFont font = run.effectiveFont();
        const QFontMetricsF metrics(font);
        painter->setFont(font);
        painter->setPen(run.color.value_or(defaultColor));
        const qreal advance = metrics.horizontalAdvance(run.text);
        if (truncate && x + advance > rect.right()) {
            // The run that crosses the right edge is elided into the width left, and no later run
            // is drawn; when not even one character fits and the result is empty, a lone ellipsis
            // is drawn.
            const QString shown = metrics.elidedText(run.text, Qt::ElideRight, std::max<qreal>(0, rect.right() - x));
            painter->drawText(QPointF(x, baseline), shown.isEmpty() ? QString(QChar(0x2026)) : shown);
            break;
        }
        painter->drawText(QPointF(x, baseline), run.text);
        x += advance;
    }
    painter->restore();
}

} // namespace tarvex
