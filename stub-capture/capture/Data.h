/*
 * Declares the shared per-device capture store. Devices are kept in the order they were first
 * recorded, each with an opaque Store defined in the implementation. Requests are exposed either
 * as a newest-first list or by newest-first index, where index 0 is the newest. Adding a request
 * or response records the device first, so callers need not call recordLastUpdatedForDevice
 * beforehand.
 */
#pragma once
// Temporary stand-in for the capture store's interface, used only until capture/ lands on main.

#include "capture/Records.h"

#include <QList>

#include <optional>

namespace tarvex {

class Data
{
public:
    static Data &sharedInstance();
    QList<DevicePtr> allDevices() const;
    void recordLastUpdatedForDevice(const DevicePtr &device);
    void clearDataForDevice(const DevicePtr &device);
    void addRequest(const RequestPtr &request, const DevicePtr &device);
    QList<RequestPtr> requestsForDevice(const DevicePtr &device) const;
    void clearRequest(const RequestPtr &request, const DevicePtr &device);
    void addResponse(const ResponsePtr &response, const DevicePtr &device);
    ResponsePtr responseForRequest(const RequestPtr &request, const DevicePtr &device) const;
    qsizetype requestCountForDevice(const DevicePtr &device) const;
    RequestPtr requestAtNewestFirstIndex(const DevicePtr &device, qsizetype index) const;
    qsizetype newestFirstIndexOfRequest(const RequestPtr &request, const DevicePtr &device) const;

private:
    struct Store;
    Store *store(const DevicePtr &device) const;
    struct Entry
    {
        DevicePtr device;
        // Points at the Store created when the device is first recorded; clearing the device
        // resets that Store in place and keeps the pointer.
        Store *store;
    };
    mutable QList<Entry> m_entries;
};

} // namespace tarvex
