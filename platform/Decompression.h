#pragma once

#include <QByteArray>

#include <optional>

namespace tarvex::Decompression {

// Device messages never inflate beyond this; a larger one is treated as hostile.
inline constexpr qsizetype MaximumDecompressedSize = 64 * 1024 * 1024;

// Inflates one zlib stream (RFC 1950, as zlib's compress() writes it). Gives nothing when the bytes
// are empty, are not one complete zlib stream (trailing bytes included), or would inflate to more
// than `limit` bytes; inflating stops at the limit, so a decompression bomb costs at most that much.
// Safe on any thread.
std::optional<QByteArray> decompressedData(const QByteArray &bytes, qsizetype limit = MaximumDecompressedSize);

// The text of one message, inflated into a buffer that the calling thread keeps across messages, so
// that no message costs a buffer of its own; `padding` zeroed bytes follow it (a parser that reads
// ahead in blocks needs them). Valid while the object lives; one at a time on a thread. A buffer
// grown past 1 MiB for a rare large message (or a bomb) is given back when the object goes.
class InflatedText
{
public:
    explicit InflatedText(const QByteArray &bytes, qsizetype padding = 0, qsizetype limit = MaximumDecompressedSize);
    ~InflatedText();
    InflatedText(const InflatedText &) = delete;
    InflatedText &operator=(const InflatedText &) = delete;

    // False when decompressedData would give nothing.
    bool isValid() const { return m_size.has_value(); }
    const char *data() const { return m_data; }
    qsizetype size() const { return m_size.value_or(0); }

private:
    const char *m_data = nullptr;
    std::optional<qsizetype> m_size;
    qsizetype m_padding = 0;
};

} // namespace tarvex::Decompression
