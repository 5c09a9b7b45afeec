// Generated JSON bodies through the detail area's parser, printer and tree: the printed text and the
// tree must both say what the body says, key for key, string for string, number for number, in order.
#include "inspector/detail/OutlineDataSource.h"
#include "platform/json/JsonHighlighter.h"
#include "tests/support/TestMain.h"

#include <QCollator>
#include <QStringDecoder>

#include <cstring>
#include <optional>
#include <vector>

using namespace tarvex;

namespace {

// Declared ahead so that Value can hold a std::vector<Member> while Member is still incomplete.
struct Member;

// What a body holds, as the generator wrote it: strings as they decode, numbers as sent.
struct Value
{
    enum Kind { Null, True, False, Number, String, Array, Object };
    // Null is the default, so a Value made for a "null" token needs no kind set.
    Kind kind = Null;
    // Kept as the characters sent, so values beyond the double range or with very long digit runs
    // are compared through decimal() rather than through a parsed double.
    QByteArray number;
    QString string;
    std::vector<Value> elements;
    // membersOf reduces these to what the body means: the last value of each key.
    std::vector<Member> members; // as sent, duplicates included
};

// A key and its value. Not a std::pair: with clang a pair needs Value complete where Value declares it.
struct Member
{
    Member(QString key, Value value)
        : first(std::move(key))
        , second(std::move(value))
    { }
    QString first;
    Value second;
};

// splitmix64: the same sequence on every platform and standard library.
class Random
{
public:
    explicit Random(quint64 seed)
        : m_state(seed)
    { }
    // Each call advances the state by a fixed increment and mixes it, so one seed always yields
    // one sequence; that is what lets TARVEX_SEED replay a failing body.
    quint64 next()
    {
        quint64 z = (m_state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // A value from 0 to n - 1; n must be positive. below(7), for example, picks one of seven gaps.
    int below(int n) { return int(next() % quint64(n)); }
    // True when a draw from 0 to 99 is under percent, so chance(3) holds about 3 times in 100,
    // chance(0) never and chance(100) always.
    bool chance(int percent) { return below(100) < percent; }

private:
    quint64 m_state;
};

// Chains deeper than this mark the body as not JSON, so the printer is expected to show 1024
// levels and refuse 1025.
constexpr int kMaxDepth = 1024;

class Generator
{
public:
    explicit Generator(quint64 seed)
        : r(seed)
    { }

    // A body, and whether it is JSON that the detail area must show.
    Value document(QByteArray &json, bool &valid)
    {
        // Reset for each body, since any number, string or chain written below may clear it.
        m_valid = true;
        Value value;
        // About 3 bodies in 100 are a deep chain; 30% of those are kMaxDepth + 1 deep, the rest
        // between 985 and 1024, since below(40) gives 0 to 39.
        if (r.chance(3))
            value = deep(json, r.chance(30) ? kMaxDepth + 1 : kMaxDepth - r.below(40));
        else
            value = container(json, 0, r.below(2) == 0);
        // Whitespace after the top value, which must not make a body invalid.
        space(json);
        valid = m_valid;
        return value;
    }

private:
    void space(QByteArray &json)
    {
        // The empty entry appears three times, so about 3 gaps in 7 get no whitespace; the others
        // mix spaces, newlines, CR and tab.
        static const char *const spaces[] = {"", "", "", " ", "\n", "\r\n\t", "  "};
        json += spaces[r.below(7)];
    }

    // A chain of nested arrays and objects, depth containers deep.
    Value deep(QByteArray &json, int depth)
    {
        // The chain is still written in full, so the printer sees the whole over-deep body.
        if (depth > kMaxDepth)
            m_valid = false;
        // Each level's choice is kept so that the closing brackets and the Value tree mirror the
        // opening ones.
        std::vector<bool> objects;
        for (int i = 0; i < depth; ++i) {
            objects.push_back(r.below(2) == 0);
            json += objects.back() ? "{\"k\":" : "[";
        }
        json += "1";
        for (int i = depth - 1; i >= 0; --i)
            json += objects[size_t(i)] ? "}" : "]";
        Value value;
        value.kind = Value::Number;
        value.number = "1";
        // Built inside-out from the innermost 1, so the outermost Value matches the first bracket
        // written.
        for (int i = depth - 1; i >= 0; --i) {
            Value outer;
            if (objects[size_t(i)]) {
                outer.kind = Value::Object;
                outer.members.emplace_back(QStringLiteral("k"), std::move(value));
            } else {
                outer.kind = Value::Array;
                outer.elements.push_back(std::move(value));
            }
            value = std::move(outer);
        }
        return value;
    }

    Value container(QByteArray &json, int depth, bool object)
    {
        Value value;
        value.kind = object ? Value::Object : Value::Array;
        space(json);
        json += object ? '{' : '[';
        // Now and then an object big enough for the tree's large-object order.
        const int count = object && r.chance(8) ? 64 + r.below(200) : r.below(depth < 3 ? 9 : 4);
        for (int i = 0; i < count; ++i) {
            if (i)
                json += ',';
            space(json);
            if (object) {
                QString key;
                // One key in ten repeats an earlier one, rewritten by writeString, possibly with
                // different escapes, so its decoded text equals the earlier key's while its bytes
                // may differ.
                if (!value.members.empty() && r.chance(10)) {
                    key = value.members[size_t(r.below(int(value.members.size())))].first;
                    writeString(json, key); // a duplicate, perhaps spelt otherwise
                } else {
                    key = string(json, true);
                }
                space(json);
                json += ':';
                // The value is generated after the key and colon are written, keeping json and the
                // Value tree in the same order.
                value.members.emplace_back(key, element(json, depth));
            } else {
                value.elements.push_back(element(json, depth));
            }
            space(json);
        }
        json += object ? '}' : ']';
        return value;
    }

    Value element(QByteArray &json, int depth)
    {
        space(json);
        const int pick = r.below(100);
        Value value;
        // 12% of elements nest while depth is below 8; from depth 8 on, picks 0 to 11 fall through
        // to a string.
        if (pick < 12 && depth < 8)
            return container(json, depth + 1, r.below(2) == 0);
        if (pick < 45) {
            value.kind = Value::String;
            value.string = string(json, false);
        } else if (pick < 85) {
            value.kind = Value::Number;
            value.number = number();
            json += value.number;
        } else if (pick < 90) {
            json += "null";
        } else if (pick < 95) {
            value.kind = Value::True;
            json += "true";
        } else {
            value.kind = Value::False;
            json += "false";
        }
        return value;
    }

    QByteArray number()
    {
        static const char *const invalid[]
            = {"1e400", "-1e309", "01", "1.", ".5", "+1", "1e", "--1", "0x10", "NaN", "-Infinity", "1.e5", "-"};
        // One number in a hundred comes from the list outside the JSON grammar or the double
        // range, and marks the body not JSON.
        if (r.chance(1)) {
            m_valid = false;
            return invalid[r.below(int(std::size(invalid)))];
        }
        static const char *const odd[] = {"0", "-0", "0.0", "-0.0", "1e5", "1E+5", "1e-5", "2.50", "1.5e3", "-2E+30",
            "12345678901234567890", "-9223372036854775808", "9223372036854775807", "9223372036854775808",
            "-9223372036854775809", "18446744073709551616", "3.141592653589793238462643", "0.30000000000000004",
            "1e308", "1.7976931348623157e308", "5e-324", "2.2250738585072014e-308", "1e-400", "-1e-400",
            "123456789012345678901234567890", "0.000001", "100000000000000000000", "1e22", "1e23", "9007199254740993",
            "0e999", "1E-0", "-0.000000000000000000000000000001"};
        // 40% of numbers take an edge spelling: signed zeros, exponent forms, integers around the
        // 64-bit limits, and values near, beyond or below the double range.
        if (r.chance(40))
            return odd[r.below(int(std::size(odd)))];
        // Otherwise the number follows the grammar: an optional minus, then 0 or a non-zero digit
        // with up to 29 more, an optional fraction of 1 to 25 digits, and an optional exponent.
        QByteArray text;
        if (r.chance(30))
            text += '-';
        if (r.chance(20)) {
            text += '0';
        } else {
            text += QByteArray::number(1 + r.below(9));
            for (int i = r.below(r.chance(10) ? 30 : 6); i > 0; --i)
                text += char('0' + r.below(10));
        }
        if (r.chance(30)) {
            text += '.';
            for (int i = 1 + r.below(r.chance(10) ? 25 : 4); i > 0; --i)
                text += char('0' + r.below(10));
        }
        if (r.chance(20)) {
            text += r.chance(50) ? 'e' : 'E';
            // Far below the double range is JSON (it reads as zero), far above it not.
            if (r.chance(10)) {
                // An exponent from -300 to -499.
                text += '-' + QByteArray::number(300 + r.below(200));
            } else {
                if (r.chance(50))
                    text += r.chance(50) ? '-' : '+';
                // A small exponent from 0 to 29, signed in half the cases.
                text += QByteArray::number(r.below(30));
            }
        }
        return text;
    }

    // Writes a key or string value of mixed pieces and answers what it decodes to.
    QString string(QByteArray &json, bool key)
    {
        json += '"';
        QString decoded;
        // Keys take 0 to 3 pieces and values 0 to 6; zero pieces writes "".
        const int pieces = r.below(key ? 4 : 7);
        for (int i = 0; i < pieces; ++i)
            piece(json, decoded, i == 0);
        json += '"';
        return decoded;
    }

    void piece(QByteArray &json, QString &decoded, bool first)
    {
        // The first piece draws from 14 and later ones from 12, so 11, 12 and 13 for a first
        // piece, and only 11 after it, reach the default: a leading number word is more likely.
        switch (r.below(first ? 14 : 12)) {
        case 0:
        case 1:
        case 2: {
            // Letters that differ only in case, for the order of the tree.
            static const char *const words[] = {"a", "A", "b", "B", "ba", "Yb", "yb", "Z", "z", "_", "item", "Item"};
            const char *word = words[r.below(int(std::size(words)))];
            json += word;
            decoded += QLatin1String(word);
            break;
        }
        case 3: {
            // Dots, brackets, "@self", slash, quote and space, so that keys can look like parts of
            // the tree's row paths.
            static const char *const words[] = {"x.y", "[3]", "end]", " ", "1", "@self", "/", "'"};
            const char *word = words[r.below(int(std::size(words)))];
            json += word;
            decoded += QLatin1String(word);
            break;
        }
        case 4: {
            static const struct
            {
                const char *sent;
                char16_t decoded;
            } escapes[] = {{"\\n", u'\n'}, {"\\t", u'\t'}, {"\\r", u'\r'}, {"\\b", u'\b'}, {"\\f", u'\f'},
                {"\\/", u'/'}, {"\\\"", u'"'}, {"\\\\", u'\\'}, {"\\u0001", 1}, {"\\u001F", 0x1f}, {"\\u0000", 0},
                {"\\u00e9", 0xe9}, {"\\uFEFF", 0xfeff}, {"\\ufeff", 0xfeff}, {"\\u0061", u'a'}, {"\\u2028", 0x2028}};
            const auto &escape = escapes[r.below(int(std::size(escapes)))];
            json += escape.sent;
            decoded += QChar(escape.decoded);
            break;
        }
        case 5:
            if (r.chance(50)) {
                // An escaped surrogate pair decodes to one character above U+FFFF.
                json += "\\ud83d\\ude00";
                decoded += QStringLiteral(u"\U0001F600");
            } else {
                // A lone surrogate; a high one followed by no escape, which could make it a pair.
                json += r.chance(50) ? "\\ud800x" : "\\udfff";
                decoded += QChar(QChar::ReplacementCharacter);
                if (json.endsWith('x'))
                    decoded += u'x';
            }
            break;
        case 6:
        case 7: {
            // Raw multi-byte UTF-8 sequences; the expected text comes from QString::fromUtf8 on
            // the same bytes.
            static const char *const raw[] = {"\xc3\xa9", "\xc3\x89", "\xf0\x9f\x98\x80", "\xe6\xbc\xa2", "\xd0\x96",
                "\xd0\xb6", "\xef\xbf\xbf", "\xe2\x80\xa8"};
            const char *text = raw[r.below(int(std::size(raw)))];
            json += text;
            decoded += QString::fromUtf8(text);
            break;
        }
        case 8:
        case 9:
            // A raw U+FEFF anywhere in a string must survive as a character, even at its start;
            // TextReader keeps it for the same reason.
            json += "\xef\xbb\xbf"; // U+FEFF, raw
            decoded += QChar(QChar::ByteOrderMark);
            break;
        case 10:
            // Case 10 writes nothing 95% of the time. DEL may stand raw in a JSON string, so only
            // the others clear m_valid.
            if (r.chance(5)) {
                // A raw control character: not JSON.
                static const char controls[] = {'\t', '\n', '\r', '\x01', '\x1f', '\x7f'};
                const char c = controls[r.below(int(std::size(controls)))];
                json += c;
                decoded += QLatin1Char(c);
                if (c != '\x7f')
                    m_valid = false;
            }
            break;
        default: {
            // A decimal word from 0 to 999.
            const QString word = QString::number(r.below(1000));
            json += word.toLatin1();
            decoded += word;
            break;
        }
        }
    }

    // A key again, spelt with escapes or not.
    void writeString(QByteArray &json, const QString &text)
    {
        json += '"';
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            // Controls, quote, backslash and surrogate halves must be escaped; one other character
            // in five is escaped as well, so the repeated key is spelt otherwise. The two halves
            // of a pair each get an escape and pair up again.
            if (u < 0x20 || u == u'"' || u == u'\\' || QChar::isSurrogate(u) || u == 0xFFFD || r.chance(20)) {
                // U+FFFD came from a lone surrogate; sent again as one.
                const char16_t sent = u == 0xFFFD ? 0xD800 : u;
                json += "\\u" + QByteArray::number(sent, 16).rightJustified(4, '0');
            } else {
                json += QString(c).toUtf8();
            }
        }
        json += '"';
    }

    Random r;
    bool m_valid = true;
};

// The printed text read back, by a reader of its own.
class TextReader
{
public:
    // Holds a reference, so the text must outlive the reader.
    explicit TextReader(const QByteArray &text)
        : s(text)
    { }

