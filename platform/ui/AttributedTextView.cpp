/*
 * Shows a large UTF-8 text read-only, with selection and copy. prepare() indexes the byte offset
 * where each line starts, and setPrepared() installs that content and resets the selection, the
 * scrolling and the text width. Lines are decoded and coloured by the text's line rule only when
 * first needed, then measured lazily in chunks by layout(). xAt() and columnAt() convert between
 * column and x through those chunks, positionAt() turns a point into a line and column, and
 * byteOffset() maps a position back into the UTF-8 bytes for selection. The layout cache is
 * dropped on a font or content change, and by paintEvent() once it passes its limits.
 */
#include "platform/ui/AttributedTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace tarvex {

namespace {

// Lines are measured in chunks of about this many UTF-16 units, and only as far as they are shown, so
// that a line of millions of characters costs what its visible part costs.
constexpr qsizetype kChunk = 512;
// Blank pixels to the left of the text. x within a line is measured from here, so points and
// scroll offsets subtract it.
constexpr int kMargin = 4;
// Layouts kept for lines already drawn, before they are made anew.
constexpr size_t kMaxLayouts = 2048;
// Decoded UTF-16 units the layout cache may hold before paintEvent() drops it.
constexpr qsizetype kMaxLayoutCharacters = 16 * 1024 * 1024;
// The bytes of lines measured whole for the width of the text; a longer line counts by an upper bound.
constexpr qsizetype kMeasuredBytes = 1024 * 1024;

// Whether a chunk may not start at index (it would split a character or a cluster).
bool continuesCharacter(const QString &text, qsizetype index)
{
    // index must be at least 1 and below text.size(), because the unit before it is read. A low
    // surrogate is always the second half of a pair.
    const QChar c = text.at(index);
    if (c.isLowSurrogate())
        return true;
    // A complete pair is combined into its code point; a high surrogate at the end of the text is
    // taken as it is.
    const char32_t u = c.isHighSurrogate() && index + 1 < text.size() ? QChar::surrogateToUcs4(c, text.at(index + 1))
                                                                      : char32_t(c.unicode());
    // A mark stays with what precedes it, as does anything on either side of a zero-width joiner.
    if (QChar::isMark(u) || u == 0x200D || text.at(index - 1).unicode() == 0x200D)
        return true;
    // Code points in these ranges are also treated as attaching to the character before, so a
    // chunk never starts at one.
    return (u >= 0xFE00 && u <= 0xFE0F) || (u >= 0x1F3FB && u <= 0x1F3FF) || (u >= 0xE0020 && u <= 0xE007F);
}

// Counts the UTF-8 bytes of UTF-16 text so that a column can become a byte offset. For example,
// "a", then "é", then U+1F600 gives 1 + 2 + 4 = 7.
qsizetype utf8Length(QStringView text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80)
            bytes += 1;
        else if (u < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

} // namespace

AttributedTextView::AttributedTextView(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    // Until setColours() is called, every role is drawn in the palette's text colour.
    const QColor text = palette().color(QPalette::Text);
    m_colours = {text, text, text};
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    setFocusPolicy(Qt::StrongFocus);
    // This sets the line height, ascent and character width that the scroll and paint code rely
    // on.
    setTextFont(font());
}

AttributedTextView::~AttributedTextView() = default;

// Each line start is the byte after a line feed, and a final line feed opens no new line. So
// "a\nb\n" gives starts {0, 2}, and an empty text gives none. A text of at least UINT32_MAX bytes
// cannot be held in quint32 offsets, so it yields content with no text and no lines.
AttributedTextView::Prepared AttributedTextView::prepare(AttributedText text)
{
    auto content = std::make_shared<Content>();
    auto lineStarts = std::make_shared<std::vector<quint32>>();
    content->lineStarts = lineStarts;
    if (text.text.size() >= qsizetype(std::numeric_limits<quint32>::max()))
        return content;
    const char *data = text.text.constData();
    const qsizetype size = text.text.size();
    lineStarts->reserve(size_t(text.text.count('\n')) + 1);
    qsizetype start = 0;
    while (start < size) {
        lineStarts->push_back(quint32(start));
        const void *found = std::memchr(data + start, '\n', size_t(size - start));
        const qsizetype end = found ? static_cast<const char *>(found) - data : size;
        start = end + 1;
    }
    content->text = std::move(text);
    return content;
}

// Takes line starts computed elsewhere as they are; they must match the text, since nothing here
// checks them. A null index stands for no lines.
AttributedTextView::Prepared AttributedTextView::prepare(
    AttributedText text, std::shared_ptr<const std::vector<quint32>> lineStarts)
{
    auto content = std::make_shared<Content>();
    content->text = std::move(text);
    content->lineStarts = lineStarts ? std::move(lineStarts) : std::make_shared<const std::vector<quint32>>();
    return content;
}

// Layouts are forgotten before measuring, because cached ones belong to the old content.
// measureTextWidth() must run before updateScrollBars(), which reads m_textWidth.
void AttributedTextView::setPrepared(Prepared content)
{
    m_content = std::move(content);
    forgetLayouts();
    m_anchor = m_cursor = Position {};
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    measureTextWidth();
    updateScrollBars();
    viewport()->update();
}

QString AttributedTextView::toPlainText() const
{
    return m_content ? m_content->text.toString() : QString();
}

const AttributedText *AttributedTextView::attributedText() const
{
    return m_content ? &m_content->text : nullptr;
}

qsizetype AttributedTextView::lineCount() const
{
    return m_content ? qsizetype(m_content->lineStarts->size()) : 0;
}

// A line ends one byte before the next line's start, which is its line feed. The last line ends at
// the end of the text, minus a trailing line feed.
QString AttributedTextView::lineText(qsizetype line) const
{
    if (!m_content || line < 0 || line >= lineCount())
        return {};
    const auto &starts = *m_content->lineStarts;
    const QByteArray &bytes = m_content->text.text;
    const qsizetype start = starts[size_t(line)];
    qsizetype end = line + 1 < lineCount() ? qsizetype(starts[size_t(line) + 1]) - 1 : bytes.size();
    if (end > start && bytes.at(end - 1) == '\n')
        --end;
    return AttributedText::fromUtf8(QByteArrayView(bytes.constData() + start, end - start));
}

// Finds or makes the cached layout of a line, then extends its measured chunks until they pass x
// untilX and column untilColumn, so callers pay only for what they reach. chunkStarts[i] and
// chunkX[i] are the column and x where chunk i starts; the last pair marks how far measuring has
// got. On first use the line is decoded and given its runs by the line rule, with offsets from 0.
// An empty line is complete at once.
const AttributedTextView::LineLayout &AttributedTextView::layout(
    qsizetype line, qreal untilX, qsizetype untilColumn) const
{
    std::unique_ptr<LineLayout> &slot = m_layouts[line];
    if (!slot) {
        slot = std::make_unique<LineLayout>();
        slot->text = lineText(line);
        if (m_content->text.lineRule)
            m_content->text.lineRule(slot->text, 0, slot->runs);
        slot->complete = slot->text.isEmpty();
        m_layoutCharacters += slot->text.size();
    }
    LineLayout &layout = *slot;
    const QFontMetricsF metrics(m_font);
    const qsizetype length = layout.text.size();
    // With an infinite untilX, the whole line gets measured.
    while (!layout.complete && (layout.chunkX.back() <= untilX || layout.chunkStarts.back() < untilColumn)) {
        const qsizetype start = layout.chunkStarts.back();
        // A chunk is about kChunk units, stretched so that it never ends inside a character or
        // cluster. For example, if unit 512 is a combining mark, the chunk runs to 513 or further.
        qsizetype next = std::min(start + kChunk, length);
        while (next < length && continuesCharacter(layout.text, next))
            ++next;
        layout.chunkX.push_back(layout.chunkX.back() + metrics.horizontalAdvance(layout.text.mid(start, next - start)));
        layout.chunkStarts.push_back(next);
        layout.complete = next == length;
    }
    return layout;
}

// Binary-searches chunkStarts for the chunk holding the column, then adds the width of the text
// from that chunk's start. A column past the measured part is clamped to its end, so callers must
// measure far enough first.
qreal AttributedTextView::xAt(const LineLayout &layout, qsizetype column) const
{
    column = std::clamp<qsizetype>(column, 0, layout.chunkStarts.back());
    const size_t chunk = size_t(std::upper_bound(layout.chunkStarts.begin(), layout.chunkStarts.end(), column)
        - layout.chunkStarts.begin() - 1);
    const qsizetype start = layout.chunkStarts[chunk];
    if (column == start)
        return layout.chunkX[chunk];
    return layout.chunkX[chunk] + QFontMetricsF(m_font).horizontalAdvance(layout.text.mid(start, column - start));
}

// Picks the last chunk whose x is not past x; an x beyond the measured chunks gives the measured
// end. Inside the chunk, it binary-searches the grapheme boundaries for the first whose advance
// reaches the target.
qsizetype AttributedTextView::columnAt(const LineLayout &layout, qreal x) const
{
    if (x <= 0)
        return 0;
    const size_t chunk
        = size_t(std::upper_bound(layout.chunkX.begin(), layout.chunkX.end(), x) - layout.chunkX.begin() - 1);
    if (chunk + 1 >= layout.chunkStarts.size())
        return layout.chunkStarts.back();
    const qsizetype start = layout.chunkStarts[chunk];
    const QString text = layout.text.mid(start, layout.chunkStarts[chunk + 1] - start);
    // The character boundaries of the chunk, and the one nearest to x.
    std::vector<qsizetype> boundaries;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype b = finder.position(); b >= 0; b = finder.toNextBoundary())
        boundaries.push_back(b);
    const QFontMetricsF metrics(m_font);
    const qreal target = x - layout.chunkX[chunk];
    // Each probe measures from the chunk start, so a search costs about log2 of the boundary count
    // in measurements of at most one chunk.
    auto advance = [&](size_t i) { return metrics.horizontalAdvance(text.left(boundaries[i])); };
    size_t low = 0;
    size_t high = boundaries.size() - 1;
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (advance(mid) < target)
            low = mid + 1;
        else
            high = mid;
    }
    // Rounds to the nearer boundary. For example, with advances of 0, 7 and 14 px, a target of 9
    // first finds 14; the midpoint 10.5 is above 9, so it steps back to 7.
    if (low > 0 && (advance(low) + advance(low - 1)) / 2 > target)
        --low;
    return start + boundaries[low];
}

