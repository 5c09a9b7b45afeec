#include "capture/PackedJSONObject.h"

#include "capture/ModelClass.h"

#include <QJsonDocument>

namespace tarvex {

PackedJSONObject::PackedJSONObject()
    : m_hash(hashJSONValue(QJsonObject()))
{ }

PackedJSONObject::PackedJSONObject(const QJsonObject &object)
    : m_hash(hashJSONValue(object))
{
    if (!object.isEmpty()) {
        m_text = QJsonDocument(object).toJson(QJsonDocument::Compact);
        m_text.squeeze();
    }
}

QJsonObject PackedJSONObject::toObject() const
{
    return m_text.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(m_text).object();
}

bool PackedJSONObject::operator==(const PackedJSONObject &other) const
{
    if (m_hash != other.m_hash)
        return false;
    // The text is canonical (sorted keys) but for the spelling of some numbers (-0, integers
    // beyond a double's precision), so different text still compares by content.
    return m_text == other.m_text || toObject() == other.toObject();
}

} // namespace tarvex
