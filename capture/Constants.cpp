/*
 * Defines the notification names, payload keys, wizard texts and remote-notification marker that
 * the header declares. It also keeps the latest framework version in one function-local string,
 * which the getter and the setter share and which starts as the default text. Both accessors
 * assert that they run on the main thread.
 */
#include "capture/Constants.h"

#include "platform/Dispatch.h"

namespace tarvex {

const QString DataDidReceiveNewRequestNotification = QStringLiteral("DataDidReceiveNewRequestNotification");
const QString DataDidReceiveNewResponseNotification = QStringLiteral("DataDidReceiveNewResponseNotification");
const QString DataDidReceiveNewDeviceNotification = QStringLiteral("DataDidReceiveNewDeviceNotification");
const QString DataUserInfoRequestKey = QStringLiteral("DataUserInfoRequestKey");
const QString DataUserInfoResponseKey = QStringLiteral("DataUserInfoResponseKey");
const QString DataUserInfoDeviceKey = QStringLiteral("DataUserInfoDeviceKey");

const QString frameworkAddMessage
    = QStringLiteral("You need to add the Tarvex framework to your Xcode project for Tarvex to work properly.");
const QString frameworkUpdateMessage
    = QStringLiteral("You need to update the Tarvex framework in your Xcode project for Tarvex to work properly.");
const QString podfileLine = QStringLiteral("pod 'Tarvex-Framework', '~> 2.0.0', :configurations => ['Debug']");

const QString RemoteNotificationMethod = QStringLiteral("NOTE");

namespace {
// A function-local static is built on its first use, so a call made during another file's static
// initialization still finds an initialized string.
QString &latestVersionStorage()
{
    static QString version = QStringLiteral("2.0.0");
    return version;
}
} // namespace

QString latestFrameworkVersion()
{
    // The storage has no lock; the main-thread assertion is what keeps reads from overlapping
    // writes.
    Q_ASSERT(Dispatch::isMainThread());
    return latestVersionStorage();
}

void setLatestFrameworkVersion(const QString &version)
{
    Q_ASSERT(Dispatch::isMainThread());
    latestVersionStorage() = version;
}

} // namespace tarvex
