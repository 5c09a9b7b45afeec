/*
 * Implements Data's per-device store, apart from the icons. Each device owns a DeviceState that
 * the DeviceMap creates on demand. Requests are kept oldest first in a ChunkedList ordered by
 * OrderKey, and an arrival map both refuses repeats and rebuilds a request's key for lookups.
 * Responses wait in per-uuid queues in arrival order, with a set that refuses repeats. Each add
 * marks the device as heard, stores the record and then posts its notification. The readers that
 * face views turn newest-first indexes into positions in the oldest-first list.
 */
#include "capture/Data.h"

#include "capture/ChunkedList.h"
#include "capture/Constants.h"
#include "capture/ShardedMap.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"

#include <algorithm>

namespace tarvex {

namespace {

// The responses of one uuid in arrival order; removal takes the oldest.
struct ResponseQueue
{
    std::vector<ResponsePtr> items;
    // The index of the oldest live response; every slot before it has been reset.
    size_t head = 0;

    bool empty() const { return head == items.size(); }
    const ResponsePtr &front() const { return items[head]; }
    void popFront()
    {
        items[head++].reset();
        // Compacts once the dead slots reach half the vector, so each pop costs amortized constant
        // time. With 4 items, the second pop makes head 2, and 2*2 >= 4 erases both dead slots and
        // sets head back to 0.
        if (head * 2 >= items.size()) {
            items.erase(items.begin(), items.begin() + qsizetype(head));
            head = 0;
        }
    }
};

// The newest-first order is kept as its reverse, oldest first, so that requests arriving in date
// order are appended. Undated requests are the oldest; equal dates keep their arrival order.
struct OrderKey
{
    bool dated = false;
    double seconds = 0.0;
    quint64 arrival = 0;

    bool operator<(const OrderKey &other) const
    {
        // An undated key sorts before any dated one, whatever its seconds.
        if (dated != other.dated)
            return !dated;
        if (dated && seconds != other.seconds)
            return seconds < other.seconds;
        // Equal dates, or two undated keys, fall back to arrival, so no two keys of one device
        // compare equal.
        return arrival < other.arrival;
    }
};

// An undated request gets seconds 0, which operator< never reads, because it compares the dated
// flag first.
OrderKey orderKeyOf(const Request &request, quint64 arrival)
{
    const std::optional<double> seconds = request.dateSecondsSince1970();
    return OrderKey {seconds.has_value(), seconds.value_or(0.0), arrival};
}

struct StoredRequest
{
    RequestPtr request;
    OrderKey key;
};

bool storedBefore(const StoredRequest &stored, const OrderKey &key)
{
    return stored.key < key;
}

// An empty recordKey leaves only the device in userInfo, which is how the new-device notification
// is posted.
void postNotification(const QString &name, const QString &recordKey, const QVariant &record, const DevicePtr &device)
{
    QVariantMap userInfo {{DataUserInfoDeviceKey, QVariant::fromValue(device)}};
    if (!recordKey.isEmpty())
        userInfo.insert(recordKey, record);
    NotificationCenter::defaultCenter().post(name, nullptr, userInfo);
}

} // namespace

struct Data::DeviceState
{
    std::optional<qint64> lastHeardMSecs;

    ChunkedList<StoredRequest> requests; // oldest first
    // Holds each stored request's arrival number. addRequest refuses a request that this map
    // already holds, and positionOf reads the number back to rebuild the request's OrderKey.
    ShardedMap<const Request *, quint64, RequestContentHash, RequestContentEqual> requestArrivals;
    // Moves on only when a request is stored, and clear() leaves it alone, so arrival numbers are
    // never reused for a device.
    quint64 nextArrival = 0;

    ShardedMap<UuidKey, ResponseQueue, UuidKeyHash, std::equal_to<UuidKey>> responsesByUuid; // arrival order
    // The char value is unused, so the map serves as a set that addResponse checks for repeats.
    ShardedMap<const Response *, char, ResponseContentHash, ResponseContentEqual> responseSet;

