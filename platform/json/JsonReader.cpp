/*
 * Public JSON helpers. isStrict runs the strict parser with a stop check that never fires and
 * throws away its spans, and the token scanners wrap the scanners shared with the printer. The
 * structural helpers assume text that isStrict accepted and step over values without checking
 * them: valueLength finds a container's end by counting brackets outside strings, and membersOf
 * and elementsOf split a container at the commas of its own level. sameContent recurses through
 * values, comparing numbers as doubles, strings decoded, and objects as name-sorted member lists
 * in which a repeated name keeps only its last value.
 */
#include "platform/json/JsonReader.h"

#include "platform/json/JsonParser.h"
#include "platform/json/JsonText.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>
#include <vector>

namespace tarvex::Json {

using JsonHighlighter::detail::isDigit;
using JsonHighlighter::detail::isSpace;

namespace {

const uchar *bytesOf(QByteArrayView text)
{
    return reinterpret_cast<const uchar *>(text.data());
}

std::string_view viewOf(QByteArrayView text)
{
    return std::string_view(text.data(), size_t(text.size()));
}

qsizetype skipSpace(QByteArrayView text, qsizetype at)
{
    while (at < text.size() && isSpace(uchar(text[at])))
        ++at;
    return at;
}

// The members of an object: the start of each name token and of its value, in the order written.
struct Member
{
    std::string name;
    QByteArrayView value;
};

// Expects object to start with '{'. Members come back in written order, each value as a view into
// object.
std::vector<Member> membersOf(QByteArrayView object)
{
    std::vector<Member> members;
    // Index 1 is just past the opening brace.
    qsizetype at = skipSpace(object, 1);
    while (at < object.size() && object[at] == '"') {
        const qsizetype nameLength = stringLength(object.sliced(at));
        Member member;
        // Names are stored decoded, so a name written with escapes matches the same name written
        // plainly.
        member.name = decodedString(object.sliced(at, nameLength));
        at = skipSpace(object, skipSpace(object, at + nameLength) + 1); // past the ':'
        const qsizetype length = valueLength(object.sliced(at));
        member.value = object.sliced(at, length);
        members.push_back(std::move(member));
        at = skipSpace(object, at + length);
        if (at >= object.size() || object[at] != ',')
            break;
        at = skipSpace(object, at + 1);
    }
    return members;
}

// By name, of a repeated name only the last.
std::vector<Member> sortedMembersOf(QByteArrayView object)
{
    std::vector<Member> members = membersOf(object);
    // The sort is stable, so equal names keep their written order and the last one written ends
    // each run; the loop keeps only that one.
    std::stable_sort(members.begin(), members.end(), [](const Member &a, const Member &b) { return a.name < b.name; });
    size_t kept = 0;
    for (size_t m = 0; m < members.size(); ++m) {
        if (m + 1 < members.size() && members[m + 1].name == members[m].name)
            continue;
        if (kept != m)
            members[kept] = std::move(members[m]); // a string moved onto itself would be left empty
        ++kept;
    }
    members.resize(kept);
    return members;
}

std::vector<QByteArrayView> elementsOf(QByteArrayView array)
{
    std::vector<QByteArrayView> elements;
    qsizetype at = skipSpace(array, 1);
    // An empty array stops the loop at once; the text must start with '['.
    while (at < array.size() && array[at] != ']') {
        const qsizetype length = valueLength(array.sliced(at));
        elements.push_back(array.sliced(at, length));
        at = skipSpace(array, at + length);
        if (at >= array.size() || array[at] != ',')
            break;
        at = skipSpace(array, at + 1);
    }
    return elements;
}

} // namespace

bool isStrict(QByteArrayView text, Range range)
{
    // With a null pointer, StopCheck returns false on every call, so the parse never stops.
    JsonHighlighter::detail::StopCheck never(nullptr);
    std::vector<JsonHighlighter::detail::Span> spans;
    return JsonHighlighter::detail::parse(text, never, spans, range);
}

qsizetype numberLength(QByteArrayView text)
{
    return qsizetype(JsonHighlighter::detail::numberTokenLength(bytesOf(text), bytesOf(text) + text.size()));
}

Magnitude magnitude(QByteArrayView token)
{
    const int beyond = JsonHighlighter::detail::outOfRange(viewOf(token));
    // The sign of outOfRange picks the case: positive means too large, negative too small, zero
    // within range.
    return beyond > 0 ? Magnitude::TooLarge : beyond < 0 ? Magnitude::TooSmall : Magnitude::Double;
}

double numberValue(QByteArrayView token)
{
    const bool negative = token.startsWith('-');
    switch (magnitude(token)) {
    case Magnitude::TooLarge:
        return negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    case Magnitude::TooSmall:
        // A value too small for a double keeps its sign: "-1e-400" gives -0.0.
        return negative ? -0.0 : 0.0;
    case Magnitude::Double:
        break;
    }
    double value = 0;
    // The from_chars result is not checked; token is taken to be a number within range.
    std::from_chars(token.data(), token.data() + token.size(), value);
    return value;
}

qsizetype stringLength(QByteArrayView text)
{
    if (text.isEmpty() || text.front() != '"')
        return 0;
    bool plain = true;
    const size_t length = JsonHighlighter::detail::stringLength(bytesOf(text), bytesOf(text) + text.size(), plain);
    // A length past the end of text counts as no string.
    return qsizetype(length) <= text.size() ? qsizetype(length) : 0;
}

std::string decodedString(QByteArrayView token)
{
    return JsonHighlighter::detail::decodeString(bytesOf(token), bytesOf(token) + token.size());
}

qsizetype valueLength(QByteArrayView text)
{
    if (text.isEmpty())
        return 0;
    switch (text.front()) {
    case '"':
        return stringLength(text);
    case 't':
    case 'n':
        return 4;
    case 'f':
        return 5;
    case '{':
    case '[': {
        qsizetype depth = 0;
        // Brackets are counted, and strings are stepped over whole so that brackets inside them do
        // not count: `[{"]":1}]` closes at its ninth byte and has length 9. The max with 1 keeps
        // the loop moving past a quote that never closes.
        for (qsizetype at = 0; at < text.size();) {
            const char c = text[at];
            if (c == '"') {
                at += std::max<qsizetype>(1, stringLength(text.sliced(at)));
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return at + 1;
            ++at;
        }
        // Unbalanced text counts as running to its end.
        return text.size();
    }
    default:
        return qsizetype(JsonHighlighter::detail::numberLength(bytesOf(text), bytesOf(text) + text.size()));
    }
}

QByteArrayView memberValue(QByteArrayView object, QByteArrayView utf8Key)
{
    object = object.sliced(skipSpace(object, 0));
    if (!object.startsWith('{'))
        return {};
    QByteArrayView found;
    // Every member is checked, and a later match replaces an earlier one. utf8Key is compared byte
    // for byte with the decoded names, so it must be given unescaped.
    for (const Member &member : membersOf(object)) {
        if (viewOf(utf8Key) == member.name)
            found = member.value;
    }
    return found;
}

QByteArray compacted(QByteArrayView value)
{
    // Anything after the value is cut off first.
    value = value.first(valueLength(value));
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype at = 0; at < value.size();) {
        const char c = value[at];
        // Strings are copied whole, so white space inside them stays: `{ "a b" : [1, 2] }` becomes
        // `{"a b":[1,2]}`.
        if (c == '"') {
            const qsizetype length = std::max<qsizetype>(1, stringLength(value.sliced(at)));
            out.append(value.sliced(at, length));
            at += length;
        } else {
            if (!isSpace(uchar(c)))
                out.append(c);
            ++at;
        }
    }
    return out;
}

bool sameContent(QByteArrayView a, QByteArrayView b)
{
    // Two empty views are equal; an empty view and a non-empty one are not.
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() == b.isEmpty();
    const char kind = a.front();
    const bool aNumber = kind == '-' || isDigit(uchar(kind));
    const bool bNumber = b.front() == '-' || isDigit(uchar(b.front()));
    if (aNumber || bNumber)
        return aNumber && bNumber && numberValue(a.first(numberLength(a))) == numberValue(b.first(numberLength(b)));
    if (kind != b.front())
        return false;
    switch (kind) {
    case '"':
        return decodedString(a.first(stringLength(a))) == decodedString(b.first(stringLength(b)));
    case '[': {
        const std::vector<QByteArrayView> x = elementsOf(a);
        const std::vector<QByteArrayView> y = elementsOf(b);
        // Arrays match element by element, in order, recursing.
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), sameContent);
    }
    case '{': {
        const std::vector<Member> x = sortedMembersOf(a);
        const std::vector<Member> y = sortedMembersOf(b);
        // Both member lists are sorted by decoded name, so equal objects line up position by
        // position.
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](const Member &m, const Member &n) {
            return m.name == n.name && sameContent(m.value, n.value);
        });
    }
    default:
        return true; // the same literal: true, false and null differ in their first letter
    }
}

} // namespace tarvex::Json
