/*
 * Reformats a JSON object or array into indented text with one value per line and two spaces per
 * level, with object members sorted by key and only the last of equal keys kept. print first runs
 * Parser over the bytes, which checks the whole text and records each container's byte span.
 * Printer then walks the same bytes again, skipping containers through those spans, and writes
 * through Output while collecting the line starts and container records into a Printed. One
 * StopCheck is shared by both passes so another thread can cancel them. The remaining functions
 * work on printed lines: colourLine finds the key and value runs, lineParts splits a line into its
 * tokens, and unescaped decodes a string token.
 */
#include "platform/ui/JsonHighlighter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <string_view>

namespace tarvex::JsonHighlighter {

namespace {

using Run = AttributedText::Run;
using Role = AttributedText::Role;

// Marks "no key" for printValue. It is also the size bound that parse refuses, so every byte
// offset fits a quint32.
constexpr quint32 kNone = std::numeric_limits<quint32>::max();
// Parse refuses nesting deeper than this. The printer reserves one member list per level up to it.
constexpr size_t kMaxDepth = 1024;
// Deep nesting multiplies the indentation; a text beyond this is not shown rather than exhausting memory.
constexpr qsizetype kMaxText = qsizetype(1) << 30;

// Whether a stop was asked for, read once in so many calls.
class StopCheck
{
public:
    // A null stop flag means that no stop is ever reported.
    explicit StopCheck(const std::atomic<bool> *stop)
        : m_stop(stop)
    { }
    // Loads the flag only when the low 16 bits of the counter wrap to zero. For example, the
    // 65536th call is the first to look, and the next is the 131072nd.
    bool operator()() { return m_stop && (++m_calls & 0xFFFF) == 0 && m_stop->load(std::memory_order_relaxed); }

private:
    const std::atomic<bool> *m_stop;
    quint32 m_calls = 0;
};

// An object or array of the parsed bytes: the offsets of its opening bracket and past its closing one.
// The printer walks the bytes again and skips a container through this table; nothing else of the
// parse is kept.
struct Span
{
    // Spans are pushed as their opening brackets are met, so the table is sorted by start;
    // valueEnd's binary search needs that order.
    quint32 start = 0;
    // Left 0 until the closing bracket is read.
    quint32 end = 0;
};

bool isSpace(uchar c)
{
    // Only JSON's four whitespace characters count; a form feed or a non-breaking space is not
    // space.
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool isDigit(uchar c)
{
    return c >= '0' && c <= '9';
}

int hexValue(uchar c)
{
    // Returns -1 for any byte that is not a hex digit.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads exactly four bytes, which the caller must have checked are there. For example, "00e9"
// gives 233, and "00g9" gives -1.
int hex4(const uchar *p)
{
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const int h = hexValue(p[i]);
        if (h < 0)
            return -1;
        value = value * 16 + h;
    }
    return value;
}

// Declared ahead because underflows needs it before its definition.
void significant(std::string_view text, std::string &digits, long &exponent);

// Whether a number's text that a double cannot hold is too small rather than too large.
bool underflows(std::string_view text)
{
    std::string digits;
    long exponent = 0;
    significant(text, digits, exponent);
    // A negative exponent puts the first significant digit after the point. For example, "1e-400"
    // gives -400 and underflows, while "1e400" gives 400 and overflows.
    return exponent < 0;
}

// Checks that the bytes are exactly one JSON object or array and keeps only the container spans.
// It loops with an explicit stack, so deep nesting does not recurse.
class Parser
{
public:
    // Keeps only a pointer to the bytes, which must outlive the parser.
    Parser(QByteArrayView bytes, StopCheck &stopped)
        : s(reinterpret_cast<const uchar *>(bytes.data()))
        , n(size_t(bytes.size()))
        , stopped(stopped)
    { }

    // Returns true only when the whole text is one container with nothing but whitespace after it.
    // On false, spans may hold partial entries.
    bool parse(std::vector<Span> &spans)
    {
        // Offsets are stored as quint32, so a text at or beyond kNone bytes is refused.
        if (n >= kNone)
            return false;
        struct Open
        {
            size_t span;
            bool object;
        };
        std::vector<Open> stack;
        skipSpace();
        // A bare scalar at the top is refused; the printer expects a container there.
        if (i >= n || (s[i] != '{' && s[i] != '['))
            return false;
        while (true) {
            // A value (after its key, when in an object).
            skipSpace();
            if (i >= n || stopped())
                return false;
            const uchar c = s[i];
            bool needValue = false;
            if (c == '{' || c == '[') {
                if (stack.size() == kMaxDepth)
                    return false;
                // The stack holds the span's index rather than a reference, because pushing to
                // spans can move its elements.
                stack.push_back({spans.size(), c == '{'});
                spans.push_back({quint32(i), 0});
                ++i;
                skipSpace();
                // An empty container closes at once, with no value inside it.
                if (i < n && s[i] == (c == '{' ? '}' : ']')) {
                    ++i;
                    spans[stack.back().span].end = quint32(i);
                    stack.pop_back();
                } else if (c == '{') {
                    // The first member of a non-empty object needs its key read before its value.
                    if (!parseKey())
                        return false;
                    needValue = true;
                } else {
                    needValue = true;
                }
            } else if (c == '"') {
                if (!skipString())
                    return false;
            } else if (c == 't') {
                if (!skipLiteral("true"))
                    return false;
            } else if (c == 'f') {
                if (!skipLiteral("false"))
                    return false;
            } else if (c == 'n') {
                if (!skipLiteral("null"))
                    return false;
            } else if (c == '-' || isDigit(c)) {
                if (!skipNumber())
                    return false;
            } else {
                return false;
            }
            // After a value: a comma, the end of containers, or the end of the text.
            while (!needValue) {
                skipSpace();
                // With the stack empty, the top-level container has closed, and only whitespace
                // may follow.
                if (stack.empty())
                    return i == n;
                if (i >= n)
                    return false;
                const Open top = stack.back();
                if (s[i] == ',') {
                    ++i;
                    // In an object a key must follow the comma. A trailing comma, as in "[1,]",
                    // fails on the next pass because ']' does not start a value.
                    if (top.object && !parseKey())
                        return false;
                    needValue = true;
                } else if (s[i] == (top.object ? '}' : ']')) {
                    ++i;
                    spans[top.span].end = quint32(i);
                    stack.pop_back();
                } else {
                    return false;
                }
            }
        }
    }

private:
    void skipSpace()
    {
        while (i < n && isSpace(s[i]))
            ++i;
    }

    // Reads a key string, then a colon, and leaves i just past the colon.
    bool parseKey()
    {
        skipSpace();
        if (i >= n || s[i] != '"')
            return false;
        if (!skipString())
            return false;
        skipSpace();
        if (i >= n || s[i] != ':')
            return false;
        ++i;
        return true;
    }

    // Leaves i past the closing quote. Returns false for a bad escape, bad UTF-8, a raw control
    // character or a missing closing quote.
    bool skipString()
    {
        ++i; // the opening quote
        while (i < n) {
            const uchar c = s[i];
            if (c == '"') {
                ++i;
                return true;
            }
            if (c == '\\') {
                if (i + 1 >= n)
                    return false;
                const uchar e = s[i + 1];
                if (e == 'u') {
                    // Four hex digits are required, but surrogate pairing is not checked here;
                    // decodeString turns a lone surrogate into U+FFFD.
                    if (i + 6 > n || hex4(s + i + 2) < 0)
                        return false;
                    i += 6;
                    continue;
                }
                if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
                    return false;
                i += 2;
                continue;
            }
            if (c >= 0x80) {
                if (!skipUtf8())
                    return false;
                continue;
            }
            if (c < 0x20)
                return false; // a control character must be escaped
            ++i;
        }
        return false;
    }

    // One well-formed UTF-8 sequence of two to four bytes (no overlong form, no surrogate, at most
    // U+10FFFF), as the reader asks of a string.
    bool skipUtf8()
    {
        const uchar c = s[i];
        size_t length = 0;
        char32_t code = 0;
        // The lead bytes 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and above would
        // pass U+10FFFF, so all of them fail here.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        // Refuses a sequence that the end of the text cuts short.
        if (n - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // For example, E0 80 80 decodes to 0, which is overlong for three bytes, and ED A0 80
        // decodes to D800, a surrogate.
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)))
            || (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        i += length;
        return true;
    }

    bool skipLiteral(std::string_view literal)
    {
        // Checks the length before comparing, so a literal cut off at the end of the text fails
        // instead of reading past it.
        if (n - i < literal.size()
            || std::string_view(reinterpret_cast<const char *>(s + i), literal.size()) != literal)
            return false;
        i += literal.size();
        return true;
    }

    // Follows JSON's grammar: an optional minus, then 0 or a run of digits, then an optional
    // fraction and an optional exponent. In "01" only the "0" is taken, and parse then fails on
    // the "1".
    bool skipNumber()
    {
        const size_t start = i;
        if (s[i] == '-')
            ++i;
        if (i >= n || !isDigit(s[i]))
            return false;
        if (s[i] == '0') {
            ++i;
        } else {
            while (i < n && isDigit(s[i]))
                ++i;
        }
        bool exponent = false;
        if (i < n && s[i] == '.') {
            ++i;
            if (i >= n || !isDigit(s[i]))
                return false;
            while (i < n && isDigit(s[i]))
                ++i;
        }
        if (i < n && (s[i] == 'e' || s[i] == 'E')) {
            exponent = true;
            ++i;
            if (i < n && (s[i] == '+' || s[i] == '-'))
                ++i;
            if (i >= n || !isDigit(s[i]))
                return false;
            while (i < n && isDigit(s[i]))
                ++i;
        }
        // A number beyond the double range is not JSON to the reader; only an exponent or hundreds of
        // digits can get there. One too small for a double is valid JSON and reads as zero.
        if (exponent || i - start > 300) {
            double value = 0;
            const auto *first = reinterpret_cast<const char *>(s + start);
            const std::string_view text(first, i - start);
            // from_chars reports result_out_of_range for both overflow and underflow, so
            // underflows decides between them.
            const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
            if (result.ec == std::errc::result_out_of_range)
                return underflows(text);
            if (result.ec != std::errc() || !std::isfinite(value))
                return false;
        }
        return true;
    }

    const uchar *s;
    size_t n;
    size_t i = 0;
    StopCheck &stopped;
};

// Encodes one code point at or below U+10FFFF. For example, U+00E9 gives C3 A9 and U+1F600 gives
// F0 9F 98 80.
void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The string token at p (quotes included, escapes already checked) decoded to UTF-8; a lone surrogate
// becomes U+FFFD.
std::string decodeString(const uchar *p, const uchar *end)
{
    std::string out;
    ++p;
    while (p < end && *p != '"') {
        if (*p != '\\') {
            out += char(*p++);
            continue;
        }
        // Parse has checked the escape, so p[1] is one of the allowed escape letters.
        const uchar e = p[1];
        p += 2;
        switch (e) {
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            // With fewer than four bytes left, the decode stops and returns what it has so far.
            if (end - p < 4)
                return out;
            char32_t c = char32_t(std::max(0, hex4(p)));
            p += 4;
            // A high surrogate followed by a low one makes one code point. For example, D83D with
            // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            if (c >= 0xD800 && c <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
                const int low = hex4(p + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + char32_t(low - 0xDC00);
                    p += 6;
                }
            }
            // A surrogate left unpaired at this point cannot be written as UTF-8, so it becomes
            // U+FFFD.
            if (c >= 0xD800 && c <= 0xDFFF)
                c = 0xFFFD;
            appendUtf8(out, c);
            break;
        }
        default:
            out += char(e);
            break; // '"', '\\', '/'
        }
    }
    return out;
}

