#include "platform/MainQueueFunnel.h"

#include "platform/Dispatch.h"

#include <QElapsedTimer>

#include <algorithm>
#include <iterator>

namespace tarvex {

namespace {

// Long enough to amortise the hop to the main thread, short enough to stay below a frame.
constexpr qint64 SliceNanoseconds = 4'000'000;
// Work one account hands over in a row runs in a row, up to this much: the store is quicker on a run
// of one device's messages than on messages that alternate between devices.
constexpr int RunLength = 16;
// Emptied batches kept for the senders to fill again: about one per connection busy at once. A batch
// that grew far beyond a turn's work, or one beyond these, goes to the next sender to free instead.
constexpr size_t SpareBatches = 64;
constexpr size_t SpareBatchCapacity = 256;
constexpr size_t FirstBatchCapacity = 32;

thread_local MainQueueFunnel::AccountScope *t_scope = nullptr;

} // namespace

MainQueueFunnel::Account::Account(size_t limit, std::function<void()> resume)
    : m_limit(limit > 0 ? limit : 1)
    , m_resume(std::move(resume))
{ }

bool MainQueueFunnel::Account::mayHandOver()
{
    if (m_inFlight.load() < m_limit)
        return true;
    // What this thread collected counts as in flight: it must be on its way before the wake-up is armed,
    // or nothing might ever run to give it.
    if (t_scope && t_scope->m_account == this)
        t_scope->handOver();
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
    : m_account(account)
    , m_previous(t_scope)
    , m_batch(std::move(threadSpare()))
{
    t_scope = this;
}

MainQueueFunnel::AccountScope::~AccountScope()
{
    handOver();
    t_scope = m_previous;
    // The next scope on this thread fills it.
    if (m_batch.capacity() > threadSpare().capacity())
        threadSpare() = std::move(m_batch);
}

void MainQueueFunnel::AccountScope::handOver()
{
    if (!m_batch.empty())
        m_funnel->handOver(m_batch, m_account);
}

MainQueueFunnel::MainQueueFunnel()
{
    m_spares.reserve(SpareBatches);
    m_released.reserve(SpareBatches);
}

MainQueueFunnel &MainQueueFunnel::shared()
{
    static MainQueueFunnel funnel;
    return funnel;
}

void MainQueueFunnel::async(Work work)
{
    if (!work)
        return;
    if (AccountScope *scope = t_scope; scope && scope->m_account) {
        if (scope->m_funnel != this) {
            scope->handOver();
            scope->m_funnel = this;
        }
        const size_t inFlight = scope->m_account->m_inFlight.fetch_add(1) + 1;
        if (scope->m_batch.capacity() == 0)
            scope->m_batch.reserve(FirstBatchCapacity);
        scope->m_batch.push_back({std::move(work), scope->m_account});
        // The batch goes on once it holds as much as the main thread still has of the account's work: a
        // main thread that keeps up gets each piece at once and never waits for a batch to fill, one
        // that is behind gets batches of up to half the account's limit.
        const size_t collected = scope->m_batch.size();
        if (collected >= inFlight - collected)
            scope->handOver();
        return;
    }
    bool schedule = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_loose.batches.empty() || m_loose.batches.back().items.size() >= SpareBatchCapacity) {
            if (m_loose.batches.empty())
                m_turns.push_back({&m_loose, nullptr});
            m_loose.batches.push_back({spareBatch()});
            m_loose.batches.back().items.reserve(FirstBatchCapacity);
        }
        m_loose.batches.back().items.push_back({std::move(work), nullptr});
        ++m_pending;
        schedule = scheduleDrain();
    }
    if (schedule)
        postDrain();
}

void MainQueueFunnel::handOver(std::vector<Item> &batch, Account *account)
{
    bool schedule = false;
    {
        std::lock_guard lock(m_mutex);
        const size_t count = batch.size();
        Lane &lane = account->m_lane;
        if (lane.batches.empty())
            m_turns.push_back({&lane, account->shared_from_this()});
        lane.batches.push_back({std::move(batch)});
        // The sender fills one that the main thread has emptied.
        batch = spareBatch();
        m_pending += count;
        schedule = scheduleDrain();
        for (std::vector<std::vector<Item>> &released = threadReleased(); !m_released.empty(); m_released.pop_back())
            released.push_back(std::move(m_released.back()));
    }
    threadReleased().clear();
    if (schedule)
        postDrain();
}