    // Succeeds only when one whole value fills the text, with nothing but spaces and newlines
    // after it.
    std::optional<Value> read()
    {
        std::optional<Value> value = readValue();
        skip();
        if (!value || i != s.size())
            return std::nullopt;
        return value;
    }

private:
    // Only spaces and newlines are skipped; any other whitespace between tokens makes reading
    // fail.
    void skip()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n'))
            ++i;
    }

    std::optional<Value> readValue()
    {
        skip();
        if (i >= s.size())
            return std::nullopt;
        Value value;
        const char c = s[i];
        if (c == '{' || c == '[') {
            value.kind = c == '{' ? Value::Object : Value::Array;
            ++i;
            skip();
            const char close = c == '{' ? '}' : ']';
            while (i < s.size() && s[i] != close) {
                if (c == '{') {
                    skip();
                    std::optional<QString> key = readString();
                    // A key must be followed by exactly " : ".
                    if (!key || !QByteArrayView(s).sliced(i).startsWith(" : "))
                        return std::nullopt;
                    i += 3;
                    std::optional<Value> member = readValue();
                    if (!member)
                        return std::nullopt;
                    value.members.emplace_back(*key, std::move(*member));
                } else {
                    std::optional<Value> element = readValue();
                    if (!element)
                        return std::nullopt;
                    value.elements.push_back(std::move(*element));
                }
                skip();
                if (i < s.size() && s[i] == ',')
                    ++i;
                skip();
            }
            // Running out of text before the closing bracket fails the read.
            if (i >= s.size())
                return std::nullopt;
            ++i;
            return value;
        }
        if (c == '"') {
            std::optional<QString> string = readString();
            if (!string)
                return std::nullopt;
            value.kind = Value::String;
            value.string = *string;
            return value;
        }
        const std::initializer_list<std::pair<const char *, Value::Kind>> literals
            = {{"null", Value::Null}, {"true", Value::True}, {"false", Value::False}};
        for (const auto &[word, kind] : literals) {
            if (QByteArrayView(s).sliced(i).startsWith(word)) {
                i += qstrlen(word);
                value.kind = kind;
                return value;
            }
        }
        const qsizetype start = i;
        // A number is the longest run of sign, point, exponent and digit characters, kept as text
        // for decimal(). The '\0' test is needed because strchr also matches the string's
        // terminator.
        while (i < s.size() && s[i] != '\0' && std::strchr("-+.eE0123456789", s[i]))
            ++i;
        if (i == start)
            return std::nullopt;
        value.kind = Value::Number;
        value.number = s.mid(start, i - start);
        return value;
    }

