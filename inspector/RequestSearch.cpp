/*
 * Matches requests against a search text split at its first space. The first term is looked for in
 * the lower-cased method and the rest in the path. If the first term misses the method, the whole
 * text is looked for in the path. Texts are compared in Unicode decomposed form: ASCII as bytes,
 * others as strings whose hits must fall on grapheme boundaries.
 */
#include "inspector/RequestSearch.h"

#include <QTextBoundaryFinder>

#include <cstring>

namespace tarvex {

namespace {

bool atGraphemeBoundary(const QString &text, qsizetype position)
{
    // Both ends of the text count as boundaries, which spares building a finder for them.
    if (position <= 0 || position >= text.size())
        return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    return finder.isAtBoundary();
}

std::string latin1(const QString &ascii)
{
    std::string bytes;
    bytes.resize(size_t(ascii.size()));
    for (qsizetype i = 0; i < ascii.size(); ++i)
        bytes[size_t(i)] = char(ascii.at(i).unicode());
    return bytes;
}

// The texts searched are short (a method, an address): finding the first byte with memchr and comparing
// the rest beats a general substring search, whose set-up costs more than the search itself.
bool containsBytes(std::string_view haystack, std::string_view needle)
{
    // Callers pass a non-empty needle, as front() and the n - 1 compare require.
    const size_t n = needle.size();
    if (n > haystack.size())
        return false;
    const char *p = haystack.data();
    // last is the final start a whole needle can have. For "/users" and "er" it lies four bytes
    // in, so memchr scans five positions.
    const char *const last = haystack.data() + (haystack.size() - n);
    const char first = needle.front();
    while (p <= last) {
        p = static_cast<const char *>(std::memchr(p, first, size_t(last - p) + 1));
        if (!p)
            return false;
        if (std::memcmp(p + 1, needle.data() + 1, n - 1) == 0)
            return true;
        // Stepping past this candidate still finds overlapping matches.
        ++p;
    }
    return false;
}

} // namespace

RequestSearch::Keys RequestSearch::OwnedKeys::view() const
{
    Keys keys;
    // The view points into this OwnedKeys, so it is valid only while that object lives.
    if (methodIsAscii)
        keys.asciiMethod = asciiMethod;
    else
        keys.method = &method;
    if (pathIsAscii)
        keys.asciiPath = asciiPath;
    else
        keys.path = &path;
    return keys;
}

RequestSearch::RequestSearch(const QString &text)
    : m_text(text)
{
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    m_hasSpace = space >= 0;
    // Only the first term is lower-cased like the method; the rest and the whole text keep their
    // case for the path.
    m_firstTerm = needle(methodKey(m_hasSpace ? text.left(space) : text));
    if (m_hasSpace)
        m_rest = needle(decomposed(text.mid(space + 1)));
    m_whole = needle(decomposed(text));
}

RequestSearch::Needle RequestSearch::needle(const QString &decomposedText)
{
    Needle result;
    result.text = decomposedText;
    result.isAscii = isAscii(decomposedText);
    if (result.isAscii)
        result.ascii = latin1(decomposedText);
    return result;
}

bool RequestSearch::isAscii(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

QString RequestSearch::decomposed(const QString &text)
{
    // ASCII is already in decomposed form, so it skips normalization.
    return isAscii(text) ? text : text.normalized(QString::NormalizationForm_D);
}

QString RequestSearch::methodKey(const QString &method)
{
    // Lower-casing can produce new decomposable sequences, so decompose after it too.
    return decomposed(decomposed(method).toLower());
}

RequestSearch::OwnedKeys RequestSearch::keysFor(const Request &request)
{
    OwnedKeys keys;
    keys.method = methodKey(request.method());
    keys.methodIsAscii = isAscii(keys.method);
    if (keys.methodIsAscii)
        keys.asciiMethod = latin1(keys.method);
    keys.path = decomposed(request.path());
    keys.pathIsAscii = isAscii(keys.path);
    if (keys.pathIsAscii)
        keys.asciiPath = latin1(keys.path);
    return keys;
}

bool RequestSearch::occurs(const QString &needle, const QString &haystack)
{
    if (needle.isEmpty())
        return false;
    // A hit must not split a character sequence: "e" is not in "é" even when that is spelt e + U+0301.
    for (qsizetype from = 0;;) {
        const qsizetype at = haystack.indexOf(needle, from);
        if (at < 0)
            return false;
        if (atGraphemeBoundary(haystack, at) && atGraphemeBoundary(haystack, at + needle.size()))
            return true;
        // Retrying one position on finds later or overlapping hits whose ends fall on boundaries.
        from = at + 1;
    }
}

bool RequestSearch::occurs(const Needle &needle, std::string_view ascii, const QString *wide)
{
    if (needle.text.isEmpty())
        return false;
    // A wide key means the text is not ASCII, so the grapheme-aware string search is used.
    if (wide)
        return occurs(needle.text, *wide);
    // An ASCII text holds only ASCII sequences.
    if (!needle.isAscii || needle.ascii.size() > ascii.size())
        return false;
    return containsBytes(ascii, needle.ascii);
}

bool RequestSearch::matches(const Keys &keys) const
{
    if (occurs(m_firstTerm, keys.asciiMethod, keys.method))
        return !m_hasSpace || occurs(m_rest, keys.asciiPath, keys.path);
    return occurs(m_whole, keys.asciiPath, keys.path);
}

} // namespace tarvex
