#include "platform/ui/AttributedTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace tarvex {

namespace {

// Lines longer than this are drawn from the first visible column on, as if every character had the
// width of "M"; shorter ones are measured exactly.
constexpr qsizetype kMeasuredLineLength = 2000;
constexpr int kMargin = 4;

} // namespace

AttributedTextView::AttributedTextView(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    const QColor text = palette().color(QPalette::Text);
    m_colours = {text, text, text};
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    setFocusPolicy(Qt::StrongFocus);
    setTextFont(font());
}

AttributedTextView::~AttributedTextView() = default;

AttributedTextView::Prepared AttributedTextView::prepare(AttributedText text)
{
    auto content = std::make_shared<Content>();
    const QStringView all(text.text);
    qsizetype start = 0;
    while (start < all.size()) {
        content->lineStarts.push_back(start);
        qsizetype end = all.indexOf(u'\n', start);
        if (end < 0)
            end = all.size();
        content->longestLine = std::max(content->longestLine, end - start);
        start = end + 1;
    }
    content->text = std::move(text);
    return content;
}

void AttributedTextView::setPrepared(Prepared content)
{
    m_content = std::move(content);
    m_anchor = m_cursor = 0;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    updateScrollBars();
    viewport()->update();
}

QString AttributedTextView::toPlainText() const
{
    return m_content ? m_content->text.text : QString();
}

const AttributedText *AttributedTextView::attributedText() const
{
    return m_content ? &m_content->text : nullptr;
}

qsizetype AttributedTextView::lineCount() const
{
    return m_content ? qsizetype(m_content->lineStarts.size()) : 0;
}

qsizetype AttributedTextView::lineLength(qsizetype line) const
{
    const auto &starts = m_content->lineStarts;
    const qsizetype start = starts[line];
    qsizetype end = line + 1 < qsizetype(starts.size()) ? starts[line + 1] - 1 : m_content->text.text.size();
    if (end > start && m_content->text.text.at(end - 1) == QLatin1Char('\n'))
        --end;
    return end - start;
}

QString AttributedTextView::selectedText() const
{
    if (!m_content)
        return {};
    const qsizetype from = std::min(m_anchor, m_cursor);
    const qsizetype to = std::max(m_anchor, m_cursor);
    return m_content->text.text.mid(from, to - from);
}

void AttributedTextView::selectAll()
{
    m_anchor = 0;
    m_cursor = m_content ? m_content->text.text.size() : 0;
    viewport()->update();
}

void AttributedTextView::copy() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void AttributedTextView::setColours(const AttributedText::Colours &colours)
{
    m_colours = colours;
    viewport()->update();
}

void AttributedTextView::setTextFont(const QFont &font)
{
    m_font = font;
    const QFontMetrics metrics(m_font);
    m_lineHeight = std::max(1, metrics.lineSpacing());
    m_ascent = metrics.ascent();
    m_charWidth = std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
    updateScrollBars();
    viewport()->update();
}

void AttributedTextView::updateScrollBars()
{
    const qsizetype lines = lineCount();
    const int visibleLines = std::max(1, viewport()->height() / m_lineHeight);
    QScrollBar *vertical = verticalScrollBar();
    vertical->setRange(0, int(std::clamp<qsizetype>(lines - visibleLines, 0, INT_MAX)));
    vertical->setPageStep(visibleLines);
    vertical->setSingleStep(1);
    const qsizetype width = m_content ? m_content->longestLine * m_charWidth + 2 * kMargin : 0;
    QScrollBar *horizontal = horizontalScrollBar();
    horizontal->setRange(0, int(std::clamp<qsizetype>(width - viewport()->width(), 0, INT_MAX)));
    horizontal->setPageStep(viewport()->width());
    horizontal->setSingleStep(m_charWidth * 4);
}

