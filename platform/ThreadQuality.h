#pragma once

namespace tarvex {

// How urgently the scheduler runs the calling thread. The main thread draws and answers input; work
// that only feeds it, such as decoding device messages, runs a little below it, so that a frame or a
// keystroke goes first when the application's own threads share a core. Only a little: the scheduler
// shares the cores by weight among every runnable thread of the session, a build's compilers
// included, and work that feeds the main thread must not starve when others load the machine.
enum class ThreadQuality {
    UserInteractive, // the main thread
    Utility, // work that feeds the main thread
};

// Sets the calling thread's priority for the quality, counted from the process's own (its main
// thread's), whatever the thread had before: a thread starts with the priority of the thread that
// made it, which may have been lowered already.
void setCurrentThreadQuality(ThreadQuality quality);

} // namespace tarvex