    std::optional<QString> readString()
    {
        if (i >= s.size() || s[i] != '"')
            return std::nullopt;
        ++i;
        QByteArray utf8;
        QString text;
        auto flush = [&] {
            // A fresh decoder for each run; ConvertInitialBom keeps a U+FEFF at the run's start as
            // a character rather than dropping it.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
            text += decoder(utf8);
            utf8.clear();
        };
        while (i < s.size() && s[i] != '"') {
            const char c = s[i++];
            // The printed text is expected to carry no raw control byte inside a string.
            if (uchar(c) < 0x20)
                return std::nullopt; // the printer escapes every control character
            if (c != '\\') {
                utf8 += c;
                continue;
            }
            // Bytes before the escape are decoded first, so the text keeps its order.
            flush();
            const char e = i < s.size() ? s[i++] : '\0';
            switch (e) {
            case 'n':
                text += u'\n';
                break;
            case 't':
                text += u'\t';
                break;
            case 'r':
                text += u'\r';
                break;
            case 'b':
                text += u'\b';
                break;
            case 'f':
                text += u'\f';
                break;
            case 'u':
                text += QChar(char16_t(s.mid(i, 4).toUShort(nullptr, 16)));
                i += 4;
                break;
            default:
                text += QLatin1Char(e);
            }
        }
        flush();
        if (i >= s.size())
            return std::nullopt;
        ++i;
        return text;
    }