void AttributedTextView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void AttributedTextView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.setFont(m_font);
    if (!m_content)
        return;
    const QString &text = m_content->text.text;
    const qsizetype lines = lineCount();
    const qsizetype first = verticalScrollBar()->value();
    const int xOffset = horizontalScrollBar()->value();
    const int visible = viewport()->height() / m_lineHeight + 2;
    const qsizetype selectionFrom = std::min(m_anchor, m_cursor);
    const qsizetype selectionTo = std::max(m_anchor, m_cursor);
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor highlightedText = palette().color(QPalette::HighlightedText);
    const QFontMetrics metrics(m_font);

    for (qsizetype line = first; line < lines && line < first + visible; ++line) {
        const qsizetype start = m_content->lineStarts[line];
        const qsizetype length = lineLength(line);
        const int y = int(line - first) * m_lineHeight;
        qsizetype drawFrom = 0;
        int x = kMargin - xOffset;
        qsizetype drawTo = length;
        const bool measured = length <= kMeasuredLineLength;
        if (!measured) {
            drawFrom = std::min<qsizetype>(length, std::max(0, xOffset - kMargin) / m_charWidth);
            x += int(drawFrom) * m_charWidth;
            drawTo = std::min<qsizetype>(length, drawFrom + viewport()->width() / m_charWidth + 2);
        }
        const QList<QTextLayout::FormatRange> formats =
            m_content->text.formatsInRange(start + drawFrom, drawTo - drawFrom, m_colours);
        // Segments between colour and selection boundaries, each drawn in its own colour.
        std::vector<qsizetype> cuts{drawFrom, drawTo};
        for (const auto &range : formats) {
            cuts.push_back(drawFrom + range.start);
            cuts.push_back(drawFrom + range.start + range.length);
        }
        if (selectionTo > selectionFrom) {
            cuts.push_back(std::clamp(selectionFrom - start, drawFrom, drawTo));
            cuts.push_back(std::clamp(selectionTo - start, drawFrom, drawTo));
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        auto formatIt = formats.cbegin();
        for (size_t i = 0; i + 1 < cuts.size(); ++i) {
            const qsizetype from = cuts[i];
            const qsizetype to = cuts[i + 1];
            const QString segment = text.mid(start + from, to - from);
            const int width = measured ? metrics.horizontalAdvance(segment) : int(to - from) * m_charWidth;
            const bool selected = start + from >= selectionFrom && start + to <= selectionTo && selectionTo > selectionFrom;
            while (formatIt != formats.cend() && drawFrom + formatIt->start + formatIt->length <= from)
                ++formatIt;
            QColor colour = palette().color(QPalette::Text);
            if (formatIt != formats.cend() && drawFrom + formatIt->start <= from)
                colour = formatIt->format.foreground().color();
            if (selected) {
                painter.fillRect(QRect(x, y, width, m_lineHeight), highlight);
                colour = highlightedText;
            }
            if (x + width >= 0 && x <= viewport()->width()) {
                painter.setPen(colour);
                painter.drawText(x, y + m_ascent, segment);
            }
            x += width;
        }
        if (selectionTo > selectionFrom && selectionFrom <= start + length && selectionTo > start + length)
            painter.fillRect(QRect(x, y, m_charWidth / 2, m_lineHeight), highlight);
    }
}

qsizetype AttributedTextView::positionAt(const QPoint &point) const
{
    if (!m_content || m_content->lineStarts.empty())
        return 0;
    const qsizetype line = std::clamp<qsizetype>(verticalScrollBar()->value() + point.y() / m_lineHeight, 0,
                                                 lineCount() - 1);
    const qsizetype start = m_content->lineStarts[line];
    const qsizetype length = lineLength(line);
    const int x = point.x() + horizontalScrollBar()->value() - kMargin;
    if (x <= 0)
        return start;
    if (length > kMeasuredLineLength)
        return start + std::min<qsizetype>(length, (x + m_charWidth / 2) / m_charWidth);
    const QFontMetrics metrics(m_font);
    const QStringView view = QStringView(m_content->text.text).sliced(start, length);
    int advance = 0;
    for (qsizetype i = 0; i < length; ++i) {
        const int w = metrics.horizontalAdvance(view[i]);
        if (advance + w / 2 >= x)
            return start + i;
        advance += w;
    }
    return start + length;
}

void AttributedTextView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    m_cursor = positionAt(event->position().toPoint());
    if (!(event->modifiers() & Qt::ShiftModifier))
        m_anchor = m_cursor;
    viewport()->update();
}

void AttributedTextView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    m_cursor = positionAt(event->position().toPoint());
    viewport()->update();
}

void AttributedTextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!m_content || event->button() != Qt::LeftButton)
        return;
    const QString &text = m_content->text.text;
    const qsizetype at = positionAt(event->position().toPoint());
    auto isWord = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    qsizetype from = at;
    qsizetype to = at;
    while (from > 0 && isWord(text.at(from - 1)))
        --from;
    while (to < text.size() && isWord(text.at(to)))
        ++to;
    m_anchor = from;
    m_cursor = to;
    viewport()->update();
}

void AttributedTextView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->key() == Qt::Key_Home && (event->modifiers() & Qt::ControlModifier)) {
        verticalScrollBar()->setValue(0);
        return;
    }
    if (event->key() == Qt::Key_End && (event->modifiers() & Qt::ControlModifier)) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void AttributedTextView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copyAction = menu.addAction(tr("Copy"), this, &AttributedTextView::copy);
    copyAction->setEnabled(m_anchor != m_cursor);
    menu.addAction(tr("Select All"), this, &AttributedTextView::selectAll);
    menu.exec(event->globalPos());
}

} // namespace tarvex
