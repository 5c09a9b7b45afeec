/*
 * Turns SIGTERM, SIGINT and SIGHUP into calls of a callback on the creating thread's event loop.
 * The constructor claims the one process-wide write end, makes a nonblocking socket pair and
 * installs a handler that only writes the signal number as a byte to it. A QSocketNotifier on the
 * other end wakes the loop, and readSignals drains the bytes. The destructor restores the saved
 * handlers before it releases the descriptors.
 */
#include "platform/QuitSignals.h"

#include "platform/Log.h"

#include <QSocketNotifier>
#include <QString>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace tarvex {

namespace {

// The size of this array also sizes the saved-handler and installed-flag arrays in Private.
constexpr std::array<int, 3> HandledSignals {SIGTERM, SIGINT, SIGHUP};

// The socket the handler writes to; -1 while no object takes the signals.
std::atomic<int> g_writeEnd {-1};

// Runs wherever the signal lands: only async-signal-safe calls, and errno as it was.
extern "C" void writeSignalByte(int signal)
{
    // write may change errno, and the code the signal interrupted may be about to read it.
    const int savedErrno = errno;
    const int fd = g_writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        // These signal numbers are nonzero and fit in a byte, so readSignals can use 0 to mean
        // that no signal was read.
        const unsigned char byte = static_cast<unsigned char>(signal);
        // A full socket already holds a byte that the loop will read: this one may be lost.
        if (::write(fd, &byte, 1) < 0) { }
    }
    errno = savedErrno;
}

} // namespace

struct QuitSignals::Private
{
    std::function<void(int)> onSignal;
    int fds[2] = {-1, -1}; // [0] written by the handler, [1] read by the loop
    std::unique_ptr<QSocketNotifier> notifier;
    std::array<struct sigaction, HandledSignals.size()> previous {};
    std::array<bool, HandledSignals.size()> installed {};
    bool active = false;

    void readSignals()
    {
        // Drains until read returns 0 or fails with EAGAIN, which the nonblocking socket makes it
        // do; leftover bytes would wake the notifier again.
        unsigned char bytes[64];
        int last = 0;
        for (;;) {
            const ssize_t n = ::read(fds[1], bytes, sizeof bytes);
            if (n > 0) {
                // Only the newest signal is kept: SIGINT followed by SIGTERM before the loop wakes
                // gives one call, onSignal(SIGTERM).
                last = bytes[n - 1];
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        if (last != 0 && onSignal)
            onSignal(last);
    }
};

QuitSignals::QuitSignals(std::function<void(int signal)> onSignal)
    : d(std::make_unique<Private>())
{
    d->onSignal = std::move(onSignal);
    // Another object holds the write end already; this one stays inactive and installs nothing.
    if (g_writeEnd.load() >= 0)
        return;
    // Nonblocking, so the handler's write never stalls and the drain loop ends; close-on-exec
    // keeps child processes from inheriting the pair.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, d->fds) != 0) {
        Log::system(QStringLiteral("Tarvex: cannot watch for quit signals: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    int none = -1;
    // compare_exchange lets only one of two constructors racing here claim the slot; the loser
    // closes its pair.
    if (!g_writeEnd.compare_exchange_strong(none, d->fds[0])) {
        ::close(d->fds[0]);
        ::close(d->fds[1]);
        return;
    }
    d->notifier = std::make_unique<QSocketNotifier>(d->fds[1], QSocketNotifier::Read);
    QObject::connect(
        d->notifier.get(), &QSocketNotifier::activated, d->notifier.get(), [p = d.get()] { p->readSignals(); });
    d->active = true;

    struct sigaction action
    {
    };
    action.sa_handler = writeSignalByte;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < HandledSignals.size(); ++i) {
        struct sigaction current
        {
        };
        // A signal ignored at start, as under nohup, is left ignored.
        if (sigaction(HandledSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        d->installed[i] = sigaction(HandledSignals[i], &action, &d->previous[i]) == 0;
    }
}

QuitSignals::~QuitSignals()
{
    if (!d->active)
        return;
    for (size_t i = 0; i < HandledSignals.size(); ++i)
        if (d->installed[i])
            sigaction(HandledSignals[i], &d->previous[i], nullptr);
    // Cleared before the descriptors are closed, so a later signal never writes to a closed or
    // reused descriptor.
    g_writeEnd.store(-1);
    d->notifier.reset();
    ::close(d->fds[0]);
    ::close(d->fds[1]);
}

bool QuitSignals::isActive() const
{
    return d->active;
}

} // namespace tarvex
