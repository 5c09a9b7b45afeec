#include "app/LoadReport.h"

#include "capture/Constants.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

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
        // Opened here, on the main thread, so that it keeps reading this thread's figures.
        m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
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
            m_lastWaited = runQueueNs();
            m_longestWaited = -1;
            m_ticker.start();
        }
        if (m_count < m_every)
            return;
        tick();
        m_ticker.stop();
        std::fprintf(stderr, "tarvex-bench: %lld requests stored in %.3f s, longest main-thread stall %.1f ms",
            qlonglong(m_count), double(m_clock.nsecsElapsed()) / 1e9, double(m_longest) / 1e6);
        if (m_longestWaited >= 0)
            std::fprintf(stderr, ", %.1f ms of it waiting for a core", double(m_longestWaited) / 1e6);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        m_count = 0;
    }

    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 waited = runQueueNs();
        if (now - m_lastTick > m_longest) {
            m_longest = now - m_lastTick;
            m_longestWaited = waited >= 0 && m_lastWaited >= 0 ? waited - m_lastWaited : -1;
        }
        m_lastTick = now;
        m_lastWaited = waited;
    }

    // The main thread's time so far runnable but not running, or -1 where the kernel does not say.
    // A stall made of it is the scheduler's; the rest the thread spent working or blocked.
    qint64 runQueueNs() const
    {
        char text[96];
        const ssize_t read = m_schedstat < 0 ? -1 : ::pread(m_schedstat, text, sizeof text - 1, 0);
        if (read <= 0)
            return -1;
        text[read] = '\0';
        char *ran = nullptr;
        std::strtoll(text, &ran, 10); // the time it ran comes first
        char *end = nullptr;
        const long long waited = std::strtoll(ran, &end, 10);
        return end == ran ? -1 : qint64(waited);
    }

    const qint64 m_every;
    qint64 m_count = 0;
    QElapsedTimer m_clock;
    QTimer m_ticker;
    qint64 m_lastTick = 0;
    qint64 m_longest = 0;
    qint64 m_lastWaited = -1;
    qint64 m_longestWaited = -1; // of m_longest
    int m_schedstat = -1;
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