// The length of the string token at p (quotes included); sets whether it holds escapes or control
// characters, which the writer spells differently.
size_t stringLength(const uchar *p, const uchar *end, bool &plain)
{
    // The step of two past a backslash keeps an escaped quote from ending the token. For example,
    // "a\"b" with its quotes measures 6.
    plain = true;
    const uchar *q = p + 1;
    while (q < end && *q != '"') {
        if (*q == '\\') {
            plain = false;
            q += 2;
            continue;
        }
        if (*q < 0x20)
            plain = false;
        ++q;
    }
    return size_t(q - p) + 1;
}

// Takes the run of characters that can appear in a number; parse has already checked that the
// token is well formed.
size_t numberLength(const uchar *p, const uchar *end)
{
    const uchar *q = p;
    while (q < end && (isDigit(*q) || *q == '-' || *q == '+' || *q == '.' || *q == 'e' || *q == 'E'))
        ++q;
    return size_t(q - p);
}

// The significant digits and the decimal exponent of the first digit of a number's text.
void significant(std::string_view text, std::string &digits, long &exponent)
{
    // For example, "-0.00120e5" gives digits "12" and exponent 1 - 3 - 1 + 5 = 2, since -120 is
    // -1.2e2.
    digits.clear();
    long pointAt = -1;
    long explicitExponent = 0;
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    long position = 0;
    long firstNonZero = -1;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            pointAt = position;
            continue;
        }
        if (c == 'e' || c == 'E') {
            // from_chars takes a leading '-' but not a '+', so a '+' is stepped over first.
            const char *from = text.data() + i + 1 + (text[i + 1] == '+' ? 1 : 0);
            if (std::from_chars(from, text.data() + text.size(), explicitExponent).ec == std::errc::result_out_of_range)
                explicitExponent
                    = *from == '-' ? std::numeric_limits<long>::min() / 4 : std::numeric_limits<long>::max() / 4;
            break;
        }
        if (firstNonZero < 0 && c != '0')
            firstNonZero = position;
        if (firstNonZero >= 0)
            digits += c;
        ++position;
    }
    // Without a point, the point falls after the last digit.
    if (pointAt < 0)
        pointAt = position;
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    // When all digits are zero, the exponent is 0 and the digit string is empty.
    exponent = firstNonZero < 0 ? 0 : pointAt - firstNonZero - 1 + explicitExponent;
}

