#pragma once

#include "capture/JSONContentHash.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMetaType>

namespace tarvex {

// A JSON object kept as its compact text: a stored request's headers cost a quarter of what a
// QJsonObject costs, and a number keeps the digits it was sent with. Equality and hash are those of the
// object's content.
class PackedJSONObject
{
public:
    PackedJSONObject();
    explicit PackedJSONObject(const QJsonObject &object);

    // From the compact text of an object and its content hash (JSONContentHash), as a parser
    // that has just walked the object gives them, so that nothing is parsed or printed again.
    static PackedJSONObject fromCompactText(const QByteArray &text, size_t hash);
    // From the compact text of an object as it was sent, numbers spelled as they came.
    static PackedJSONObject fromCompactText(const QByteArray &text);

    QJsonObject toObject() const;
    QByteArray compactText() const { return m_text.isEmpty() ? QByteArrayLiteral("{}") : m_text; }
    size_t hash() const { return m_hash; }
    bool operator==(const PackedJSONObject &other) const;

private:
    QByteArray m_text; // empty for the empty object
    size_t m_hash;
};

} // namespace tarvex

Q_DECLARE_METATYPE(tarvex::PackedJSONObject)
