#include "capture/PackedJSONObject.h"

#include "capture/JSONReading.h"
#include "platform/json/JsonReader.h"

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

PackedJSONObject PackedJSONObject::fromCompactText(const QByteArray &text)
{
    return fromCompactText(text, JSONContentHash::of(readJSONDocument(text).object()));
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
    // have more than one spelling (-0, 2.0), so different text still compares by content. Not as
    // QJsonObjects: Qt 6.4 puts the keys of one content in different orders when they mix
    // U+E000..U+FFFF with characters beyond the BMP and some are escaped, and compares in that order.
    return m_text == other.m_text || Json::sameContent(compactText(), other.compactText());
}

} // namespace tarvex
