/*
 * Plain value records for a captured device, request and response, shared as pointers to const and
 * registered with QVariant so they can travel in notification payloads. Each type compares field
 * by field through isEqual and operator==. Device and Request also hash a subset of the fields
 * they compare, so records that compare equal also hash equal.
 */
#pragma once
// Temporary stand-in for the capture store's interface, used only until capture/ lands on main.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <memory>

namespace tarvex {

class Device
{
public:
    QString uuid() const { return m_uuid; }
    QString name() const { return m_name; }
    QString model() const { return m_model; }
    QString bundleName() const { return m_bundleName; }
    QString bundleIdentifier() const { return m_bundleIdentifier; }
    void setUuid(const QString &v) { m_uuid = v; }
    void setName(const QString &v) { m_name = v; }
    void setModel(const QString &v) { m_model = v; }
    void setBundleName(const QString &v) { m_bundleName = v; }
    void setBundleIdentifier(const QString &v) { m_bundleIdentifier = v; }
    // A null uuid makes a device unequal to everything, itself included; otherwise all five fields
    // must match.
    bool isEqual(const Device &o) const
    {
        return !m_uuid.isNull() && m_uuid == o.m_uuid && m_name == o.m_name && m_model == o.m_model
               && m_bundleName == o.m_bundleName && m_bundleIdentifier == o.m_bundleIdentifier;
    }
    // Hashes only uuid and name. Both are compared by isEqual, so equal devices get equal hashes,
    // while devices that differ only in model share a hash.
    size_t hash() const { return qHash(m_uuid) ^ qHash(m_name); }
    bool operator==(const Device &o) const { return isEqual(o); }

private:
    QString m_uuid, m_name, m_model, m_bundleName, m_bundleIdentifier;
};

class Request
{
public:
    QString uuid() const { return m_uuid; }
    QString method() const { return m_method; }
    QString path() const { return m_path; }
    QByteArray body() const { return m_body; }
    QJsonObject headers() const { return m_headers; }
    bool hasDate() const { return m_date.isValid(); }
    QDateTime date() const { return m_date; }
    void setUuid(const QString &v) { m_uuid = v; }
    void setMethod(const QString &v) { m_method = v; }
    void setPath(const QString &v) { m_path = v; }
    void setBody(const QByteArray &v) { m_body = v; }
    void setHeaders(const QJsonObject &v) { m_headers = v; }
    void setDate(const QDateTime &v) { m_date = v; }
    bool isEqual(const Request &o) const
    {
        return m_uuid == o.m_uuid && m_method == o.m_method && m_path == o.m_path && m_body == o.m_body
               && m_headers == o.m_headers && m_date == o.m_date;
    }
    // Combines uuid and path only: requests that differ in method, body, headers or date land in
    // the same bucket and are told apart by isEqual.
    size_t hash() const { return qHash(m_uuid) ^ qHash(m_path); }
    bool operator==(const Request &o) const { return isEqual(o); }

private:
    QString m_uuid, m_method, m_path;
    QByteArray m_body;
    QJsonObject m_headers;
    // An unset date is an invalid QDateTime, which hasDate() reports as false.
    QDateTime m_date;
};

class Response
{
public:
    QString uuid() const { return m_uuid; }
    QString errorMessage() const { return m_errorMessage; }
    QByteArray body() const { return m_body; }
    qint64 statusCode() const { return m_statusCode; }
    double duration() const { return m_duration; }
    QDateTime date() const { return m_date; }
    void setUuid(const QString &v) { m_uuid = v; }
    void setErrorMessage(const QString &v) { m_errorMessage = v; }
    void setBody(const QByteArray &v) { m_body = v; }
    void setStatusCode(qint64 v) { m_statusCode = v; }
    void setDuration(double v) { m_duration = v; }
    void setDate(const QDateTime &v) { m_date = v; }
    // errorMessage is not compared, so two responses that differ only in their error text count as
    // equal.
    bool isEqual(const Response &o) const
    {
        return m_uuid == o.m_uuid && m_statusCode == o.m_statusCode && m_duration == o.m_duration
               && m_body == o.m_body && m_date == o.m_date;
    }
    bool operator==(const Response &o) const { return isEqual(o); }

private:
    QString m_uuid, m_errorMessage;
    QByteArray m_body;
    qint64 m_statusCode = 0;
    double m_duration = 0;
    QDateTime m_date;
};

using DevicePtr = std::shared_ptr<const Device>;
using RequestPtr = std::shared_ptr<const Request>;
using ResponsePtr = std::shared_ptr<const Response>;

} // namespace tarvex

// Lets QVariant::fromValue wrap the shared pointers, as the notification payloads need.
Q_DECLARE_METATYPE(tarvex::DevicePtr)
Q_DECLARE_METATYPE(tarvex::RequestPtr)
Q_DECLARE_METATYPE(tarvex::ResponsePtr)
