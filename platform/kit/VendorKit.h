#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace tarvex {

// The application's service kit: usage report, issue reporter, feedback dialog and update check, and the
// offer to move the application into an Applications folder. Everything stays on this machine unless the
// user acts (sends feedback by mail, opens a release page); the update check asks only the feed named in
// the setting "UpdateFeedURL". The operations are virtual so that the shell's tests can stand in for the
// kit. Main thread only.
class VendorKit
{
public:
    virtual ~VendorKit() = default;

    // Where the kit keeps its files: <GenericDataLocation>/io.tarvex.Tarvex.
    static QString dataDirectory();

    // The window dialogs go over: the first shown window of the application (in the order the windows
    // were created), or nullptr when there is none.
    static QWidget *firstApplicationWindow();

    // Appends one JSON line (application version, system name and version, time) to the usage log
    // without blocking; completion runs later on the main thread, once, with whether it was written.
    virtual void sendUsageReport(std::function<void(bool sent)> completion);

    // Installs the handlers for unhandled C++ exceptions and fatal signals. When an earlier run left a
    // report the user has not been told about, shows a non-modal notice saying where it is (once) and
    // returns it; otherwise returns nullptr.
    virtual QMessageBox *setUpIssueReporter();

    // Opens the feedback dialog without blocking the caller: window-modal over the parent, or a window of
    // its own when the parent is nullptr. Returns the dialog, which deletes itself when closed.
    virtual QWidget *showFeedbackDialog(QWidget *parentOrNull);

    // Asks the update feed for the latest stable release and shows the outcome in a non-modal dialog
    // over the parent: up to date, a newer version (with its page), why the check failed, or that no
    // update feed is configured.
    virtual void checkForUpdates(QWidget *parent);

    // Runs the move-to-Applications prompt and quits the application when it has moved it (the moved copy
    // starts on its own).
    virtual void offerMoveToApplicationsIfNeeded();
};

} // namespace tarvex
