/*
 * Keeps the QTextLayout lines of single-line texts and replays them with QTextLine::draw. Each
 * draw first derives a key from the painter and frame with keyFor; a key with dpi 0 makes the call
 * draw directly. Otherwise find() looks the key up and marks it most recent. On a miss the entry
 * is shaped with the painter's current font and handed to insert(), which evicts the least recent
 * entries beyond the capacity. Pieces store offsets from the frame's top left, so one entry draws
 * the same text at any frame position.
 */
#include "appearance/TextPaintCache.h"

#include "appearance/PillTextFieldCell.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tarvex {

namespace {

constexpr int kPillText = 1 << 30;

bool isWhole(qreal value)
{
    return std::floor(value) == value;
}

} // namespace

// One line laid out as QPainter lays out the text it draws: the painter's font and direction, a
// left-aligned line wider than any text, at the layout's origin.
struct TextPaintCache::Line
{
    QTextLayout layout;

    QTextLine line() const { return layout.lineAt(0); }
};

struct TextPaintCache::Entry
{
    struct Piece
    {
        std::unique_ptr<Line> line;
        QPointF offset; // of the line's top left from the frame's
        QFont font;
        QColor color;
    };

    // Texts whose drawing the cache does not reproduce are drawn by the plain calls, from the kept
    // elided text when there is one.
    bool plain = false;
    QString shown;
    bool clip = false;
    std::vector<Piece> pieces;
};

bool TextPaintCache::Key::operator==(const Key &other) const
{
    // Keys are equal only when text, runs, font, flags, size, insets, scale and dpi all match.
    return flags == other.flags && width == other.width && height == other.height && dpi == other.dpi
        && scale[0] == other.scale[0] && scale[1] == other.scale[1] && insets[0] == other.insets[0]
        && insets[1] == other.insets[1] && text == other.text && font == other.font && runs == other.runs;
}

size_t qHash(const TextPaintCache::Key &key, size_t seed)
{
    size_t hash = qHashMulti(seed, key.text, key.font, key.flags, key.width, key.height, key.dpi, key.scale[0],
        key.scale[1], key.insets[0], key.insets[1]);
    // Each run adds whether it has a font and a colour as well as their values, so a run without a
    // colour hashes apart from one with a colour; a colour enters as its 64-bit RGBA value.
    for (const TextRun &run : key.runs) {
        hash = qHashMulti(hash, run.text, run.font.has_value(), run.color.has_value());
        if (run.font)
            hash = qHash(*run.font, hash);
        if (run.color)
            hash = qHash(run.color->rgba64(), hash);
    }
    return hash;
}

TextPaintCache::TextPaintCache(qsizetype capacity)
    : m_capacity(std::max<qsizetype>(1, capacity))
{ }

TextPaintCache::~TextPaintCache() = default;

qsizetype TextPaintCache::size() const
{
    return m_entries.size();
}

void TextPaintCache::clear()
{
    m_entries.clear();
    m_order.clear();
}

const TextPaintCache::Entry *TextPaintCache::find(const Key &key)
{
    const auto found = m_entries.constFind(key);
    if (found == m_entries.constEnd())
        return nullptr;
    // splice relinks the node to the front without copying it, so the iterator kept in m_entries
    // stays valid and the entry becomes the most recently drawn.
    m_order.splice(m_order.begin(), m_order, found.value());
    return m_order.front().second.get();
}

const TextPaintCache::Entry &TextPaintCache::insert(Key key, std::unique_ptr<Entry> entry)
{
    m_order.emplace_front(std::move(key), std::move(entry));
    m_entries.insert(m_order.front().first, m_order.begin());
    // Evicts from the back, the least recently drawn, until the count is within capacity; with
    // capacity 2 and a third insert, the oldest entry goes.
    while (m_entries.size() > m_capacity) {
        m_entries.remove(m_order.back().first);
        m_order.pop_back();
    }
    return *m_order.front().second;
}

// What decides the pixels besides the text: the frame's size, the painter's scale and the device's
// resolution. Painters that rotate or shear, right-to-left painters and frames off whole points
// give an invalid key (dpi 0): their texts are drawn by the plain calls.
TextPaintCache::Key TextPaintCache::keyFor(QPainter *painter, const QRectF &frame)
{
    Key key;
    key.width = frame.width();
    key.height = frame.height();
    const QTransform &transform = painter->deviceTransform();
    if (transform.type() > QTransform::TxScale || painter->layoutDirection() != Qt::LeftToRight || !isWhole(frame.x())
        || !isWhole(frame.y()) || !isWhole(frame.width()) || !isWhole(frame.height()) || !painter->device())
        return key;
    // At TxScale or below the transform only translates and scales, so m11 and m22 are the
    // horizontal and vertical scale factors.
    key.scale[0] = transform.m11();
    key.scale[1] = transform.m22();
    // Clamped to at least 1, so a valid key never carries dpi 0, the value that marks a key as
    // invalid.
    key.dpi = std::max(1, painter->device()->logicalDpiY());
    return key;
}

std::unique_ptr<TextPaintCache::Line> TextPaintCache::shape(QPainter *painter, const QString &text)
{
    auto shaped = std::make_unique<Line>();
    shaped->layout.setText(text);
    shaped->layout.setFont(painter->font());
    QTextOption option;
    option.setTextDirection(painter->layoutDirection());
    option.setAlignment(Qt::AlignLeft);
    shaped->layout.setTextOption(option);
    shaped->layout.setCacheEnabled(true);
    shaped->layout.beginLayout();
    QTextLine line = shaped->layout.createLine();
    line.setLineWidth(0x01000000);
    line.setPosition(QPointF(0, 0));
    shaped->layout.endLayout();
    return shaped;
}

