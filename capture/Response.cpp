/*
 * Declares Response's JSON properties and the JSON keys that differ from the property names.
 */
#include "capture/Response.h"

namespace tarvex {

// statusCode and duration are the numeric properties, so build converts them through numericValue.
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

// Only statusCode and errorMessage are mapped here, to the snake-case keys status_code and
// error_message.
QVariantHash Response::propertyJSONKeys()
{
    return {
        {QStringLiteral("statusCode"), QStringLiteral("status_code")},
        {QStringLiteral("errorMessage"), QStringLiteral("error_message")},
    };
}

} // namespace tarvex
