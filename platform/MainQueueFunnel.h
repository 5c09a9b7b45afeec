#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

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
//
// The costs are paid per batch, not per piece of work: an AccountScope collects what its thread hands
// over and passes the lot on under one lock, the main thread takes a run of work under one lock, and
// the lists' memory goes back and forth between the two sides instead of being allocated on one thread
// and freed on the other.
class MainQueueFunnel
{
public:
    class Account;

    // A piece of work: a callable run once. One that is as small as the device link's (a record and its
    // device) is kept inside, so handing it over costs no allocation of its own.
    class Work
    {
    public:
        Work() = default;
        template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Work>>>
        Work(F &&callable) // NOLINT: converts like std::function
        {
            using Callable = std::decay_t<F>;
            if constexpr (std::is_same_v<Callable, std::function<void()>>) {
                if (!callable)
                    return;
            }
            if constexpr (fitsInline<Callable>()) {
                new (m_storage) Callable(std::forward<F>(callable));
                m_ops = &inlineOps<Callable>;
            } else {
                *reinterpret_cast<Callable **>(m_storage) = new Callable(std::forward<F>(callable));
                m_ops = &heapOps<Callable>;
            }
        }
        Work(Work &&other) noexcept { take(other); }
        Work &operator=(Work &&other) noexcept
        {
            if (this != &other) {
                reset();
                take(other);
            }
            return *this;
        }
        Work(const Work &) = delete;
        Work &operator=(const Work &) = delete;
        ~Work() { reset(); }

        explicit operator bool() const { return m_ops != nullptr; }
        void operator()() { m_ops->call(m_storage); }
        // Destroys the callable and what it holds.
        void reset()
        {
            if (m_ops) {
                m_ops->destroy(m_storage);
                m_ops = nullptr;
            }
        }

    private:
        static constexpr size_t InlineBytes = 48;
        struct Ops
        {
            void (*call)(void *storage);
            void (*move)(void *from, void *to); // leaves `from` destroyed
            void (*destroy)(void *storage);
        };
        template <typename C> static constexpr bool fitsInline()
        {
            return sizeof(C) <= InlineBytes && alignof(C) <= alignof(std::max_align_t)
                && std::is_nothrow_move_constructible_v<C>;
        }
        template <typename C>
        static constexpr Ops inlineOps = {
            [](void *s) { (*static_cast<C *>(s))(); },
            [](void *from, void *to) {
                new (to) C(std::move(*static_cast<C *>(from)));
                static_cast<C *>(from)->~C();
            },
            [](void *s) { static_cast<C *>(s)->~C(); },
        };
        template <typename C>
        static constexpr Ops heapOps = {
            [](void *s) { (**static_cast<C **>(s))(); },
            [](void *from, void *to) { *static_cast<C **>(to) = *static_cast<C **>(from); },
            [](void *s) { delete *static_cast<C **>(s); },
        };
        void take(Work &other) noexcept
        {
            if (other.m_ops) {
                other.m_ops->move(other.m_storage, m_storage);
                m_ops = std::exchange(other.m_ops, nullptr);
            }
        }

        alignas(std::max_align_t) unsigned char m_storage[InlineBytes];
        const Ops *m_ops = nullptr;
    };

private:
    // A queue whose storage only grows. The funnel's lists change under its mutex, on the main thread
    // and on the senders': a list that allocated and freed as it went (std::deque does, a block every
    // few entries) made the main thread free, under that mutex, memory a decoding thread had allocated.
    // The allocator then takes that thread's arena lock, and beside a build a decoding thread preempted
    // while holding it kept the main thread, and behind it every sender, waiting 340 ms.
    template <typename T> class Ring
    {
    public:
        bool empty() const { return m_count == 0; }
        T &front() { return m_slots[m_head]; }
        T &back() { return m_slots[(m_head + m_count - 1) & (m_slots.size() - 1)]; }
        // By value: the argument may be an element of this ring, which growing moves.
        void push_back(T value)
        {
            if (m_count == m_slots.size())
                grow();
            m_slots[(m_head + m_count) & (m_slots.size() - 1)] = std::move(value);
            ++m_count;
        }
        void pop_front()
        {
            m_slots[m_head] = T();
            m_head = (m_head + 1) & (m_slots.size() - 1);
            --m_count;
        }

    private:
        void grow()
        {
            std::vector<T> grown(m_slots.empty() ? 16 : m_slots.size() * 2); // a power of two
            for (size_t i = 0; i < m_count; ++i)
                grown[i] = std::move(m_slots[(m_head + i) & (m_slots.size() - 1)]);
            m_slots = std::move(grown);
            m_head = 0;
        }

        std::vector<T> m_slots;
        size_t m_head = 0;
        size_t m_count = 0;
    };

