/*
 * Keeps, for each device, the requests and responses captured for it, all in one shared instance.
 * A device gets an entry the first time a request or response is added for it. Lookups walk the
 * entries and match by Device::isEqual, so two distinct pointers to equal devices share one entry.
 * Requests are kept newest first and responses in arrival order. Only adding a response posts a
 * notification.
 */
#include "capture/Data.h"
#include "capture/Constants.h"
#include "platform/NotificationCenter.h"

namespace tarvex {

Data &Data::sharedInstance()
{
    static Data data;
    return data;
}

Data::Entry *Data::entryFor(const DevicePtr &device)
{
    for (Entry &e : m_entries)
        if (e.device && device && e.device->isEqual(*device))
            return &e;
    return nullptr;
}

const Data::Entry *Data::entryFor(const DevicePtr &device) const
{
    // Reuses the non-const search, which changes nothing, so the const_cast serves only the
    // lookup.
    return const_cast<Data *>(this)->entryFor(device);
}

void Data::clearDataForDevice(const DevicePtr &device)
{
    // The entry itself is kept, so the device stays known with empty lists.
    if (Entry *e = entryFor(device)) {
        e->requests.clear();
        e->responses.clear();
    }
}

void Data::addRequest(const RequestPtr &request, const DevicePtr &device)
{
    if (!request || !device)
        return;
    if (!entryFor(device))
        m_entries.append({device, {}, {}});
    // prepend puts the newest request at the front of the list.
    entryFor(device)->requests.prepend(request);
}

void Data::addResponse(const ResponsePtr &response, const DevicePtr &device)
{
    if (!response || !device)
        return;
    if (!entryFor(device))
        m_entries.append({device, {}, {}});
    entryFor(device)->responses.append(response);
    NotificationCenter::defaultCenter().post(DataDidReceiveNewResponseNotification, nullptr,
                                             {{DataUserInfoDeviceKey, QVariant::fromValue(device)},
                                              {DataUserInfoResponseKey, QVariant::fromValue(response)}});
}

ResponsePtr Data::responseForRequest(const RequestPtr &request, const DevicePtr &device) const
{
    const Entry *e = entryFor(device);
    if (!e || !request)
        return nullptr;
    // Returns the first response, in arrival order, whose uuid matches the request's uuid.
    for (const ResponsePtr &r : e->responses)
        if (r->uuid() == request->uuid())
            return r;
    return nullptr;
}

} // namespace tarvex
