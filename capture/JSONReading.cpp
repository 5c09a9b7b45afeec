#include "capture/JSONReading.h"

#include "platform/json/JsonReader.h"

#include <QByteArray>

namespace tarvex {

namespace {

constexpr QByteArrayView ByteOrderMark("\xEF\xBB\xBF");

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isNumberCharacter(char c)
{
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The end of the run of number characters at `start`, and in `replacement` what stands for it when
// the run is a JSON number that Qt refuses for its range.
qsizetype scanNumber(QByteArrayView text, qsizetype start, QByteArrayView &replacement)
{
    qsizetype end = start;
    while (end < text.size() && isNumberCharacter(text[end]))
        ++end;
    replacement = {};
    const QByteArrayView number = text.sliced(start, end - start);
    // Anything but one JSON number is left for Qt to refuse.
    if (Json::numberLength(number) != number.size())
        return end;
    bool ok = false;
    [[maybe_unused]] const double value = number.toDouble(&ok);
    if (ok)
        return end;
    const bool negative = number.startsWith('-');
    if (Json::magnitude(number) == Json::Magnitude::TooLarge)
        replacement = negative ? QByteArrayView("-1.7976931348623157e308") : QByteArrayView("1.7976931348623157e308");
    else
        replacement = negative ? QByteArrayView("-0e0") : QByteArrayView("0e0");
    return end;
}

// The text with every number out of a double's range replaced by the nearest double, and every raw
// U+FEFF inside a string by its escape, which Qt keeps. Null when nothing needed replacing.
QByteArray mended(QByteArrayView text)
{
    QByteArray out;
    qsizetype copied = 0;
    auto replace = [&](qsizetype from, qsizetype to, QByteArrayView with) {
        if (out.isNull())
            out.reserve(text.size() + 64);
        out.append(text.sliced(copied, from - copied));
        out.append(with);
        copied = to;
    };
    const qsizetype size = text.size();
    qsizetype at = 0;
    while (at < size) {
        const char c = text[at];
        if (c == '"') {
            for (++at; at < size && text[at] != '"';) {
                if (text[at] == '\\') {
                    at += 2;
                } else if (text[at] == ByteOrderMark[0] && text.sliced(at).startsWith(ByteOrderMark)) {
                    replace(at, at + ByteOrderMark.size(), "\\ufeff");
                    at += ByteOrderMark.size();
                } else {
                    ++at;
                }
            }
            ++at;
        } else if (c == '-' || isDigit(c)) {
            QByteArrayView replacement;
            const qsizetype end = scanNumber(text, at, replacement);
            if (!replacement.isNull())
                replace(at, end, replacement);
            at = end;
        } else {
            ++at;
        }
    }
    if (!out.isNull())
        out.append(text.sliced(copied));
    return out;
}

} // namespace

QJsonDocument readJSONDocument(QByteArrayView text, QJsonParseError *error)
{
    const QByteArray raw = QByteArray::fromRawData(text.data(), text.size());
    QJsonParseError parseError;
    QJsonDocument document;
    const bool marked = text.contains(ByteOrderMark);
    if (!marked)
        document = QJsonDocument::fromJson(raw, &parseError);
    if (marked || parseError.error == QJsonParseError::IllegalNumber) {
        const QByteArray mendedText = mended(text);
        if (!mendedText.isNull() || marked)
            document = QJsonDocument::fromJson(mendedText.isNull() ? raw : mendedText, &parseError);
    }
    if (error)
        *error = parseError;
    return document;
}

} // namespace tarvex
