#pragma once

namespace tarvex {

// How urgently the scheduler runs the calling thread. The main thread draws and answers input; work
// that only feeds it, such as decoding device messages, runs below it, so that when every core is
// busy a frame or a keystroke does not wait behind a backlog that the main thread would take in no
// sooner anyway. A thread only ever moves down: a lower quality than the thread has already is kept.
enum class ThreadQuality {
    UserInteractive, // the main thread
    Utility, // work that feeds the main thread
};

void setCurrentThreadQuality(ThreadQuality quality);

} // namespace tarvex
