#include "platform/ui/JsonHighlighter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <string_view>

namespace tarvex::JsonHighlighter {

namespace {

using Run = AttributedText::Run;
using Role = AttributedText::Role;

constexpr quint32 kNone = std::numeric_limits<quint32>::max();
constexpr size_t kMaxDepth = 1024;
// Deep nesting multiplies the indentation; a text beyond this is not shown rather than exhausting memory.
constexpr qsizetype kMaxText = qsizetype(1) << 30;

// One value of the parsed bytes. Containers reach to `end`, the index past their last descendant.
struct Node
{
    quint32 key = kNone; // offset of the member's key token
    quint32 value = 0;   // offset of the value's first byte
    quint32 end = 0;     // containers only
};

bool isSpace(uchar c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool isDigit(uchar c)
{
    return c >= '0' && c <= '9';
}

int hexValue(uchar c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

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

class Parser
{
public:
    explicit Parser(QByteArrayView bytes)
        : s(reinterpret_cast<const uchar *>(bytes.data()))
        , n(size_t(bytes.size()))
    {
    }

    bool parse(std::vector<Node> &nodes, size_t &containers)
    {
        if (n >= kNone || !QByteArrayView(reinterpret_cast<const char *>(s), qsizetype(n)).isValidUtf8())
            return false;
        struct Open
        {
            quint32 node;
            bool object;
        };
        std::vector<Open> stack;
        skipSpace();
        if (i >= n || (s[i] != '{' && s[i] != '['))
            return false;
        quint32 key = kNone;
        while (true) {
            // A value, with the key that names it when in an object.
            skipSpace();
            if (i >= n)
                return false;
            const uchar c = s[i];
            const quint32 index = quint32(nodes.size());
            nodes.push_back({key, quint32(i), 0});
            key = kNone;
            bool needValue = false;
            if (c == '{' || c == '[') {
                if (stack.size() == kMaxDepth)
                    return false;
                ++containers;
                stack.push_back({index, c == '{'});
                ++i;
                skipSpace();
                if (i < n && s[i] == (c == '{' ? '}' : ']')) {
                    ++i;
                    nodes[index].end = quint32(nodes.size());
                    stack.pop_back();
                } else if (c == '{') {
                    if (!parseKey(key))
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
                if (stack.empty())
                    return i == n;
                if (i >= n)
                    return false;
                const Open top = stack.back();
                if (s[i] == ',') {
                    ++i;
                    if (top.object && !parseKey(key))
                        return false;
                    needValue = true;
                } else if (s[i] == (top.object ? '}' : ']')) {
                    ++i;
                    nodes[top.node].end = quint32(nodes.size());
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

    bool parseKey(quint32 &key)
    {
        skipSpace();
        if (i >= n || s[i] != '"')
            return false;
        key = quint32(i);
        if (!skipString())
            return false;
        skipSpace();
        if (i >= n || s[i] != ':')
            return false;
        ++i;
        return true;
    }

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
            ++i;
        }
        return false;
    }

    bool skipLiteral(std::string_view literal)
    {
        if (n - i < literal.size() || std::string_view(reinterpret_cast<const char *>(s + i), literal.size()) != literal)
            return false;
        i += literal.size();
        return true;
    }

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
        // digits can get there.
        if (exponent || i - start > 300) {
            double value = 0;
            const auto *first = reinterpret_cast<const char *>(s + start);
            const auto result = std::from_chars(first, reinterpret_cast<const char *>(s + i), value);
            if (result.ec != std::errc() || !std::isfinite(value))
                return false;
        }
        return true;
    }

    const uchar *s;
    size_t n;
    size_t i = 0;
};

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
        const uchar e = p[1];
        p += 2;
        switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            if (end - p < 4)
                return out;
            char32_t c = char32_t(std::max(0, hex4(p)));
            p += 4;
            if (c >= 0xD800 && c <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
                const int low = hex4(p + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + char32_t(low - 0xDC00);
                    p += 6;
                }
            }
            if (c >= 0xD800 && c <= 0xDFFF)
                c = 0xFFFD;
            appendUtf8(out, c);
            break;
        }
        default: out += char(e); break; // '"', '\\', '/'
        }
    }
    return out;
}

// The length of the string token at p (quotes included); sets whether it holds escapes or control
// characters, which the writer spells differently.
size_t stringLength(const uchar *p, const uchar *end, bool &plain)
{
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
            std::from_chars(text.data() + i + 1 + (text[i + 1] == '+' ? 1 : 0), text.data() + text.size(),
                            explicitExponent);
            break;
        }
        if (firstNonZero < 0 && c != '0')
            firstNonZero = position;
        if (firstNonZero >= 0)
            digits += c;
        ++position;
    }
    if (pointAt < 0)
        pointAt = position;
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    exponent = firstNonZero < 0 ? 0 : pointAt - firstNonZero - 1 + explicitExponent;
}

