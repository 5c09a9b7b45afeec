/*
 * Keeps a line of text as a list of runs, each with an optional font and colour. string joins the
 * runs' texts, size measures each run in its own font or the Helvetica default, and drawInRect
 * lays the runs left to right on one shared baseline inside a clipped rectangle. With tail
 * truncation on, the run that crosses the right edge is elided and every later run is skipped.
 */
#include "inspector/AttributedString.h"

#include "inspector/appearance/Fonts.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace tarvex {

AttributedString::AttributedString(const QString &text, std::optional<QFont> font, std::optional<QColor> color)
{
    append(text, std::move(font), std::move(color));
}

void AttributedString::append(const QString &text, std::optional<QFont> font, std::optional<QColor> color)
{
    m_runs.append(Run {text, std::move(font), std::move(color)});
}

QString AttributedString::string() const
{
    QString text;
    for (const Run &run : m_runs)
        text += run.text;
    return text;
}

QFont AttributedString::defaultFont()
{
    return Fonts::fontWithName(QStringLiteral("Helvetica"), 12.0);
}

QSizeF AttributedString::size() const
{
    qreal width = 0;
    qreal height = 0;
    for (const Run &run : m_runs) {
        const QFontMetricsF metrics(run.font.value_or(defaultFont()));
        width += metrics.horizontalAdvance(run.text);
        height = std::max(height, metrics.height());
    }
    return {width, height};
}

void AttributedString::drawInRect(QPainter *painter, const QRectF &rect, const QColor &defaultColor) const
{
    // All runs share one baseline set by the tallest ascent, so a larger run does not push the
    // smaller ones out of line.
    qreal ascent = 0;
    for (const Run &run : m_runs)
        ascent = std::max(ascent, QFontMetricsF(run.font.value_or(defaultFont())).ascent());

    // The 0.01 tolerance keeps rounding from adding an ellipsis: a natural width of 100.005 in a
    // 100-wide rectangle is drawn whole and only clipped.
    const bool truncate = m_truncatesTail && size().width() > rect.width() + 0.01;
    const QString ellipsis(QChar(0x2026));

    painter->save();
    // The clip cuts off text past the rectangle when truncation is off.
    painter->setClipRect(rect, Qt::IntersectClip);
    qreal x = rect.left();
    const qreal baseline = rect.top() + ascent;
    for (qsizetype i = 0; i < m_runs.size(); ++i) {
        const Run &run = m_runs.at(i);
        const QFont font = run.font.value_or(defaultFont());
        const QFontMetricsF metrics(font);
        painter->setFont(font);
        painter->setPen(run.color.value_or(defaultColor));
        const qreal advance = metrics.horizontalAdvance(run.text);
        if (truncate && x + advance > rect.right()) {
            // When not even one character fits, elidedText returns empty and a lone ellipsis is
            // drawn, clipped to what remains; the break leaves the following runs undrawn.
            const QString shown = metrics.elidedText(run.text, Qt::ElideRight, std::max<qreal>(0, rect.right() - x));
            painter->drawText(QPointF(x, baseline), shown.isEmpty() ? ellipsis : shown);
            break;
        }
        painter->drawText(QPointF(x, baseline), run.text);
        x += advance;
    }
    painter->restore();
}

} // namespace tarvex
