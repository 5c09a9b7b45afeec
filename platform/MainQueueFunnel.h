#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tarvex {

// Hands work from any thread to the main queue, like Dispatch::mainAsync: it never waits, and the work
// runs on the main thread. What differs is the cost under load: while the main thread is behind, work
// collects in lists that a single queued event drains, and a drain gives the event loop back after a
// few milliseconds, so a flood of small calls (a device sending thousands of messages a second)
// neither fills the event queue nor freezes the window.
//
// A sender that can pause (a device connection) hands over through an Account: while an AccountScope
// is alive on a thread, work handed over there counts against that account until it has run, and the
// sender asks mayHandOver() before producing more. Each account's work runs in the order it was handed
// over, and accounts take turns of a few pieces of work each; work handed over outside any scope runs in
// the order it was handed over, taking its turn like one more account. So a quiet sender's work waits
// behind at most a turn of each other sender's, however fast they send, and the lists hold at most
// the sum of the accounts' limits.
class MainQueueFunnel
{
public:
    class Account : public std::enable_shared_from_this<Account>
    {
    public:
        // `resume` runs on the main thread once enough of the account's work has run after
        // mayHandOver() answered false (once per false answer at most).
        Account(size_t limit, std::function<void()> resume);

        // True while fewer than `limit` pieces of work are handed over and not yet run. A false answer
        // arms `resume`.
        bool mayHandOver();
        size_t inFlight() const { return m_inFlight.load(); }

    private:
        friend class MainQueueFunnel;
        void ran();

        const size_t m_limit;
        std::function<void()> m_resume;
        std::atomic<size_t> m_inFlight {0};
        std::atomic<bool> m_waiting {false};
    };

    // Work handed over on this thread while the scope lives counts against the account.
    class AccountScope
    {
    public:
        explicit AccountScope(Account *account);
        ~AccountScope();
        AccountScope(const AccountScope &) = delete;
        AccountScope &operator=(const AccountScope &) = delete;

    private:
        Account *m_previous;
    };

    // The funnel the device link hands its store calls to.
    static MainQueueFunnel &shared();

    MainQueueFunnel() = default;
    MainQueueFunnel(const MainQueueFunnel &) = delete;
    MainQueueFunnel &operator=(const MainQueueFunnel &) = delete;

    void async(std::function<void()> work);

    // Work handed over and not yet run.
    size_t pendingCount() const;

private:
    struct Item
    {
        std::function<void()> work;
        std::shared_ptr<Account> account;
    };

    void drain();

    mutable std::mutex m_mutex;
    // One list per account (nullptr for work outside a scope); a list goes once it is empty, and its
    // account stays alive while the list holds its work.
    std::unordered_map<const Account *, std::deque<Item>> m_lanes;
    std::deque<const Account *> m_turns; // the accounts with work, the next to run first
    size_t m_pending = 0;
    int m_run = 0; // pieces of work the front account has run in its current turn
    bool m_scheduled = false;
};

} // namespace tarvex