    const QByteArray &s;
    qsizetype i = 0;
};

// A number's value as sign, significant digits and the decimal exponent of the first digit.
QByteArray decimal(const QByteArray &text)
{
    // A trace: "-2.50e3" gives digits "25", pointAt 1, firstNonZero 0, exponent 3, hence "-25e3";
    // "0.000001" gives "1", pointAt 1, firstNonZero 6, hence "1e-6".
    qsizetype i = 0;
    const bool negative = text.startsWith('-');
    if (negative)
        ++i;
    QByteArray digits;
    qint64 pointAt = -1;
    qint64 position = 0;
    qint64 firstNonZero = -1;
    qint64 exponent = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            pointAt = position;
        } else if (c == 'e' || c == 'E') {
            // The exponent's own sign is read by toLongLong, so "1E+5" gives 5.
            exponent = text.mid(i + 1).toLongLong();
            break;
        } else {
            if (firstNonZero < 0 && c != '0')
                firstNonZero = position;
            if (firstNonZero >= 0)
                digits += c;
            ++position;
        }
    }
    while (digits.endsWith('0'))
        digits.chop(1);
    // Every spelling of zero, "-0" and "0e999" included, becomes "0".
    if (digits.isEmpty())
        return "0";
    // With no point, the point is after the last digit: "100" gives "1e2".
    if (pointAt < 0)
        pointAt = position;
    return (negative ? "-" : "") + digits + "e" + QByteArray::number(pointAt - firstNonZero - 1 + exponent);
}

