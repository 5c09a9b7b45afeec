#include "platform/ThreadQuality.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarvex {

namespace {

// On Linux a thread is a task of its own, and its nice value is its own.
constexpr int UtilityNiceSteps = 10;

thread_local ThreadQuality t_quality = ThreadQuality::UserInteractive;

} // namespace

void setCurrentThreadQuality(ThreadQuality quality)
{
    if (quality <= t_quality)
        return;
    t_quality = quality;
    const auto thread = id_t(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (nice == -1 && errno != 0)
        return;
    // Best effort: a thread that cannot be lowered runs as it did.
    ::setpriority(PRIO_PROCESS, thread, nice + UtilityNiceSteps);
}

} // namespace tarvex
