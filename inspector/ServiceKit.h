#pragma once

#include "inspector/AppVendorKit.h"

namespace tarvex {

// The shell's duties and actions carried out by the platform's service kit (platform/kit).
class ServiceKit : public AppVendorKit
{
public:
    void sendUsageReport(std::function<void(bool success)> completion) override;
    void setUpIssueReporter() override;
    // Ends the application when the prompt has moved it (the moved copy starts on its own).
    void offerMoveToApplicationsIfNeeded() override;
    void showFeedbackDialog(QWidget *parent) override;
    void checkForUpdates(QWidget *parent) override;
};

} // namespace tarvex
