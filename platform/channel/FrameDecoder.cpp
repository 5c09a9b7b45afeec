/*
 * Builds length-prefixed frames and splits a byte stream back into their payloads. push() hands
 * over a piece. Each next() either copies a whole frame straight out of that piece, or gathers a
 * header split across pieces in m_header and a payload in m_payload until the piece runs out and
 * waitForMore() drops it. After a bad header, fail() clears everything, and push() and next() then
 * do nothing.
 */
#include "platform/channel/FrameDecoder.h"

#include <QtEndian>

#include <cstring>
#include <utility>

namespace tarvex {

const QByteArray FrameDecoder::Magic = QByteArrayLiteral("TVX1");

QByteArray FrameDecoder::encode(const QByteArray &payload)
{
    if (payload.size() > qsizetype(MaximumPayloadSize))
        return {};
    QByteArray frame;
    frame.reserve(HeaderSize + payload.size());
    frame.append(Magic);
    char length[4];
    // A two-byte payload "hi" gives ten bytes: the magic, then 00 00 00 02, then h and i.
    qToBigEndian<quint32>(quint32(payload.size()), length);
    frame.append(length, 4);
    frame.append(payload);
    return frame;
}

bool FrameDecoder::checkHeader(const char *header, qsizetype available, quint32 *length) const
{
    // Only the magic bytes present are compared, so a split header with a wrong first byte fails
    // at once; with none available, nothing is compared and the answer is true.
    const qsizetype magic = qMin(available, qsizetype(Magic.size()));
    if (memcmp(header, Magic.constData(), size_t(magic)) != 0)
        return false;
    if (available < HeaderSize)
        return true;
    *length = qFromBigEndian<quint32>(header + 4);
    return *length <= MaximumPayloadSize;
}

void FrameDecoder::push(const QByteArray &bytes)
{
    if (m_failed)
        return;
    if (m_at < m_piece.size())
        m_piece = m_piece.mid(m_at) + bytes; // pushed before the last piece was taken whole
    else
        m_piece = bytes;
    m_at = 0;
}

namespace {

void assign(QByteArray &payload, const char *data, qsizetype size)
{
    // The buffer is reused only when it is unshared, large enough, and not a big buffer kept for a
    // small payload: a 4 MiB buffer takes a 2 MiB payload in place, but is replaced by a fresh one
    // for a 100-byte payload.
    if (payload.isDetached() && payload.capacity() >= size
        && (payload.capacity() <= FrameDecoder::KeptPayloadCapacity || size > FrameDecoder::KeptPayloadCapacity)) {
        payload.resize(size);
        if (size > 0)
            memcpy(payload.data(), data, size_t(size));
    } else {
        payload = QByteArray(data, size);
    }
}

} // namespace

bool FrameDecoder::next(QByteArray &payload)
{
    if (m_failed)
        return false;
    const char *data = m_piece.constData();
    const qsizetype size = m_piece.size();

    if (!m_inPayload) {
        quint32 length = 0;
        if (m_headerBytes == 0 && size - m_at >= HeaderSize) {
            // A header straight from the piece, and its whole frame when the piece holds it.
            if (!checkHeader(data + m_at, HeaderSize, &length))
                return fail();
            if (size - m_at - HeaderSize >= qsizetype(length)) {
                assign(payload, data + m_at + HeaderSize, qsizetype(length));
                m_at += HeaderSize + qsizetype(length);
                return true;
            }
            m_at += HeaderSize;
        } else {
            // Also reached at the end of a piece: with nothing left, take is 0, the empty check
            // passes, and waitForMore() ends the round.
            const qsizetype take = qMin(HeaderSize - m_headerBytes, size - m_at);
            if (take > 0)
                memcpy(m_header + m_headerBytes, data + m_at, size_t(take));
            m_headerBytes += take;
            m_at += take;
            if (!checkHeader(m_header, m_headerBytes, &length))
                return fail();
            if (m_headerBytes < HeaderSize)
                return waitForMore();
            m_headerBytes = 0;
        }
        m_inPayload = true;
        m_length = length;
    }

    // The payload grows by what arrives; only its own bytes are copied.
    const qsizetype take = qMin(qsizetype(m_length) - m_payload.size(), size - m_at);
    if (take > 0) {
        reserveFor(m_payload.size() + take);
        m_payload.append(data + m_at, take);
        m_at += take;
    }
    if (m_payload.size() < qsizetype(m_length))
        return waitForMore();
    if (m_length == 0)
        assign(payload, data, 0);
    else
        payload = std::exchange(m_payload, QByteArray()); // the buffer it was gathered in, not a copy
    m_reserved = 0;
    m_inPayload = false;
    return true;
}

void FrameDecoder::reserveFor(qsizetype size)
{
    if (size <= m_reserved)
        return;
    // Doubling keeps the copies few; the frame's length caps it, so a frame never holds more than it is.
    m_reserved = qMin(qsizetype(m_length), qMax(size, 2 * m_reserved));
    m_payload.reserve(m_reserved);
}

bool FrameDecoder::waitForMore()
{
    // Reached only once every byte of the piece has been taken, so the piece can be released.
    m_piece = QByteArray();
    m_at = 0;
    return false;
}

bool FrameDecoder::fail()
{
    m_failed = true;
    m_inPayload = false;
    m_headerBytes = 0;
    m_payload = QByteArray();
    m_reserved = 0;
    m_piece = QByteArray();
    m_at = 0;
    return false;
}

} // namespace tarvex
