/*
 * A captured response that carries its request's uuid, with status, body, error text and headers,
 * readable through Displayable.
 */
#pragma once
#include "capture/Displayable.h"
#include <QDateTime>
#include <memory>

namespace tarvex {

class Response : public Displayable
{
public:
    QString uuid() const { return m_uuid; }
    void setUuid(const QString &v) { m_uuid = v; }
    QString errorMessage() const { return m_error; }
    void setErrorMessage(const QString &v) { m_error = v; }
    QByteArray body() const override { return m_body; }
    void setBody(const QByteArray &v) override { m_body = v; }
    qint64 statusCode() const { return m_status; }
    void setStatusCode(qint64 v) { m_status = v; }
    bool hasHeaders() const { return m_hasHeaders; }
    QJsonObject headers() const override { return m_headers; }
    // Any call marks the headers as set, even with an empty object, so hasHeaders() tells an empty
    // header set from none at all.
    void setHeaders(const QJsonObject &v) override { m_headers = v; m_hasHeaders = true; }
    bool isEqual(const Displayable &other) const override;
    bool isEqual(const Response &o) const
    {
        // m_hasHeaders is compared too, so a response given empty headers differs from one never
        // given headers.
        return m_uuid == o.m_uuid && m_error == o.m_error && m_body == o.m_body && m_status == o.m_status
            && m_headers == o.m_headers && m_hasHeaders == o.m_hasHeaders;
    }
    bool operator==(const Response &o) const { return isEqual(o); }

private:
    QString m_uuid, m_error;
    QByteArray m_body;
    qint64 m_status = 0;
    bool m_hasHeaders = false;
    QJsonObject m_headers;
};

// Only another Response can be equal; any other Displayable fails the dynamic_cast and yields
// false.
inline bool Response::isEqual(const Displayable &other) const
{
    const auto *o = dynamic_cast<const Response *>(&other);
    return o && isEqual(*o);
}

using ResponsePtr = std::shared_ptr<const Response>;

} // namespace tarvex
