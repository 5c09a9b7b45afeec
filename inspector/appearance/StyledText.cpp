/*
 * Holds a single line as runs of text, each with its own font and colour, and measures, paints and
 * compares them as one line.
 */
#include "inspector/appearance/StyledText.h"

#include <QFontMetricsF>
#include <QPainter>

namespace tarvex {

StyledText::StyledText(const QString &text, const QFont &font, const QColor &color)
{
    append(text, font, color);
}

void StyledText::append(const QString &text, const QFont &font, const QColor &color)
{
    // Empty text adds no run, so isEmpty() means there is nothing visible, and an object built
    // from an empty string equals a default one.
    if (!text.isEmpty())
        m_runs.append({text, font, color});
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

QSizeF StyledText::size() const
{
    qreal width = 0;
    qreal height = 0;
    for (const TextRun &run : m_runs) {
        const QFontMetricsF metrics(run.font);
        width += metrics.horizontalAdvance(run.text);
        // The height is the tallest run's line height, because all runs share one line.
        height = qMax(height, metrics.height());
    }
    return {width, height};
}

void StyledText::draw(QPainter *painter, const QRectF &rect) const
{
    qreal ascent = 0;
    // The baseline sits below the tallest ascent so every run shares it: with ascents 10 and 12
    // and rect.top() at 0, every run is drawn on y = 12.
    for (const TextRun &run : m_runs)
        ascent = qMax(ascent, QFontMetricsF(run.font).ascent());
    qreal x = rect.left();
    const qreal baseline = rect.top() + ascent;
    for (const TextRun &run : m_runs) {
        painter->setFont(run.font);
        painter->setPen(run.color);
        painter->drawText(QPointF(x, baseline), run.text);
        x += QFontMetricsF(run.font).horizontalAdvance(run.text);
    }
}

bool StyledText::operator==(const StyledText &other) const
{
    // Runs are compared one by one, so the same text split into different runs, or with any run's
    // font or colour differing, compares unequal.
    if (m_runs.size() != other.m_runs.size())
        return false;
    for (qsizetype i = 0; i < m_runs.size(); ++i) {
        const TextRun &a = m_runs.at(i);
        const TextRun &b = other.m_runs.at(i);
        if (a.text != b.text || a.font != b.font || a.color != b.color)
            return false;
    }
    return true;
}

} // namespace tarvex
