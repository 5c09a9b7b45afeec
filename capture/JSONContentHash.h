#pragma once

#include <QByteArrayView>
#include <QHashFunctions>
#include <QJsonValue>

namespace tarvex {

// The content hash of a JSON value, computed alike from a QJsonValue and from any parser's view of
// the same text: strings by their UTF-8 bytes, numbers by value, objects whatever their key order.
// The device messages' fast path computes it from simdjson's view (MessageDecoderFast.cpp).
namespace JSONContentHash {
inline size_t null()
{
    return 0x6a09e667u;
}
inline size_t boolean(bool value)
{
    return value ? 0xbb67ae85u : 0x3c6ef372u;
}
inline size_t number(double value)
{
    return qHash(value == 0.0 ? 0.0 : value);
}
inline size_t string(QByteArrayView utf8)
{
    return qHash(utf8) ^ 0xa54ff53au;
}
inline size_t arrayStart()
{
    return 0xA5A5u;
}
inline size_t arrayStep(size_t hash, size_t element)
{
    return hash * 31 + element;
}
inline size_t objectStart()
{
    return 0x5A5Au;
}
inline size_t objectStep(size_t hash, size_t key, size_t value)
{
    return hash ^ (key * 31 + value);
}
size_t of(const QJsonValue &value);
} // namespace JSONContentHash

} // namespace tarvex