AttributedTextView::Position AttributedTextView::positionAt(const QPoint &point) const
{
    if (!m_content || m_content->lineStarts->empty())
        return {};
    // The line is the first shown line plus whole line heights downward, clamped so that a point
    // below the text lands on the last line. x becomes a line coordinate by adding the scroll
    // offset and removing the margin.
    const qsizetype line
        = std::clamp<qsizetype>(verticalScrollBar()->value() + point.y() / m_lineHeight, 0, lineCount() - 1);
    const qreal x = point.x() + horizontalScrollBar()->value() - kMargin;
    return {line, columnAt(layout(line, x), x)};
}

// A line at or past lineCount() stands for the end of the text; selectAll() uses this to reach
// past a final line feed. Otherwise the offset is the line's start byte plus the UTF-8 length of
// its first `column` units.
qsizetype AttributedTextView::byteOffset(const Position &position) const
{
    if (!m_content)
        return 0;
    if (position.line >= lineCount())
        return m_content->text.text.size();
    const qsizetype start = (*m_content->lineStarts)[size_t(position.line)];
    if (position.column == 0)
        return start;
    const LineLayout &line = layout(position.line, 0, 0);
    // A column past the line's length is capped, so it maps to the end of the line before its line
    // feed.
    return start + utf8Length(QStringView(line.text).first(std::min(position.column, line.text.size())));
}

