/*
 * Checks one printed JSON line against the line rule from left to right. The key and value runs
 * are kept aside and appended only once the whole line has been read. The two helpers give the
 * characters that may close a line and those of an unquoted value.
 */
#include "inspector/detail/JsonLineRule.h"

namespace tarvex::JsonLineRule {

namespace {

bool isLineEndChar(QChar c)
{
    const char16_t u = c.unicode();
    return u == u',' || u == u'[' || u == u']' || u == u'{' || u == u'}';
}

// Covers numbers with sign, fraction and exponent (e and E count as letters), as well as true,
// false and null.
bool isBareValueChar(QChar c)
{
    const char16_t u = c.unicode();
    return c.isLetterOrNumber() || u == u'_' || u == u'.' || u == u'+' || u == u'-';
}

} // namespace

bool colourLine(QStringView line, qsizetype lineStart, std::vector<AttributedText::Run> &runs)
{
    const qsizetype n = line.size();
    qsizetype pos = 0;
    while (pos < n && line[pos] == u' ')
        ++pos;

    auto run = [lineStart](qsizetype start, qsizetype length, AttributedText::Role role) {
        return AttributedText::Run {qint32(lineStart + start), qint32(length), role};
    };
    // A start of -1 marks a part the line lacks, so nothing is appended for it.
    AttributedText::Run key {-1, 0, AttributedText::Role::Key};
    AttributedText::Run value {-1, 0, AttributedText::Role::Other};
    if (pos < n && line[pos] == u'"') {
        const qsizetype close = line.indexOf(u'"', pos + 1);
        // Example: in `  "a" : 1,` the key spans offsets 2 to 4, and pos moves to 8, past the
        // closing quote and " : ".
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
    // A closing "]" or "}" may carry one more comma, as in "],"; any character still left after
    // that fails the line.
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

} // namespace tarvex::JsonLineRule
