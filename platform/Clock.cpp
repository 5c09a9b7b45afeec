/*
 * A process-wide wall clock that tests can freeze: one atomic holds either a sentinel meaning
 * "running" or the frozen instant in milliseconds.
 */
#include "platform/Clock.h"

#include <atomic>
#include <limits>

namespace tarvex {

namespace {
// Because this value means "running", an instant equal to it cannot be fixed.
constexpr qint64 kRunning = std::numeric_limits<qint64>::min();
std::atomic<qint64> g_fixedMSecs {kRunning};
} // namespace

qint64 Clock::nowMSecsSinceEpoch()
{
    const qint64 fixed = g_fixedMSecs.load(std::memory_order_relaxed);
    return fixed == kRunning ? QDateTime::currentMSecsSinceEpoch() : fixed;
}

QDateTime Clock::now()
{
    return QDateTime::fromMSecsSinceEpoch(nowMSecsSinceEpoch(), Qt::UTC);
}

void Clock::setFixed(const QDateTime &instant)
{
    g_fixedMSecs = instant.toMSecsSinceEpoch();
}

void Clock::advance(qint64 milliseconds)
{
    // On a running clock, this freezes time at the current instant plus the step.
    g_fixedMSecs = nowMSecsSinceEpoch() + milliseconds;
}

void Clock::release()
{
    g_fixedMSecs = kRunning;
}

} // namespace tarvex
