#include "capture/Data.h"

#include "capture/ChunkedList.h"
#include "capture/Constants.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Resources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <QSet>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace tarvex {

namespace {

// A hash table split into shards by the hash's top bits once it is large, so that growing rehashes
// one small shard at a time: the pause of a rehash stays well under a millisecond at a million
// entries. The split itself moves only the entries of a small table.
template <class K, class V, class Hash, class Equal> class ShardedMap
{
public:
    using Map = std::unordered_map<K, V, Hash, Equal>;

    ShardedMap()
        : m_shards(1)
    { }

    size_t size() const { return m_size; }

    V *find(const K &key)
    {
        Map &shard = shardFor(Hash()(key));
        const auto it = shard.find(key);
        return it == shard.end() ? nullptr : &it->second;
    }
    const V *find(const K &key) const { return const_cast<ShardedMap *>(this)->find(key); }
    // Inserts when absent; returns the value stored for the key and whether it was inserted.
    std::pair<V *, bool> emplace(const K &key, V value)
    {
        if (m_shards.size() == 1 && m_size >= kSplitAt)
            split();
        const auto [it, inserted] = shardFor(Hash()(key)).emplace(key, std::move(value));
        m_size += inserted ? 1 : 0;
        return {&it->second, inserted};
    }

    void erase(const K &key) { m_size -= shardFor(Hash()(key)).erase(key); }

    void clear()
    {
        m_shards.clear();
        m_shards.resize(1);
        m_size = 0;
    }

private:
    // Shards of about a thousand entries each at a million: growing one rehashes that many.
    static constexpr size_t kSplitAt = 1024;
    static constexpr int kShardBits = 10;
    static constexpr size_t kShards = size_t(1) << kShardBits;

    static size_t shardIndex(size_t hash)
    {
        // The top bits: the shards' own bucket choice uses the low ones.
        return (hash * 0x9E3779B97F4A7C15ull) >> (64 - kShardBits);
    }

    Map &shardFor(size_t hash)
    {
        if (m_shards.size() == 1)
            return m_shards.front();
        return m_shards[shardIndex(hash)];
    }

    void split()
    {
        std::vector<Map> shards(kShards);
        Map &all = m_shards.front();
        while (!all.empty()) {
            auto node = all.extract(all.begin());
            const size_t hash = Hash()(node.key());
            shards[shardIndex(hash)].insert(std::move(node));
        }
        m_shards = std::move(shards);
    }

    std::vector<Map> m_shards;
    size_t m_size = 0;
};

// Stored requests are keyed by their content. The hash reads the fields directly (cheap, and equal
// requests have equal fields); full record equality runs only for requests that hash alike.
struct RequestContentHash
{
    size_t operator()(const Request *request) const
    {
        const std::optional<double> date = request->dateSecondsSince1970();
        return qHashMulti(
            0, request->uuid(), request->path(), request->method(), date.value_or(-1.0), date.has_value());
    }
};

struct RequestContentEqual
{
    bool operator()(const Request *a, const Request *b) const { return a == b || a->isEqual(*b); }
};

struct ResponseContentHash
{
    size_t operator()(const Response *response) const
    {
        const std::optional<double> date = response->dateSecondsSince1970();
        return qHashMulti(0, response->uuid(), response->statusCode(), date.value_or(-1.0), date.has_value());
    }
};

struct ResponseContentEqual
{
    bool operator()(const Response *a, const Response *b) const { return a == b || a->isEqual(*b); }
};

// A uuid as the pairing rule compares it: unset matches only unset, text by content.
struct UuidKey
{
    QString text;
    bool operator==(const UuidKey &other) const { return text.isNull() == other.text.isNull() && text == other.text; }
};

struct UuidKeyHash
{
    size_t operator()(const UuidKey &key) const { return key.text.isNull() ? 0x9e3779b9u : qHash(key.text); }
};

// The responses of one uuid in arrival order; removal takes the oldest.
struct ResponseQueue
{
    std::vector<ResponsePtr> items;
    size_t head = 0;

