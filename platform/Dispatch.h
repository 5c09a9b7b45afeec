#pragma once

#include <chrono>
#include <functional>

namespace tarvex::Dispatch {

// The main queue is the Qt GUI thread's event loop. Work handed to it from any thread runs there in
// the order it was handed over (FIFO), after the caller has returned. Without an application object
// (not yet made, or already destroyed) there is no main queue: the work is dropped and the answer is
// false.
bool mainAsync(std::function<void()> work);

// Runs work on the main queue once the delay has passed.
void mainAfter(std::chrono::milliseconds delay, std::function<void()> work);

// Runs work on a background thread of the global pool, then completion (if any) on the main queue.
void background(std::function<void()> work, std::function<void()> completion = {});

// True on the thread that runs the main queue.
bool isMainThread();

} // namespace tarvex::Dispatch
