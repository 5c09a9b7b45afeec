#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

class QPainter;

namespace tarvex {

// A run of text with its own font and colour, or the defaults of the place it is drawn.
struct TextRun
{
    QString text;
    std::optional<QFont> font;
    std::optional<QColor> color;

    QFont effectiveFont() const;
    bool operator==(const TextRun &other) const = default;
};

// A single line of text made of styled runs, the painted counterpart of an attributed string;
// optionally truncated at its tail when drawn narrower than its natural width.
class StyledText
{
public:
    StyledText() = default;
    explicit StyledText(const QString &text, std::optional<QFont> font = {}, std::optional<QColor> color = {});

    void append(const QString &text, std::optional<QFont> font = {}, std::optional<QColor> color = {});
    const QList<TextRun> &runs() const { return m_runs; }
    QString text() const;
    bool isEmpty() const;

    // Every run in the same font or colour.
    void setFont(const QFont &font);
    void setColor(const QColor &color);

    void setTruncatesTail(bool truncates) { m_truncatesTail = truncates; }
    bool truncatesTail() const { return m_truncatesTail; }

    // The font of a run without a font of its own (Helvetica at 12 points).
    static QFont defaultFont();

    // The advance width (the runs' advances added up) and the line height (the tallest run's).
    QSizeF size() const;
    // Draws the runs left to right on one baseline, the line's top at rect.top(). A text that truncates
    // its tail is cut at the rectangle's right edge and ends in an ellipsis there.
    void draw(QPainter *painter, const QRectF &rect, const QColor &defaultColor = QColor(Qt::black)) const;

    bool operator==(const StyledText &other) const = default;

private:
    QList<TextRun> m_runs;
    bool m_truncatesTail = false;
};

} // namespace tarvex
