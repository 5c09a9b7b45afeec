#include "capture/PackedJSONObject.h"

#include "capture/JSONReading.h"

#include <QJsonDocument>

namespace tarvex {

PackedJSONObject::PackedJSONObject()
    : m_hash(JSONContentHash::objectStart())
{ }

PackedJSONObject::PackedJSONObject(const QJsonObject &object)
    : m_hash(JSONContentHash::of(object))
{
    if (!object.isEmpty()) {
        m_text = QJsonDocument(object).toJson(QJsonDocument::Compact);
        m_text.squeeze();
    }
}

PackedJSONObject PackedJSONObject::fromCompactText(const QByteArray &text, size_t hash)
{
    PackedJSONObject packed;
    if (text != "{}")
        packed.m_text = text;
    packed.m_hash = hash;
    return packed;
}

QJsonObject PackedJSONObject::toObject() const
{
    return m_text.isEmpty() ? QJsonObject() : readJSONDocument(m_text).object();
}

bool PackedJSONObject::operator==(const PackedJSONObject &other) const
{
    if (m_hash != other.m_hash)
        return false;
    // Text made here has sorted keys, text from a message keeps the sender's order, and numbers
    // have more than one spelling (-0, 2.0), so different text still compares by content.
    return m_text == other.m_text || toObject() == other.toObject();
}

} // namespace tarvex
