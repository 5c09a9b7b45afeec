#include "platform/ThreadQuality.h"

#include <cerrno>
#include <optional>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarvex {

namespace {

// On Linux a thread is a task of its own with a nice value of its own. Each step is a weight about
// 1.25 times smaller: three steps give a decoding thread half the share of a thread at the main
// thread's value. Ten steps gave it a tenth: beside one busy program per core the device link ran at a
// tenth of its rate, and the main thread waited in free() and on the funnel's lock for locks that a
// decoding thread held while it could not run.
constexpr int UtilityNiceSteps = 3;

// What this thread was set to; none until it is set here, whatever it inherited.
thread_local std::optional<ThreadQuality> t_quality;

} // namespace

void setCurrentThreadQuality(ThreadQuality quality)
{
    if (t_quality == quality)
        return;
    t_quality = quality;
    // The main thread's task id is the process id.
    errno = 0;
    const int base = ::getpriority(PRIO_PROCESS, id_t(::getpid()));
    if (base == -1 && errno != 0)
        return;
    // Best effort: a thread that cannot be set runs as it did.
    const int steps = quality == ThreadQuality::Utility ? UtilityNiceSteps : 0;
    ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), base + steps);
}

} // namespace tarvex
