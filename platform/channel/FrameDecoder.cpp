#include "platform/channel/FrameDecoder.h"

#include <QtEndian>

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

bool FrameDecoder::feed(const QByteArray &bytes, QList<QByteArray> &frames)
{
    if (m_failed)
        return false;
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype at = 0;
    quint32 length = 0;

    // First finish the frame that an earlier piece began; only its own bytes are copied.
    if (!m_buffer.isEmpty()) {
        if (m_buffer.size() < HeaderSize) {
            const qsizetype take = qMin(HeaderSize - m_buffer.size(), size);
            m_buffer.append(data, take);
            at += take;
        }
        if (!checkHeader(m_buffer.constData(), m_buffer.size(), &length))
            return fail();
        if (m_buffer.size() < HeaderSize)
            return true;
        const qsizetype frameSize = HeaderSize + qsizetype(length);
        m_buffer.reserve(frameSize);
        const qsizetype take = qMin(frameSize - m_buffer.size(), size - at);
        m_buffer.append(data + at, take);
        at += take;
        if (m_buffer.size() < frameSize)
            return true;
        frames.append(m_buffer.mid(HeaderSize));
        m_buffer.clear();
    }

    // Whole frames straight from the piece.
    while (size - at >= HeaderSize) {
        if (!checkHeader(data + at, size - at, &length))
            return fail();
        if (size - at - HeaderSize < qsizetype(length))
            break;
        frames.append(QByteArray(data + at + HeaderSize, length));
        at += HeaderSize + qsizetype(length);
    }

    // The start of the next one waits for more.
    if (at < size) {
        if (!checkHeader(data + at, size - at, &length))
            return fail();
        if (size - at >= HeaderSize)
            m_buffer.reserve(HeaderSize + qsizetype(length));
        m_buffer.append(data + at, size - at);
    }
    return true;
}

bool FrameDecoder::fail()
{
    m_failed = true;
    m_buffer = QByteArray();
    return false;
}

} // namespace tarvex
