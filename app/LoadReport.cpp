#include "app/LoadReport.h"

#include "capture/Constants.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace tarvex {

namespace {

class LoadReport
{
public:
    explicit LoadReport(qint64 every)
        : m_every(every)
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        m_ticker.setInterval(1);
        QObject::connect(&m_ticker, &QTimer::timeout, &m_ticker, [this] { tick(); });
        m_token = NotificationCenter::defaultCenter().addObserverForName(
            DataDidReceiveNewRequestNotification, nullptr, [this](const Notification &) { stored(); });
    }

private:
    void stored()
    {
        if (m_count++ == 0) {
            m_clock.start();
            m_lastTick = 0;
            m_longest = 0;
            m_ticker.start();
        }
        if (m_count < m_every)
            return;
        tick();
        m_ticker.stop();
        std::fprintf(stderr, "tarvex-bench: %lld requests stored in %.3f s, longest main-thread stall %.1f ms\n",
            qlonglong(m_count), double(m_clock.nsecsElapsed()) / 1e9, double(m_longest) / 1e6);
        std::fflush(stderr);
        m_count = 0;
    }

    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_lastTick);
        m_lastTick = now;
    }

    const qint64 m_every;
    qint64 m_count = 0;
    QElapsedTimer m_clock;
    QTimer m_ticker;
    qint64 m_lastTick = 0;
    qint64 m_longest = 0;
    ObserverToken m_token;
};

} // namespace

void startLoadReportIfAsked()
{
    bool ok = false;
    const qint64 every = UserDefaults::standard().value(QStringLiteral("LoadReportCount")).toLongLong(&ok);
    if (!ok || every <= 0)
        return;
    // Kept for the life of the process, and never destroyed after the application object.
    static LoadReport *const report = new LoadReport(every);
    Q_UNUSED(report);
}

} // namespace tarvex