// The members of an object as the body means them: of equal keys the last.
std::vector<std::pair<QString, const Value *>> membersOf(const Value &object)
{
    std::vector<std::pair<QString, const Value *>> members;
    for (const Member &member : object.members) {
        const QString &key = member.first; // a plain reference: clang 14 lets no lambda capture a binding
        // A later duplicate moves its key to the end: keys a, b, a give b, then the last a.
        const auto same = std::find_if(members.begin(), members.end(), [&](const auto &m) { return m.first == key; });
        if (same != members.end())
            members.erase(same);
        members.emplace_back(key, &member.second);
    }
    return members;
}

struct Checker
{
    // Only the first failure is kept.
    QString failure;
    const QAbstractItemModel *tree = nullptr;
    const QCollator *collator = nullptr;

    // Returns false so that callers can stop with return fail(...).
    bool fail(const QString &where, const QString &what)
    {
        if (failure.isEmpty())
            failure = where + QStringLiteral(": ") + what;
        return false;
    }

    // The printed text against the body.
    bool text(const Value &body, const Value &printed, const QString &where)
    {
        // Null, True and False need nothing beyond their kind.
        if (body.kind != printed.kind)
            return fail(where, QStringLiteral("kind %1 printed as %2").arg(body.kind).arg(printed.kind));
        switch (body.kind) {
        case Value::Number:
            // Compared by value, so "2.50" printed as "2.5" or "1E+5" as "100000" agrees.
            if (decimal(body.number) != decimal(printed.number))
                return fail(where,
                    QStringLiteral("number %1 printed as %2")
                        .arg(QString::fromLatin1(body.number), QString::fromLatin1(printed.number)));
            return true;
        case Value::String:
            if (body.string != printed.string)
                return fail(
                    where, QStringLiteral("string %1 printed as %2").arg(quoted(body.string), quoted(printed.string)));
            return true;
        case Value::Array:
            if (body.elements.size() != printed.elements.size())
                return fail(where,
                    QStringLiteral("%1 elements printed as %2").arg(body.elements.size()).arg(printed.elements.size()));
            for (size_t e = 0; e < body.elements.size(); ++e) {
                if (!text(body.elements[e], printed.elements[e], where + QStringLiteral("[%1]").arg(e)))
                    return false;
            }
            return true;
        case Value::Object: {
            auto members = membersOf(body);
            // The text lists members by code point.
            std::sort(members.begin(), members.end(),
                [](const auto &a, const auto &b) { return a.first.toUcs4() < b.first.toUcs4(); });
            if (members.size() != printed.members.size())
                return fail(
                    where, QStringLiteral("%1 members printed as %2").arg(members.size()).arg(printed.members.size()));
            for (size_t m = 0; m < members.size(); ++m) {
                if (members[m].first != printed.members[m].first)
                    return fail(where,
                        QStringLiteral("key %1 printed as %2")
                            .arg(quoted(members[m].first), quoted(printed.members[m].first)));
                if (!text(*members[m].second, printed.members[m].second, where + QLatin1Char('.') + members[m].first))
                    return false;
            }
            return true;
        }
        default:
            return true;
        }
    }

