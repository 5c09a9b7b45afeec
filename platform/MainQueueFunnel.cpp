#include "platform/MainQueueFunnel.h"

#include "platform/Dispatch.h"

#include <QElapsedTimer>

namespace tarvex {

namespace {

// Long enough to amortise the hop to the main thread, short enough to stay below a frame.
constexpr qint64 SliceNanoseconds = 4'000'000;
// Work one account hands over in a row runs in a row, up to this much: the store is quicker on a run
// of one device's messages than on messages that alternate between devices.
constexpr int RunLength = 16;

thread_local MainQueueFunnel::Account *t_account = nullptr;

} // namespace

MainQueueFunnel::Account::Account(size_t limit, std::function<void()> resume)
    : m_limit(limit > 0 ? limit : 1)
    , m_resume(std::move(resume))
{ }

bool MainQueueFunnel::Account::mayHandOver()
{
    if (m_inFlight.load() < m_limit)
        return true;
    m_waiting.store(true);
    if (m_inFlight.load() >= m_limit)
        return false;
    // The main thread ran work between the two loads. Either the wake-up is still ours to take back, and
    // the sender goes on, or it has been used and has already restarted the sender elsewhere.
    return m_waiting.exchange(false);
}

void MainQueueFunnel::Account::ran()
{
    // Resume at half the limit, so that a paused sender gets a batch in rather than one piece at a time.
    const size_t left = m_inFlight.fetch_sub(1) - 1;
    if (left <= m_limit / 2 && m_waiting.load() && m_waiting.exchange(false) && m_resume)
        m_resume();
}

MainQueueFunnel::AccountScope::AccountScope(Account *account)
    : m_previous(t_account)
{
    t_account = account;
}

MainQueueFunnel::AccountScope::~AccountScope()
{
    t_account = m_previous;
}

MainQueueFunnel &MainQueueFunnel::shared()
{
    static MainQueueFunnel funnel;
    return funnel;
}

void MainQueueFunnel::async(std::function<void()> work)
{
    std::shared_ptr<Account> account;
    if (t_account) {
        account = t_account->shared_from_this();
        account->m_inFlight.fetch_add(1);
    }
    bool schedule = false;
    {
        std::lock_guard lock(m_mutex);
        const Account *key = account.get();
        std::deque<Item> &lane = m_lanes[key];
        if (lane.empty())
            m_turns.push_back(key);
        lane.push_back({std::move(work), std::move(account)});
        ++m_pending;
        schedule = !m_scheduled;
        m_scheduled = true;
    }
    if (schedule)
        Dispatch::mainAsync([this] { drain(); });
}

size_t MainQueueFunnel::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    return m_pending;
}

void MainQueueFunnel::drain()
{
    QElapsedTimer slice;
    slice.start();
    for (;;) {
        Item item;
        {
            // One at a time: work that spins a nested event loop must not see later work run first.
            std::lock_guard lock(m_mutex);
            if (m_turns.empty()) {
                m_scheduled = false;
                return;
            }
            if (slice.nsecsElapsed() >= SliceNanoseconds) {
                // Let timers, input and painting run, then go on from here.
                Dispatch::mainAsync([this] { drain(); });
                return;
            }
            const Account *key = m_turns.front();
            auto lane = m_lanes.find(key);
            item = std::move(lane->second.front());
            lane->second.pop_front();
            if (lane->second.empty()) {
                m_lanes.erase(lane);
                m_turns.pop_front();
                m_run = 0;
            } else if (++m_run >= RunLength) {
                m_turns.pop_front();
                m_turns.push_back(key);
                m_run = 0;
            }
            --m_pending;
        }
        item.work();
        item.work = nullptr; // what the work holds goes before its sender may send more
        if (item.account)
            item.account->ran();
    }
}

} // namespace tarvex
