#pragma once

namespace tarvex {

// For measuring the application from outside (bench/bench_app.cpp), which has no other way to learn
// when a flood has reached the store or how the window kept up. When the setting "LoadReportCount"
// holds a count, the main thread's pauses are timed (the gaps between the ticks of a 1 ms timer) from
// the first stored request on, and each time that many requests have been stored one line goes to
// standard error, after which the count and the timing start over:
//   tarvex-bench: 100000 requests stored in 1.234 s, longest main-thread stall 12.3 ms, 9.8 ms of it waiting for a core
// (the last part where the kernel keeps scheduler statistics).
// Without the setting nothing is watched.
void startLoadReportIfAsked();

} // namespace tarvex
