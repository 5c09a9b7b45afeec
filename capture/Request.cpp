/*
 * Declares which Request members the model layer reads and writes from JSON, and with which types.
 */
#include "capture/Request.h"

namespace tarvex {

// uuid, body and date bind members inherited from CapturedRecord. headers is a Dictionary held as
// PackedJSONObject, which objectValue accepts for that type.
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

} // namespace tarvex
