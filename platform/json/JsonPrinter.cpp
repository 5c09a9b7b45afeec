/*
 * Pretty-prints JSON that parse() has already accepted, in a second pass that trusts the grammar,
 * only steps over tokens and skips past containers through the span table. printValue recurses
 * once per value and writes each value on its own line, indented two spaces per depth. Object
 * members are sorted by key, and of a repeated key only the last one written is kept. Alongside
 * the text it records the byte offset where every line starts and, for each container, its opening
 * and closing line indices and its member count. A text beyond kMaxText or a stop request aborts
 * the whole print.
 */
#include "platform/json/JsonPrinter.h"

#include "platform/json/JsonText.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace tarvex::JsonHighlighter::detail {

namespace {

// Deep nesting multiplies the indentation; a text beyond this is not shown rather than exhausting memory.
constexpr qsizetype kMaxText = qsizetype(1) << 30;

// The printed text, written through a cursor into a buffer that grows by doubling (a realloc, which
// moves no pages of a large block).
class Output
{
public:
    explicit Output(qsizetype reserve)
    {
        // At least 4096 bytes, so small inputs do not grow through many tiny doublings.
        m_buffer.resize(std::max<qsizetype>(reserve, 4096));
        m_at = m_buffer.data();
        m_end = m_at + m_buffer.size();
    }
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
    QByteArray take()
    {
        // Drops the unwritten tail and the spare capacity; the Output is left empty and is not
        // written to again.
        m_buffer.truncate(size());
        m_buffer.squeeze();
        return std::move(m_buffer);
    }

private:
    // Grows to twice the current size or to just enough, whichever is larger: with 4000 of 4096
    // bytes used, appending 200 resizes to 8192. The cursors are rebuilt from the used count
    // because the resize may move the data.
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

class Printer
{
public:
    // The output is first sized at twice the input plus 64 bytes, since indentation and line
    // breaks usually add to the text, capped at kMaxText.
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
        // containers points at printed.containers, so after a false return that vector keeps the
        // entries pushed so far, while printed.text and printed.lineStarts are left as they were.
        printed.containers.reserve(m_spans.size());
        containers = &printed.containers;
        // The top-level value has no key and counts as last, so it gets no trailing comma.
        if (!printValue(skipSpace(0), kNone, 0, true))
            return false;
        printed.text = out.take();
        printed.lineStarts = std::make_shared<const std::vector<quint32>>(std::move(lineStarts));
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
            // Spans are ordered by start offset, so a binary search finds the span starting
            // exactly at p; p must be a bracket from the same parse.
            const auto it = std::lower_bound(m_spans.begin(), m_spans.end(), quint32(p),
                [](const Span &span, quint32 start) { return span.start < start; });
            return it->end;
        }
        case '"':
            return p + stringLength(s + p, end, plain);
        // Literal lengths are fixed because parse() has already matched "true", "null" and "false"
        // at these bytes.
        case 't':
        case 'n':
            return p + 4;
        case 'f':
            return p + 5;
        default:
            return p + numberLength(s + p, end);
        }
    }

    void startLine(qsizetype depth)
    {
        // The line's offset is recorded before its indentation; the line's index is then
        // lineStarts.size() - 1, which printValue stores in each Container.
        lineStarts.push_back(quint32(out.size()));
        out.spaces(depth * 2);
    }

    void writeString(quint32 offset)
    {
        bool plain = true;
        const size_t length = stringLength(s + offset, end, plain);
        // A plain string is copied as written, quotes and all.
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

    void writeNumber(quint32 offset)
    {
        const size_t length = numberLength(s + offset, end);
        const char *first = reinterpret_cast<const char *>(s + offset);
        const std::string_view text(first, length);
        char buffer[32];
        // Integer tokens are parsed and printed back, which normalizes them: "-0" prints as "0". A
        // value outside qint64 makes from_chars report out_of_range, so its digits are kept.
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
            // Worked: a token "2.5e1" that reaches here as 25.0 is integral and below 2^53, so it
            // prints as "25"; "-0.0" prints as "0".
            const auto result = std::to_chars(buffer, buffer + sizeof(buffer), qint64(value));
            out.append(buffer, result.ptr - buffer);
            return;
        }
        // Any other value takes the shortest form that reads back as the same double: "0.50"
        // reaching here prints as "0.5".
        const QByteArray shortest = QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
        out.append(shortest.constData(), shortest.size());
    }

    // key is what members are compared by, a view into the input or into a decoded copy; keyOffset
    // is where the key token starts and is used to print it; value is the offset of the member's
    // value.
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

    bool printValue(size_t value, quint32 key, qsizetype depth, bool last)
    {
        startLine(depth);
        // Checked once per value, after its indentation is written, so an oversized text is caught
        // before the value adds more.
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
            const size_t container = containers->size();
            // The entry is pushed before the container's members, so containers are listed in the
            // order their opening brackets appear; endLine and count are filled in once the
            // container closes.
            containers->push_back({quint32(lineStarts.size() - 1), 0, 0, object});
            quint32 count = 0;
            size_t p = skipSpace(value + 1);
            if (object) {
                std::unique_ptr<std::deque<std::string>> decoded; // keys written with escapes
                // The list at this depth is cleared and refilled. Recursive calls use deeper
                // indices, so members is not disturbed while it is iterated.
                if (m_members.size() <= size_t(depth))
                    m_members.resize(size_t(depth) + 1);
                std::vector<Member> &members = m_members[size_t(depth)];
                members.clear();
                // The member scan trusts the parse: after a key come ':', the value, and then ','
                // or the closing '}', which ends the loop because it is not a quote.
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
                // Keys are ordered byte-wise. The sort is stable, so equal keys keep their written
                // order.
                std::stable_sort(
                    members.begin(), members.end(), [](const Member &a, const Member &b) { return a.key < b.key; });
                // Of equal keys the last one stays, as the reader keeps it.
                size_t kept = 0;
                // Worked: keys b, a, b sort to a, b, b, with the two b's in written order; the
                // first b is skipped because its successor matches, which leaves a and the second
                // b.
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
                    // The printer looks past the element for a comma before printing it, because
                    // the comma goes on the element's own line.
                    const bool lastElement = s[after] != ',';
                    ++count;
                    if (!printValue(p, kNone, depth + 1, lastElement))
                        return false;
                    if (lastElement)
                        break;
                    p = skipSpace(after + 1);
                }
            }
            // An empty container still takes three lines: "{", an empty unindented line, then "}".
            if (count == 0) {
                startLine(0);
                out.append('\n');
            }
            // The closing bracket goes on its own line at the container's indentation and takes
            // the comma when the container is not last.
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
        // A scalar ends its line with a comma unless it is last in its container.
        if (!last)
            out.append(',');
        out.append('\n');
        return true;
    }

    const uchar *s;
    const uchar *end;
    const std::vector<Span> &m_spans;
    StopCheck &stopped;
    // Null until print() points it at the result.
    std::vector<Container> *containers = nullptr;
    Output out;
    // One output offset per line; moved into the result when the print succeeds.
    std::vector<quint32> lineStarts;
    // Indexed by depth.
    std::vector<std::vector<Member>> m_members;
};

} // namespace

// bytes and spans must be the same ones a successful parse() took; the printer checks nothing and
// its scans rely on that.
bool printParsed(QByteArrayView bytes, const std::vector<Span> &spans, StopCheck &stopped, Printed &printed)
{
    Printer printer(bytes, spans, stopped);
    return printer.print(printed);
}

} // namespace tarvex::JsonHighlighter::detail
