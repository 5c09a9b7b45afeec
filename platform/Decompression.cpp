#include "platform/Decompression.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace tarvex::Decompression {

namespace {

// One inflate state per thread, reset between messages: inflateInit allocates a 32 KiB window each
// time, which is a measurable share of the work for small messages.
class Inflater
{
public:
    Inflater()
    {
        m_ok = inflateInit(&m_stream) == Z_OK;
    }
    ~Inflater()
    {
        if (m_ok)
            inflateEnd(&m_stream);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    std::optional<QByteArray> run(const QByteArray &bytes, qsizetype limit)
    {
        if (!m_ok || inflateReset(&m_stream) != Z_OK)
            return std::nullopt;
        if (bytes.size() > qsizetype(std::numeric_limits<uInt>::max()))
            return std::nullopt;

        // Inflate into a buffer kept across messages and hand out an exact-size copy: a fresh
        // oversized buffer per message costs more in allocator traffic than the copy does.
        if (m_scratch.size() < 64 * 1024)
            m_scratch.resize(64 * 1024);
        QByteArray &out = m_scratch;
        qsizetype produced = 0;
        // A rare large message (or a bomb) does not keep its buffer.
        struct Release
        {
            QByteArray &buffer;
            ~Release()
            {
                if (buffer.size() > 1024 * 1024)
                    buffer = QByteArray();
            }
        } release{out};

        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
        m_stream.avail_in = uInt(bytes.size());
        for (;;) {
            if (produced == out.size()) {
                // One byte past the limit is enough to know the message is too large.
                if (out.size() > limit)
                    return std::nullopt;
                out.resize(std::min<qsizetype>(out.size() * 2, limit + 1));
            }
            const qsizetype room = std::min<qsizetype>(out.size() - produced,
                                                       qsizetype(std::numeric_limits<uInt>::max()));
            m_stream.next_out = reinterpret_cast<Bytef *>(out.data() + produced);
            m_stream.avail_out = uInt(room);
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            produced += room - qsizetype(m_stream.avail_out);
            if (status == Z_STREAM_END) {
                if (m_stream.avail_in != 0 || produced > limit)
                    return std::nullopt;
                return QByteArray(out.constData(), produced);
            }
            if (status == Z_BUF_ERROR && m_stream.avail_out != 0)
                return std::nullopt; // input ended before the stream did
            if (status != Z_OK && status != Z_BUF_ERROR)
                return std::nullopt;
        }
    }

private:
    z_stream m_stream{};
    bool m_ok = false;
    QByteArray m_scratch;
};

} // namespace

std::optional<QByteArray> decompressedData(const QByteArray &bytes, qsizetype limit)
{
    if (bytes.isEmpty() || limit < 0)
        return std::nullopt;
    thread_local Inflater inflater;
    return inflater.run(bytes, limit);
}

} // namespace tarvex::Decompression