    // The rows under parent against the body's container and its printed text.
    bool rows(const Value &body, const Value &printed, const QModelIndex &parent, const QString &path)
    {
        // An invalid parent stands for the top rows.
        const int count = tree->rowCount(parent);
        if (body.kind == Value::Array) {
            if (size_t(count) != body.elements.size())
                return fail(path,
                    QStringLiteral("%1 elements in the tree, %2 in the body").arg(count).arg(body.elements.size()));
            for (int row = 0; row < count; ++row) {
                if (!row_(body.elements[size_t(row)], printed.elements[size_t(row)], tree->index(row, 0, parent),
                        path + QStringLiteral("[%1]").arg(row)))
                    return false;
            }
            return true;
        }
        // Object rows are checked against the distinct keys, each with its last value.
        const auto members = membersOf(body);
        if (size_t(count) != members.size())
            return fail(path, QStringLiteral("%1 members in the tree, %2 in the body").arg(count).arg(members.size()));
        QString previous;
        for (int row = 0; row < count; ++row) {
            const QModelIndex index = tree->index(row, 0, parent);
            const QString rowPath = index.data(OutlineDataSource::PathRole).toString();
            // Top rows' paths are bare keys; deeper ones are the parent's path, a dot and the key.
            const QString prefix = path == QLatin1String("@self") ? QString() : path + QLatin1Char('.');
            if (!rowPath.startsWith(prefix))
                return fail(path, QStringLiteral("row path %1").arg(quoted(rowPath)));
            // Only the prefix is cut, so keys containing dots or brackets come back whole.
            const QString key = rowPath.mid(prefix.size());
            // Rows must not descend under the case-insensitive collator of the locale; equal keys
            // such as "item" and "Item" may come in either order.
            if (row > 0 && collator->compare(previous, key) > 0)
                return fail(path, QStringLiteral("key %1 before %2 in the tree").arg(quoted(previous), quoted(key)));
            previous = key;
            const auto member
                = std::find_if(members.begin(), members.end(), [&](const auto &m) { return m.first == key; });
            // The printed member is found by key, since the text's code-point order differs from
            // the tree's.
            const auto text = std::find_if(
                printed.members.begin(), printed.members.end(), [&](const auto &m) { return m.first == key; });
            if (member == members.end() || text == printed.members.end())
                return fail(path, QStringLiteral("key %1 in the tree, not in the body or the text").arg(quoted(key)));
            if (!row_(*member->second, text->second, index, rowPath))
                return false;
        }
        return true;
    }