    bool empty() const { return head == items.size(); }
    const ResponsePtr &front() const { return items[head]; }
    void popFront()
    {
        items[head++].reset();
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
        if (dated != other.dated)
            return !dated;
        if (dated && seconds != other.seconds)
            return seconds < other.seconds;
        return arrival < other.arrival;
    }
};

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

void postNotification(const QString &name, const QString &recordKey, const QVariant &record, const DevicePtr &device)
{
    QVariantMap userInfo {{DataUserInfoDeviceKey, QVariant::fromValue(device)}};
    if (!recordKey.isEmpty())
        userInfo.insert(recordKey, record);
    NotificationCenter::defaultCenter().post(name, nullptr, userInfo);
}

bool isUsableBundleIdentifier(const QString &identifier)
{
    if (identifier.isEmpty() || identifier == QLatin1String(".") || identifier == QLatin1String(".."))
        return false;
    if (identifier.contains(QLatin1Char('/')) || identifier.contains(QChar(u'\0')))
        return false;
    // One path component: the file systems here refuse names longer than 255 bytes.
    return identifier.toUtf8().size() <= 255;
}

// Clears the way for a regular file at the path: a link is removed (never followed), a directory
// with its contents. A regular file stays, to be replaced atomically.
void removeNonFile(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        QFile::remove(path);
    else if (info.isDir())
        QDir(path).removeRecursively();
    else if (info.exists() && !info.isFile())
        QFile::remove(path);
}

void logFailedSave(const QString &path, const QString &reason)
{
    Log::system(QStringLiteral("Tarvex: cannot save the icon %1: %2").arg(path, reason));
}

// Writes all of the bytes or gives false. A short write (a disk filling up) is retried, so that the
// call that fails leaves the system's reason in the file's errorString.
bool writeAll(QSaveFile &file, const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 written = file.write(data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Prepares the icon's directory, then writes through `write` into a temporary file that replaces the
// icon in one rename, so that a reader sees the old icon or the new one, never part of one. A failed
// write leaves the old icon in place and no temporary file, and logs one line with its reason (the
// writer's, else the file's). True when the new icon is in place.
template <class Writer> bool replaceIcon(const QString &path, Writer write)
{
    QDir().mkpath(QFileInfo(path).path());
    removeNonFile(path);
    QSaveFile file(path);
    // Unbuffered, so that a failing write reports its own error rather than a later flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        logFailedSave(path, file.errorString());
        return false;
    }
    QString reason;
    if (!write(file, reason)) {
        logFailedSave(path, reason.isEmpty() ? file.errorString() : reason);
        file.cancelWriting(); // the temporary file goes with `file`
        return false;
    }
    if (!file.commit()) {
        logFailedSave(path, file.errorString());
        return false;
    }
    return true;
}

// <data dir>/<our bundle id>, or nothing when either is missing.
QString iconRootDirectory()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return {};
    const QString own = Resources::bundleIdentifier();
    if (own.isEmpty())
        return {};
    return base + QLatin1Char('/') + own;
}

// The bundle identifiers with a cached icon, kept in memory so that the device link's check for
// every message costs no file-system call: read from the cache directory on first use, then told of
// every icon this process saves. Process-wide like the directory itself. Any thread.
class IconIndex
{
public:
    static IconIndex &shared()
    {
        static IconIndex index;
        return index;
    }

    bool contains(const QString &bundleIdentifier)
    {
        std::call_once(m_loaded, [this] { load(); });
        std::shared_lock lock(m_mutex);
        return m_identifiers.contains(bundleIdentifier);
    }

    void insert(const QString &bundleIdentifier)
    {
        std::call_once(m_loaded, [this] { load(); });
        {
            std::unique_lock lock(m_mutex);
            m_identifiers.insert(bundleIdentifier);
        }
        m_generation.fetch_add(1, std::memory_order_release);
    }

