/*
 * Connects a QApplication to the vendor kit's launch duties, its two menu actions and the ways of
 * quitting. install wires the quit signals, the aboutToQuit hook and an observer for the
 * port-listen failure, then queues applicationDidFinishLaunching onto the main loop. Steps given
 * to afterLaunchDuties wait in a list until those duties finish. wizardPresenter uses that list,
 * so the wizard opens only after the modal move offer. Every kit-backed action does nothing when
 * the delegate was built without a kit.
 */
#include "app/AppDelegate.h"

#include "onboarding/OnboardingScenes.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/channel/ChannelServer.h"
#include "platform/ui/NavigationStack.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>

#include <utility>

namespace tarvex {

namespace {

// The one way the application quits on request: from the loop, after the current event, so that the
// windows close, the will-terminate step runs and the device channels are closed as main() returns.
void quitApplication()
{
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace

AppDelegate::AppDelegate(std::unique_ptr<VendorKit> kit, QObject *parent)
    : QObject(parent)
    , m_kit(std::move(kit))
{ }

AppDelegate::~AppDelegate() = default;

void AppDelegate::install(QApplication &application)
{
    // The answer is always true, so closing the last window ends the event loop.
    application.setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    connect(&application, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
    // The port comes from userInfo under "port"; a missing or non-numeric value arrives as 0
    // through QVariant::toInt.
    m_portObserver = NotificationCenter::defaultCenter().addObserverForName(
        ChannelServerDidFailToListenNotification, nullptr, [this](const Notification &notification) {
            showDevicePortAlert(notification.userInfo.value(QStringLiteral("port")).toInt());
        });
    // Every caught signal takes the same queued path as the menu's Quit; the signal number is
    // ignored.
    m_quitSignals = std::make_unique<QuitSignals>([](int) { quitApplication(); });
    // Runs only once the loop is running; the QPointer skips the call if the delegate is destroyed
    // first.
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
    // QuitRole lets Qt move the item into the platform's application menu where it has one.
    quit->setMenuRole(QAction::QuitRole);
    quit->setObjectName(QStringLiteral("quitItem"));
    connect(quit, &QAction::triggered, this, [] { quitApplication(); });

    QMenu *help = menuBar->addMenu(tr("&Help"));
    QAction *feedback = help->addAction(tr("Send Feedback..."));
    feedback->setObjectName(QStringLiteral("handleFeedbackItem"));
    // The action itself is passed as the sender, which the handler ignores.
    connect(feedback, &QAction::triggered, this, [this, feedback] { handleFeedbackItem(feedback); });
    QAction *updates = help->addAction(tr("Check for Updates..."));
    updates->setObjectName(QStringLiteral("handleUpdatesItem"));
    updates->setMenuRole(QAction::ApplicationSpecificRole);
    connect(updates, &QAction::triggered, this, [this, updates] { handleUpdatesItem(updates); });
}

void AppDelegate::applicationDidFinishLaunching()
{
    // Without a kit only the flag and the waiting steps below take effect.
    if (m_kit) {
        m_kit->sendUsageReport(&AppDelegate::usageReportDidFinishSending);
        m_kit->setUpIssueReporter();
        // Modal: returns once the user has answered the offer.
        m_kit->offerMoveToApplicationsIfNeeded();
    }
    // The flag is set before the waiting steps run, so a step that calls afterLaunchDuties runs at
    // once instead of being queued into the list already taken.
    m_launchDutiesDone = true;
    // std::exchange empties the member first, so each waiting step runs exactly once, in the order
    // it was added.
    for (std::function<void()> &step : std::exchange(m_afterLaunchDuties, {}))
        step();
}

void AppDelegate::afterLaunchDuties(std::function<void()> step)
{
    // A step asked for while the modal move offer is still open waits here, because the flag is
    // not yet set.
    if (m_launchDutiesDone)
        step();
    else
        m_afterLaunchDuties.push_back(std::move(step));
}

WindowController::WizardPresenter AppDelegate::wizardPresenter()
{
    // The delegate is held weakly; once it is gone, the presenter shows the wizard at once.
    return [self = QPointer<AppDelegate>(this)](ViewController *from, const DevicePtr &device) {
        // The view controller is held weakly and the device by copy; a controller destroyed while
        // the step waits makes the step do nothing.
        auto present = [from = QPointer<ViewController>(from), device] {
            if (!from)
                return;
            NavigationStack *stack = presentFrameworkWizard(from, device);
            // A null stack, or a stack without a sheet, leaves nothing to raise.
            if (QDialog *sheet = stack ? stack->sheet() : nullptr) {
                sheet->raise();
                sheet->activateWindow();
            }
        };
        if (self)
            self->afterLaunchDuties(std::move(present));
        else
            present();
    };
}

void AppDelegate::showDevicePortAlert(int port)
{
    // Shown without a nested event loop: the window goes on showing the devices that USB brings.
    auto *alert = new QMessageBox(QMessageBox::Warning, tr("Simulator apps cannot reach Tarvex"),
        tr("Port %1 is in use by another program, perhaps another copy of Tarvex.").arg(port), QMessageBox::Ok,
        parentWindowForFeedbackDialog());
    alert->setObjectName(QStringLiteral("DevicePortAlert"));
    alert->setInformativeText(tr("Quit the other program: Tarvex takes the port as soon as it is free. Or choose "
                                 "another port with the \"DeviceChannelPort\" setting in %1, use the same port in "
                                 "your app and start Tarvex again.")
                                  .arg(QStringLiteral("~/.config/Tarvex/Tarvex.conf")));
    // show() rather than exec(): other windows are blocked from input, but no nested loop runs,
    // and WA_DeleteOnClose frees the box once it is dismissed.
    alert->setWindowModality(Qt::ApplicationModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->show();
}

void AppDelegate::applicationWillTerminate()
{ }

void AppDelegate::handleFeedbackItem(QObject *)
{
    // The sender is ignored; the dialog's parent may be null when the application has no window.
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
    // Static and free of delegate state, so the kit can call it as a plain function pointer.
    Log::standardOutput(QStringLiteral("Tracking report ")
        + (success ? QStringLiteral("was successfully sent") : QStringLiteral("was failled")) + QStringLiteral("."));
}

QWidget *AppDelegate::parentWindowForFeedbackDialog() const
{
    return VendorKit::firstApplicationWindow();
}

} // namespace tarvex
