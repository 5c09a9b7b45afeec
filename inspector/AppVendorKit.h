#pragma once

#include <functional>

class QWidget;

namespace tarvex {

// What the application shell asks of the vendor's service kit and of the move-to-Applications prompt.
// The default does nothing (and never reports a usage-report outcome); the kit layer provides the real
// one through AppDelegate's constructor.
class AppVendorKit
{
public:
    virtual ~AppVendorKit() = default;

    // Sends the usage report without waiting; completion runs once later, on any thread.
    virtual void sendUsageReport(std::function<void(bool success)> /*completion*/) { }
    // Installs the issue reporter with the reporting of unhandled issues switched on.
    virtual void setUpIssueReporter() { }
    // Offers to move the application into an Applications folder; may end the process.
    virtual void offerMoveToApplicationsIfNeeded() { }
    // The feedback dialog over the parent window (none: no parent), presentation mode 3.
    virtual void showFeedbackDialog(QWidget * /*parent*/) { }
    // The update check of the application: no delegate, no beta versions, not in test mode.
    virtual void checkForUpdates(QWidget * /*parent*/) { }
};

} // namespace tarvex