// Whether the double read from text keeps every significant digit of it.
bool keepsDigits(std::string_view text, double value)
{
    if (value == 0)
        return true; // the text's digits were all zeros
    char buffer[64];
    // The shortest form that round-trips is compared digit by digit with the text. For example,
    // "0.1" and "1e-01" both give digits "1" and exponent -1, but a 25-digit text loses digits.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
    std::string a;
    std::string b;
    long ea = 0;
    long eb = 0;
    significant(text, a, ea);
    significant(std::string_view(buffer, size_t(result.ptr - buffer)), b, eb);
    return a == b && ea == eb;
}

// The printed text, written through a cursor into a buffer that grows by doubling (a realloc, which
// moves no pages of a large block).
class Output
{
public:
    // The buffer starts at the requested size, or at 4096 bytes if that is larger.
    explicit Output(qsizetype reserve)
    {
        m_buffer.resize(std::max<qsizetype>(reserve, 4096));
        m_at = m_buffer.data();
        m_end = m_at + m_buffer.size();
    }
    // The number of bytes written so far, not the buffer's capacity.
    qsizetype size() const { return m_at - m_buffer.constData(); }
    void append(const char *data, qsizetype length)
    {
        reserve(length);
        std::memcpy(m_at, data, size_t(length));
        m_at += length;
    }
    void append(std::string_view text) { append(text.data(), qsizetype(text.size())); }
    void append(char c)
    {
        reserve(1);
        *m_at++ = c;
    }
    void spaces(qsizetype count)
    {
        reserve(count);
        std::memset(m_at, ' ', size_t(count));
        m_at += count;
    }
    // Cuts the unused tail and frees it, then hands the buffer over; the Output is not used
    // afterwards.
    QByteArray take()
    {
        m_buffer.truncate(size());
        m_buffer.squeeze();
        return std::move(m_buffer);
    }

private:
    // Grows to at least twice the current size. For example, a full 4096-byte buffer asked for 10
    // more becomes 8192 bytes. The cursors are rebuilt because resize may move the data.
    void reserve(qsizetype length)
    {
        if (m_end - m_at >= length)
            return;
        const qsizetype used = size();
        m_buffer.resize(std::max(m_buffer.size() * 2, used + length));
        m_at = m_buffer.data() + used;
        m_end = m_buffer.data() + m_buffer.size();
    }

