#pragma once

#include "capture/Records.h"

#include <QString>

#include <string>
#include <string_view>

namespace tarvex {

// The request list's search rule. The first term (the text before the first space) is looked for in
// the lower-cased method; when it occurs, the rest after the first space must occur in the path (or
// the text has no space); when it does not, the whole text must occur in the path. Substring tests
// are case-sensitive and treat canonically equivalent sequences as equal; an empty text never occurs.
class RequestSearch
{
public:
    // What one request is searched by: each of the two texts either as ASCII bytes (the usual case,
    // searched byte by byte) or, when it holds anything else, canonically decomposed.
    struct Keys
    {
        std::string_view asciiMethod; // lower-cased
        std::string_view asciiPath;
        const QString *method = nullptr; // lower-cased and decomposed, when not ASCII
        const QString *path = nullptr;   // decomposed, when not ASCII
    };

    // Keys with their own storage, for searching a single request.
    struct OwnedKeys
    {
        std::string asciiMethod;
        std::string asciiPath;
        QString method;
        QString path;
        bool methodIsAscii = true;
        bool pathIsAscii = true;
        Keys view() const;
    };

    explicit RequestSearch(const QString &text = QString());

    QString text() const { return m_text; }
    bool isEmpty() const { return m_text.isEmpty(); }
    bool matches(const Keys &keys) const;
    bool matches(const Request &request) const { return matches(keysFor(request).view()); }

    static OwnedKeys keysFor(const Request &request);
    // The method's search form: full lower-case mapping, then canonical decomposition.
    static QString methodKey(const QString &method);
    // Canonical decomposition, leaving ASCII text untouched and shared.
    static QString decomposed(const QString &text);
    static bool isAscii(const QString &text);
    // Whether needle occurs in haystack (both decomposed) on whole character sequences.
    static bool occurs(const QString &needle, const QString &haystack);

private:
    struct Needle
    {
        QString text;      // decomposed
        std::string ascii; // the same bytes, when ASCII
        bool isAscii = true;
    };
    static Needle needle(const QString &decomposedText);
    static bool occurs(const Needle &needle, std::string_view ascii, const QString *wide);

    QString m_text;
    Needle m_firstTerm; // lower-cased
    Needle m_rest;
    Needle m_whole;
    bool m_hasSpace = false;
};

} // namespace tarvex
