#pragma once

#include <QByteArray>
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

    QJsonObject toObject() const;
    bool isEmpty() const { return m_text.isEmpty(); }
    size_t hash() const { return m_hash; }
    bool operator==(const PackedJSONObject &other) const;
    bool operator!=(const PackedJSONObject &other) const { return !(*this == other); }

private:
    QByteArray m_text; // empty for the empty object
    size_t m_hash;
};

} // namespace tarvex

Q_DECLARE_METATYPE(tarvex::PackedJSONObject)
