#pragma once

// The string and number helpers that the parser, the printer and the line readers share. Inside the
// JSON folder only.

#include <QtGlobal>

#include <string>
#include <string_view>

namespace tarvex::JsonHighlighter::detail {

inline bool isSpace(uchar c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

inline bool isDigit(uchar c)
{
    return c >= '0' && c <= '9';
}

inline int hexValue(uchar c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline int hex4(const uchar *p)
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

// The string token at p (quotes included, escapes already checked) decoded to UTF-8; a lone surrogate
// becomes U+FFFD.
std::string decodeString(const uchar *p, const uchar *end);

// The length of the string token at p (quotes included); sets whether it holds escapes or control
// characters, which the writer spells differently.
inline size_t stringLength(const uchar *p, const uchar *end, bool &plain)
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

// The length of the run of number characters at p, in text already read.
inline size_t numberLength(const uchar *p, const uchar *end)
{
    const uchar *q = p;
    while (q < end && (isDigit(*q) || *q == '-' || *q == '+' || *q == '.' || *q == 'e' || *q == 'E'))
        ++q;
    return size_t(q - p);
}

// The length of the JSON number token at p, by the grammar, or 0 when there is none.
size_t numberTokenLength(const uchar *p, const uchar *end);

// Whether a number token is beyond a double's range: 1 above it, -1 below it, 0 within.
int outOfRange(std::string_view token);

// Whether a number's text that a double cannot hold is too small rather than too large.
bool underflows(std::string_view text);

// Whether the double read from text keeps every significant digit of it.
bool keepsDigits(std::string_view text, double value);

} // namespace tarvex::JsonHighlighter::detail