std::vector<MainQueueFunnel::Item> &MainQueueFunnel::threadSpare()
{
    thread_local std::vector<Item> spare;
    return spare;
}

std::vector<std::vector<MainQueueFunnel::Item>> &MainQueueFunnel::threadReleased()
{
    // Kept between calls, so that taking the batches allocates nothing under the mutex.
    thread_local std::vector<std::vector<Item>> released;
    return released;
}

std::vector<MainQueueFunnel::Item> MainQueueFunnel::spareBatch()
{
    if (m_spares.empty())
        return {};
    std::vector<Item> spare = std::move(m_spares.back());
    m_spares.pop_back();
    return spare;
}

void MainQueueFunnel::recycle(std::vector<Item> &&items)
{
    items.clear();
    if (items.capacity() == 0)
        return;
    if (items.capacity() <= SpareBatchCapacity && m_spares.size() < SpareBatches)
        m_spares.push_back(std::move(items));
    else
        m_released.push_back(std::move(items));
}

bool MainQueueFunnel::scheduleDrain()
{
    const bool schedule = !m_scheduled;
    m_scheduled = true;
    return schedule;
}

void MainQueueFunnel::postDrain()
{
    if (Dispatch::mainAsync([this] { drain(); }))
        return;
    // No application object: the drain was dropped, and while m_scheduled said otherwise no later
    // hand-over would queue another.
    std::lock_guard lock(m_mutex);
    m_scheduled = false;
}

bool MainQueueFunnel::takeRun()
{
    m_running.clear();
    m_runningNext = 0;
    m_runningAccount.reset();
    std::lock_guard lock(m_mutex);
    if (m_turns.empty()) {
        m_scheduled = false;
        return false;
    }
    Turn &turn = m_turns.front();
    Lane &lane = *turn.lane;
    size_t room = size_t(RunLength - m_run);
    while (room > 0 && !lane.batches.empty()) {
        Batch &batch = lane.batches.front();
        const size_t take = std::min(room, batch.items.size() - batch.next);
        const auto first = batch.items.begin() + std::ptrdiff_t(batch.next);
        std::move(first, first + std::ptrdiff_t(take), std::back_inserter(m_running));
        batch.next += take;
        room -= take;
        if (batch.next == batch.items.size()) {
            recycle(std::move(batch.items));
            lane.batches.pop_front();
        }
    }
    m_run = RunLength - int(room);
    if (lane.batches.empty()) {
        m_runningAccount = std::move(turn.account);
        m_turns.pop_front();
        m_run = 0;
    } else {
        m_runningAccount = turn.account;
        if (m_run >= RunLength) {
            m_turns.push_back(std::move(m_turns.front()));
            m_turns.pop_front();
            m_run = 0;
        }
    }
    return true;
}

void MainQueueFunnel::drain()
{
    QElapsedTimer slice;
    slice.start();
    for (;;) {
        if (m_runningNext == m_running.size() && !takeRun())
            return;
        if (slice.nsecsElapsed() >= SliceNanoseconds) {
            // Let timers, input and painting run, then go on from here.
            postDrain();
            return;
        }
        // Work does not nest: while a piece of work spins a nested event loop (a modal dialog), the
        // rest of the funnel's work waits for it to return, since no drain is queued until this one ends
        // or gives its slice back. So one store call never runs inside another's notifications; timers,
        // input, painting and Dispatch::mainAsync go on in the nested loop. The run moves on before the
        // work runs, so that the piece is not run again.
        Item &next = m_running[m_runningNext++];
        Work work = std::move(next.work);
        const std::shared_ptr<Account> account = next.account ? m_runningAccount : nullptr;
        work();
        work.reset(); // what the work holds goes before its sender may send more
        --m_pending;
        if (account)
            account->ran();
    }
}

} // namespace tarvex
