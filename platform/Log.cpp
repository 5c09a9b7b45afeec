/*
 * Writes lines to standard output, or to syslog and standard error, under one mutex so that lines
 * from different threads don't interleave. Each line then goes to the observer, if one is set.
 */
#include "platform/Log.h"

#include <QByteArray>

#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace tarvex::Log {

namespace {

std::mutex g_mutex;
Observer g_observer;

void notify(LogChannel channel, const QString &line)
{
    // The observer is copied under the lock and called outside it, so it can write lines or call
    // setObserver without blocking on the mutex.
    Observer observer;
    {
        std::lock_guard lock(g_mutex);
        observer = g_observer;
    }
    if (observer)
        observer(channel, line);
}

} // namespace

void standardOutput(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    {
        std::lock_guard lock(g_mutex);
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    notify(LogChannel::StandardOutput, line);
}

void system(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    {
        std::lock_guard lock(g_mutex);
        // The syslog connection opens once, on the first system line, while the lock is held.
        static const bool opened = [] {
            openlog("Tarvex", LOG_PID, LOG_USER);
            return true;
        }();
        Q_UNUSED(opened);
        ::syslog(LOG_NOTICE, "%s", bytes.constData());
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fputc('\n', stderr);
    }
    notify(LogChannel::SystemLog, line);
}

void setObserver(Observer observer)
{
    std::lock_guard lock(g_mutex);
    g_observer = std::move(observer);
}

} // namespace tarvex::Log