    // What a look at the file found: the index follows it, so that an icon deleted by hand is asked
    // for again. A change is made only after a second look under the lock, so that a save landing
    // in between is not undone.
    void follow(const QString &bundleIdentifier, const QString &path, bool exists)
    {
        std::call_once(m_loaded, [this] { load(); });
        {
            std::shared_lock lock(m_mutex);
            if (m_identifiers.contains(bundleIdentifier) == exists)
                return;
        }
        {
            std::unique_lock lock(m_mutex);
            const bool existsNow = QFileInfo::exists(path);
            if (m_identifiers.contains(bundleIdentifier) == existsNow)
                return;
            if (existsNow)
                m_identifiers.insert(bundleIdentifier);
            else
                m_identifiers.remove(bundleIdentifier);
        }
        m_generation.fetch_add(1, std::memory_order_release);
    }

    quint64 generation() const { return m_generation.load(std::memory_order_acquire); }

private:
    void load()
    {
        const QString root = iconRootDirectory();
        if (root.isEmpty())
            return;
        const QStringList names = QDir(root).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        std::unique_lock lock(m_mutex);
        for (const QString &name : names) {
            if (isUsableBundleIdentifier(name)
                && QFileInfo::exists(root + QLatin1Char('/') + name + QStringLiteral("/png")))
                m_identifiers.insert(name);
        }
    }

    std::once_flag m_loaded;
    std::shared_mutex m_mutex;
    QSet<QString> m_identifiers;
    std::atomic<quint64> m_generation {0};
};

} // namespace

struct Data::DeviceState
{
    std::optional<qint64> lastHeardMSecs;

    ChunkedList<StoredRequest> requests; // oldest first
    ShardedMap<const Request *, quint64, RequestContentHash, RequestContentEqual> requestArrivals;
    quint64 nextArrival = 0;

    ShardedMap<UuidKey, ResponseQueue, UuidKeyHash, std::equal_to<UuidKey>> responsesByUuid; // arrival order
    ShardedMap<const Response *, char, ResponseContentHash, ResponseContentEqual> responseSet;

    // The position of a stored request in `requests`, or -1.
    qsizetype positionOf(const RequestPtr &request) const
    {
        const quint64 *arrival = requestArrivals.find(request.get());
        if (!arrival)
            return -1;
        const OrderKey key = orderKeyOf(*request, *arrival);
        const size_t at = requests.lowerBound(key, storedBefore);
        Q_ASSERT(at < requests.size() && requests[at].key.arrival == *arrival);
        return qsizetype(at);
    }

    void clear()
    {
        requests.clear();
        requestArrivals.clear();
        responsesByUuid.clear();
        responseSet.clear();
    }
};

size_t Data::DeviceKeyHash::operator()(const DevicePtr &device) const
{
    // A device without uuid equals only itself: key it by identity, so that many of them do not
    // crowd one bucket.
    return device->uuid().isNull() ? std::hash<const Device *>()(device.get()) : device->hash();
}

Data::Data() = default;
Data::~Data() = default;

Data &Data::sharedInstance()
{
    static Data instance;
    return instance;
}

Data::DeviceState *Data::stateFor(const DevicePtr &device) const
{
    if (!device)
        return nullptr;
    // Messages of one connection usually share one Device object: skip the record comparison.
    if (device == m_lastDevice)
        return m_lastState;
    const auto it = m_devices.find(device);
    if (it == m_devices.end())
        return nullptr;
    m_lastDevice = device;
    m_lastState = it->second.get();
    return m_lastState;
}

Data::DeviceState &Data::stateCreatingFor(const DevicePtr &device)
{
    if (DeviceState *state = stateFor(device))
        return *state;
    const auto it = m_devices.emplace(device, std::make_unique<DeviceState>()).first;
    m_lastDevice = device;
    m_lastState = it->second.get();
    return *m_lastState;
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
    const bool firstHeard = !state.lastHeardMSecs.has_value();
    state.lastHeardMSecs = Clock::nowMSecsSinceEpoch();
    if (!firstHeard)
        return;
    m_heardOrder.push_back(m_devices.find(device)->first);
    postNotification(DataDidReceiveNewDeviceNotification, {}, {}, device);
}

