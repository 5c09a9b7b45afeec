#pragma once

// The strict reader of the printer's input: it checks the bytes and keeps only where each container
// starts and ends. Inside the JSON folder only.

#include "platform/json/JsonReader.h"

#include <QByteArrayView>

#include <atomic>
#include <limits>
#include <vector>

namespace tarvex::JsonHighlighter::detail {

// Not an offset (no key, say): the reader takes no text this long, so every offset is below it.
constexpr quint32 kNone = std::numeric_limits<quint32>::max();
constexpr size_t kMaxDepth = 1024;

// Whether a stop was asked for, read once in so many calls.
class StopCheck
{
public:
    explicit StopCheck(const std::atomic<bool> *stop)
        : m_stop(stop)
    { }
    bool operator()() { return m_stop && (++m_calls & 0xFFFF) == 0 && m_stop->load(std::memory_order_relaxed); }

private:
    const std::atomic<bool> *m_stop;
    quint32 m_calls = 0;
};

// An object or array of the parsed bytes: the offsets of its opening bracket and past its closing one.
// The printer walks the bytes again and skips a container through this table; nothing else of the
// parse is kept.
struct Span
{
    quint32 start = 0;
    quint32 end = 0;
};

// Whether bytes are UTF-8 JSON whose top level is an object or an array, nested at most kMaxDepth deep;
// spans gets every container, by the offset of its opening bracket. False when stopped.
bool parse(QByteArrayView bytes, StopCheck &stopped, std::vector<Span> &spans, Json::Range range);

} // namespace tarvex::JsonHighlighter::detail
