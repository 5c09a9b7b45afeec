#pragma once

#include "capture/DeviceMap.h"
#include "capture/Records.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace tarvex {

// The in-memory store of captured traffic: per device, when it was last heard from, its requests and
// its responses; and the app-icon cache on disk.
//
// Main thread only, without a lock, except the icon operations, which touch no map and are safe
// on any thread. Notifications are posted synchronously inside the call that posts them; observers
// may call back into the store.
class Data
{
public:
    // A store of its own; the application uses sharedInstance().
    Data();
    ~Data();
    Data(const Data &) = delete;
    Data &operator=(const Data &) = delete;

    // Created by the first call, from whichever thread makes it.
    static Data &sharedInstance();

    // Every device heard from, in the order first heard.
    QList<DevicePtr> allDevices() const;
    std::optional<QDateTime> lastUpdatedForDevice(const DevicePtr &device) const;
    void recordLastUpdatedForDevice(const DevicePtr &device);
    // Online while last heard from less than 7.0 s ago (a time in the future counts as online).
    bool hasRecentlyConnectedForDevice(const DevicePtr &device) const;
    void clearDataForDevice(const DevicePtr &device);
    void addRequest(const RequestPtr &request, const DevicePtr &device);
    // A new list, newest first. Undated requests sort as the oldest; among equal dates the later
    // arrival comes first.
    QList<RequestPtr> requestsForDevice(const DevicePtr &device) const;
    void clearRequest(const RequestPtr &request, const DevicePtr &device);
    void addResponse(const ResponsePtr &response, const DevicePtr &device);
    // The first stored response (in arrival order) with the request's uuid; unset matches unset only.
    ResponsePtr responseForRequest(const RequestPtr &request, const DevicePtr &device) const;

    // Icon cache: one file per app at <data dir>/<our bundle id>/<app bundle id>/png. Safe on any thread.
    QString iconPathForBundleIdentifier(const QString &bundleIdentifier) const;
    QUrl iconURLForBundleIdentifier(const QString &bundleIdentifier) const;
    // A save that fails is logged to the system log, one line with the icon's path and the reason;
    // saves that fail for the reason logged last add nothing until one works or another reason comes.
    void saveIcon(const QString &sourcePath, const QString &bundleIdentifier) const;
    void saveIconData(const QByteArray &bytes, const QString &bundleIdentifier) const;
    // Whether the app's icon file exists, as iconURLForBundleIdentifier answers, without building a
    // URL: the device link asks for every request. A look at the file is trusted for
    // iconRecheckIntervalMSecs on the asking thread, or until this process saves an icon, so that a
    // flood costs few looks and an icon removed or put there by hand is followed within the interval.
    // Safe on any thread.
    bool hasCachedIcon(const QString &bundleIdentifier) const;

    // Incremental access for views (no copy): the device's requests newest first, kept ordered as
    // they arrive, and where a newly added request sits in that order.
    qsizetype requestCountForDevice(const DevicePtr &device) const;
    RequestPtr requestAtNewestFirstIndex(const DevicePtr &device, qsizetype index) const;
    qsizetype newestFirstIndexOfRequest(const RequestPtr &request, const DevicePtr &device) const; // -1 if absent

    // Online means heard from less than this long ago.
    static constexpr qint64 onlineIntervalMSecs = 7000;
    static constexpr qint64 iconRecheckIntervalMSecs = 100;

private:
    struct DeviceState;

    DeviceState *stateFor(const DevicePtr &device) const;
    DeviceState &stateCreatingFor(const DevicePtr &device);

    DeviceMap<DeviceState> m_devices;
    std::vector<DevicePtr> m_heardOrder;
};

} // namespace tarvex
