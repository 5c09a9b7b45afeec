/*
 * Checks JSON bytes in one iterative pass. A stack of open containers takes the place of
 * recursion, so depth costs heap entries rather than call frames and ends at kMaxDepth. Each
 * container gets a Span when its bracket opens, and the span's end offset is filled in once the
 * matching bracket closes, so spans come out ordered by start offset. The main loop alternates
 * between reading one value and consuming what follows it: commas, keys and closing brackets. The
 * caller's StopCheck is polled once per value, and the Range decides whether a number too large
 * for a double fails the text.
 */
#include "platform/json/JsonParser.h"

#include "platform/json/JsonText.h"

#include <string_view>

namespace tarvex::JsonHighlighter::detail {

namespace {

class Parser
{
public:
    Parser(QByteArrayView bytes, StopCheck &stopped, Json::Range range)
        : s(reinterpret_cast<const uchar *>(bytes.data()))
        , n(size_t(bytes.size()))
        , range(range)
        , stopped(stopped)
    { }

    bool parse(std::vector<Span> &spans)
    {
        // Offsets are stored as quint32 and kNone marks no offset, so refusing texts this long
        // keeps every offset strictly below it.
        if (n >= kNone)
            return false;
        struct Open
        {
            size_t span;
            bool object;
        };
        std::vector<Open> stack;
        skipSpace();
        // Only an object or an array is accepted at the top level; a lone scalar such as "1"
        // fails.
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
                // The printer reserves kMaxDepth + 1 per-depth member lists and relies on this
                // bound.
                if (stack.size() == kMaxDepth)
                    return false;
                // The span's index is kept rather than a reference, since later push_backs may
                // move the vector. Pushing at the opening bracket is what orders spans by start
                // offset, which the printer's binary search depends on.
                stack.push_back({spans.size(), c == '{'});
                spans.push_back({quint32(i), 0});
                ++i;
                skipSpace();
                // An empty container is closed at once and leaves needValue false, so the loop
                // below treats it as a finished value.
                if (i < n && s[i] == (c == '{' ? '}' : ']')) {
                    ++i;
                    spans[stack.back().span].end = quint32(i);
                    stack.pop_back();
                } else if (c == '{') {
                    // The first key is read now, so the next pass of the outer loop starts at its
                    // value.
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
                // Several containers can close in a row here: after the 1 in "[[1]]" both brackets
                // close before the stack is empty.
                skipSpace();
                // The top-level container has closed and skipSpace has run, so only trailing white
                // space is allowed; "{} x" fails.
                if (stack.empty())
                    return i == n;
                if (i >= n)
                    return false;
                const Open top = stack.back();
                if (s[i] == ',') {
                    ++i;
                    // A comma must be followed by a key in an object and by a value in an array,
                    // so a trailing comma fails: "{"a":1,}" fails in parseKey, and "[1,]" fails
                    // when ']' is read as a value.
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

    // Expects i at the opening quote and leaves it past the closing one; a string that runs to the
    // end of the bytes fails.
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
            // A byte of 0x80 or above goes to skipUtf8, which advances past the whole sequence.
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
        // 0xC0 and 0xC1 are left out because they can only begin an overlong two-byte form; 0x80
        // to 0xBF are continuation bytes and cannot start a sequence.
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
        // i < n holds here, so the subtraction cannot wrap.
        if (n - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // Worked: E0 80 80 decodes to 0, below 0x800, and fails; ED A0 80 gives 0xD800, a
        // surrogate; F4 90 80 80 gives 0x110000, above the limit.
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)))
            || (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        i += length;
        return true;
    }

    bool skipLiteral(std::string_view literal)
    {
        // Comparing against the remaining length first keeps a cut-off literal such as "tru" at
        // the end from reading past the bytes.
        if (n - i < literal.size()
            || std::string_view(reinterpret_cast<const char *>(s + i), literal.size()) != literal)
            return false;
        i += literal.size();
        return true;
    }

    bool skipNumber()
    {
        // Zero means no number token starts here, as with a lone "-".
        const size_t length = numberTokenLength(s + i, s + n);
        if (length == 0)
            return false;
        const std::string_view token(reinterpret_cast<const char *>(s + i), length);
        i += length;
        // A number too small for a double is valid JSON and reads as zero.
        return range == Json::Range::Any || outOfRange(token) <= 0;
    }

    const uchar *s;
    size_t n;
    Json::Range range;
    // The read cursor shared by every skip method; each method leaves it just past what it
    // consumed.
    size_t i = 0;
    // Held by reference, so the caller's StopCheck must outlive the Parser, and its call count
    // carries over between uses.
    StopCheck &stopped;
};

} // namespace

// Spans are appended to the given vector; after a false return it may hold entries whose end is
// still 0.
bool parse(QByteArrayView bytes, StopCheck &stopped, std::vector<Span> &spans, Json::Range range)
{
    Parser parser(bytes, stopped, range);
    return parser.parse(spans);
}

} // namespace tarvex::JsonHighlighter::detail