    // The position of a stored request in `requests`, or -1.
    qsizetype positionOf(const RequestPtr &request) const
    {
        const quint64 *arrival = requestArrivals.find(request.get());
        if (!arrival)
            return -1;
        const OrderKey key = orderKeyOf(*request, *arrival);
        // Since every key is unique, the lower bound of the rebuilt key is the request's own
        // position.
        const size_t at = requests.lowerBound(key, storedBefore);
        Q_ASSERT(at < requests.size() && requests[at].key.arrival == *arrival);
        return qsizetype(at);
    }

    void clear()
    {
        // lastHeardMSecs and nextArrival survive, so the device stays known and later arrivals
        // still sort after earlier ones.
        requests.clear();
        requestArrivals.clear();
        responsesByUuid.clear();
        responseSet.clear();
    }
};

Data::Data() = default;
Data::~Data() = default;

Data &Data::sharedInstance()
{
    static Data instance;
    return instance;
}

Data::DeviceState *Data::stateFor(const DevicePtr &device) const
{
    return m_devices.find(device);
}

Data::DeviceState &Data::stateCreatingFor(const DevicePtr &device)
{
    return m_devices.findOrCreate(device);
}

QList<DevicePtr> Data::allDevices() const
{
    Q_ASSERT(Dispatch::isMainThread());
    return QList<DevicePtr>(m_heardOrder.begin(), m_heardOrder.end());
}

std::optional<QDateTime> Data::lastUpdatedForDevice(const DevicePtr &device) const
{
    const DeviceState *state = stateFor(device);
    if (!state || !state->lastHeardMSecs)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*state->lastHeardMSecs, Qt::UTC);
}

void Data::recordLastUpdatedForDevice(const DevicePtr &device)
{
    Q_ASSERT(Dispatch::isMainThread());
    if (!device)
        return;
    DeviceState &state = stateCreatingFor(device);
    // Only the first time a device is heard does it join m_heardOrder and post the new-device
    // notification.
    const bool firstHeard = !state.lastHeardMSecs.has_value();
    state.lastHeardMSecs = Clock::nowMSecsSinceEpoch();
    if (!firstHeard)
        return;
    m_heardOrder.push_back(m_devices.keyOf(device));
    postNotification(DataDidReceiveNewDeviceNotification, {}, {}, device);
}

bool Data::hasRecentlyConnectedForDevice(const DevicePtr &device) const
{
    const DeviceState *state = stateFor(device);
    if (!state || !state->lastHeardMSecs)
        return false;
    // A last-heard time in the future gives a negative difference and so counts as online; one
    // 3000 ms ago gives 3000 < 7000, which is online.
    return Clock::nowMSecsSinceEpoch() - *state->lastHeardMSecs < onlineIntervalMSecs;
}

void Data::clearDataForDevice(const DevicePtr &device)
{
    Q_ASSERT(Dispatch::isMainThread());
    if (!device)
        return;
    // This creates an empty state for an unknown device, but sets no last-heard time, so the
    // device is not added to allDevices.
    stateCreatingFor(device).clear();
}

void Data::addRequest(const RequestPtr &request, const DevicePtr &device)
{
    Q_ASSERT(Dispatch::isMainThread());
    if (!request || !device)
        return;
    // The device counts as heard even when the request below turns out to be a repeat and is
    // dropped.
    recordLastUpdatedForDevice(device);
    DeviceState &state = stateCreatingFor(device);
    const quint64 arrival = state.nextArrival;
    // A repeat returns here without taking an arrival number and without posting a notification.
    if (!state.requestArrivals.emplace(request.get(), arrival).second)
        return;
    ++state.nextArrival;
    const OrderKey key = orderKeyOf(*request, arrival);
    // Requests that arrive in date order take the append path. Otherwise a binary search finds the
    // place: with stored dates 10 and 20, a request dated 15 goes in at index 1.
    if (state.requests.empty() || state.requests.back().key < key)
        state.requests.push_back({request, key});
    else
        state.requests.insert(state.requests.lowerBound(key, storedBefore), {request, key});
    postNotification(
        DataDidReceiveNewRequestNotification, DataUserInfoRequestKey, QVariant::fromValue(request), device);
}

