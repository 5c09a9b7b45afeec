#include "inspector/requests/RequestSearch.h"

#include <QSemaphore>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <cstring>
#include <latch>

namespace tarvex {

namespace {

bool atGraphemeBoundary(const QString &text, qsizetype position)
{
    if (position <= 0 || position >= text.size())
        return true;
    // Between two ASCII characters every position is one, but the one inside a CR LF pair.
    const char16_t before = text.at(position - 1).unicode();
    const char16_t after = text.at(position).unicode();
    if (before < 0x80 && after < 0x80)
        return !(before == u'\r' && after == u'\n');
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
// In ASCII every position is a character boundary but the one inside CR LF, which a hit must not
// split: only a needle that begins with LF or ends with CR can.
bool containsBytes(std::string_view haystack, std::string_view needle)
{
    const size_t n = needle.size();
    if (n > haystack.size())
        return false;
    const char *p = haystack.data();
    const char *const last = haystack.data() + (haystack.size() - n);
    const char first = needle.front();
    const bool mayBeginInsideCrLf = first == '\n';
    const bool mayEndInsideCrLf = needle.back() == '\r';
    while (p <= last) {
        p = static_cast<const char *>(std::memchr(p, first, size_t(last - p) + 1));
        if (!p)
            return false;
        if (std::memcmp(p + 1, needle.data() + 1, n - 1) == 0) {
            const bool splitsAtStart = mayBeginInsideCrLf && p > haystack.data() && p[-1] == '\r';
            const bool splitsAtEnd = mayEndInsideCrLf && p < last && p[n] == '\n';
            if (!splitsAtStart && !splitsAtEnd)
                return true;
        }
        ++p;
    }
    return false;
}

} // namespace

RequestSearch::RequestSearch(const QString &text)
    : m_text(text)
{
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    m_hasSpace = space >= 0;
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
    return isAscii(text) ? text : text.normalized(QString::NormalizationForm_D);
}

QString RequestSearch::methodKey(const QString &method)
{
    // Lower-casing can produce new decomposable sequences, so decompose after it too.
    return decomposed(decomposed(method).toLower());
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
        from = at + 1;
    }
}

bool RequestSearch::occurs(const Needle &needle, std::string_view ascii, const QString *wide)
{
    if (needle.text.isEmpty())
        return false;
    if (wide)
        return occurs(needle.text, *wide);
    // An ASCII text holds only ASCII sequences.
    if (!needle.isAscii || needle.ascii.size() > ascii.size())
        return false;
    return containsBytes(ascii, needle.ascii);
}

bool RequestSearch::narrows(const QString &text) const
{
    // Appending ASCII to an ASCII text can only narrow each of the three tests (the first term grows or
    // stays, the rest grows, the whole grows), and between ASCII characters every position is a
    // character boundary. Not from an empty rest, which never matches while a longer one may. A line
    // break could join a carriage return before it, so neither counts.
    if (text.isEmpty() || m_text.size() <= text.size() || !m_text.startsWith(text) || !isAscii(m_text))
        return false;
    if (text.indexOf(QLatin1Char(' ')) == text.size() - 1)
        return false;
    return !m_text.contains(QLatin1Char('\r')) && !m_text.contains(QLatin1Char('\n'));
}

namespace {
constexpr size_t kKeyBlockSize = 256 * 1024;
}

void RequestSearchIndex::clear()
{
    m_keys.clear();
    m_methods.clear();
    m_methodIds.clear();
    m_widePaths.clear();
    m_blocks.clear();
    m_cursor = nullptr;
    m_free = 0;
}

const char *RequestSearchIndex::storeAscii(const QString &ascii)
{
    const size_t size = size_t(ascii.size());
    // Never null, even before the first block: a null path marks a key's path as wide.
    if (size == 0)
        return "";
    if (size > m_free) {
        const size_t blockSize = std::max(kKeyBlockSize, size);
        // Not zeroed: the block's pages are touched only as paths are copied in, a few at a time.
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(blockSize));
        m_cursor = m_blocks.back().get();
        m_free = blockSize;
    }
    char *stored = m_cursor;
    const QChar *source = ascii.constData();
    for (size_t i = 0; i < size; ++i)
        stored[i] = char(source[i].unicode());
    m_cursor += size;
    m_free -= size;
    return stored;
}

quint32 RequestSearchIndex::methodId(const QString &method)
{
    const auto found = m_methodIds.constFind(method);
    if (found != m_methodIds.constEnd())
        return found.value();
    MethodKey key;
    key.wide = RequestSearch::methodKey(method);
    key.isAscii = RequestSearch::isAscii(key.wide);
    if (key.isAscii)
        key.ascii = latin1(key.wide);
    const quint32 id = quint32(m_methods.size());
    m_methods.push_back(std::move(key));
    m_methodIds.insert(method, id);
    return id;
}

