#pragma once

#include "capture/Displayable.h"
#include "capture/Model.h"

#include <QDateTime>
#include <QMetaType>

#include <memory>

namespace tarvex {

// One captured HTTP request.
class Request : public Model<Request>, public Displayable
{
public:
    QString uuid() const { return m_uuid; }
    QString method() const { return m_method; }
    // The full URL as text.
    QString path() const { return m_path; }
    QByteArray body() const override { return m_body; }
    bool hasBody() const { return !m_body.isNull(); }
    // Empty when unset.
    QJsonObject headers() const override { return m_headers.toObject(); }
    bool hasDate() const { return m_date.has_value(); }
    // UTC; invalid when unset.
    QDateTime date() const;
    // The exact instant, seconds since 1970-01-01 00:00:00 UTC.
    std::optional<double> dateSecondsSince1970() const { return m_date; }

    void setUuid(const QString &value) { m_uuid = value; }
    void setMethod(const QString &value) { m_method = value; }
    void setPath(const QString &value) { m_path = value; }
    void setBody(const QByteArray &value) override { m_body = value; }
    void setHeaders(const QJsonObject &value) override { m_headers = PackedJSONObject(value); }
    // An invalid QDateTime unsets the date.
    void setDate(const QDateTime &value);

    using QVModel::isEqual;
    bool isEqual(const Displayable &other) const override;
    bool isEqual(const Request &other) const { return QVModel::isEqual(static_cast<const QVModel &>(other)); }
    bool operator==(const Request &other) const { return isEqual(other); }
    size_t hash() const override { return QVModel::hash(); }
    QString description() const override;

    static QString className() { return QStringLiteral("Request"); }
    static QList<PropertySpec> declaredProperties();
    static ValueTransformer dateValueTransformer() { return secondsSince1970Transformer(); }
    static QHash<QString, ValueTransformer> propertyValueTransformers();

private:
    QString m_uuid;
    QString m_method;
    QString m_path;
    QByteArray m_body;
    PackedJSONObject m_headers;
    std::optional<double> m_date;
};

using RequestPtr = std::shared_ptr<const Request>;

} // namespace tarvex

Q_DECLARE_METATYPE(tarvex::RequestPtr)
