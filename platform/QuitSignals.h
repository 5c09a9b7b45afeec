#pragma once

#include <functional>
#include <memory>

namespace tarvex {

// Hands SIGTERM (a logout), SIGINT (Ctrl-C) and SIGHUP (a closed terminal) to `onSignal` on the
// thread that creates this object, from its event loop, so that the application can end as its own
// Quit does rather than where it stands. The signal handler only writes a byte to a socket pair that
// the loop watches. A signal that the process was started with ignored (nohup) stays ignored.
//
// One at a time in a process: a second one while the first lives takes no signal. Each signal's
// earlier handling comes back when the object goes.
class QuitSignals
{
public:
    explicit QuitSignals(std::function<void(int signal)> onSignal);
    ~QuitSignals();
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

    // Whether the signals reach onSignal (false for a second object, or without a socket pair).
    bool isActive() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tarvex
