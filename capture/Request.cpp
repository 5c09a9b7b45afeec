#include "capture/Request.h"

#include <QJsonDocument>

namespace tarvex {

QDateTime Request::date() const
{
    return m_date ? dateFromSecondsSince1970(*m_date) : QDateTime();
}

void Request::setDate(const QDateTime &value)
{
    m_date = value.isValid() ? std::optional<double>(value.toMSecsSinceEpoch() / 1000.0) : std::nullopt;
}

bool Request::isEqual(const Displayable &other) const
{
    const auto *request = dynamic_cast<const Request *>(&other);
    return request && isEqual(*request);
}

QString Request::description() const
{
    return className() + QLatin1Char(' ')
        + QString::fromUtf8(QJsonDocument(JSONDictionary()).toJson(QJsonDocument::Compact));
}

QList<PropertySpec> Request::declaredProperties()
{
    using T = PropertyType;
    return {
        bindProperty(QStringLiteral("uuid"), T::String, &Request::m_uuid),
        bindProperty(QStringLiteral("method"), T::String, &Request::m_method),
        bindProperty(QStringLiteral("path"), T::String, &Request::m_path),
        bindProperty(QStringLiteral("body"), T::String, &Request::m_body),
        bindProperty(QStringLiteral("headers"), T::Dictionary, &Request::m_headers),
        bindProperty(QStringLiteral("date"), T::Date, &Request::m_date),
    };
}

QHash<QString, ValueTransformer> Request::propertyValueTransformers()
{
    return {{QStringLiteral("date"), dateValueTransformer()}};
}

} // namespace tarvex