    QByteArray m_buffer;
    char *m_at = nullptr;
    char *m_end = nullptr;
};

// Writes the parsed bytes in printed form, recursing once per level of nesting, which parse has
// bounded by kMaxDepth.
class Printer
{
public:
    // The first reserve is twice the input plus 64 bytes, capped at kMaxText.
    Printer(QByteArrayView bytes, const std::vector<Span> &spans, StopCheck &stopped)
        : s(reinterpret_cast<const uchar *>(bytes.data()))
        , end(s + bytes.size())
        , m_spans(spans)
        , stopped(stopped)
        , out(qsizetype(std::min<size_t>(size_t(end - s) * 2 + 64, size_t(kMaxText))))
    {
        // One member list per depth, reused from object to object; never reallocated, so a list stays
        // put while the members below it are printed.
        m_members.reserve(kMaxDepth + 1);
    }

    bool print(Printed &printed)
    {
        // Every value has a line, and a container two more at most: a bound for the line index that
        // costs nothing where it is not reached.
        lineStarts.reserve(size_t(end - s) / 2 + m_spans.size() * 2 + 2);
        // There is one Container per span, so this reserve is exact.
        printed.containers.reserve(m_spans.size());
        containers = &printed.containers;
        // Parse guarantees that the first non-space byte is a bracket. The top-level value is
        // last, so it gets no comma.
        if (!printValue(skipSpace(0), kNone, 0, true))
            return false;
        AttributedText text;
        text.text = out.take();
        text.jsonColoured = true;
        // The line index is built while writing and passed on, so prepare has no need to scan for
        // line feeds.
        printed.text = AttributedTextView::prepare(std::move(text), std::move(lineStarts));
        return true;
    }

private:
    size_t skipSpace(size_t p) const
    {
        while (s + p < end && isSpace(s[p]))
            ++p;
        return p;
    }