QString AttributedTextView::selectedText() const
{
    if (!m_content)
        return {};
    // Ordering the two ends lets a selection made in either direction give the same text.
    const qsizetype from = byteOffset(std::min(m_anchor, m_cursor));
    const qsizetype to = byteOffset(std::max(m_anchor, m_cursor));
    return AttributedText::fromUtf8(QByteArrayView(m_content->text.text.constData() + from, to - from));
}

void AttributedTextView::selectAll()
{
    // When the text ends in a line feed, the cursor goes to a line past the last, so that
    // byteOffset() includes the feed. Otherwise it goes to the end of the last line.
    m_anchor = Position {};
    const qsizetype lines = lineCount();
    if (!m_content || lines == 0)
        m_cursor = Position {};
    else if (m_content->text.text.endsWith('\n'))
        m_cursor = Position {lines, 0};
    else
        m_cursor = Position {lines - 1, lineText(lines - 1).size()};
    viewport()->update();
}

void AttributedTextView::copy() const
{
    const QString text = selectedText();
    // An empty selection leaves the clipboard as it was.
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
    // Both are kept at least 1, because the line height divides pixel heights and the character
    // width sets the scroll step.
    m_lineHeight = std::max(1, metrics.lineSpacing());
    m_ascent = metrics.ascent();
    m_charWidth = std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
    // Layouts and the text width depend on the font, so both are redone.
    forgetLayouts();
    measureTextWidth();
    updateScrollBars();
    viewport()->update();
}

