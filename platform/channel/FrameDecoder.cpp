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
    qToBigEndian<quint32>(quint32(payload.size()), length);
    frame.append(length, 4);
    frame.append(payload);
    return frame;
}

bool FrameDecoder::checkHeader(const char *header, qsizetype available, quint32 *length) const
{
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

// A payload this large is not kept for the next, smaller one.
constexpr qsizetype KeptPayloadCapacity = 1024 * 1024;

void assign(QByteArray &payload, const char *data, qsizetype size)
{
    if (payload.isDetached() && payload.capacity() >= size
        && (payload.capacity() <= KeptPayloadCapacity || size > KeptPayloadCapacity)) {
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
    quint32 length = 0;

    // First finish the frame that an earlier piece began; only its own bytes are copied.
    if (!m_buffer.isEmpty()) {
        if (m_buffer.size() < HeaderSize) {
            const qsizetype take = qMin(HeaderSize - m_buffer.size(), size - m_at);
            m_buffer.append(data + m_at, take);
            m_at += take;
        }
        if (!checkHeader(m_buffer.constData(), m_buffer.size(), &length))
            return fail();
        if (m_buffer.size() >= HeaderSize) {
            const qsizetype frameSize = HeaderSize + qsizetype(length);
            m_buffer.reserve(frameSize);
            const qsizetype take = qMin(frameSize - m_buffer.size(), size - m_at);
            m_buffer.append(data + m_at, take);
            m_at += take;
            if (m_buffer.size() == frameSize) {
                assign(payload, m_buffer.constData() + HeaderSize, qsizetype(length));
                m_buffer.clear();
                return true;
            }
        }
        m_piece = QByteArray();
        m_at = 0;
        return false;
    }

    // A whole frame straight from the piece.
    if (size - m_at >= HeaderSize) {
        if (!checkHeader(data + m_at, size - m_at, &length))
            return fail();
        if (size - m_at - HeaderSize >= qsizetype(length)) {
            assign(payload, data + m_at + HeaderSize, qsizetype(length));
            m_at += HeaderSize + qsizetype(length);
            return true;
        }
    }

    // The start of the next one waits for more.
    if (m_at < size) {
        if (!checkHeader(data + m_at, size - m_at, &length))
            return fail();
        if (size - m_at >= HeaderSize)
            m_buffer.reserve(HeaderSize + qsizetype(length));
        m_buffer.append(data + m_at, size - m_at);
    }
    m_piece = QByteArray();
    m_at = 0;
    return false;
}

bool FrameDecoder::fail()
{
    m_failed = true;
    m_buffer = QByteArray();
    m_piece = QByteArray();
    m_at = 0;
    return false;
}

} // namespace tarvex
