#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tarvex {

// What the unfinished frames of all connections hold together, and who gives way when that passes the
// bound: the connection whose unfinished frame holds the most is told to close, with a line on the
// system log. One frame may hold up to 16 MiB; the bound of the shared budget lets eight of them arrive
// at once, more than the devices of a desk send together, while clients that announce large frames
// and send them slowly cannot make the application hold more.
class FrameBudget
{
public:
    static constexpr qint64 SharedBound = 128 * 1024 * 1024;
    // The budget of every channel server's connections.
    static FrameBudget &shared();

    explicit FrameBudget(qint64 bound);
    FrameBudget(const FrameBudget &) = delete;
    FrameBudget &operator=(const FrameBudget &) = delete;

    qint64 bound() const { return m_bound; }
    // What all claims hold now.
    qint64 held() const { return m_held.load(); }

    // One holder's part. hold() is called by one thread at a time; the holder's `giveWay` may run on
    // any thread (that of another holder that grew), once, and must not call back into the budget.
    class Claim
    {
    public:
        Claim(FrameBudget &budget, QString name, std::function<void()> giveWay);
        ~Claim();
        Claim(const Claim &) = delete;
        Claim &operator=(const Claim &) = delete;

        // What the holder holds now. Growing past the bound makes the largest holder give way.
        void hold(qint64 bytes);
        qint64 held() const { return m_held.load(); }

    private:
        friend class FrameBudget;
        FrameBudget &m_budget;
        const QString m_name;
        const std::function<void()> m_giveWay;
        std::atomic<qint64> m_held {0};
        bool m_givingWay = false; // under the budget's mutex
    };

private:
    void relieve();

    const qint64 m_bound;
    std::atomic<qint64> m_held {0};
    std::mutex m_mutex;
    std::vector<Claim *> m_claims;
};

} // namespace tarvex
