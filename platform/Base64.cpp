/*
 * Decodes strict base64 with a lookup table: each full four-character group becomes three bytes,
 * and a padded last group is decoded apart into one or two bytes.
 */
#include "platform/Base64.h"

#include <array>

namespace tarvex {

std::optional<QByteArray> strictBase64Decoded(QByteArrayView base64)
{
    const qsizetype size = base64.size();
    if (size == 0)
        return QByteArray();
    if (size % 4 != 0)
        return std::nullopt;
    // Built once, on first use: each alphabet character maps to its six-bit value and every other
    // byte to -1, so one OR of the looked-up values catches any bad character, '=' included.
    static const std::array<qint8, 256> table = [] {
        std::array<qint8, 256> t {};
        t.fill(-1);
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[uchar(alphabet[i])] = qint8(i);
        return t;
    }();
    const auto *in = reinterpret_cast<const uchar *>(base64.constData());
    // Size is a nonzero multiple of four here, so in[size - 2] is in range.
    const int padding = in[size - 1] == '=' ? (in[size - 2] == '=' ? 2 : 1) : 0;
    // Three bytes per group less the padding: for example, 8 characters ending in "==" give 8 / 4
    // * 3 - 2 = 4 bytes.
    QByteArray bytes(size / 4 * 3 - padding, Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(bytes.data());
    const qsizetype whole = padding ? size - 4 : size;
    for (qsizetype i = 0; i < whole; i += 4) {
        const int a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
        if ((a | b | c | d) < 0)
            return std::nullopt;
        const quint32 v = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6 | quint32(d);
        *out++ = uchar(v >> 16);
        *out++ = uchar(v >> 8);
        *out++ = uchar(v);
    }
    if (padding) {
        const uchar *last = in + size - 4;
        const int a = table[last[0]], b = table[last[1]];
        // With two '=', the third character is padding and adds zero bits, and only one byte is
        // written.
        const int c = padding == 2 ? 0 : table[last[2]];
        if ((a | b | c) < 0)
            return std::nullopt;
        const quint32 v = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6;
        *out++ = uchar(v >> 16);
        if (padding == 1)
            *out++ = uchar(v >> 8);
    }
    return bytes;
}

} // namespace tarvex
