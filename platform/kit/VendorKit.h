#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace tarvex {

// The application's service kit: usage report, issue reporter, feedback dialog and update check.
// Everything stays on this machine unless the user acts (sends feedback by mail, opens a release page);
// the update check asks only the feed named in the setting "UpdateFeedURL". Main thread only.
class VendorKit
{
public:
    // Where the kit keeps its files: <GenericDataLocation>/io.tarvex.Tarvex.
    static QString dataDirectory();

    // Appends one JSON line (application version, system name and version, time) to the usage log
    // without blocking; completion runs later on the main thread, once, with whether it was written.
    static void sendUsageReport(std::function<void(bool sent)> completion);

    // The line the shell prints for the usage report's outcome:
    // "Tracking report was successfully sent." or "Tracking report was failled.".
    static QString usageReportOutcomeLine(bool sent);

    // Installs the handlers for unhandled C++ exceptions and fatal signals. When an earlier run left a
    // report the user has not been told about, shows a non-modal notice saying where it is (once) and
    // returns it; otherwise returns nullptr.
    static QMessageBox *setUpIssueReporter();

    // The window the feedback dialog goes over: the first window of the application (in the order the
    // windows were created), or nullptr when there is none.
    static QWidget *firstApplicationWindow();

    // Opens the feedback dialog (non-blocking) over the parent, or as a window of its own when the parent
    // is nullptr. Returns the dialog, which deletes itself when closed.
    static QWidget *showFeedbackDialog(QWidget *parentOrNull);

    // Asks the update feed for the latest stable release and shows the outcome in a non-modal dialog
    // over the parent: up to date, a newer version (with its page), why the check failed, or that no
    // update feed is configured.
    static void checkForUpdates(QWidget *parent);
};

} // namespace tarvex
