/*
 * Decodes URL query text into a JSON object: queryDictionary splits on "&" and "=", and passes
 * each name and value through percentDecoded, which turns escapes into raw bytes and reads the
 * whole result as UTF-8.
 */
#include "inspector/detail/QueryDictionary.h"

#include <QStringDecoder>

namespace tarvex {

namespace {

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

std::optional<QString> percentDecoded(const QString &text)
{
    // Text without any escape is returned as it is, with no UTF-8 round trip.
    if (!text.contains(QLatin1Char('%')))
        return text;
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('%')) {
            // Keep surrogate pairs together.
            const qsizetype length = (c.isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
            bytes += QStringView(text).sliced(i, length).toUtf8();
            i += length - 1;
            continue;
        }
        // Two characters must follow the "%", so a trailing "%4" fails.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text.at(i + 1).unicode());
        const int low = hexValue(text.at(i + 2).unicode());
        if (high < 0 || low < 0)
            return std::nullopt;
        // Escapes are gathered as raw bytes, so "%C3%A9" gives 0xC3 0xA9, which the decoder then
        // reads as "é".
        bytes += char(high * 16 + low);
        i += 2;
    }
    // Stateless, so a sequence cut short at the end is reported as an error rather than held back
    // for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

std::optional<QJsonObject> queryDictionary(const QString &query)
{
    QJsonObject result;
    const QStringList pieces = query.split(QLatin1Char('&'));
    for (const QString &piece : pieces) {
        const QStringList parts = piece.split(QLatin1Char('='));
        if (parts.size() > 2)
            continue;
        const std::optional<QString> name = percentDecoded(parts.at(0));
        if (!name)
            continue;
        QJsonValue value(QJsonValue::Null);
        // For "a=1&b&c=&a=2" the result is {a: "2", b: null, c: null}; a value that fails to
        // decode also stays null, and its name is still kept.
        if (parts.size() == 2 && !parts.at(1).isEmpty()) {
            if (const std::optional<QString> decoded = percentDecoded(parts.at(1)))
                value = *decoded;
        }
        result.insert(*name, value);
    }
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

} // namespace tarvex
