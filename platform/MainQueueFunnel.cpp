#include "platform/MainQueueFunnel.h"

#include "platform/Dispatch.h"

#include <QElapsedTimer>

namespace tarvex {

namespace {

// Long enough to amortise the hop to the main thread, short enough to stay below a frame.
constexpr qint64 SliceNanoseconds = 4'000'000;

} // namespace

MainQueueFunnel &MainQueueFunnel::shared()
{
    static MainQueueFunnel funnel;
    return funnel;
}

void MainQueueFunnel::async(std::function<void()> work)
{
    bool schedule = false;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(work));
        schedule = !m_scheduled;
        m_scheduled = true;
    }
    if (schedule)
        Dispatch::mainAsync([this] { drain(); });
}

size_t MainQueueFunnel::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

void MainQueueFunnel::drain()
{
    QElapsedTimer slice;
    slice.start();
    for (;;) {
        std::function<void()> work;
        {
            // One at a time: work that spins a nested event loop must not see later work run first.
            std::lock_guard lock(m_mutex);
            if (m_queue.empty()) {
                m_scheduled = false;
                return;
            }
            if (slice.nsecsElapsed() >= SliceNanoseconds) {
                // Let timers, input and painting run, then go on from here.
                Dispatch::mainAsync([this] { drain(); });
                return;
            }
            work = std::move(m_queue.front());
            m_queue.pop_front();
        }
        work();
    }
}

} // namespace tarvex
