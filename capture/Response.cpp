#include "capture/Response.h"

#include <QJsonDocument>

namespace tarvex {

QDateTime Response::date() const
{
    return m_date ? dateFromSecondsSince1970(*m_date) : QDateTime();
}

void Response::setDate(const QDateTime &value)
{
    m_date = value.isValid() ? std::optional<double>(value.toMSecsSinceEpoch() / 1000.0) : std::nullopt;
}

bool Response::isEqual(const Displayable &other) const
{
    const auto *response = dynamic_cast<const Response *>(&other);
    return response && isEqual(*response);
}

QString Response::description() const
{
    return className() + QLatin1Char(' ')
        + QString::fromUtf8(QJsonDocument(JSONDictionary()).toJson(QJsonDocument::Compact));
}

QList<PropertySpec> Response::declaredProperties()
{
    using T = PropertyType;
    return {
        bindProperty(QStringLiteral("uuid"), T::String, &Response::m_uuid),
        bindProperty(QStringLiteral("errorMessage"), T::String, &Response::m_errorMessage),
        bindProperty(QStringLiteral("body"), T::String, &Response::m_body),
        bindProperty(QStringLiteral("statusCode"), T::SignedInteger, &Response::m_statusCode),
        bindProperty(QStringLiteral("duration"), T::Double, &Response::m_duration),
        bindProperty(QStringLiteral("headers"), T::Dictionary, &Response::m_headers),
        bindProperty(QStringLiteral("date"), T::Date, &Response::m_date),
    };
}

QVariantHash Response::propertyJSONKeys()
{
    return {
        {QStringLiteral("statusCode"), QStringLiteral("status_code")},
        {QStringLiteral("errorMessage"), QStringLiteral("error_message")},
    };
}

QHash<QString, ValueTransformer> Response::propertyValueTransformers()
{
    return {{QStringLiteral("date"), dateValueTransformer()}};
}

} // namespace tarvex
