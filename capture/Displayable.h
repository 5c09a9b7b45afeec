#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace tarvex {

// What a detail pane shows of a request or a response.
class Displayable
{
public:
    virtual ~Displayable() = default;

    // The body as base64 text (ASCII), kept as bytes.
    virtual QByteArray body() const = 0;
    virtual void setBody(const QByteArray &body) = 0;
    virtual QJsonObject headers() const = 0;
    // The headers as JSON text, numbers spelled as they came (headers() reads them as doubles).
    virtual QByteArray headersJson() const { return QJsonDocument(headers()).toJson(QJsonDocument::Compact); }
    virtual void setHeaders(const QJsonObject &headers) = 0;

    virtual bool isEqual(const Displayable &other) const = 0;
    virtual size_t hash() const = 0;
    virtual QString description() const = 0;
};

} // namespace tarvex
