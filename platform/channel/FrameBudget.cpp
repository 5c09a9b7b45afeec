/*
 * Tracks what all registered claims hold against one bound. A Claim joins the budget's list when
 * made, and when destroyed leaves it and takes back its bytes. hold() shifts the shared total by
 * that claim's change alone, and relieve() picks the claims to close under the mutex, then logs
 * and calls their giveWay after releasing it.
 */
#include "platform/channel/FrameBudget.h"

#include "platform/Log.h"

#include <algorithm>

namespace tarvex {

namespace {

QString mebibytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024 * 1024), 'f', 1);
}

} // namespace

FrameBudget &FrameBudget::shared()
{
    static FrameBudget budget(SharedBound);
    return budget;
}

FrameBudget::FrameBudget(qint64 bound)
    : m_bound(bound)
{ }

FrameBudget::Claim::Claim(FrameBudget &budget, QString name, std::function<void()> giveWay)
    : m_budget(budget)
    , m_name(std::move(name))
    , m_giveWay(std::move(giveWay))
{
    std::lock_guard lock(m_budget.m_mutex);
    m_budget.m_claims.push_back(this);
}

FrameBudget::Claim::~Claim()
{
    std::lock_guard lock(m_budget.m_mutex);
    std::erase(m_budget.m_claims, this);
    m_budget.m_held -= m_held.load();
}

void FrameBudget::Claim::hold(qint64 bytes)
{
    const qint64 before = m_held.load();
    if (bytes == before)
        return;
    m_held = bytes;
    const qint64 now = (m_budget.m_held += bytes - before);
    // Only growth can pass the bound: with a 128 MiB bound and 120 MiB held, a claim going from 4
    // to 12 MiB reaches exactly 128 and nothing happens, while 13 MiB makes 129 and starts relief.
    if (bytes > before && now > m_budget.m_bound)
        m_budget.relieve();
}

void FrameBudget::relieve()
{
    struct Victim
    {
        QString name;
        std::function<void()> giveWay;
        qint64 held = 0;
    };
    std::vector<Victim> victims;
    qint64 total = 0;
    {
        std::lock_guard lock(m_mutex);
        // Claims already giving way are on their way out: what they hold does not count again.
        qint64 staying = 0;
        for (const Claim *claim : m_claims)
            if (!claim->m_givingWay)
                staying += claim->m_held.load();
        total = staying;
        // Largest first until what stays fits: with claims of 100, 40 and 10 MiB against 128, only
        // the 100 MiB claim is marked and 50 MiB stay. Among equal holders, the one registered
        // first is chosen.
        while (staying > m_bound) {
            Claim *largest = nullptr;
            for (Claim *claim : m_claims)
                if (!claim->m_givingWay && (!largest || claim->m_held.load() > largest->m_held.load()))
                    largest = claim;
            if (!largest)
                break;
            largest->m_givingWay = true;
            const qint64 held = largest->m_held.load();
            staying -= held;
            victims.push_back({largest->m_name, largest->m_giveWay, held});
        }
    }
    // The lock is released first, and a marked claim is never picked again, so its giveWay runs at
    // most once.
    for (const Victim &victim : victims) {
        Log::system(QStringLiteral("Tarvex: unfinished frames hold %1 MiB, more than the %2 MiB allowed; closing %3, "
                                   "whose unfinished frame holds %4 MiB")
                        .arg(mebibytes(total), mebibytes(m_bound), victim.name, mebibytes(victim.held)));
        if (victim.giveWay)
            victim.giveWay();
    }
}

} // namespace tarvex
