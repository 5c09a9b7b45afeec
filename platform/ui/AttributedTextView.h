#pragma once

#include "platform/ui/AttributedText.h"

#include <QAbstractScrollArea>
#include <QFont>

#include <memory>
#include <vector>

namespace tarvex {

// A read-only, selectable text view for texts of millions of lines. The text, its line index and its
// colour runs are made in one go on any thread (prepare); painting touches only the visible lines.
class AttributedTextView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    struct Content
    {
        AttributedText text;
        std::vector<qsizetype> lineStarts; // offset of each line's first character
        qsizetype longestLine = 0;
    };
    using Prepared = std::shared_ptr<const Content>;

    explicit AttributedTextView(QWidget *parent = nullptr);
    ~AttributedTextView() override;

    // Safe on any thread. A final line feed ends the last line; it opens no empty line after it.
    static Prepared prepare(AttributedText text);

    // Replaces the whole text; nullptr deletes it.
    void setPrepared(Prepared content);
    void setAttributedText(AttributedText text) { setPrepared(prepare(std::move(text))); }
    void clearText() { setPrepared(nullptr); }

    QString toPlainText() const;
    const AttributedText *attributedText() const;
    qsizetype lineCount() const;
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
    qsizetype lineLength(qsizetype line) const;
    qsizetype positionAt(const QPoint &viewportPoint) const;
    void updateScrollBars();

    Prepared m_content;
    AttributedText::Colours m_colours;
    QFont m_font;
    int m_lineHeight = 1;
    int m_ascent = 0;
    int m_charWidth = 1;
    qsizetype m_anchor = 0;
    qsizetype m_cursor = 0;
};

} // namespace tarvex