void AttributedTextView::forgetLayouts()
{
    m_layouts.clear();
    m_layoutCharacters = 0;
}

// The result, m_textWidth, sets the horizontal scroll range. For example, with 'M' at 10 px and a
// tab stop of 80 px, "abc" bounds at 30 and "\t" at 10 + 80 = 90. So "\t" is measured first, and
// "abc" is measured only if the width found is below 30 - 0.5.
void AttributedTextView::measureTextWidth()
{
    m_textWidth = 0;
    if (!m_content || m_content->lineStarts->empty())
        return;
    // An upper bound of a line's width from its bytes: no character is drawn wider than "M" for each of
    // its UTF-8 bytes, nor a tab wider than a tab stop. Lines are measured as drawn from the one of the
    // highest bound down, until no line left can be wider than the widest measured.
    const QByteArray &bytes = m_content->text.text;
    const auto &starts = *m_content->lineStarts;
    const qreal perByte = QFontMetricsF(m_font).horizontalAdvance(QLatin1Char('M'));
    const qreal perTab = QTextOption().tabStopDistance();
    // Tabs are counted only when the text has any, which saves a pass over every line.
    const bool tabs = bytes.contains('\t');
    auto lineBytes = [&](size_t line) {
        const qsizetype start = starts[line];
        qsizetype end = line + 1 < starts.size() ? qsizetype(starts[line + 1]) - 1 : bytes.size();
        if (end > start && bytes.at(end - 1) == '\n')
            --end;
        return QByteArrayView(bytes.constData() + start, end - start);
    };
    auto bound = [&](size_t line) {
        const QByteArrayView text = lineBytes(line);
        return qreal(text.size()) * perByte + (tabs ? qreal(std::count(text.begin(), text.end(), '\t')) * perTab : 0);
    };
    std::vector<std::pair<qreal, size_t>> candidates;
    // The line with the highest bound is measured first, setting the width that every other line
    // must beat.
    size_t highest = 0;
    qreal highestBound = 0;
    for (size_t line = 0; line < starts.size(); ++line) {
        const qreal b = bound(line);
        if (b > highestBound) {
            highestBound = b;
            highest = line;
        }
    }
    // Sums of advances differ in their last bits from one product.
    constexpr qreal slack = 0.5;
    // At most kMeasuredBytes of lines are laid out. A line larger than what remains counts by its
    // bound and empties the budget, so every later line counts by its bound too.
    qsizetype budget = kMeasuredBytes;
    auto measure = [&](size_t line, qreal lineBound) {
        const qsizetype size = lineBytes(line).size();
        if (size > budget) {
            budget = 0;
            return lineBound;
        }
        budget -= size;
        // An infinite untilX lays out the whole line, and the layout stays cached for painting.
        return layout(qsizetype(line), std::numeric_limits<qreal>::infinity()).chunkX.back();
    };
    m_textWidth = measure(highest, highestBound);
    for (size_t line = 0; line < starts.size(); ++line) {
        const qreal b = bound(line);
        // Only a line whose bound beats the current width by more than the slack could widen it.
        if (line != highest && b > m_textWidth + slack)
            candidates.emplace_back(b, line);
    }
    // Going from the highest bound down lets the loop stop at the first bound the width already
    // covers, since every later bound is lower.
    std::sort(candidates.begin(), candidates.end(), std::greater<>());
    for (const auto &[lineBound, line] : candidates) {
        if (lineBound <= m_textWidth + slack)
            break;
        m_textWidth = std::max(m_textWidth, budget > 0 ? measure(line, lineBound) : lineBound);
    }
}