QList<RequestPtr> Data::requestsForDevice(const DevicePtr &device) const
{
    Q_ASSERT(Dispatch::isMainThread());
    QList<RequestPtr> list;
    const DeviceState *state = stateFor(device);
    if (!state || state->requests.empty())
        return list;
    list.resize(qsizetype(state->requests.size()));
    const qsizetype last = list.size() - 1;
    state->requests.forEachFrom(0, [&](const StoredRequest &stored, size_t index) {
        // Reverses the order: with 3 requests, the oldest at index 0 lands in slot 2.
        list[last - qsizetype(index)] = stored.request;
        return true;
    });
    return list;
}

void Data::clearRequest(const RequestPtr &request, const DevicePtr &device)
{
    Q_ASSERT(Dispatch::isMainThread());
    DeviceState *state = stateFor(device);
    if (!state || !request)
        return;
    if (const qsizetype position = state->positionOf(request); position >= 0) {
        // The key in the set is the stored record, which is about to go.
        state->requestArrivals.erase(state->requests[size_t(position)].request.get());
        state->requests.erase(size_t(position));
    }
    // Removes the oldest response with this uuid, the one responseForRequest was returning, even
    // when the request itself was not stored.
    const UuidKey uuid {request->uuid()};
    if (ResponseQueue *queue = state->responsesByUuid.find(uuid)) {
        state->responseSet.erase(queue->front().get());
        queue->popFront();
        // An emptied queue is erased, so find returns null instead of a queue whose front() has
        // nothing to read.
        if (queue->empty())
            state->responsesByUuid.erase(uuid);
    }
}

void Data::addResponse(const ResponsePtr &response, const DevicePtr &device)
{
    Q_ASSERT(Dispatch::isMainThread());
    if (!response || !device)
        return;
    recordLastUpdatedForDevice(device);
    DeviceState &state = stateCreatingFor(device);
    // A repeated response is dropped here, after the device has already been marked as heard.
    if (!state.responseSet.emplace(response.get(), 0).second)
        return;
    // emplace returns the existing queue for the uuid, or a new empty one, and the response joins
    // at its back.
    state.responsesByUuid.emplace(UuidKey {response->uuid()}, {}).first->items.push_back(response);
    postNotification(
        DataDidReceiveNewResponseNotification, DataUserInfoResponseKey, QVariant::fromValue(response), device);
}

ResponsePtr Data::responseForRequest(const RequestPtr &request, const DevicePtr &device) const
{
    Q_ASSERT(Dispatch::isMainThread());
    const DeviceState *state = stateFor(device);
    if (!state || !request)
        return nullptr;
    const ResponseQueue *queue = state->responsesByUuid.find(UuidKey {request->uuid()});
    return queue ? queue->front() : nullptr;
}

qsizetype Data::requestCountForDevice(const DevicePtr &device) const
{
    const DeviceState *state = stateFor(device);
    return state ? qsizetype(state->requests.size()) : 0;
}

RequestPtr Data::requestAtNewestFirstIndex(const DevicePtr &device, qsizetype index) const
{
    const DeviceState *state = stateFor(device);
    if (!state || index < 0 || index >= qsizetype(state->requests.size()))
        return nullptr;
    // Newest-first index i sits at position size-1-i; with 5 requests, index 0 reads position 4.
    return state->requests[state->requests.size() - 1 - size_t(index)].request;
}

qsizetype Data::newestFirstIndexOfRequest(const RequestPtr &request, const DevicePtr &device) const
{
    const DeviceState *state = stateFor(device);
    if (!state || !request)
        return -1;
    const qsizetype position = state->positionOf(request);
    // The same mapping run backwards: position 4 of 5 becomes newest-first index 0.
    return position < 0 ? -1 : qsizetype(state->requests.size()) - 1 - position;
}

} // namespace tarvex
