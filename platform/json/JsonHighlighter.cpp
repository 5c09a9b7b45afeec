/*
 * Turns JSON bytes into a Printed value by parsing them into spans and then printing those spans,
 * and takes single printed lines apart again. The QJsonValue overloads serialise compactly and
 * reparse those bytes. lineParts, stringTokenLength and unescaped work on one line's tokens and
 * rely on the fixed shape of printed lines.
 */
#include "platform/json/JsonHighlighter.h"

#include "platform/json/JsonParser.h"
#include "platform/json/JsonPrinter.h"
#include "platform/json/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <algorithm>
#include <string>

namespace tarvex::JsonHighlighter {

using detail::decodeString;
using detail::Span;
using detail::StopCheck;
using detail::stringLength;

const Container *Printed::containerAt(quint32 line) const
{
    // A binary search that relies on containers being sorted by opening line; nullptr when no
    // container opens on that line.
    const auto it = std::lower_bound(
        containers.begin(), containers.end(), line, [](const Container &c, quint32 l) { return c.line < l; });
    return it != containers.end() && it->line == line ? &*it : nullptr;
}

QByteArrayView Printed::line(quint32 line) const
{
    const auto &starts = *lineStarts;
    const QByteArray &bytes = text;
    const qsizetype start = starts[line];
    const qsizetype end = line + 1 < starts.size() ? qsizetype(starts[line + 1]) - 1 : bytes.size() - 1;
    return QByteArrayView(bytes.constData() + start, std::max<qsizetype>(0, end - start));
}

PrintedPtr print(QByteArrayView json, const std::atomic<bool> *stop, Json::Range range)
{
    StopCheck stopped(stop);
    std::vector<Span> spans;
    if (!detail::parse(json, stopped, spans, range))
        return nullptr;
    auto printed = std::make_shared<Printed>();
    if (!detail::printParsed(json, spans, stopped, *printed))
        return nullptr;
    return printed;
}

PrintedPtr print(const QJsonValue &value)
{
    if (value.isObject())
        return print(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return print(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    // Scalars have no printed form and give nullptr.
    return nullptr;
}

QString prettyPrinted(const QJsonValue &value)
{
    const PrintedPtr printed = print(value);
    return printed ? printed->toString() : QString();
}

LineParts lineParts(QByteArrayView line, bool member)
{
    LineParts parts;
    qsizetype pos = 0;
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    if (member) {
        const qsizetype length = stringTokenLength(line.sliced(pos));
        parts.key = line.sliced(pos, length);
        // For two spaces followed by "a" : 1, the key starts at 2 and is 3 bytes long, so the
        // value starts at 8 and becomes 1 once its comma is chopped.
        pos = std::min(line.size(), pos + length + 3); // " : "
    }
    QByteArrayView value = line.sliced(pos);
    // A string value is cut at its closing quote, so a trailing comma is never part of it.
    if (value.startsWith('"'))
        value = value.first(stringTokenLength(value));
    else if (value.endsWith(','))
        value.chop(1);
    parts.value = value;
    return parts;
}

qsizetype stringTokenLength(QByteArrayView text)
{
    if (text.isEmpty() || text.front() != '"')
        return 0;
    bool plain = true;
    const auto *p = reinterpret_cast<const uchar *>(text.data());
    const size_t length = stringLength(p, p + text.size(), plain);
    // A length past the end of text gives 0.
    return qsizetype(length) <= text.size() ? qsizetype(length) : 0;
}

QString unescaped(QByteArrayView token)
{
    const qsizetype length = stringTokenLength(token);
    if (length == 0)
        return {};
    const auto *p = reinterpret_cast<const uchar *>(token.data());
    const std::string decoded = decodeString(p, p + length);
    // A leading U+FEFF is a character of the string, not a byte-order mark.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(decoded.data(), qsizetype(decoded.size())));
}

} // namespace tarvex::JsonHighlighter
