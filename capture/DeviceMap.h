#pragma once

#include "capture/Device.h"

#include <functional>
#include <memory>
#include <unordered_map>

namespace tarvex {

// Keys a map by device record as the store does: equal devices share an entry, and a device without
// uuid, which equals only itself, has an entry of its own, keyed by identity so that many of them do
// not crowd one bucket.
struct DeviceKeyHash
{
    size_t operator()(const DevicePtr &device) const
    {
        return device->uuid().isNull() ? std::hash<const Device *>()(device.get()) : device->hash();
    }
};

struct DeviceKeyEqual
{
    bool operator()(const DevicePtr &a, const DevicePtr &b) const { return a == b || a->isEqual(*b); }
};

// One value per device record, made on first use and kept for the life of the map. Not thread-safe:
// each owner uses it on one thread.
template <class Value> class DeviceMap
{
public:
    // The value of the device (or of an equal one), or null.
    Value *find(const DevicePtr &device) const
    {
        if (!device)
            return nullptr;
        // Messages of one connection usually share one Device object: skip the record comparison.
        if (device == m_lastDevice)
            return m_lastValue;
        const auto it = m_values.find(device);
        if (it == m_values.end())
            return nullptr;
        m_lastDevice = device;
        m_lastValue = it->second.get();
        return m_lastValue;
    }

    // The same, making an empty value for a device that has none. The device must not be null.
    Value &findOrCreate(const DevicePtr &device)
    {
        if (Value *value = find(device))
            return *value;
        const auto it = m_values.emplace(device, std::make_unique<Value>()).first;
        m_lastDevice = device;
        m_lastValue = it->second.get();
        return *m_lastValue;
    }

    // The device object that the map keeps for the device: the first of its equals that it met.
    DevicePtr keyOf(const DevicePtr &device) const
    {
        const auto it = device ? m_values.find(device) : m_values.end();
        return it == m_values.end() ? DevicePtr() : it->first;
    }

private:
    std::unordered_map<DevicePtr, std::unique_ptr<Value>, DeviceKeyHash, DeviceKeyEqual> m_values;
    // The last device looked up, by identity.
    mutable DevicePtr m_lastDevice;
    mutable Value *m_lastValue = nullptr;
};

} // namespace tarvex
