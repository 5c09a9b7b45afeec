#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace tarvex {

// A line of text made of runs, each with its own font and colour (or the defaults of the place it is
// drawn), optionally truncated at its tail when drawn narrower than its natural width.
class AttributedString
{
public:
    struct Run
    {
        QString text;
        std::optional<QFont> font;
        std::optional<QColor> color;
    };

    AttributedString() = default;
    explicit AttributedString(const QString &text, std::optional<QFont> font = {}, std::optional<QColor> color = {});

    void append(const QString &text, std::optional<QFont> font = {}, std::optional<QColor> color = {});
    void setTruncatesTail(bool truncates) { m_truncatesTail = truncates; }
    bool truncatesTail() const { return m_truncatesTail; }

    QList<Run> runs() const { return m_runs; }
    QString string() const;

    // The font that a run without a font of its own is drawn in (Helvetica at 12 points).
    static QFont defaultFont();

    // Natural width (sum of the runs' advances) and height (the tallest run's line height).
    QSizeF size() const;

    // Draws the text from the rectangle's top left; beyond its width the text is cut off, or ends in
    // an ellipsis when it truncates its tail.
    void drawInRect(QPainter *painter, const QRectF &rect, const QColor &defaultColor) const;

private:
    QList<Run> m_runs;
    bool m_truncatesTail = false;
};

} // namespace tarvex
