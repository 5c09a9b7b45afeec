#pragma once

#include <QString>

#include <functional>

namespace tarvex {

// The offer, at launch, to move the application folder (Tarvex.app) into an Applications folder.
class MoveToApplications
{
public:
    // Runs the whole prompt on the main thread: decides, asks, moves and relaunches. Returns true when the
    // process is ending because the application moved (the caller should then show no window).
    static bool offerIfNeeded();
};

} // namespace tarvex