bool Data::hasRecentlyConnectedForDevice(const DevicePtr &device) const
{
    const DeviceState *state = stateFor(device);
    if (!state || !state->lastHeardMSecs)
        return false;
    return Clock::nowMSecsSinceEpoch() - *state->lastHeardMSecs < onlineIntervalMSecs;
}

void Data::clearDataForDevice(const DevicePtr &device)
{
    Q_ASSERT(Dispatch::isMainThread());
    if (!device)
        return;
    stateCreatingFor(device).clear();
}

void Data::addRequest(const RequestPtr &request, const DevicePtr &device)
{
    Q_ASSERT(Dispatch::isMainThread());
    if (!request || !device)
        return;
    recordLastUpdatedForDevice(device);
    DeviceState &state = stateCreatingFor(device);
    const quint64 arrival = state.nextArrival;
    if (!state.requestArrivals.emplace(request.get(), arrival).second)
        return;
    ++state.nextArrival;
    const OrderKey key = orderKeyOf(*request, arrival);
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
    const UuidKey uuid {request->uuid()};
    if (ResponseQueue *queue = state->responsesByUuid.find(uuid)) {
        state->responseSet.erase(queue->front().get());
        queue->popFront();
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
    if (!state.responseSet.emplace(response.get(), 0).second)
        return;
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
    return state->requests[state->requests.size() - 1 - size_t(index)].request;
}

qsizetype Data::newestFirstIndexOfRequest(const RequestPtr &request, const DevicePtr &device) const
{
    const DeviceState *state = stateFor(device);
    if (!state || !request)
        return -1;
    const qsizetype position = state->positionOf(request);
    return position < 0 ? -1 : qsizetype(state->requests.size()) - 1 - position;
}

QString Data::iconPathForBundleIdentifier(const QString &bundleIdentifier) const
{
    if (!isUsableBundleIdentifier(bundleIdentifier))
        return {};
    const QString root = iconRootDirectory();
    if (root.isEmpty())
        return {};
    return root + QLatin1Char('/') + bundleIdentifier + QStringLiteral("/png");
}

QUrl Data::iconURLForBundleIdentifier(const QString &bundleIdentifier) const
{
    const QString path = iconPathForBundleIdentifier(bundleIdentifier);
    if (path.isEmpty())
        return {};
    const bool exists = QFileInfo::exists(path);
    IconIndex::shared().follow(bundleIdentifier, path, exists);
    return exists ? QUrl::fromLocalFile(path) : QUrl();
}

bool Data::hasCachedIcon(const QString &bundleIdentifier) const
{
    return isUsableBundleIdentifier(bundleIdentifier) && IconIndex::shared().contains(bundleIdentifier);
}

quint64 Data::iconCacheGeneration()
{
    return IconIndex::shared().generation();
}

void Data::saveIconData(const QByteArray &bytes, const QString &bundleIdentifier) const
{
    const QString path = iconPathForBundleIdentifier(bundleIdentifier);
    if (path.isEmpty())
        return;
    if (replaceIcon(
            path, [&bytes](QSaveFile &file, QString &) { return writeAll(file, bytes.constData(), bytes.size()); }))
        IconIndex::shared().insert(bundleIdentifier);
}

void Data::saveIcon(const QString &sourcePath, const QString &bundleIdentifier) const
{
    const QString path = iconPathForBundleIdentifier(bundleIdentifier);
    if (path.isEmpty())
        return;
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        logFailedSave(path, sourcePath + QStringLiteral(": ") + source.errorString());
        return;
    }
    const bool saved = replaceIcon(path, [&source, &sourcePath](QSaveFile &file, QString &reason) {
        char buffer[64 * 1024];
        for (;;) {
            const qint64 n = source.read(buffer, sizeof buffer);
            if (n < 0) {
                reason = sourcePath + QStringLiteral(": ") + source.errorString();
                return false;
            }
            if (n == 0)
                return true;
            if (!writeAll(file, buffer, n))
                return false;
        }
    });
    if (saved)
        IconIndex::shared().insert(bundleIdentifier);
}

} // namespace tarvex
