/*
 * Carries out the shell's vendor duties by handing each call straight to the platform's kit. Only
 * the move offer adds a step: it quits the application when the kit reports that the move
 * happened.
 */
#include "inspector/ServiceKit.h"

#include "platform/kit/MoveToApplications.h"
#include "platform/kit/VendorKit.h"

#include <QCoreApplication>

namespace tarvex {

void ServiceKit::sendUsageReport(std::function<void(bool success)> completion)
{
    VendorKit::sendUsageReport(std::move(completion));
}

void ServiceKit::setUpIssueReporter()
{
    VendorKit::setUpIssueReporter();
}

void ServiceKit::offerMoveToApplicationsIfNeeded()
{
    if (MoveToApplications::offerIfNeeded())
        QCoreApplication::quit();
}

void ServiceKit::showFeedbackDialog(QWidget *parent)
{
    VendorKit::showFeedbackDialog(parent);
}

void ServiceKit::checkForUpdates(QWidget *parent)
{
    VendorKit::checkForUpdates(parent);
}

} // namespace tarvex