    // The offset past the value at p.
    size_t valueEnd(size_t p) const
    {
        bool plain = true;
        switch (s[p]) {
        case '{':
        case '[': {
            // Finds the span whose start equals p; spans are sorted by start.
            const auto it = std::lower_bound(m_spans.begin(), m_spans.end(), quint32(p),
                [](const Span &span, quint32 start) { return span.start < start; });
            return it->end;
        }
        case '"':
            return p + stringLength(s + p, end, plain);
        case 't':
        case 'n':
            return p + 4;
        case 'f':
            return p + 5;
        default:
            return p + numberLength(s + p, end);
        }
    }

    // Records the offset where the line begins, then indents two spaces per depth (depth 3 gives 6
    // spaces).
    void startLine(qsizetype depth)
    {
        lineStarts.push_back(quint32(out.size()));
        out.spaces(depth * 2);
    }

    void writeString(quint32 offset)
    {
        bool plain = true;
        const size_t length = stringLength(s + offset, end, plain);
        if (plain) {
            out.append(reinterpret_cast<const char *>(s + offset), qsizetype(length));
            return;
        }
        const std::string decoded = decodeString(s + offset, end);
        out.append('"');
        for (const char ch : decoded) {
            const uchar u = uchar(ch);
            if (u >= 0x20 && u != '"' && u != '\\') {
                out.append(ch);
                continue;
            }
            switch (u) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                const char escape[] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 15]};
                out.append(escape, 6);
                break;
            }
            }
        }
        out.append('"');
    }

    // Integers that fit 64 bits are written again by to_chars, so "-0" prints as "0".
    void writeNumber(quint32 offset)
    {
        const size_t length = numberLength(s + offset, end);
        const char *first = reinterpret_cast<const char *>(s + offset);
        const std::string_view text(first, length);
        char buffer[32];
        if (text.find_first_of(".eE") == std::string_view::npos) {
            qint64 integer = 0;
            if (std::from_chars(first, first + length, integer).ec == std::errc()) {
                const auto result = std::to_chars(buffer, buffer + sizeof(buffer), integer);
                out.append(buffer, result.ptr - buffer);
            } else {
                out.append(first, qsizetype(length)); // beyond 64 bits: the digits as sent
            }
            return;
        }
        double value = 0;
        // A number too small for a double (1e-400) is not zero: it keeps its text.
        if (std::from_chars(first, first + length, value).ec != std::errc() || !keepsDigits(text, value)) {
            out.append(first, qsizetype(length));
            return;
        }
        // An integral value as an integer, where every integer is a double: beyond that its digits
        // would be the double's, not those sent (627018419523646e4 is not 6270184195236459520).
        if (value == std::floor(value) && std::abs(value) <= 9007199254740992.0) {
            const auto result = std::to_chars(buffer, buffer + sizeof(buffer), qint64(value));
            out.append(buffer, result.ptr - buffer);
            return;
        }
        // The shortest digits that read back to the same double, so "1.50" prints as "1.5".
        const QByteArray shortest = QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
        out.append(shortest.constData(), shortest.size());
    }

    // key points either into the input bytes or into a decoded string. keyOffset is where the key
    // token is, for writing it, and value is where its value starts.
    struct Member
    {
        std::string_view key;
        quint32 keyOffset;
        quint32 value;
    };

    std::string_view keyAt(quint32 offset, std::unique_ptr<std::deque<std::string>> &decoded) const
    {
        bool plain = true;
        const size_t length = stringLength(s + offset, end, plain);
        if (!plain || std::memchr(s + offset + 1, '\\', length - 2)) {
            if (!decoded)
                decoded = std::make_unique<std::deque<std::string>>();
            decoded->push_back(decodeString(s + offset, end));
            return decoded->back();
        }
        return std::string_view(reinterpret_cast<const char *>(s + offset + 1), length - 2);
    }

    // Prints one value starting on a new line, with its key if key is not kNone, and recurses into
    // containers. last suppresses the trailing comma. Returns false once a stop is asked for or
    // the text passes kMaxText.
    bool printValue(size_t value, quint32 key, qsizetype depth, bool last)
    {
        startLine(depth);
        if (out.size() > kMaxText || stopped())
            return false;
        if (key != kNone) {
            writeString(key);
            out.append(" : ");
        }
        const uchar c = s[value];
        if (c == '{' || c == '[') {
            const bool object = c == '{';
            out.append(char(c));
            out.append('\n');
            // The container is kept by index, because nested containers pushed later can
            // reallocate the vector.
            const size_t container = containers->size();
            // Records the index of the opening line now; the closing line and the member count are
            // filled in below.
            containers->push_back({quint32(lineStarts.size() - 1), 0, 0, object});
            quint32 count = 0;
            size_t p = skipSpace(value + 1);
            if (object) {
                std::unique_ptr<std::deque<std::string>> decoded; // keys written with escapes
                // Each depth has its own list, so the recursion below does not overwrite this
                // object's members. The earlier reserve keeps this reference valid as deeper lists
                // are added.
                if (m_members.size() <= size_t(depth))
                    m_members.resize(size_t(depth) + 1);
                std::vector<Member> &members = m_members[size_t(depth)];
                members.clear();
                // Parse has checked the layout, so after a key and whitespace the next byte is the
                // colon.
                while (s[p] == '"') {
                    const quint32 keyOffset = quint32(p);
                    bool plain = true;
                    p = skipSpace(p + stringLength(s + p, end, plain));
                    const size_t member = skipSpace(p + 1); // past the ':'
                    members.push_back({keyAt(keyOffset, decoded), keyOffset, quint32(member)});
                    p = skipSpace(valueEnd(member));
                    if (s[p] != ',')
                        break;
                    p = skipSpace(p + 1);
                }
                // Keys are compared as bytes. A stable sort keeps equal keys in text order, so the
                // last one written ends its group.
                std::stable_sort(
                    members.begin(), members.end(), [](const Member &a, const Member &b) { return a.key < b.key; });
                // Of equal keys the last one stays, as the reader keeps it.
                size_t kept = 0;
                // For example, the keys b, a, b′ sort to a, b, b′, and a and b′ are kept.
                for (size_t m = 0; m < members.size(); ++m) {
                    if (m + 1 < members.size() && members[m + 1].key == members[m].key)
                        continue;
                    members[kept++] = members[m];
                }
                members.resize(kept);
                count = quint32(kept);
                for (size_t m = 0; m < kept; ++m) {
                    if (!printValue(members[m].value, members[m].keyOffset, depth + 1, m + 1 == kept))
                        return false;
                }
            } else if (s[p] != ']') {
                while (true) {
                    const size_t after = skipSpace(valueEnd(p));
                    // Checking for a comma before printing tells the element whether it is the
                    // last one.
                    const bool lastElement = s[after] != ',';
                    ++count;
                    if (!printValue(p, kNone, depth + 1, lastElement))
                        return false;
                    if (lastElement)
                        break;
                    p = skipSpace(after + 1);
                }
            }
            // An empty container gets an unindented blank line between its brackets, so "{}"
            // prints as three lines.
            if (count == 0) {
                startLine(0);
                out.append('\n');
            }
            // The closing bracket is indented like the opening line and takes the comma the value
            // needs.
            startLine(depth);
            out.append(object ? '}' : ']');
            if (!last)
                out.append(',');
            out.append('\n');
            (*containers)[container].endLine = quint32(lineStarts.size() - 1);
            (*containers)[container].count = count;
            return true;
        }
        if (c == '"')
            writeString(quint32(value));
        else if (c == 't')
            out.append("true");
        else if (c == 'f')
            out.append("false");
        else if (c == 'n')
            out.append("null");
        else
            writeNumber(quint32(value));
        // Every scalar ends its own line, so each line in lineStarts ends with a line feed.
        if (!last)
            out.append(',');
        out.append('\n');
        return true;
    }

    const uchar *s;
    const uchar *end;
    const std::vector<Span> &m_spans;
    StopCheck &stopped;
    std::vector<Container> *containers = nullptr;
    Output out;
    std::vector<quint32> lineStarts;
    std::vector<std::vector<Member>> m_members;
};