void TextPaintCache::drawElidedText(
    QPainter *painter, const QRectF &frame, int flags, Qt::TextElideMode elide, const QString &text, const QFont &font)
{
    painter->setFont(font);
    Key key = keyFor(painter, frame);
    if (key.dpi == 0) {
        painter->drawText(frame, flags, QFontMetricsF(font).elidedText(text, elide, frame.width()));
        return;
    }
    key.text = text;
    key.font = painter->font();
    // The elide mode is stored from bit 24 of the flags up, so the same text elided in two modes
    // gets two entries.
    key.flags = flags | (int(elide) << 24);
    const Entry *entry = find(key);
    if (!entry) {
        auto made = std::make_unique<Entry>();
        made->shown = QFontMetricsF(font).elidedText(text, elide, frame.width());
        // Length variants (U+009C) are chosen by the space they need; the plain call does that.
        if (made->shown.contains(QChar(0x9c))) {
            made->plain = true;
        } else if (!made->shown.isEmpty()) {
            // Where the painter places the line, measured by the painter itself.
            const QRectF bounds = painter->boundingRect(frame, flags, made->shown);
            // The clip, with its save and restore, is applied only when the painter's own bounding
            // rectangle reaches outside the frame.
            made->clip = !frame.contains(bounds);
            // A single line shows line breaks and tabs as spaces.
            QString laid = made->shown;
            for (QChar &c : laid) {
                if (c == u'\r' || c == u'\n' || c == u'\t')
                    c = u' ';
            }
            Entry::Piece piece;
            piece.line = shape(painter, laid);
            // Right-aligned text starts at the frame width minus its advance, for example width
            // 100 and advance 60 give x 40; any other alignment starts at 0.
            const qreal x = (flags & Qt::AlignRight) ? frame.width() - piece.line->line().horizontalAdvance() : 0.0;
            // The vertical offset is taken from the painter's bounding rectangle relative to the
            // frame, so the line lands where drawText would put it.
            piece.offset = QPointF(x, bounds.y() - frame.y());
            made->pieces.push_back(std::move(piece));
            made->shown.clear();
        }
        // An empty elided text still gets an entry, one with no pieces, which later draws nothing.
        entry = &insert(std::move(key), std::move(made));
    }
    if (entry->plain) {
        painter->drawText(frame, flags, entry->shown);
        return;
    }
    if (entry->pieces.empty())
        return;
    if (entry->clip) {
        painter->save();
        painter->setClipRect(frame, Qt::IntersectClip);
    }
    const Entry::Piece &piece = entry->pieces.front();
    piece.line->line().draw(painter, frame.topLeft() + piece.offset);
    if (entry->clip)
        painter->restore();
}

void TextPaintCache::drawFittedText(
    QPainter *painter, const QRectF &frame, const StyledText &text, qreal sideInset, qreal topInset)
{
    Key key = keyFor(painter, frame);
    if (key.dpi == 0 || text.truncatesTail()) {
        const StyledText fitted = PillTextFieldCell::fittedText(text, frame.width(), sideInset);
        fitted.draw(painter, PillTextFieldCell::textRect(frame, fitted.size(), topInset));
        return;
    }
    // Pill keys hold the runs and insets, while text and font stay empty.
    key.runs = text.runs();
    key.insets[0] = sideInset;
    key.insets[1] = topInset;
    key.flags = kPillText;
    const Entry *entry = find(key);
    if (!entry) {
        // As StyledText::draw: the runs side by side on the tallest run's baseline.
        auto made = std::make_unique<Entry>();
        const StyledText fitted = PillTextFieldCell::fittedText(text, frame.width(), sideInset);
        const QRectF rect = PillTextFieldCell::textRect(frame, fitted.size(), topInset);
        qreal ascent = 0;
        for (const TextRun &run : fitted.runs())
            ascent = std::max(ascent, QFontMetricsF(run.effectiveFont()).ascent());
        const qreal baseline = rect.top() + ascent;
        qreal x = rect.left();
        // The save and restore bracket the setFont calls that shape() reads, so building an entry
        // leaves the painter's font as it was.
        painter->save();
        for (const TextRun &run : fitted.runs()) {
            Entry::Piece piece;
            piece.font = run.effectiveFont();
            piece.color = run.color.value_or(QColor(Qt::black));
            painter->setFont(piece.font);
            piece.line = shape(painter, run.text);
            // The offset points at the baseline rather than the top: a text rect 3 below the frame
            // with ascent 9 gives y 12.
            piece.offset = QPointF(x - frame.x(), baseline - frame.y());
            x += QFontMetricsF(piece.font).horizontalAdvance(run.text);
            made->pieces.push_back(std::move(piece));
        }
        painter->restore();
        entry = &insert(std::move(key), std::move(made));
    }
    painter->save();
    for (const Entry::Piece &piece : entry->pieces) {
        painter->setPen(piece.color);
        const QTextLine line = piece.line->line();
        const QPointF baseline = frame.topLeft() + piece.offset;
        // QTextLine::draw takes the line's top left, so the line's own ascent is subtracted from
        // the stored baseline.
        line.draw(painter, QPointF(baseline.x(), baseline.y() - line.ascent()));
    }
    painter->restore();
}

} // namespace tarvex
