#include "platform/ThreadQuality.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <sched.h>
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

// A weight sets a thread's share of a core, not how soon it runs once it wakes. Where the application
// shares the machine as one group (a session of its own, or a cgroup of its own) with whatever else was
// started there, the main thread woke to find its group's turn on that core spent, and waited on the run
// queue behind another group's programs for 100 to 500 ms at a time, idle or beside a build. The
// scheduler (EEVDF, Linux 6.12 on) lets a thread ask for shorter slices: it is then picked sooner and
// more often, for less each time, at the same share. Under a flood, 300 us lowered the median of the
// longest stalls by a fifth to a third; a kernel before 6.12 ignores the request.
constexpr uint64_t UserInteractiveSliceNs = 300'000;

// The argument of sched_setattr(2) and sched_getattr(2) as the manual page gives it. glibc 2.36 declares
// neither call, and the kernel's own header clashes with <sched.h>.
struct SchedulingAttributes
{
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime; // for the ordinary policies, the slice asked for; 0 is the kernel's own
    uint64_t deadline;
    uint64_t period;
    uint32_t utilMin;
    uint32_t utilMax;
};
constexpr uint64_t ResetOnFork = 0x01;

// What this thread was set to; none until it is set here, whatever it inherited.
thread_local std::optional<ThreadQuality> t_quality;

// Sets nice value and slice together, keeping the thread's policy. False where the kernel has no such
// call (before 3.14) or the thread runs under a policy that has neither.
bool setNiceAndSlice(pid_t thread, int nice, uint64_t slice)
{
    SchedulingAttributes attributes {};
    if (::syscall(SYS_sched_getattr, thread, &attributes, sizeof attributes, 0) != 0)
        return false;
    if (attributes.policy != SCHED_OTHER && attributes.policy != SCHED_BATCH)
        return false;
    const int previous = attributes.nice;
    // Once set, the flag that gives a thread's children the kernel's slice takes a right to clear.
    const uint64_t kept = attributes.flags & ResetOnFork;
    // The short slice is the main thread's alone: the threads it starts get the kernel's. The same
    // flag would put the children of a thread raised above nice 0 back to 0, so it is not set there.
    const auto flagsFor = [&](int niceValue) { return kept | (slice != 0 && niceValue >= 0 ? ResetOnFork : 0); };
    attributes.size = sizeof attributes;
    attributes.runtime = slice;
    attributes.nice = nice;
    attributes.flags = flagsFor(nice);
    if (::syscall(SYS_sched_setattr, thread, &attributes, 0) == 0)
        return true;
    // Raising a thread takes a right the process may lack; it then keeps its nice value.
    attributes.nice = previous;
    attributes.flags = flagsFor(previous);
    return ::syscall(SYS_sched_setattr, thread, &attributes, 0) == 0;
}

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
    const bool utility = quality == ThreadQuality::Utility;
    const int nice = base + (utility ? UtilityNiceSteps : 0);
    const auto thread = pid_t(::syscall(SYS_gettid));
    if (!setNiceAndSlice(thread, nice, utility ? 0 : UserInteractiveSliceNs))
        ::setpriority(PRIO_PROCESS, id_t(thread), nice);
}

} // namespace tarvex
