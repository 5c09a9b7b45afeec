#pragma once

#include "capture/ChunkedList.h"
#include "capture/Records.h"

#include <QString>

#include <QHash>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

// Store positions of requests, ascending. In large chunks: a search fills up to a million at once.
using RequestPositions = ChunkedList<quint32, 8192>;

// The request list's search rule. The first term (the text before the first space) is looked for in
// the lower-cased method; when it occurs, the rest after the first space must occur in the path (or
// the text has no space); when it does not, the whole text must occur in the path. Substring tests
// are case-sensitive and treat canonically equivalent sequences as equal; an empty text never occurs.
class RequestSearch
{
public:
    explicit RequestSearch(const QString &text = QString());

    QString text() const { return m_text; }
    bool isEmpty() const { return m_text.isEmpty(); }
    // A request matches when pathMatches(methodMatches(...), ...) holds: the first term against the
    // method's search form, then the path by the outcome. Either text comes as ASCII bytes or, when it
    // holds anything else, as its canonically decomposed QString.
    bool methodMatches(std::string_view asciiMethod, const QString *method) const
    {
        return occurs(m_firstTerm, asciiMethod, method);
    }
    bool pathMatches(bool methodMatched, std::string_view asciiPath, const QString *path) const
    {
        if (methodMatched)
            return !m_hasSpace || occurs(m_rest, asciiPath, path);
        return occurs(m_whole, asciiPath, path);
    }
    // Whether every request that matches `text` also matches this search, so that the matches of
    // `text` can be narrowed down instead of searching everything again: this text is `text` with
    // ASCII characters appended, both ASCII.
    bool narrows(const QString &text) const;
    // The method's search form: full lower-case mapping, then canonical decomposition.
    static QString methodKey(const QString &method);
    // Canonical decomposition, leaving ASCII text untouched and shared.
    static QString decomposed(const QString &text);
    static bool isAscii(const QString &text);

private:
    // Whether needle occurs in haystack (both decomposed) on whole character sequences.
    static bool occurs(const QString &needle, const QString &haystack);
    struct Needle
    {
        QString text; // decomposed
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

// The search keys of one device's requests, in the store's order (oldest first), kept up to date one
// request at a time so that neither a device selection nor a search prepares a million requests at
// once. ASCII paths (the usual case) are kept as bytes side by side; methods are kept once each.
// A filter over many keys is cut into slices that a small pool of threads and the calling thread
// share; the slices' matches are joined in order, so the answer is that of one pass.
class RequestSearchIndex
{
public:
    // Keys below this many are filtered on the calling thread alone.
    static constexpr size_t defaultSliceSize = 16384;

    size_t size() const { return m_keys.size(); }
    void insert(size_t position, const Request &request);
    void erase(size_t position) { m_keys.erase(position); }
    void clear();

    bool matches(const RequestSearch &search, size_t position) const;
    // The positions of every matching request, ascending.
    RequestPositions filter(const RequestSearch &search) const;
    // The positions among `candidates` (ascending) that match.
    RequestPositions filter(const RequestSearch &search, const RequestPositions &candidates) const;
    // The smallest slice a filter is cut into (the default outside tests).
    void setSliceSize(size_t keys) { m_sliceSize = std::max<size_t>(1, keys); }

private:
    struct Key
    {
        const char *path = nullptr; // ASCII bytes, or nullptr for a wide path
        quint32 pathSize = 0; // or the wide path's index
        quint32 method = 0;
    };
    struct MethodKey
    {
        std::string ascii;
        QString wide;
        bool isAscii = true;
    };

    quint32 methodId(const QString &method);
    const char *storeAscii(const QString &ascii);
    std::vector<char> methodMatches(const RequestSearch &search) const;
    bool keyMatches(const RequestSearch &search, const std::vector<char> &methods, const Key &key) const;
    // Runs scan(begin, end, matches) over slices of [0, count) and joins the matches in slice order.
    RequestPositions sliced(size_t count, const std::function<void(size_t, size_t, RequestPositions &)> &scan) const;

    ChunkedList<Key> m_keys;
    std::vector<MethodKey> m_methods;
    QHash<QString, quint32> m_methodIds; // by the method as captured
    std::deque<QString> m_widePaths;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char *m_cursor = nullptr;
    size_t m_free = 0;
    size_t m_sliceSize = defaultSliceSize;
};

} // namespace tarvex
