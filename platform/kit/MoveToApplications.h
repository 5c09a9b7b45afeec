#pragma once

#include <QString>

#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

namespace tarvex {

struct MoveDecision;

// The offer, at launch, to move the application folder (Tarvex.app) into an Applications folder.
class MoveToApplications
{
public:
    // The user default that, when true, stops the offer for good.
    static QString suppressKey();

    // Runs the whole prompt on the main thread: decides, asks, moves and relaunches. Returns true when the
    // process is ending (moved, or switched to a copy already running); the caller then shows no window.
    static bool offerIfNeeded();

    // The same for a given bundle and decision (what offerIfNeeded() does after deciding).
    static bool offer(const QString &bundlePath, const QString &executableName, const MoveDecision &decision);

    // The alert with the decision's texts, its two buttons and the suppression check box, not shown.
    static std::unique_ptr<QMessageBox> makeAlert(const MoveDecision &decision, QWidget *parent = nullptr);

    struct Reply
    {
        bool move = false;
        bool suppress = false; // the check box
    };
    // The modal steps; tests replace them so that nothing waits for a user.
    struct Hooks
    {
        std::function<Reply(const MoveDecision &)> ask;
        std::function<void(const QString &message, const QString &details)> showFailure;
    };
    static Hooks &hooks();
    static void resetHooks();
};

} // namespace tarvex
