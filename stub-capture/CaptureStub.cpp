// Temporary stand-in for the capture store, used only until capture/ lands on main.
#include "capture/Data.h"
#include "capture/Constants.h"

#include "platform/NotificationCenter.h"

#include <QHash>
#include <QVariant>

#include <algorithm>
#include <vector>

namespace tarvex {

// Storage for one device. requestHashes buckets requests by Request::hash, so addRequest can
// reject a duplicate by checking only its bucket. firstResponse maps a request uuid to the
// earliest response still held for it, while responses keeps every response in arrival order.
struct Data::Store
{
    std::vector<RequestPtr> requests; // oldest first by date, arrival order among equal dates
    QMultiHash<size_t, RequestPtr> requestHashes;
    std::vector<ResponsePtr> responses;
    QHash<QString, ResponsePtr> firstResponse;
};

Data &Data::sharedInstance()
{
    static Data data;
    return data;
}

// Matches by pointer first, then by Device::isEqual. Since isEqual fails for a null uuid, a device
// without a uuid is found only through the same pointer.
Data::Store *Data::store(const DevicePtr &device) const
{
    if (!device)
        return nullptr;
    for (const Entry &e : m_entries)
        if (e.device == device || e.device->isEqual(*device))
            return e.store;
    return nullptr;
}

QList<DevicePtr> Data::allDevices() const
{
    QList<DevicePtr> out;
    for (const Entry &e : m_entries)
        out.append(e.device);
    return out;
}

// Creates the device's store and posts the new-device notification only the first time the device
// is seen. Later calls, including calls after clearDataForDevice, find the entry and do nothing.
void Data::recordLastUpdatedForDevice(const DevicePtr &device)
{
    if (store(device))
        return;
    m_entries.append({device, new Store});
    NotificationCenter::defaultCenter().post(DataDidReceiveNewDeviceNotification, nullptr,
                                             {{DataUserInfoDeviceKey, QVariant::fromValue(device)}});
}

void Data::clearDataForDevice(const DevicePtr &device)
{
    // Replaces the store's contents in place, so the entry and its pointer stay and the device
    // still appears in allDevices.
    if (Store *s = store(device))
        *s = Store();
}

void Data::addRequest(const RequestPtr &request, const DevicePtr &device)
{
    recordLastUpdatedForDevice(device);
    Store *s = store(device);
    const size_t h = request->hash();
    // If an equal request is already stored, the call ends without inserting or notifying, so
    // repeated adds are ignored.
    for (auto it = s->requestHashes.constFind(h); it != s->requestHashes.cend() && it.key() == h; ++it)
        if (it.value()->isEqual(*request))
            return;
    s->requestHashes.insert(h, request);
    // upper_bound places the request after every request with an equal or earlier date. Example:
    // with dates 1, 2, 2, 3, a new request dated 2 goes in at index 3, which keeps arrival order
    // among ties.
    auto pos = std::upper_bound(s->requests.begin(), s->requests.end(), request,
                                [](const RequestPtr &a, const RequestPtr &b) { return a->date() < b->date(); });
    s->requests.insert(pos, request);
    NotificationCenter::defaultCenter().post(DataDidReceiveNewRequestNotification, nullptr,
                                             {{DataUserInfoDeviceKey, QVariant::fromValue(device)},
                                              {DataUserInfoRequestKey, QVariant::fromValue(request)}});
}

QList<RequestPtr> Data::requestsForDevice(const DevicePtr &device) const
{
    QList<RequestPtr> out;
    // Walks the vector backwards, so the list comes out newest first.
    if (Store *s = store(device))
        for (auto it = s->requests.rbegin(); it != s->requests.rend(); ++it)
            out.append(*it);
    return out;
}

void Data::clearRequest(const RequestPtr &request, const DevicePtr &device)
{
    Store *s = store(device);
    if (!s)
        return;
    auto it = std::find_if(s->requests.begin(), s->requests.end(),
                           [&](const RequestPtr &r) { return r->isEqual(*request); });
    if (it != s->requests.end()) {
        s->requestHashes.remove((*it)->hash(), *it);
        s->requests.erase(it);
    }
    // Drops only the first response for the uuid, then points firstResponse at the next remaining
    // one, if there is one. Example: with responses A1 and A2 for one uuid, A2 becomes the answer.
    auto rit = std::find_if(s->responses.begin(), s->responses.end(),
                            [&](const ResponsePtr &r) { return r->uuid() == request->uuid(); });
    if (rit != s->responses.end()) {
        s->responses.erase(rit);
        s->firstResponse.remove(request->uuid());
        for (const ResponsePtr &r : s->responses)
            if (r->uuid() == request->uuid()) {
                s->firstResponse.insert(r->uuid(), r);
                break;
            }
    }
}

void Data::addResponse(const ResponsePtr &response, const DevicePtr &device)
{
    recordLastUpdatedForDevice(device);
    Store *s = store(device);
    s->responses.push_back(response);
    // The first response for a uuid wins; later ones are kept in responses but are not returned by
    // responseForRequest.
    if (!s->firstResponse.contains(response->uuid()))
        s->firstResponse.insert(response->uuid(), response);
    NotificationCenter::defaultCenter().post(DataDidReceiveNewResponseNotification, nullptr,
                                             {{DataUserInfoDeviceKey, QVariant::fromValue(device)},
                                              {DataUserInfoResponseKey, QVariant::fromValue(response)}});
}

ResponsePtr Data::responseForRequest(const RequestPtr &request, const DevicePtr &device) const
{
    Store *s = store(device);
    if (!s || !request)
        return {};
    return s->firstResponse.value(request->uuid());
}

qsizetype Data::requestCountForDevice(const DevicePtr &device) const
{
    Store *s = store(device);
    return s ? qsizetype(s->requests.size()) : 0;
}

RequestPtr Data::requestAtNewestFirstIndex(const DevicePtr &device, qsizetype index) const
{
    Store *s = store(device);
    if (!s || index < 0 || index >= qsizetype(s->requests.size()))
        return {};
    // Index 0 is the newest: with five requests, index 0 reads element 4 and index 4 reads element
    // 0.
    return s->requests[s->requests.size() - 1 - size_t(index)];
}

qsizetype Data::newestFirstIndexOfRequest(const RequestPtr &request, const DevicePtr &device) const
{
    Store *s = store(device);
    if (!s)
        return -1;
    // Scans from the newest end and converts the vector position back: position 3 of 5 gives index
    // 1, and the result is -1 when the request is absent.
    for (qsizetype i = qsizetype(s->requests.size()) - 1; i >= 0; --i)
        if (s->requests[size_t(i)] == request || s->requests[size_t(i)]->isEqual(*request))
            return qsizetype(s->requests.size()) - 1 - i;
    return -1;
}

} // namespace tarvex
