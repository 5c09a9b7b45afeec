#pragma once

// The strict JSON reader (RFC 8259) and the scanning of its tokens, for every reader of JSON text in
// the application: device messages, the release feed, headers and bodies. Qt Core only.

#include <QByteArray>
#include <QByteArrayView>

#include <string>

namespace tarvex::Json {

// What a number beyond a double's range (1e400) is to a reader: JSON like any other, or an error, for
// a reader that must hold every number as a double.
enum class Range { Any, Double };

// Whether the bytes are exactly one JSON text whose top level is an object or an array: well-formed
// UTF-8, strings with valid escapes and no raw control characters, numbers by the grammar, nested at
// most 1024 deep, nothing around it but white space. A byte-order mark is not part of it.
bool isStrict(QByteArrayView text, Range range = Range::Any);

// The length of the JSON number token at the start of text, or 0 when text does not start with one
// ("1.", ".5", "-", "+1" and "0x1" are none; "01" starts with the token "0").
qsizetype numberLength(QByteArrayView text);

// Where a number token lies against a double's range.
enum class Magnitude { Double, TooLarge, TooSmall };
Magnitude magnitude(QByteArrayView token);

// The double nearest a number token's value, beyond the range the largest finite double of its sign,
// below it zero.
double numberValue(QByteArrayView token);

// The length of the string token at the start of text, quotes included, or 0 when none ends in text.
// Escapes are skipped, not checked.
qsizetype stringLength(QByteArrayView text);

// A string token of valid JSON decoded to UTF-8; a lone surrogate becomes U+FFFD.
std::string decodedString(QByteArrayView token);

// Over JSON text that isStrict() took, from the start of a value:

// The length of the value.
qsizetype valueLength(QByteArrayView text);
// The value of the member named utf8Key of the object (white space before it skipped), the last one
// when the name is repeated, as the readers that keep one value a key keep it; a null view when the
// value is no object or has no such member.
QByteArrayView memberValue(QByteArrayView object, QByteArrayView utf8Key);
// The value without the white space between its tokens.
QByteArray compacted(QByteArrayView value);
// Whether two values hold the same content: objects whatever the order of their members (of a repeated
// name the last counts), strings decoded, numbers by numberValue() (1, 1.0 and 1e0 agree, as do -0 and
// 0).
bool sameContent(QByteArrayView a, QByteArrayView b);

} // namespace tarvex::Json
