/*
 * Connects the application's lifecycle and menu bar to the vendor kit it owns. install sets
 * quit-on-last-window from applicationShouldTerminateAfterLastWindowClosed, connects aboutToQuit
 * and hands the launch work to Dispatch::mainAsync instead of running it inside install.
 * addMenuItems builds File and Help menus whose actions call back into this object. Every kit call
 * is skipped when the delegate was built without a kit.
 */
#include "inspector/AppDelegate.h"

#include "platform/Dispatch.h"
#include "platform/Log.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace tarvex {

AppDelegate::AppDelegate(std::unique_ptr<VendorKit> kit, QObject *parent)
    : QObject(parent)
    , m_kit(std::move(kit))
{ }

AppDelegate::~AppDelegate() = default;

void AppDelegate::install(QApplication &application)
{
    application.setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    connect(&application, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
    // The QPointer turns the block into a no-op if the delegate is destroyed before the block
    // runs.
    Dispatch::mainAsync([self = QPointer<AppDelegate>(this)] {
        if (self)
            self->applicationDidFinishLaunching();
    });
}

void AppDelegate::addMenuItems(QMenuBar *menuBar)
{
    if (!menuBar)
        return;
    QMenu *file = menuBar->addMenu(tr("&File"));
    QAction *quit = file->addAction(tr("&Quit Tarvex"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    // Queued, so the quit starts only after the menu's triggered signal has returned, not from
    // inside the menu's own handling.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    QMenu *help = menuBar->addMenu(tr("&Help"));
    QAction *feedback = help->addAction(tr("Send Feedback..."));
    feedback->setObjectName(QStringLiteral("handleFeedbackItem"));
    // The connection's context is this delegate, so the lambda's raw this is dropped together with
    // the delegate.
    connect(feedback, &QAction::triggered, this, [this, feedback] { handleFeedbackItem(feedback); });
    QAction *updates = help->addAction(tr("Check for Updates..."));
    updates->setObjectName(QStringLiteral("handleUpdatesItem"));
    updates->setMenuRole(QAction::ApplicationSpecificRole);
    connect(updates, &QAction::triggered, this, [this, updates] { handleUpdatesItem(updates); });
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (!m_kit)
        return;
    // The completion is a static member, so it needs no delegate instance when it eventually runs.
    m_kit->sendUsageReport(&AppDelegate::usageReportDidFinishSending);
    m_kit->setUpIssueReporter();
    m_kit->offerMoveToApplicationsIfNeeded();
}

// Does nothing; it is the aboutToQuit slot that install connects.
void AppDelegate::applicationWillTerminate()
{ }

void AppDelegate::handleFeedbackItem(QObject *)
{
    if (m_kit)
        m_kit->showFeedbackDialog(parentWindowForFeedbackDialog());
}

void AppDelegate::handleUpdatesItem(QObject *)
{
    if (m_kit)
        m_kit->checkForUpdates(parentWindowForFeedbackDialog());
}

void AppDelegate::usageReportDidFinishSending(bool success)
{
    Log::standardOutput(QStringLiteral("Tracking report ")
        + (success ? QStringLiteral("was successfully sent") : QStringLiteral("was failled")) + QStringLiteral("."));
}

// The feedback dialog and the update check both use this window as their parent.
QWidget *AppDelegate::parentWindowForFeedbackDialog() const
{
    return VendorKit::firstApplicationWindow();
}

} // namespace tarvex