    bool row_(const Value &body, const Value &printed, const QModelIndex &index, const QString &path)
    {
        // Each row's PathRole must equal the path built here, e.g. "@self[2]" for the third top
        // element of an array.
        if (index.data(OutlineDataSource::PathRole).toString() != path)
            return fail(
                path, QStringLiteral("row path %1").arg(quoted(index.data(OutlineDataSource::PathRole).toString())));
        const QString value = index.siblingAtColumn(OutlineDataSource::ValueColumn).data().toString();
        const QString type = index.siblingAtColumn(OutlineDataSource::TypeColumn).data().toString();
        QString expectedValue;
        QString expectedType;
        switch (body.kind) {
        case Value::Null:
            expectedValue = QStringLiteral("null");
            break;
        case Value::True:
        case Value::False:
            // Booleans are expected as 1 or 0 of type Number.
            expectedValue = body.kind == Value::True ? QStringLiteral("1") : QStringLiteral("0");
            expectedType = QStringLiteral("Number");
            break;
        case Value::Number:
            // The tree shows the number as the text does.
            expectedValue = QString::fromLatin1(printed.number);
            expectedType = QStringLiteral("Number");
            break;
        case Value::String:
            expectedValue = body.string;
            expectedType = QStringLiteral("String");
            break;
        case Value::Array:
            // E.g. "0 items", "1 item", "3 items".
            expectedValue = QStringLiteral("%1 item%2")
                                .arg(body.elements.size())
                                .arg(body.elements.size() == 1 ? QLatin1String() : QLatin1String("s"));
            expectedType = QStringLiteral("Array");
            break;
        case Value::Object:
            // An object's value column is expected to be empty.
            expectedType = QStringLiteral("Object");
            break;
        }
        if (value != expectedValue || type != expectedType)
            return fail(path,
                QStringLiteral("row %1 | %2, the body says %3 | %4")
                    .arg(quoted(value), type, quoted(expectedValue), expectedType));
        // Containers recurse, so the whole tree is walked depth first.
        if (body.kind == Value::Array || body.kind == Value::Object)
            return rows(body, printed, index, path);
        return true;
    }