// The vertical bar counts lines: its value is the first shown line, and its range ends where the
// last line reaches the bottom. For example, 100 lines with 20 visible gives a range of 0 to 80.
// The horizontal bar counts pixels of text width plus both margins beyond the viewport width.
void AttributedTextView::updateScrollBars()
{
    const qsizetype lines = lineCount();
    const int visibleLines = std::max(1, viewport()->height() / m_lineHeight);
    QScrollBar *vertical = verticalScrollBar();
    // Clamped because scroll bar ranges are int while line counts are qsizetype.
    vertical->setRange(0, int(std::clamp<qsizetype>(lines - visibleLines, 0, INT_MAX)));
    vertical->setPageStep(visibleLines);
    vertical->setSingleStep(1);
    const qsizetype width = m_content ? qsizetype(std::ceil(m_textWidth)) + 2 * kMargin : 0;
    QScrollBar *horizontal = horizontalScrollBar();
    horizontal->setRange(0, int(std::clamp<qsizetype>(width - viewport()->width(), 0, INT_MAX)));
    horizontal->setPageStep(viewport()->width());
    horizontal->setSingleStep(m_charWidth * 4);
}

void AttributedTextView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new size changes how many lines and pixels fit, and so the ranges.
    updateScrollBars();
}

void AttributedTextView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.setFont(m_font);
    if (!m_content)
        return;
    // The cache is dropped before this paint takes any layout, because the loop keeps references
    // to layouts while it draws.
    if (m_layouts.size() > kMaxLayouts || m_layoutCharacters > kMaxLayoutCharacters)
        forgetLayouts();
    const qsizetype lines = lineCount();
    const qsizetype first = verticalScrollBar()->value();
    const int xOffset = horizontalScrollBar()->value();
    // The lines that fit, plus extra to cover a partly shown line at the bottom.
    const int visible = viewport()->height() / m_lineHeight + 2;
    const Position from = std::min(m_anchor, m_cursor);
    const Position to = std::max(m_anchor, m_cursor);
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor highlightedText = palette().color(QPalette::HighlightedText);
    const QColor plain = palette().color(QPalette::Text);
    // x along a line, and where the viewport shows it.
    const qreal left = xOffset - kMargin;
    const qreal right = left + viewport()->width();

    for (qsizetype line = first; line < lines && line < first + visible; ++line) {
        // Each line is measured only as far as the viewport's right edge.
        const LineLayout &layout = this->layout(line, right);
        const qsizetype length = layout.text.size();
        const int y = int(line - first) * m_lineHeight;
        const auto &starts = layout.chunkStarts;
        const auto &xs = layout.chunkX;
        // Only chunks overlapping the viewport are drawn: from the last chunk starting at or
        // before `left` to the start of the first chunk beyond `right`.
        const size_t firstChunk
            = size_t(std::max<ptrdiff_t>(0, std::upper_bound(xs.begin(), xs.end(), left) - xs.begin() - 1));
        const qsizetype drawFrom = starts[std::min(firstChunk, starts.size() - 1)];
        const auto pastRight = std::upper_bound(xs.begin(), xs.end(), right);
        const qsizetype drawTo = pastRight == xs.end() ? starts.back() : starts[size_t(pastRight - xs.begin())];

        qsizetype selectedFrom = -1;
        qsizetype selectedTo = -1;
        // On lines inside the selection the whole line is selected; on the end lines the selection
        // starts or stops at the column.
        if (from < to && from.line <= line && to.line >= line) {
            selectedFrom = from.line < line ? 0 : from.column;
            selectedTo = to.line > line ? length : to.column;
        }
        // The shown span is cut at every run edge and selection edge, clamped into the span, so
        // each piece has one colour and one selection state. Sorting and removing duplicates keeps
        // every piece non-empty.
        std::vector<qsizetype> cuts {drawFrom, drawTo};
        for (const auto &run : layout.runs) {
            cuts.push_back(std::clamp<qsizetype>(run.start, drawFrom, drawTo));
            cuts.push_back(std::clamp<qsizetype>(run.start + run.length, drawFrom, drawTo));
        }
        if (selectedFrom >= 0) {
            cuts.push_back(std::clamp(selectedFrom, drawFrom, drawTo));
            cuts.push_back(std::clamp(selectedTo, drawFrom, drawTo));
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        qreal x = xAt(layout, cuts.front());
        for (size_t i = 0; i + 1 < cuts.size(); ++i) {
            const qsizetype a = cuts[i];
            const qsizetype b = cuts[i + 1];
            const qreal next = xAt(layout, b);
            QColor colour = plain;
            // A later run containing the piece's start wins over an earlier one.
            for (const auto &run : layout.runs) {
                if (run.start <= a && a < run.start + run.length)
                    colour = m_colours.colourFor(run.role);
            }
            // A piece is highlighted only when it lies wholly within the selection.
            if (selectedFrom >= 0 && a >= selectedFrom && b <= selectedTo) {
                painter.fillRect(QRectF(x - left, y, next - x, m_lineHeight), highlight);
                colour = highlightedText;
            }
            painter.setPen(colour);
            painter.drawText(QPointF(x - left, y + m_ascent), layout.text.mid(a, b - a));
            x = next;
        }
        // When the selection continues past this line's end, a half-character block after the line
        // marks its selected line feed. It is drawn only once the line is fully measured, since
        // only then is xs.back() the line's end.
        if (from < to && from <= Position {line, length} && to > Position {line, length} && layout.complete)
            painter.fillRect(QRectF(xs.back() - left, y, m_charWidth / 2.0, m_lineHeight), highlight);
    }
}

