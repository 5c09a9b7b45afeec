#pragma once

// The hash tables of the capture store and the keys it stores records by. Inside capture/ only.

#include "capture/Request.h"
#include "capture/Response.h"

#include <QHashFunctions>
#include <QString>

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvex {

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

} // namespace tarvex