// A printed line can end with one of these characters.
bool isLineEndChar(QChar c)
{
    const char16_t u = c.unicode();
    return u == u',' || u == u'[' || u == u']' || u == u'{' || u == u'}';
}

// Covers numbers and the literals true, false and null.
bool isBareValueChar(QChar c)
{
    const char16_t u = c.unicode();
    return c.isLetterOrNumber() || u == u'_' || u == u'.' || u == u'+' || u == u'-';
}

} // namespace

// Containers are recorded in order of their opening lines, so a binary search works. Returns null
// for a line that opens no container.
const Container *Printed::containerAt(quint32 line) const
{
    const auto it = std::lower_bound(
        containers.begin(), containers.end(), line, [](const Container &c, quint32 l) { return c.line < l; });
    return it != containers.end() && it->line == line ? &*it : nullptr;
}

// The bytes of one line without its line feed: the next line's start minus one, or the text's size
// minus one for the last line.
QByteArrayView Printed::line(quint32 line) const
{
    const auto &starts = text->lineStarts;
    const QByteArray &bytes = text->text.text;
    const qsizetype start = starts[line];
    const qsizetype end = line + 1 < starts.size() ? qsizetype(starts[line + 1]) - 1 : bytes.size() - 1;
    return QByteArrayView(bytes.constData() + start, std::max<qsizetype>(0, end - start));
}

