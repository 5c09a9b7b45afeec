#include "platform/Decompression.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace tarvex::Decompression {

namespace {

// One inflate state per thread, reset between messages: inflateInit allocates a 32 KiB window each
// time, which is a measurable share of the work for small messages.
class Inflater
{
public:
    Inflater() { m_ok = inflateInit(&m_stream) == Z_OK; }
    ~Inflater()
    {
        if (m_ok)
            inflateEnd(&m_stream);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    std::optional<qsizetype> run(const QByteArray &bytes, QByteArray &out, qsizetype padding, qsizetype limit)
    {
        if (!m_ok || inflateReset(&m_stream) != Z_OK)
            return std::nullopt;
        if (bytes.size() > qsizetype(std::numeric_limits<uInt>::max()))
            return std::nullopt;

        // The room for output is the buffer less the padding kept at its end.
        if (out.size() < 64 * 1024 + padding)
            out.resize(64 * 1024 + padding);
        qsizetype produced = 0;
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
        m_stream.avail_in = uInt(bytes.size());
        for (;;) {
            if (produced == out.size() - padding) {
                // One byte past the limit is enough to know the message is too large.
                if (produced > limit)
                    return std::nullopt;
                out.resize(std::min<qsizetype>(produced * 2, limit + 1) + padding);
            }
            const qsizetype room
                = std::min<qsizetype>(out.size() - padding - produced, qsizetype(std::numeric_limits<uInt>::max()));
            m_stream.next_out = reinterpret_cast<Bytef *>(out.data() + produced);
            m_stream.avail_out = uInt(room);
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            produced += room - qsizetype(m_stream.avail_out);
            if (status == Z_STREAM_END) {
                if (m_stream.avail_in != 0 || produced > limit)
                    return std::nullopt;
                std::memset(out.data() + produced, 0, size_t(padding));
                return produced;
            }
            if (status == Z_BUF_ERROR && m_stream.avail_out != 0)
                return std::nullopt; // input ended before the stream did
            if (status != Z_OK && status != Z_BUF_ERROR)
                return std::nullopt;
        }
    }

private:
    z_stream m_stream {};
    bool m_ok = false;
};

Inflater &threadInflater()
{
    thread_local Inflater inflater;
    return inflater;
}

QByteArray &threadBuffer()
{
    thread_local QByteArray buffer;
    return buffer;
}

// What a thread keeps between messages; a larger buffer served a rare large message.
constexpr qsizetype KeptBufferBytes = 1024 * 1024;

} // namespace

InflatedText::InflatedText(const QByteArray &bytes, qsizetype padding, qsizetype limit)
    : m_padding(padding)
{
    if (bytes.isEmpty() || limit < 0 || padding < 0)
        return;
    QByteArray &buffer = threadBuffer();
    m_size = threadInflater().run(bytes, buffer, padding, limit);
    m_data = buffer.constData();
}

InflatedText::~InflatedText()
{
    QByteArray &buffer = threadBuffer();
    if (buffer.size() - m_padding > KeptBufferBytes)
        buffer = QByteArray();
}

std::optional<QByteArray> decompressedData(const QByteArray &bytes, qsizetype limit)
{
    // An exact-size copy of the thread's buffer: a fresh oversized buffer per message costs more in
    // allocator traffic than the copy does.
    const InflatedText text(bytes, 0, limit);
    if (!text.isValid())
        return std::nullopt;
    return QByteArray(text.data(), text.size());
}

} // namespace tarvex::Decompression
