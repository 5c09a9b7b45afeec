#pragma once

#include "appearance/StyledText.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <list>
#include <memory>
#include <vector>

class QPainter;
class QTextLayout;

namespace tarvex {

// The text of painted cells, measured and shaped once and drawn from then on from what was kept.
// QPainter::drawText lays its text out again on every call, and eliding or shrinking a text to fit
// measures it several times more: painting one screen of list rows spends most of its time there.
//
// Each draw gives exactly the pixels of the plain painter calls it stands for. What is kept depends
// only on what decides those pixels (the text, the painter's font, the frame's size, the painter's
// scale and the device's resolution), never on where the frame sits, so a kept text serves every
// row that shows it. The cache holds a bounded number of texts and forgets the least recently drawn.
// Main thread only, like all painting.
class TextPaintCache
{
public:
    explicit TextPaintCache(qsizetype capacity = 1024);
    ~TextPaintCache();
    TextPaintCache(const TextPaintCache &) = delete;
    TextPaintCache &operator=(const TextPaintCache &) = delete;

    // Draws in the painter's pen what
    //   painter->setFont(font);
    //   painter->drawText(frame, flags, QFontMetricsF(font).elidedText(text, elide, frame.width()));
    // draws. `flags` holds one horizontal alignment, Qt::AlignVCenter and Qt::TextSingleLine.
    void drawElidedText(QPainter *painter, const QRectF &frame, int flags, Qt::TextElideMode elide, const QString &text,
        const QFont &font);

    // Draws what PillTextFieldCell::drawInteriorWithFrame draws for the text: shrunk to fit between
    // the side insets, centred, moved down by the top inset.
    void drawFittedText(
        QPainter *painter, const QRectF &frame, const StyledText &text, qreal sideInset, qreal topInset);

    qsizetype size() const;
    qsizetype capacity() const { return m_capacity; }
    void clear();

private:
    struct Line;
    struct Entry;
    struct Key
    {
        QString text;
        QList<TextRun> runs;
        QFont font;
        int flags = 0;
        qreal width = 0;
        qreal height = 0;
        qreal insets[2] = {0, 0};
        qreal scale[2] = {1, 1};
        int dpi = 0;
        bool operator==(const Key &other) const;
    };
    friend size_t qHash(const Key &key, size_t seed);

    const Entry *find(const Key &key);
    const Entry &insert(Key key, std::unique_ptr<Entry> entry);
    static Key keyFor(QPainter *painter, const QRectF &frame);
    static std::unique_ptr<Line> shape(QPainter *painter, const QString &text);

    qsizetype m_capacity;
    // Most recently drawn first.
    std::list<std::pair<Key, std::unique_ptr<Entry>>> m_order;
    QHash<Key, std::list<std::pair<Key, std::unique_ptr<Entry>>>::iterator> m_entries;
};

} // namespace tarvex