// Returns null for text that is not a valid object or array, for a stop request, or for printed
// text beyond kMaxText.
PrintedPtr print(QByteArrayView json, const std::atomic<bool> *stop)
{
    StopCheck stopped(stop);
    std::vector<Span> spans;
    {
        // The parser holds no output of its own, so it goes out of scope as soon as the spans are
        // filled.
        Parser parser(json, stopped);
        if (!parser.parse(spans))
            return nullptr;
    }
    auto printed = std::make_shared<Printed>();
    Printer printer(json, spans, stopped);
    if (!printer.print(*printed))
        return nullptr;
    return printed;
}

// An object or array is written compactly and parsed again; any scalar gives null.
PrintedPtr print(const QJsonValue &value)
{
    if (value.isObject())
        return print(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return print(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return nullptr;
}

QString prettyPrinted(const QJsonValue &value)
{
    const PrintedPtr printed = print(value);
    // An empty string when the value is not an object or an array.
    return printed ? printed->text->text.toString() : QString();
}

AttributedText attributedTextForJSON(const QJsonValue &value)
{
    const PrintedPtr printed = print(value);
    return printed ? printed->text->text : AttributedText {};
}

// Checks a line against the printed layout: indentation, an optional key followed by " : ", a
// value, an optional bracket and an optional comma. Run positions are shifted by lineStart. For
// example, `  "a" : 1,` gives a key at 2 with length 3 and a value at 8 with length 1. If the line
// does not fit, it returns false and leaves runs untouched.
bool colourLine(QStringView line, qsizetype lineStart, std::vector<AttributedText::Run> &runs)
{
    const qsizetype n = line.size();
    qsizetype pos = 0;
    while (pos < n && line[pos] == u' ')
        ++pos;

    auto run = [lineStart](qsizetype start, qsizetype length, AttributedText::Role role) {
        return AttributedText::Run {qint32(lineStart + start), qint32(length), role};
    };
    AttributedText::Run key {-1, 0, AttributedText::Role::Key};
    AttributedText::Run value {-1, 0, AttributedText::Role::Other};
    if (pos < n && line[pos] == u'"') {
        const qsizetype close = line.indexOf(u'"', pos + 1);
        // A quoted token counts as a key only if " : " follows it; otherwise it is read again
        // below as a string value.
        if (close > 0 && line.sliced(close + 1).startsWith(u" : ")) {
            key = run(pos, close + 1 - pos, AttributedText::Role::Key);
            pos = close + 4;
        }
    }
    if (pos < n && line[pos] == u'"') {
        const qsizetype close = line.indexOf(u'"', pos + 1);
        if (close < 0)
            return false;
        value = run(pos, close + 1 - pos, AttributedText::Role::String);
        pos = close + 1;
    } else {
        const qsizetype from = pos;
        while (pos < n && isBareValueChar(line[pos]))
            ++pos;
        if (pos > from)
            value = run(from, pos - from, AttributedText::Role::Other);
    }
    // Takes an opening bracket after a key, or a closing bracket, as in "}," where the comma is
    // taken next.
    if (pos < n && isLineEndChar(line[pos]))
        ++pos;
    if (pos < n && line[pos] == u',')
        ++pos;
    if (pos != n)
        return false;
    if (key.start >= 0)
        runs.push_back(key);
    if (value.start >= 0)
        runs.push_back(value);
    return true;
}

// Splits a printed line when member says it has a key. For example, `  "k" : "v",` gives the key
// "k" and the value "v" with their quotes, and `  12,` gives the value 12.
LineParts lineParts(QByteArrayView line, bool member)
{
    LineParts parts;
    qsizetype pos = 0;
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    if (member) {
        const qsizetype length = stringTokenLength(line.sliced(pos));
        parts.key = line.sliced(pos, length);
        // Clamped so that a short line yields an empty value instead of slicing past the end.
        pos = std::min(line.size(), pos + length + 3); // " : "
    }
    QByteArrayView value = line.sliced(pos);
    if (value.startsWith('"'))
        value = value.first(stringTokenLength(value));
    else if (value.endsWith(','))
        value.chop(1);
    parts.value = value;
    return parts;
}

// Returns 0 when the text does not start with a quote or when the closing quote is not inside it.
qsizetype stringTokenLength(QByteArrayView text)
{
    if (text.isEmpty() || text.front() != '"')
        return 0;
    bool plain = true;
    const auto *p = reinterpret_cast<const uchar *>(text.data());
    const size_t length = stringLength(p, p + text.size(), plain);
    return qsizetype(length) <= text.size() ? qsizetype(length) : 0;
}

// Returns an empty string when the token is not a whole quoted string. Otherwise it decodes the
// escapes and converts the UTF-8 to a QString.
QString unescaped(QByteArrayView token)
{
    const qsizetype length = stringTokenLength(token);
    if (length == 0)
        return {};
    const auto *p = reinterpret_cast<const uchar *>(token.data());
    const std::string decoded = decodeString(p, p + length);
    return AttributedText::fromUtf8(QByteArrayView(decoded.data(), qsizetype(decoded.size())));
}

} // namespace tarvex::JsonHighlighter
