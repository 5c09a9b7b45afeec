#pragma once

#include "platform/ui/AttributedText.h"

#include <QAbstractScrollArea>
#include <QFont>

#include <memory>
#include <unordered_map>
#include <vector>

namespace tarvex {

// A read-only, selectable text view for texts of millions of lines. The text and its line index are made
// in one go on any thread (prepare); painting, hit-testing and colouring touch only the lines on show,
// measured as drawn, so that a selection never splits a character and covers what it copies.
class AttributedTextView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    struct Content
    {
        AttributedText text;
        // The byte offset of each line's first character; shared with whoever wrote the lines.
        std::shared_ptr<const std::vector<quint32>> lineStarts;
    };
    using Prepared = std::shared_ptr<const Content>;

    explicit AttributedTextView(QWidget *parent = nullptr);
    ~AttributedTextView() override;

    // Safe on any thread. A final line feed ends the last line; it opens no empty line after it. A text of
    // 4 GiB or more is not shown.
    static Prepared prepare(AttributedText text);
    // With the line index already made, for a writer that knows where its lines start.
    static Prepared prepare(AttributedText text, std::shared_ptr<const std::vector<quint32>> lineStarts);

    // Replaces the whole text; nullptr deletes it.
    void setPrepared(Prepared content);
    void setAttributedText(AttributedText text) { setPrepared(prepare(std::move(text))); }
    void clearText() { setPrepared(nullptr); }

    QString toPlainText() const;
    const AttributedText *attributedText() const;
    qsizetype lineCount() const;
    QString lineText(qsizetype line) const;
    QString selectedText() const;
    void selectAll();
    void copy() const;

    void setColours(const AttributedText::Colours &colours);
    void setTextFont(const QFont &font);
    QFont textFont() const { return m_font; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // A place between two characters: a line and a UTF-16 column of it.
    struct Position
    {
        qsizetype line = 0;
        qsizetype column = 0;
        auto operator<=>(const Position &) const = default;
    };
    // One line as drawn: its text, its colour runs, and the x at which each chunk of it starts.
    struct LineLayout
    {
        QString text;
        std::vector<AttributedText::Run> runs;
        std::vector<qsizetype> chunkStarts {0};
        std::vector<qreal> chunkX {0};
        bool complete = false;
    };

    const LineLayout &layout(qsizetype line, qreal untilX, qsizetype untilColumn = 0) const;
    qreal xAt(const LineLayout &layout, qsizetype column) const;
    qsizetype columnAt(const LineLayout &layout, qreal x) const;
    Position positionAt(const QPoint &viewportPoint) const;
    qsizetype byteOffset(const Position &position) const;
    void measureTextWidth();
    void updateScrollBars();
    void forgetLayouts();

    Prepared m_content;
    AttributedText::Colours m_colours;
    QFont m_font;
    int m_lineHeight = 1;
    int m_ascent = 0;
    int m_charWidth = 1;
    qreal m_textWidth = 0; // of the widest line as drawn
    Position m_anchor;
    Position m_cursor;
    mutable std::unordered_map<qsizetype, std::unique_ptr<LineLayout>> m_layouts;
    mutable qsizetype m_layoutCharacters = 0;
};

} // namespace tarvex
