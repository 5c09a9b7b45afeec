/*
 * Decodes JSON string tokens to UTF-8 and judges number tokens: their length by the grammar,
 * whether they fall outside a double's range, and whether a parsed double keeps all their digits.
 * outOfRange parses a token with from_chars only when it has an exponent or more than 300
 * characters, and on a range error asks underflows which side it fell on. underflows and
 * keepsDigits both rest on significant(), which reduces a number's text to its significant digits
 * and the decimal exponent of its first one, so two spellings of one value compare equal.
 */
#include "platform/json/JsonText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace tarvex::JsonHighlighter::detail {

namespace {

// Picks 1 to 4 bytes by range; e.g. U+00E9 is below 0x800 and becomes 0xC3 0xA9. Surrogates are
// replaced by the caller before this.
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

// The significant digits and the decimal exponent of the first digit of a number's text.
void significant(std::string_view text, std::string &digits, long &exponent)
{
    digits.clear();
    // pointAt and position count digits only, so the sign, the point and the exponent part never
    // shift them.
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
            // A '+' after the 'e' is skipped because from_chars does not accept it; a '-' is
            // parsed by from_chars itself.
            const char *from = text.data() + i + 1 + (text[i + 1] == '+' ? 1 : 0);
            // An exponent beyond long keeps its sign but is held to a quarter of long's range, so
            // adding the point offset below cannot overflow.
            if (std::from_chars(from, text.data() + text.size(), explicitExponent).ec == std::errc::result_out_of_range)
                explicitExponent
                    = *from == '-' ? std::numeric_limits<long>::min() / 4 : std::numeric_limits<long>::max() / 4;
            break;
        }
        // Leading zeros still advance position but are kept out of digits.
        if (firstNonZero < 0 && c != '0')
            firstNonZero = position;
        if (firstNonZero >= 0)
            digits += c;
        ++position;
    }
    if (pointAt < 0)
        pointAt = position;
    // Trailing zeros do not change the value, so "1.50" and "1.5" give the same digits.
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    // E.g. "0.0125e2": the point is at 1, the first nonzero digit at 2, so exponent = 1 - 2 - 1 +
    // 2 = 0 and digits "125", i.e. 1.25. An all-zero text gives empty digits and exponent 0.
    exponent = firstNonZero < 0 ? 0 : pointAt - firstNonZero - 1 + explicitExponent;
}

} // namespace

// p points at the opening quote, skipped at once; reading stops at the closing quote or at end,
// and bytes outside escapes are copied unchanged.
std::string decodeString(const uchar *p, const uchar *end)
{
    std::string out;
    ++p;
    while (p < end && *p != '"') {
        if (*p != '\\') {
            out += char(*p++);
            continue;
        }
        // The escape letter is read without a bound check; the caller guarantees escapes were
        // already checked.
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
            if (end - p < 4)
                return out;
            // hex4 gives -1 for a bad digit; max turns that into U+0000.
            char32_t c = char32_t(std::max(0, hex4(p)));
            p += 4;
            if (c >= 0xD800 && c <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
                const int low = hex4(p + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + char32_t(low - 0xDC00);
                    p += 6;
                }
            }
            // Any surrogate still left, lone high or lone low, becomes U+FFFD.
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

// Follows the JSON grammar: optional '-', then a single '0' or a run of digits, an optional
// fraction with at least one digit, an optional exponent with optional sign and at least one
// digit. A part that starts without its digit gives 0; a leading '+' is not allowed. A leading
// zero ends the integer part, so "012" gives 1.
size_t numberTokenLength(const uchar *p, const uchar *end)
{
    const uchar *q = p;
    if (q < end && *q == '-')
        ++q;
    if (q >= end || !isDigit(*q))
        return 0;
    if (*q == '0') {
        ++q;
    } else {
        while (q < end && isDigit(*q))
            ++q;
    }
    if (q < end && *q == '.') {
        ++q;
        if (q >= end || !isDigit(*q))
            return 0;
        while (q < end && isDigit(*q))
            ++q;
    }
    if (q < end && (*q == 'e' || *q == 'E')) {
        ++q;
        if (q < end && (*q == '+' || *q == '-'))
            ++q;
        if (q >= end || !isDigit(*q))
            return 0;
        while (q < end && isDigit(*q))
            ++q;
    }
    return size_t(q - p);
}

int outOfRange(std::string_view token)
{
    // Only an exponent or hundreds of digits get beyond a double.
    if (token.size() <= 300 && token.find_first_of("eE") == std::string_view::npos)
        return 0;
    double value = 0;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    // from_chars reports result_out_of_range both for too large and too small values, so
    // underflows decides which.
    if (result.ec == std::errc::result_out_of_range)
        return underflows(token) ? -1 : 1;
    // A parse within range that is still not finite counts as above the range.
    return std::isfinite(value) ? 0 : 1;
}

// E.g. "1e-400" has its first digit at exponent -400, so it is too small; an all-zero text gives
// exponent 0 and so false.
bool underflows(std::string_view text)
{
    std::string digits;
    long exponent = 0;
    significant(text, digits, exponent);
    return exponent < 0;
}

// Prints the double in shortest scientific form and compares its significant digits and exponent
// with the text's. E.g. "0.10" and the printed "1e-01" both reduce to digits "1" and exponent -1,
// so true; a 20-digit integer whose last digits the double loses gives false.
bool keepsDigits(std::string_view text, double value)
{
    if (value == 0)
        return true; // the text's digits were all zeros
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

} // namespace tarvex::JsonHighlighter::detail