namespace {

// The filter's helpers; the calling thread works beside them, so they are one fewer than the cores.
QThreadPool &searchPool()
{
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 7));
        // Kept once started: a keystroke after a pause does not wait for threads to start again.
        made->setExpiryTimeout(-1);
        return made;
    }();
    return *pool;
}

// Starts every helper once, when a list first grows long enough to be filtered in slices, so that the
// first search over it does not wait for threads to be made and scheduled. Each start-up task waits
// for the others, so that each takes a thread of its own. Main thread only.
void startSearchThreads()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    QThreadPool &pool = searchPool();
    const int helpers = pool.maxThreadCount();
    auto arrived = std::make_shared<std::latch>(helpers);
    for (int i = 0; i < helpers; ++i)
        pool.start([arrived] { arrived->arrive_and_wait(); });
}

} // namespace

void RequestSearchIndex::insert(size_t position, const Request &request)
{
    Key key;
    key.method = methodId(request.method());
    const QString path = RequestSearch::decomposed(request.path());
    if (RequestSearch::isAscii(path)) {
        key.pathSize = quint32(path.size());
        key.path = storeAscii(path);
    } else {
        key.pathSize = quint32(m_widePaths.size());
        m_widePaths.push_back(path);
    }
    m_keys.insert(position, key);
    if (m_keys.size() == 2 * m_sliceSize)
        startSearchThreads();
}

std::vector<char> RequestSearchIndex::methodMatches(const RequestSearch &search) const
{
    std::vector<char> matches(m_methods.size());
    for (size_t i = 0; i < m_methods.size(); ++i) {
        const MethodKey &method = m_methods[i];
        matches[i]
            = method.isAscii ? search.methodMatches(method.ascii, nullptr) : search.methodMatches({}, &method.wide);
    }
    return matches;
}

bool RequestSearchIndex::keyMatches(const RequestSearch &search, const std::vector<char> &methods, const Key &key) const
{
    const bool methodMatched = methods[key.method];
    if (key.path)
        return search.pathMatches(methodMatched, std::string_view(key.path, key.pathSize), nullptr);
    return search.pathMatches(methodMatched, {}, &m_widePaths[key.pathSize]);
}

bool RequestSearchIndex::matches(const RequestSearch &search, size_t position) const
{
    if (position >= m_keys.size())
        return false;
    return keyMatches(search, methodMatches(search), m_keys[position]);
}

RequestPositions RequestSearchIndex::sliced(
    size_t count, const std::function<void(size_t, size_t, RequestPositions &)> &scan) const
{
    RequestPositions positions;
    QThreadPool &pool = searchPool();
    const size_t helpers = size_t(pool.maxThreadCount());
    // A few slices per thread, so that a thread that starts late or runs slowly holds up little.
    const size_t slices = std::min((count + m_sliceSize - 1) / m_sliceSize, 4 * (helpers + 1));
    if (slices <= 1) {
        scan(0, count, positions);
        return positions;
    }
    std::vector<RequestPositions> matches(slices);
    struct Shared
    {
        std::atomic<size_t> next {0};
        size_t slices = 0;
        QSemaphore done;
        std::function<void(size_t)> run;
    };
    // A helper that starts after the last slice was taken finds nothing to do: only this state
    // outlives the call, and the scan runs only for slices taken before the call returns.
    auto shared = std::make_shared<Shared>();
    shared->slices = slices;
    shared->run = [&](size_t slice) { scan(count * slice / slices, count * (slice + 1) / slices, matches[slice]); };
    auto work = [](Shared &state) {
        for (size_t slice; (slice = state.next.fetch_add(1, std::memory_order_relaxed)) < state.slices;) {
            state.run(slice);
            state.done.release();
        }
    };
    for (size_t i = 0; i < std::min(helpers, slices - 1); ++i)
        pool.start([shared, work] { work(*shared); });
    work(*shared);
    shared->done.acquire(int(slices));
    for (RequestPositions &slice : matches)
        positions.splice(std::move(slice));
    return positions;
}

RequestPositions RequestSearchIndex::filter(const RequestSearch &search) const
{
    const std::vector<char> methods = methodMatches(search);
    return sliced(m_keys.size(), [&](size_t begin, size_t end, RequestPositions &matches) {
        m_keys.forEachFrom(begin, [&](const Key &key, size_t position) {
            if (position >= end)
                return false;
            if (keyMatches(search, methods, key))
                matches.push_back(quint32(position));
            return true;
        });
    });
}

RequestPositions RequestSearchIndex::filter(const RequestSearch &search, const RequestPositions &candidates) const
{
    const std::vector<char> methods = methodMatches(search);
    return sliced(candidates.size(), [&](size_t begin, size_t end, RequestPositions &matches) {
        candidates.forEachFrom(begin, [&](quint32 position, size_t index) {
            if (index >= end)
                return false;
            if (keyMatches(search, methods, m_keys[position]))
                matches.push_back(position);
            return true;
        });
    });
}

} // namespace tarvex
