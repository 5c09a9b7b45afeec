/*
 * Declares the captured request record, whose accessors wrap members that the model layer fills
 * from JSON. Headers are kept as a PackedJSONObject and can be read either as an object or as
 * compact text.
 */
#pragma once

#include "capture/CapturedRecord.h"

#include <QMetaType>

#include <memory>

namespace tarvex {

// One captured HTTP request.
class Request : public CapturedRecord<Request>
{
public:
    QString method() const { return m_method; }
    // The full URL as text.
    QString path() const { return m_path; }
    // Empty when unset.
    QJsonObject headers() const override { return m_headers.toObject(); }
    // Gives "{}" when the headers are empty, without parsing them.
    QByteArray headersJson() const override { return m_headers.compactText(); }

    void setMethod(const QString &value) { m_method = value; }
    void setPath(const QString &value) { m_path = value; }
    // Packs the object into compact text; the object itself is not kept.
    void setHeaders(const QJsonObject &value) override { m_headers = PackedJSONObject(value); }
    void setHeaders(const PackedJSONObject &value) { m_headers = value; }

    using CapturedRecord::isEqual;
    // Casting to QVModel sends the comparison through the virtual isEqual, so the property rule
    // applies.
    bool isEqual(const Request &other) const { return QVModel::isEqual(static_cast<const QVModel &>(other)); }
    bool operator==(const Request &other) const { return isEqual(other); }

    static QString className() { return QStringLiteral("Request"); }
    static QList<PropertySpec> declaredProperties();

private:
    QString m_method;
    QString m_path;
    PackedJSONObject m_headers;
};

using RequestPtr = std::shared_ptr<const Request>;

} // namespace tarvex

Q_DECLARE_METATYPE(tarvex::RequestPtr)
