#pragma once
// Stand-in for the capture records until they land on main (built only while capture/Request.h is absent).
#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace tarvex {

class Displayable
{
public:
    virtual ~Displayable() = default;
    virtual QByteArray body() const = 0;
    virtual void setBody(const QByteArray &body) = 0;
    virtual QJsonObject headers() const = 0;
    virtual void setHeaders(const QJsonObject &headers) = 0;
    virtual bool isEqual(const Displayable &other) const = 0;
    virtual QString description() const { return {}; }
};

} // namespace tarvex
