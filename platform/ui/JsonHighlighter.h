#pragma once

#include "platform/ui/AttributedText.h"

#include <QJsonValue>
#include <QString>
#include <QStringView>

namespace tarvex::JsonHighlighter {

// The value written as pretty-printed JSON: one member or element per line, nested lines indented by
// two spaces, " : " between a key and its value, an empty object or array as its brackets on two lines
// with an empty line between. Members in key order. Every line ends with a line feed. Safe on any thread;
// the nesting depth costs heap, not stack.
QString prettyPrinted(const QJsonValue &value);

// The colour runs of one line (without its line feed) by the line rule: leading spaces, an optional
// double-quoted key followed by " : ", an optional value (a double-quoted string without a double quote
// inside, or a run of letters, digits, "_", ".", "+", "-"), then an optional one of ",[]{}" and an
// optional ",". A line of another shape, such as one whose string holds an escaped double quote, gets
// no run. Runs are appended with offsets from lineStart; answers whether the line had the shape.
bool colourLine(QStringView line, qsizetype lineStart, std::vector<AttributedText::Run> &runs);

// The line rule over every line of a text.
AttributedText colouredText(QString text);

// Pretty-printed and coloured: keys Key, string values String, other values Other.
AttributedText attributedTextForJSON(const QJsonValue &value);

} // namespace tarvex::JsonHighlighter
