/*
 * A captured request (uuid, method, path, body, headers and date), readable through the
 * Displayable interface; equality compares every field.
 */
#pragma once
#include "capture/Displayable.h"
#include <QDateTime>
#include <memory>

namespace tarvex {

class Request : public Displayable
{
public:
    QString uuid() const { return m_uuid; }
    void setUuid(const QString &v) { m_uuid = v; }
    QString method() const { return m_method; }
    void setMethod(const QString &v) { m_method = v; }
    QString path() const { return m_path; }
    void setPath(const QString &v) { m_path = v; }
    QByteArray body() const override { return m_body; }
    void setBody(const QByteArray &v) override { m_body = v; }
    // Tells a null body from an empty one: after setBody(QByteArray("")) hasBody() is true, while
    // a request never given a body reports false.
    bool hasBody() const { return !m_body.isNull(); }
    QJsonObject headers() const override { return m_headers; }
    void setHeaders(const QJsonObject &v) override { m_headers = v; }
    // A default QDateTime is invalid, so hasDate() stays false until setDate receives a valid
    // time.
    bool hasDate() const { return m_date.isValid(); }
    QDateTime date() const { return m_date; }
    void setDate(const QDateTime &v) { m_date = v; }
    bool isEqual(const Displayable &other) const override;
    bool isEqual(const Request &o) const
    {
        return m_uuid == o.m_uuid && m_method == o.m_method && m_path == o.m_path && m_body == o.m_body
            && m_headers == o.m_headers && m_date == o.m_date;
    }
    bool operator==(const Request &o) const { return isEqual(o); }

private:
    QString m_uuid, m_method, m_path;
    QByteArray m_body;
    QJsonObject m_headers;
    QDateTime m_date;
};

// The dynamic_cast makes a comparison across types false: a Request compared with a Response, or
// with any other Displayable, is never equal.
inline bool Request::isEqual(const Displayable &other) const
{
    const auto *o = dynamic_cast<const Request *>(&other);
    return o && isEqual(*o);
}

using RequestPtr = std::shared_ptr<const Request>;

} // namespace tarvex