// Whether the double read from text keeps every significant digit of it.
bool keepsDigits(std::string_view text, double value)
{
    if (value == 0)
        return true; // the text's digits were all zeros (or it underflowed, which from_chars refuses)
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
    std::string a;
    std::string b;
    long ea = 0;
    long eb = 0;
    significant(text, a, ea);
    significant(std::string_view(buffer, size_t(result.ptr - buffer)), b, eb);
    return a == b && ea == eb;
}

class Printer
{
public:
    Printer(QByteArrayView bytes, const std::vector<Node> &nodes)
        : s(reinterpret_cast<const uchar *>(bytes.data()))
        , end(s + bytes.size())
        , m_nodes(nodes)
    {
    }

    bool print(Printed &printed, size_t containerCount)
    {
        out.reserve(qsizetype(std::min<size_t>(size_t(end - s) * 2 + 64, size_t(kMaxText))));
        lineStarts.reserve(m_nodes.size() + containerCount * 2);
        printed.containers.reserve(containerCount);
        containers = &printed.containers;
        if (!printValue(0, 0, true))
            return false;
        out.squeeze();
        AttributedText text;
        text.text = std::move(out);
        text.jsonColoured = true;
        printed.text = AttributedTextView::prepare(std::move(text), std::move(lineStarts), longest);
        return true;
    }

private:
    void startLine(qsizetype depth)
    {
        const qsizetype length = out.size() - (lineStarts.empty() ? 0 : qsizetype(lineStarts.back())) - 1;
        longest = std::max(longest, length);
        lineStarts.push_back(quint32(out.size()));
        static constexpr char spaces[] = "                                                                ";
        constexpr qsizetype chunk = sizeof(spaces) - 1;
        for (qsizetype left = depth * 2; left > 0; left -= chunk)
            out.append(spaces, std::min(left, chunk));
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
        out += '"';
        for (const char ch : decoded) {
            const uchar u = uchar(ch);
            if (u >= 0x20 && u != '"' && u != '\\') {
                out += ch;
                continue;
            }
            switch (u) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                const char escape[] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 15]};
                out.append(escape, 6);
                break;
            }
            }
        }
        out += '"';
    }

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
        std::from_chars(first, first + length, value);
        if (!keepsDigits(text, value)) {
            out.append(first, qsizetype(length));
            return;
        }
        if (value == std::floor(value) && value >= -9223372036854775808.0 && value < 9223372036854775808.0) {
            const auto result = std::to_chars(buffer, buffer + sizeof(buffer), qint64(value));
            out.append(buffer, result.ptr - buffer);
            return;
        }
        out += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    }

    std::string_view keyOf(quint32 node, std::deque<std::string> &decoded) const
    {
        const quint32 offset = m_nodes[node].key;
        bool plain = true;
        const size_t length = stringLength(s + offset, end, plain);
        if (!plain || std::memchr(s + offset + 1, '\\', length - 2)) {
            decoded.push_back(decodeString(s + offset, end));
            return decoded.back();
        }
        return std::string_view(reinterpret_cast<const char *>(s + offset + 1), length - 2);
    }

    quint32 next(quint32 node) const
    {
        return m_nodes[node].end ? m_nodes[node].end : node + 1;
    }

    bool printValue(quint32 index, qsizetype depth, bool last)
    {
        const Node &node = m_nodes[index];
        startLine(depth);
        if (out.size() > kMaxText)
            return false;
        if (node.key != kNone) {
            writeString(node.key);
            out += " : ";
        }
        const uchar c = s[node.value];
        if (c == '{' || c == '[') {
            const bool object = c == '{';
            out += char(c);
            out += '\n';
            const size_t container = containers->size();
            containers->push_back({quint32(lineStarts.size() - 1), 0, 0, object});
            quint32 count = 0;
            if (object) {
                struct Member
                {
                    std::string_view key;
                    quint32 node;
                };
                std::deque<std::string> decoded;
                std::vector<Member> members;
                for (quint32 child = index + 1; child < node.end; child = next(child))
                    members.push_back({keyOf(child, decoded), child});
                std::stable_sort(members.begin(), members.end(),
                                 [](const Member &a, const Member &b) { return a.key < b.key; });
                // Of equal keys the last one stays, as the reader keeps it.
                std::vector<quint32> kept;
                kept.reserve(members.size());
                for (size_t m = 0; m < members.size(); ++m) {
                    if (m + 1 < members.size() && members[m + 1].key == members[m].key)
                        continue;
                    kept.push_back(members[m].node);
                }
                members = {};
                count = quint32(kept.size());
                for (size_t m = 0; m < kept.size(); ++m) {
                    if (!printValue(kept[m], depth + 1, m + 1 == kept.size()))
                        return false;
                }
            } else {
                for (quint32 child = index + 1; child < node.end;) {
                    const quint32 after = next(child);
                    ++count;
                    if (!printValue(child, depth + 1, after >= node.end))
                        return false;
                    child = after;
                }
            }
            if (count == 0) {
                startLine(0);
                out += '\n';
            }
            startLine(depth);
            out += object ? '}' : ']';
            if (!last)
                out += ',';
            out += '\n';
            (*containers)[container].endLine = quint32(lineStarts.size() - 1);
            (*containers)[container].count = count;
            return true;
        }
        if (c == '"')
            writeString(node.value);
        else if (c == 't')
            out += "true";
        else if (c == 'f')
            out += "false";
        else if (c == 'n')
            out += "null";
        else
            writeNumber(node.value);
        if (!last)
            out += ',';
        out += '\n';
        return true;
    }

    const uchar *s;
    const uchar *end;
    const std::vector<Node> &m_nodes;
    std::vector<Container> *containers = nullptr;
    QByteArray out;
    std::vector<quint32> lineStarts;
    qsizetype longest = 0;
};

