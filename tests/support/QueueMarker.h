#pragma once

#include <QObject>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>

namespace tarvex::test {

// Returns once a marker has made its way through the event queue of the thread that `context` lives in:
// every event posted there before the call has run by then, and so has every zero-delay timer armed
// there before it. A check that something did not happen belongs after this, so that the work that
// would have done it has had its turn. False when the marker did not come back in time (or `context`
// went away first).
inline bool waitForQueuedMarker(QObject *context, int timeoutMs = 30000)
{
    auto ran = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(
        context, [context, ran] { QTimer::singleShot(0, context, [ran] { ran->store(true); }); }, Qt::QueuedConnection);
    return QTest::qWaitFor([&ran] { return ran->load(); }, timeoutMs);
}

} // namespace tarvex::test
