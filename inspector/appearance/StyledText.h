#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace tarvex {

// A run of text in one font and one colour.
struct TextRun
{
    QString text;
    QFont font;
    QColor color;
};

// A short single-line text made of styled runs, the painted counterpart of an attributed string.
class StyledText
{
public:
    StyledText() = default;
    StyledText(const QString &text, const QFont &font, const QColor &color);

    void append(const QString &text, const QFont &font, const QColor &color);
    const QList<TextRun> &runs() const { return m_runs; }
    QString text() const;
    bool isEmpty() const;

    // Every run in the same font; colours are kept.
    void setFont(const QFont &font);
    void setColor(const QColor &color);

    // The advance width and the line height, as one line.
    QSizeF size() const;
    // Draws the runs left to right on one baseline, the line's top at rect.top().
    void draw(QPainter *painter, const QRectF &rect) const;

    bool operator==(const StyledText &other) const;

private:
    QList<TextRun> m_runs;
};

} // namespace tarvex
