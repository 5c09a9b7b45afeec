#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace tarvex {

struct MoveDecision;

// Copies the application folder to its destination, replaces a copy already there, removes the old
// folder and starts the new copy once this process has ended.
class BundleMover
{
public:
    enum class Outcome { Moved, SwitchedToRunningCopy, Cancelled, Failed };

    // The steps that touch other processes; tests replace them.
    struct Hooks
    {
        // Starts the new copy's executable once this process has ended.
        std::function<void(const QString &executable)> relaunch;
        // Ends this process (by default: leaves the main event loop as soon as it runs).
        std::function<void()> terminate;
        // Runs a program with administrator rights (pkexec); gives its exit status.
        std::function<int(const QString &program, const QStringList &arguments)> runPrivileged;
        // True when a process runs an executable from inside the folder.
        std::function<bool(const QString &bundlePath)> isRunning;
    };
    static Hooks &hooks();
    static void resetHooks();

    // Moves the bundle as the decision says; executableName is the file inside the bundle to start.
    // On Failed, error says why.
    static Outcome move(
        const QString &bundlePath, const QString &executableName, const MoveDecision &decision, QString *error);

    // Starts the executable, with the arguments, when this process has ended: a detached waiter learns of
    // the end when the last copy of a pipe that only this process holds closes.
    static bool relaunchAfterExit(const QString &executable, const QStringList &arguments = {});

    static bool isRunningFrom(const QString &bundlePath);
    static int runWithPkexec(const QString &program, const QStringList &arguments);
};

} // namespace tarvex
