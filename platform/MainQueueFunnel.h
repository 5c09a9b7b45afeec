#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace tarvex {

// Hands work from any thread to the main queue, like Dispatch::mainAsync, with the same guarantees:
// it never waits, and everything handed over through one funnel runs on the main thread in the order
// it was handed over. What differs is the cost under load: while the main thread is behind, work
// collects in one list that a single queued event drains, and a drain gives the event loop back after
// a few milliseconds, so a flood of small calls (a device sending thousands of messages a second)
// neither fills the event queue nor freezes the window.
class MainQueueFunnel
{
public:
    // The funnel the device link hands its store calls to.
    static MainQueueFunnel &shared();

    MainQueueFunnel() = default;
    MainQueueFunnel(const MainQueueFunnel &) = delete;
    MainQueueFunnel &operator=(const MainQueueFunnel &) = delete;

    void async(std::function<void()> work);

    // Work handed over and not yet run.
    size_t pendingCount() const;

private:
    void drain();

    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
    bool m_scheduled = false;
};

} // namespace tarvex
