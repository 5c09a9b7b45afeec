#pragma once

#include <QByteArray>

namespace tarvex {

// Wire protocol v1 framing, the same in both directions: the four bytes "TVX1", the payload length as
// a 32-bit unsigned big-endian integer, then the payload (docs/protocol.md).
//
// The decoder takes a byte stream in pieces of any size and gives back whole payloads in order. A
// header with another magic or a length over MaximumPayloadSize is a protocol error: the decoder
// stops for good and the connection is to be closed. Bytes of an unfinished frame stay buffered
// until more arrive; they are dropped with the decoder.
class FrameDecoder
{
public:
    static constexpr qsizetype HeaderSize = 8;
    static constexpr quint32 MaximumPayloadSize = 16 * 1024 * 1024;
    static const QByteArray Magic;

    // The frame for a payload; empty when the payload is too large to be framed.
    static QByteArray encode(const QByteArray &payload);

    // One frame at a time, each copied out of the bytes only when it is taken: push() a piece, then
    // next() until it answers false, then push() the next piece. The payload goes into the buffer
    // that `payload` already owns when nothing else shares it, so a reader that is done with each
    // payload before it takes the next allocates nothing per frame. next() answers false once the
    // bytes pushed so far hold no further whole frame, or on a protocol error (failed()); the frames
    // before a bad header are still given.
    void push(const QByteArray &bytes);
    bool next(QByteArray &payload);
    bool failed() const { return m_failed; }

private:
    // False for a wrong magic (as far as it has arrived) or an oversized length; sets *length once
    // the header is whole.
    bool checkHeader(const char *header, qsizetype available, quint32 *length) const;
    bool fail();

    QByteArray m_buffer; // the frame begun and not finished, header included
    QByteArray m_piece; // the bytes pushed last, from m_at on not yet taken
    qsizetype m_at = 0;
    bool m_failed = false;
};

} // namespace tarvex
