#pragma once

#include <QByteArray>

namespace tarvex {

// Wire protocol v1 framing, the same in both directions: the four bytes "TVX1", the payload length as
// a 32-bit unsigned big-endian integer, then the payload (docs/protocol.md).
//
// The decoder takes a byte stream in pieces of any size and gives back whole payloads in order. A
// header with another magic or a length over MaximumPayloadSize is a protocol error: the decoder
// stops for good and the connection is to be closed. Bytes of an unfinished frame stay buffered
// until more arrive; they are dropped with the decoder. What an unfinished frame holds follows what
// of it has arrived (at most twice that, and never more than its length), not the length its header
// announces: a header alone costs nothing.
class FrameDecoder
{
public:
    static constexpr qsizetype HeaderSize = 8;
    static constexpr quint32 MaximumPayloadSize = 16 * 1024 * 1024;
    // A payload buffer larger than this is not kept for the next, smaller payload.
    static constexpr qsizetype KeptPayloadCapacity = 1024 * 1024;
    static const QByteArray Magic;

    // The frame for a payload; empty when the payload is too large to be framed.
    static QByteArray encode(const QByteArray &payload);

    // One frame at a time, each copied out of the bytes only when it is taken: push() a piece, then
    // next() until it answers false, then push() the next piece. The payload goes into the buffer
    // that `payload` already owns when nothing else shares it, so a reader that is done with each
    // payload before it takes the next allocates nothing per frame; a frame that came in several
    // pieces comes in the buffer it was gathered in instead, without a copy. next() answers false once the
    // bytes pushed so far hold no further whole frame, or on a protocol error (failed()); the frames
    // before a bad header are still given.
    void push(const QByteArray &bytes);
    bool next(QByteArray &payload);
    bool failed() const { return m_failed; }

    // Bytes reserved for the payload of the frame begun and not finished.
    qsizetype unfinishedBytes() const { return m_reserved; }
    // Drops the unfinished frame and stops for good, as a protocol error does.
    void abandon() { fail(); }

private:
    // False for a wrong magic (as far as it has arrived) or an oversized length; sets *length once
    // the header is whole.
    bool checkHeader(const char *header, qsizetype available, quint32 *length) const;
    bool fail();
    bool waitForMore();
    void reserveFor(qsizetype size);

    char m_header[HeaderSize] = {}; // a header split between pieces, as far as it has arrived
    qsizetype m_headerBytes = 0;
    bool m_inPayload = false; // a header was whole: m_payload is its frame's payload, as far as it arrived
    quint32 m_length = 0;
    QByteArray m_payload;
    qsizetype m_reserved = 0;
    QByteArray m_piece; // the bytes pushed last, from m_at on not yet taken
    qsizetype m_at = 0;
    bool m_failed = false;
};

} // namespace tarvex
