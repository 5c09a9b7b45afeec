#pragma once

#include "capture/CapturedRecord.h"

#include <QMetaType>

#include <memory>

namespace tarvex {

// The response to a captured request; paired with it by uuid.
class Response : public CapturedRecord<Response>
{
public:
    QString errorMessage() const { return m_errorMessage; }
    // -100 marks a received remote notification, 0 a failed request.
    qint64 statusCode() const { return m_statusCode; }
    // Seconds from request to response.
    double duration() const { return m_duration; }
    bool hasHeaders() const { return m_headers.has_value(); }
    // Empty when unset; hasHeaders() tells the two apart.
    QJsonObject headers() const override { return m_headers ? m_headers->toObject() : QJsonObject(); }
    QByteArray headersJson() const override { return m_headers ? m_headers->compactText() : QByteArrayLiteral("{}"); }

    void setErrorMessage(const QString &value) { m_errorMessage = value; }
    void setStatusCode(qint64 value) { m_statusCode = value; }
    void setDuration(double value) { m_duration = value; }
    void setHeaders(const QJsonObject &value) override { m_headers = PackedJSONObject(value); }
    void setHeaders(const PackedJSONObject &value) { m_headers = value; }

    using CapturedRecord::isEqual;
    bool isEqual(const Response &other) const { return QVModel::isEqual(static_cast<const QVModel &>(other)); }
    bool operator==(const Response &other) const { return isEqual(other); }

    static QString className() { return QStringLiteral("Response"); }
    static QList<PropertySpec> declaredProperties();
    static QVariantHash propertyJSONKeys();

private:
    QString m_errorMessage;
    qint64 m_statusCode = 0;
    double m_duration = 0.0;
    std::optional<PackedJSONObject> m_headers;
};

using ResponsePtr = std::shared_ptr<const Response>;

} // namespace tarvex

Q_DECLARE_METATYPE(tarvex::ResponsePtr)
