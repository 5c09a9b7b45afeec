#pragma once

#include "capture/Records.h"

#include <QString>

namespace tarvex {

// The request list's search rule. The first term (the text before the first space) is looked for in
// the lower-cased method; when it occurs, the rest after the first space must occur in the path (or
// the text has no space); when it does not, the whole text must occur in the path. Substring tests
// are case-sensitive and treat canonically equivalent sequences as equal; an empty text never occurs.
class RequestSearch
{
public:
    // What a request is searched by, prepared once per request.
    struct Keys
    {
        QString method; // lower-cased, canonically decomposed
        QString path;   // canonically decomposed
        bool methodIsAscii = true;
        bool pathIsAscii = true;
    };

    explicit RequestSearch(const QString &text = QString());

    QString text() const { return m_text; }
    bool isEmpty() const { return m_text.isEmpty(); }
    bool matches(const Keys &keys) const;
    bool matches(const Request &request) const { return matches(keysFor(request)); }

    static Keys keysFor(const Request &request);
    // Canonical decomposition, leaving ASCII text untouched and shared.
    static QString decomposed(const QString &text, bool *isAscii = nullptr);
    // Whether needle occurs in haystack (both decomposed) on whole character sequences.
    static bool occurs(const QString &needle, const QString &haystack, bool haystackIsAscii);

private:
    QString m_text;
    QString m_firstTerm; // lower-cased, decomposed
    QString m_rest;      // decomposed
    QString m_whole;     // decomposed
    bool m_hasSpace = false;
};

} // namespace tarvex