    static QString quoted(const QString &text)
    {
        QString out = QStringLiteral("\"");
        for (const QChar c : text) {
            if (c.unicode() < 0x20 || c.unicode() >= 0x7f)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
        return out + QLatin1Char('"');
    }
};

// The first failure of one generated body in the given locale, or an empty text.
QString checkSeed(quint64 seed, const QLocale &locale, bool &valid)
{
    // The body is printed and the tree built under this default locale, so a locale with a comma
    // as decimal separator, as de_DE, is in force while they run.
    QLocale::setDefault(locale);
    QByteArray json;
    const Value body = Generator(seed).document(json, valid);
    if (qEnvironmentVariableIsSet("TARVEX_SEED"))
        qInfo("body: %s", json.toPercentEncoding(" {}[]:,\"").constData());
    const JsonHighlighter::PrintedPtr printed = JsonHighlighter::print(json);
    // A body that is not JSON passes only when print returns null.
    if (!valid)
        return printed ? QStringLiteral("not JSON, shown as JSON") : QString();
    if (!printed)
        return QStringLiteral("JSON, not shown");
    const QByteArray text = printed->text;
    const std::optional<Value> read = TextReader(text).read();
    if (!read)
        return QStringLiteral("the printed text does not read back");
    Checker checker;
    if (!checker.text(body, *read, QStringLiteral("@self")))
        return QStringLiteral("text: ") + checker.failure;
    OutlineDataSource tree;
    tree.setTree(OutlineDataSource::makeTree(printed));
    QCollator collator(locale);
    // The same order that rows() requires of the tree.
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    checker.tree = &tree;
    checker.collator = &collator;
    if (!checker.rows(body, *read, {}, QStringLiteral("@self")))
        return QStringLiteral("tree: ") + checker.failure;
    return {};
}

} // namespace

class TestDetailGenerated : public QObject
{
    Q_OBJECT

private slots:
    // Gives later tests the system locale back.
    void cleanupTestCase() { QLocale::setDefault(QLocale::system()); }
    void textAndTreeAgree_data();
    void textAndTreeAgree();
};

void TestDetailGenerated::textAndTreeAgree_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("C") << QLocale::c();
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany);
}

void TestDetailGenerated::textAndTreeAgree()
{
    QFETCH(QLocale, locale);
    // TARVEX_SEED=n checks that one body alone, and prints it.
    const QByteArray only = qgetenv("TARVEX_SEED");
    // Without the variable, seeds 1 to 3000 run for each locale.
    const quint64 first = only.isEmpty() ? 1 : only.toULongLong();
    const quint64 count = only.isEmpty() ? 3000 : 1;
    QStringList failures;
    int invalid = 0;
    // Every seed runs and each failure is collected, rather than stopping at the first.
    for (quint64 seed = first; seed < first + count; ++seed) {
        bool valid = true;
        const QString failure = checkSeed(seed, locale, valid);
        if (!failure.isEmpty())
            failures << QStringLiteral("seed %1: %2").arg(seed).arg(failure);
        invalid += valid ? 0 : 1;
    }
    qInfo("%llu bodies, %d of them not JSON", count, invalid);
    // Only the first 20 failures are listed; the count covers all of them.
    QVERIFY2(failures.isEmpty(),
        qPrintable(QStringLiteral("%1 of %2 bodies disagree:\n").arg(failures.size()).arg(count)
            + failures.mid(0, 20).join(QLatin1Char('\n'))));
}

TARVEX_TEST_MAIN(TestDetailGenerated)
#include "tst_detailgenerated.moc"
