#pragma once

#include "capture/Displayable.h"
#include "capture/Model.h"

#include <QDateTime>
#include <QMetaType>

#include <memory>

namespace tarvex {

// The response to a captured request; paired with it by uuid.
class Response : public Model<Response>, public Displayable
{
public:
    QString uuid() const { return m_uuid; }
    QString errorMessage() const { return m_errorMessage; }
    QByteArray body() const override { return m_body; }
    bool hasBody() const { return !m_body.isNull(); }
    // -100 marks a received remote notification, 0 a failed request.
    qint64 statusCode() const { return m_statusCode; }
    // Seconds from request to response.
    double duration() const { return m_duration; }
    bool hasHeaders() const { return m_headers.has_value(); }
    // Empty when unset; hasHeaders() tells the two apart.
    QJsonObject headers() const override { return m_headers ? m_headers->toObject() : QJsonObject(); }
    bool hasDate() const { return m_date.has_value(); }
    QDateTime date() const;
    std::optional<double> dateSecondsSince1970() const { return m_date; }

    void setUuid(const QString &value) { m_uuid = value; }
    void setErrorMessage(const QString &value) { m_errorMessage = value; }
    void setBody(const QByteArray &value) override { m_body = value; }
    void setStatusCode(qint64 value) { m_statusCode = value; }
    void setDuration(double value) { m_duration = value; }
    void setHeaders(const QJsonObject &value) override { m_headers = PackedJSONObject(value); }
    void unsetHeaders() { m_headers.reset(); }
    void setDate(const QDateTime &value);

    using QVModel::isEqual;
    bool isEqual(const Displayable &other) const override;
    bool isEqual(const Response &other) const { return QVModel::isEqual(static_cast<const QVModel &>(other)); }
    bool operator==(const Response &other) const { return isEqual(other); }
    size_t hash() const override { return QVModel::hash(); }
    QString description() const override;

    static QString className() { return QStringLiteral("Response"); }
    static QList<PropertySpec> declaredProperties();
    static QVariantHash propertyJSONKeys();
    static ValueTransformer dateValueTransformer() { return secondsSince1970Transformer(); }
    static QHash<QString, ValueTransformer> propertyValueTransformers();

private:
    QString m_uuid;
    QString m_errorMessage;
    QByteArray m_body;
    qint64 m_statusCode = 0;
    double m_duration = 0.0;
    std::optional<PackedJSONObject> m_headers;
    std::optional<double> m_date;
};

using ResponsePtr = std::shared_ptr<const Response>;

} // namespace tarvex

Q_DECLARE_METATYPE(tarvex::ResponsePtr)
