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

bool FrameDecoder::feed(const QByteArray &bytes, QList<QByteArray> &frames)
{
    if (m_failed)
        return false;
    if (m_offset == m_buffer.size()) {
        m_buffer = bytes; // shares the data; nothing is copied until a frame is cut out of it
        m_offset = 0;
    } else {
        if (m_offset > 0 && m_offset >= m_buffer.size() / 2) {
            m_buffer.remove(0, m_offset);
            m_offset = 0;
        }
        m_buffer.append(bytes);
    }

    for (;;) {
        const qsizetype available = m_buffer.size() - m_offset;
        if (available < HeaderSize) {
            // A wrong magic is known as soon as its first bytes are in.
            const qsizetype check = qMin(available, qsizetype(Magic.size()));
            if (check > 0 && memcmp(m_buffer.constData() + m_offset, Magic.constData(), size_t(check)) != 0)
                break;
            return true;
        }
        const char *header = m_buffer.constData() + m_offset;
        if (memcmp(header, Magic.constData(), size_t(Magic.size())) != 0)
            break;
        const quint32 length = qFromBigEndian<quint32>(header + 4);
        if (length > MaximumPayloadSize)
            break;
        if (available < HeaderSize + qsizetype(length))
            return true;
        frames.append(m_buffer.mid(m_offset + HeaderSize, length));
        m_offset += HeaderSize + qsizetype(length);
        if (m_offset == m_buffer.size()) {
            m_buffer.clear();
            m_offset = 0;
            return true;
        }
    }
    m_failed = true;
    m_buffer.clear();
    m_offset = 0;
    return false;
}

} // namespace tarvex
