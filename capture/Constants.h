#pragma once

#include <QString>
#include <QtGlobal>

namespace tarvex {

// Notification names and payload keys; each value is the text of its own name.
extern const QString DataDidReceiveNewRequestNotification;
extern const QString DataDidReceiveNewResponseNotification;
extern const QString DataDidReceiveNewDeviceNotification;
extern const QString DataUserInfoRequestKey;
extern const QString DataUserInfoResponseKey;
extern const QString DataUserInfoDeviceKey;

// The wizard's texts.
extern const QString frameworkAddMessage;
extern const QString frameworkUpdateMessage;
extern const QString podfileLine;

// Marker values by which a captured request or response stands for something other than HTTP traffic.
extern const QString RemoteNotificationMethod;
inline constexpr qint64 RemoteNotificationStatusCode = -100;
inline constexpr qint64 FailedRequestStatusCode = 0;

// The newest released version of the companion framework: "2.0.0" until the release feed answers.
// Main thread only.
QString latestFrameworkVersion();
void setLatestFrameworkVersion(const QString &version);

} // namespace tarvex
