/*
 * Builds devices, requests and responses for tests, setting only the fields named in each call
 * plus fixed bundle values on devices. Requests are dated a whole number of seconds after one
 * fixed UTC moment, so their dates order as their `second` arguments do. A response's duration
 * defaults to 0.25.
 */
#pragma once

#include "capture/Data.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <memory>

namespace tarvex::test {

inline DevicePtr makeDevice(const QString &uuid, const QString &name = QStringLiteral("iPhone"))
{
    auto device = std::make_shared<Device>();
    device->setUuid(uuid);
    device->setName(name);
    device->setBundleName(QStringLiteral("Shop"));
    device->setBundleIdentifier(QStringLiteral("io.example.shop"));
    return device;
}

// Requests dated whole seconds after a fixed moment, so that their order is plain.
inline RequestPtr makeRequest(const QString &uuid, const QString &method, const QString &path, int second)
{
    auto request = std::make_shared<Request>();
    request->setUuid(uuid);
    request->setMethod(method);
    request->setPath(path);
    // `second` may be negative or zero, giving a date at or before the fixed moment.
    request->setDate(QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC).addSecs(second));
    return request;
}

inline ResponsePtr makeResponse(const QString &uuid, qint64 statusCode, double duration = 0.25)
{
    auto response = std::make_shared<Response>();
    response->setUuid(uuid);
    response->setStatusCode(statusCode);
    response->setDuration(duration);
    return response;
}

} // namespace tarvex::test