bool isLineEndChar(QChar c)
{
    const char16_t u = c.unicode();
    return u == u',' || u == u'[' || u == u']' || u == u'{' || u == u'}';
}

bool isBareValueChar(QChar c)
{
    const char16_t u = c.unicode();
    return c.isLetterOrNumber() || u == u'_' || u == u'.' || u == u'+' || u == u'-';
}

} // namespace

const Container *Printed::containerAt(quint32 line) const
{
    const auto it = std::lower_bound(containers.begin(), containers.end(), line,
                                     [](const Container &c, quint32 l) { return c.line < l; });
    return it != containers.end() && it->line == line ? &*it : nullptr;
}

QByteArrayView Printed::line(quint32 line) const
{
    const auto &starts = text->lineStarts;
    const QByteArray &bytes = text->text.text;
    const qsizetype start = starts[line];
    const qsizetype end = line + 1 < starts.size() ? qsizetype(starts[line + 1]) - 1 : bytes.size() - 1;
    return QByteArrayView(bytes.constData() + start, std::max<qsizetype>(0, end - start));
}

PrintedPtr print(QByteArrayView json)
{
    std::vector<Node> nodes;
    size_t containers = 0;
    {
        Parser parser(json);
        if (!parser.parse(nodes, containers))
            return nullptr;
    }
    auto printed = std::make_shared<Printed>();
    Printer printer(json, nodes);
    if (!printer.print(*printed, containers))
        return nullptr;
    return printed;
}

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
    return printed ? printed->text->text.toString() : QString();
}

AttributedText attributedTextForJSON(const QJsonValue &value)
{
    const PrintedPtr printed = print(value);
    return printed ? printed->text->text : AttributedText{};
}

bool colourLine(QStringView line, qsizetype lineStart, std::vector<AttributedText::Run> &runs)
{
    const qsizetype n = line.size();
    qsizetype pos = 0;
    while (pos < n && line[pos] == u' ')
        ++pos;

    auto run = [lineStart](qsizetype start, qsizetype length, AttributedText::Role role) {
        return AttributedText::Run{qint32(lineStart + start), qint32(length), role};
    };
    AttributedText::Run key{-1, 0, AttributedText::Role::Key};
    AttributedText::Run value{-1, 0, AttributedText::Role::Other};
    if (pos < n && line[pos] == u'"') {
        const qsizetype close = line.indexOf(u'"', pos + 1);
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

qsizetype stringTokenLength(QByteArrayView text)
{
    if (text.isEmpty() || text.front() != '"')
        return 0;
    bool plain = true;
    const auto *p = reinterpret_cast<const uchar *>(text.data());
    const size_t length = stringLength(p, p + text.size(), plain);
    return qsizetype(length) <= text.size() ? qsizetype(length) : 0;
}

QString unescaped(QByteArrayView token)
{
    const qsizetype length = stringTokenLength(token);
    if (length == 0)
        return {};
    const auto *p = reinterpret_cast<const uchar *>(token.data());
    const std::string decoded = decodeString(p, p + length);
    return QString::fromUtf8(decoded.data(), qsizetype(decoded.size()));
}

} // namespace tarvex::JsonHighlighter
