#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHashFunctions>
#include <QJsonObject>
#include <QMetaType>

namespace tarvex {

// A JSON object kept as its compact text: a stored request's headers cost a quarter of what a
// QJsonObject costs. Equality and hash are those of the object's content.
class PackedJSONObject
{
public:
    PackedJSONObject();
    explicit PackedJSONObject(const QJsonObject &object);

    // From the compact text of an object and its content hash (JSONContentHash below), as a parser
    // that has just walked the object gives them, so that nothing is parsed or printed again.
    static PackedJSONObject fromCompactText(const QByteArray &text, size_t hash);

    QJsonObject toObject() const;
    QByteArray compactText() const { return m_text.isEmpty() ? QByteArrayLiteral("{}") : m_text; }
    size_t hash() const { return m_hash; }
    bool operator==(const PackedJSONObject &other) const;

private:
    QByteArray m_text; // empty for the empty object
    size_t m_hash;
};

// The content hash of a JSON value, computed alike from a QJsonValue and from any parser's view of
// the same text: strings by their UTF-8 bytes, numbers by value, objects whatever their key order.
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

Q_DECLARE_METATYPE(tarvex::PackedJSONObject)