    struct Item
    {
        Work work;
        Account *account; // kept alive by the list that holds the item
    };
    struct Batch
    {
        std::vector<Item> items;
        size_t next = 0; // items before it have been taken to run
    };
    // One account's work, or the work handed over outside any scope; under the funnel's mutex.
    struct Lane
    {
        Ring<Batch> batches;
    };

public:
    class Account : public std::enable_shared_from_this<Account>
    {
    public:
        // `resume` runs on the main thread once enough of the account's work has run after
        // mayHandOver() answered false (once per false answer at most).
        Account(size_t limit, std::function<void()> resume);

        // True while fewer than `limit` pieces of work are handed over and not yet run. A false answer
        // arms `resume`, after passing on what a scope of this account on this thread has collected.
        bool mayHandOver();
        size_t inFlight() const { return m_inFlight.load(); }

    private:
        friend class MainQueueFunnel;
        void ran();

        const size_t m_limit;
        std::function<void()> m_resume;
        // The credit: work handed over and not yet run, and the armed wake-up. mayHandOver(), async()
        // and ran() keep the credit right only because of two things. Every operation on these two is
        // sequentially consistent (the default order; weaken none): a sender stores m_waiting and then
        // loads m_inFlight, while the main thread lowers m_inFlight and then loads m_waiting, and with
        // anything weaker both may read the old value, the sender pausing with nobody to wake it. And
        // each account has one producer at a time: the check in mayHandOver() and the increment in
        // async() are two steps that a second sender could slip between, passing the limit, and the one
        // wake-up restarts one sender. tst_mainqueuefunnel goes through every interleaving of these steps.
        std::atomic<size_t> m_inFlight {0};
        std::atomic<bool> m_waiting {false};
        // The account's list: one account hands its work to one funnel at a time.
        Lane m_lane;
    };

    // Work handed over on this thread while the scope lives counts against the account. It is collected
    // and passed on together: once the batch holds as much as the main thread still has of the
    // account's work, when the account refuses more, when the scope ends, and at handOver(), which a
    // sender calls before another thread may go on sending for the same account: the account's work then
    // stays in order.
    class AccountScope
    {
    public:
        explicit AccountScope(Account *account);
        ~AccountScope();
        AccountScope(const AccountScope &) = delete;
        AccountScope &operator=(const AccountScope &) = delete;

        void handOver();

    private:
        friend class MainQueueFunnel;

        Account *const m_account;
        AccountScope *const m_previous;
        MainQueueFunnel *m_funnel = nullptr; // the funnel m_batch goes to
        std::vector<Item> m_batch;
    };

    // The funnel the device link hands its store calls to.
    static MainQueueFunnel &shared();

    MainQueueFunnel();
    MainQueueFunnel(const MainQueueFunnel &) = delete;
    MainQueueFunnel &operator=(const MainQueueFunnel &) = delete;

    void async(Work work);

    // Work handed over and not yet run (or running).
    size_t pendingCount() const { return m_pending.load(); }

private:
    struct Turn
    {
        Lane *lane = nullptr;
        std::shared_ptr<Account> account; // none for the work outside any scope
    };

    static std::vector<Item> &threadSpare();
    // The batches this sender took from m_released to free once it has let go of the mutex.
    static std::vector<std::vector<Item>> &threadReleased();
    // With m_mutex held.
    std::vector<Item> spareBatch();
    void recycle(std::vector<Item> &&items);
    bool scheduleDrain();
    // Queues drain() on the main queue; without one yet (or any more) the next hand-over tries again.
    void postDrain();

    void handOver(std::vector<Item> &batch, Account *account);
    bool takeRun();
    void drain();

    mutable std::mutex m_mutex;
    Lane m_loose; // work outside any scope
    Ring<Turn> m_turns; // the lanes with work, the next to run first
    std::vector<std::vector<Item>> m_spares; // emptied batches, for the senders to fill again
    // Emptied batches beyond the spares, which the next sender frees outside the mutex: the main thread
    // frees none of the senders' memory.
    std::vector<std::vector<Item>> m_released;
    int m_run = 0; // pieces of work the front account has run in its current turn
    bool m_scheduled = false;
    std::atomic<size_t> m_pending {0};

    // Main thread only: the run taken from the lists, and the next of it to run.
    std::vector<Item> m_running;
    size_t m_runningNext = 0;
    std::shared_ptr<Account> m_runningAccount;
};

} // namespace tarvex
