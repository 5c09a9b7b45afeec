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

// The same, inflating into `buffer`, which the caller keeps across messages so that no buffer is
// allocated per message. Gives the number of bytes inflated; the buffer then holds at least
// `padding` zeroed bytes after them (a parser that reads ahead in blocks needs them).
std::optional<qsizetype> decompressInto(
    const QByteArray &bytes, QByteArray &buffer, qsizetype padding = 0, qsizetype limit = MaximumDecompressedSize);

} // namespace tarvex::Decompression
