#pragma once

#include "platform/json/JsonReader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <atomic>
#include <memory>
#include <vector>

namespace tarvex::JsonHighlighter {

// An object or array of a printed JSON text, by the lines it spans.
struct Container
{
    quint32 line = 0; // the line that opens it
    quint32 endLine = 0; // the line that closes it
    quint32 count = 0; // members or elements
    bool isObject = false;
};

// A JSON value pretty-printed: one member or element per line, nested lines indented by two spaces,
// " : " between a key and its value, an empty object or array as its brackets on two lines with an
// empty line between, every line ending with a line feed. Members in key order (by code point, the last
// of equal keys kept). A number is written as its 64-bit integer or shortest double form, or as its own
// text where that form would lose digits. The JSON value itself is not kept: the lines and the
// containers are all there is. Every line has one shape, which a highlighter colours by its text alone:
// leading spaces, an optional double-quoted key and " : ", an optional value token, then an optional
// one of ",[]{}" and an optional ",".
struct Printed
{
    QByteArray text; // UTF-8
    std::shared_ptr<const std::vector<quint32>> lineStarts; // the byte offset of each line
    std::vector<Container> containers; // by opening line; the first is the top level

    const Container *containerAt(quint32 line) const;
    QByteArrayView line(quint32 line) const; // without its line feed
    QString toString() const { return QString::fromUtf8(text); }
};
using PrintedPtr = std::shared_ptr<const Printed>;

// Parses UTF-8 JSON whose top level is an object or an array (Json::isStrict) and prints it. nullptr
// when the bytes are not such JSON, or when stop is set (it is read now and then on the way, so that a
// result no longer wanted costs little more). Safe on any thread.
PrintedPtr print(QByteArrayView json, const std::atomic<bool> *stop = nullptr, Json::Range range = Json::Range::Double);
PrintedPtr print(const QJsonValue &value);

// The text of print(value), for an object or an array.
QString prettyPrinted(const QJsonValue &value);

// A printed line (without its line feed) of a member or an element: its key token (members only,
// quotes included) and its value token (an opening bracket for a container), without the line's comma.
struct LineParts
{
    QByteArrayView key;
    QByteArrayView value;
};
LineParts lineParts(QByteArrayView line, bool member);

// A double-quoted JSON string token, quotes included, decoded; an empty string when it is not one.
QString unescaped(QByteArrayView token);

// The length of the double-quoted string token at the start of text (quotes included), or 0.
qsizetype stringTokenLength(QByteArrayView text);

} // namespace tarvex::JsonHighlighter
