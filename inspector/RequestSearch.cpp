#include "inspector/RequestSearch.h"

#include <QTextBoundaryFinder>

namespace tarvex {

namespace {

bool isAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

bool atGraphemeBoundary(const QString &text, qsizetype position)
{
    if (position <= 0 || position >= text.size())
        return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    return finder.isAtBoundary();
}

} // namespace

RequestSearch::RequestSearch(const QString &text)
    : m_text(text)
{
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    m_hasSpace = space >= 0;
    m_firstTerm = decomposed(m_hasSpace ? text.left(space) : text).toLower();
    // Lower-casing can produce new decomposable sequences, so decompose after it too.
    m_firstTerm = decomposed(m_firstTerm);
    if (m_hasSpace)
        m_rest = decomposed(text.mid(space + 1));
    m_whole = decomposed(text);
}

QString RequestSearch::decomposed(const QString &text, bool *ascii)
{
    const bool plain = isAscii(text);
    if (ascii)
        *ascii = plain;
    return plain ? text : text.normalized(QString::NormalizationForm_D);
}

RequestSearch::Keys RequestSearch::keysFor(const Request &request)
{
    Keys keys;
    keys.method = decomposed(decomposed(request.method()).toLower(), &keys.methodIsAscii);
    keys.path = decomposed(request.path(), &keys.pathIsAscii);
    return keys;
}

bool RequestSearch::occurs(const QString &needle, const QString &haystack, bool haystackIsAscii)
{
    if (needle.isEmpty())
        return false;
    if (haystackIsAscii)
        return haystack.contains(needle);
    // A hit must not split a character sequence: "e" is not in "é" even when that is spelt e + U+0301.
    for (qsizetype from = 0;;) {
        const qsizetype at = haystack.indexOf(needle, from);
        if (at < 0)
            return false;
        if (atGraphemeBoundary(haystack, at) && atGraphemeBoundary(haystack, at + needle.size()))
            return true;
        from = at + 1;
    }
}

bool RequestSearch::matches(const Keys &keys) const
{
    if (occurs(m_firstTerm, keys.method, keys.methodIsAscii))
        return !m_hasSpace || occurs(m_rest, keys.path, keys.pathIsAscii);
    return occurs(m_whole, keys.path, keys.pathIsAscii);
}

} // namespace tarvex