void AttributedTextView::mousePressEvent(QMouseEvent *event)
{
    // Shift-click extends the selection from the existing anchor; a plain click collapses the
    // selection to the point.
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    m_cursor = positionAt(event->position().toPoint());
    if (!(event->modifiers() & Qt::ShiftModifier))
        m_anchor = m_cursor;
    viewport()->update();
}

void AttributedTextView::mouseMoveEvent(QMouseEvent *event)
{
    // Only a drag with the left button held extends the selection.
    if (!(event->buttons() & Qt::LeftButton))
        return;
    m_cursor = positionAt(event->position().toPoint());
    viewport()->update();
}

void AttributedTextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!m_content || event->button() != Qt::LeftButton)
        return;
    const Position at = positionAt(event->position().toPoint());
    // The line is measured up to the clicked column. A word is the stretch of letters, digits and
    // underscores around that column, so a click between other characters selects nothing.
    const QString &text = layout(at.line, 0, at.column).text;
    auto isWord = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    qsizetype from = at.column;
    qsizetype to = at.column;
    while (from > 0 && isWord(text.at(from - 1)))
        --from;
    while (to < text.size() && isWord(text.at(to)))
        ++to;
    m_anchor = {at.line, from};
    m_cursor = {at.line, to};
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
    // Ctrl+Home and Ctrl+End scroll to the top or bottom without moving the selection; other keys
    // go to the scroll area.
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
    // Copy is enabled only when the selection is not empty.
    copyAction->setEnabled(m_anchor != m_cursor);
    menu.addAction(tr("Select All"), this, &AttributedTextView::selectAll);
    menu.exec(event->globalPos());
}

} // namespace tarvex
