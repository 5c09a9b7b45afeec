#pragma once

#include "inspector/window/WindowController.h"
#include "platform/NotificationCenter.h"
#include "platform/QuitSignals.h"
#include "platform/kit/VendorKit.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class QApplication;
class QMenuBar;
class QWidget;

namespace tarvex {

// The application delegate: the launch duties, the two menu actions of the vendor kit, and quitting
// when the last window closes.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    // Without a kit, the duties and actions do nothing.
    explicit AppDelegate(std::unique_ptr<VendorKit> kit = nullptr, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Connects the delegate to the application: quitting after the last window, the will-terminate
    // step, the launch duties once the main loop runs, the alert for a device port that stays taken,
    // and the quit signals (SIGTERM, SIGINT, SIGHUP), which quit as the menu's Quit does.
    void install(QApplication &application);
    // The menu items whose actions are handleFeedbackItem and handleUpdatesItem.
    void addMenuItems(QMenuBar *menuBar);

    void applicationDidFinishLaunching();
    bool hasFinishedLaunchDuties() const { return m_launchDutiesDone; }
    // Runs the step once the launch duties are done: at once when they are, else right after them.
    void afterLaunchDuties(std::function<void()> step);

    // How the main window shows the add-framework wizard: as a sheet of its content, on top and with
    // the keyboard, and never before the launch duties are done, so that the first-run wizard waits
    // for an answer to the move offer instead of opening over it.
    WindowController::WizardPresenter wizardPresenter();
    void applicationWillTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }

    void handleFeedbackItem(QObject *sender = nullptr);
    void handleUpdatesItem(QObject *sender = nullptr);

    // The kit's usage-report callback; any thread, and it touches no delegate state.
    static void usageReportDidFinishSending(bool success);
    // The window to show the feedback dialog over: the application's first window, or none.
    QWidget *parentWindowForFeedbackDialog() const;

    // The application-modal alert that simulator apps cannot reach Tarvex: the port is in use on both
    // loopback addresses.
    void showDevicePortAlert(int port);

private:
    ObserverToken m_portObserver;
    bool m_launchDutiesDone = false;
    std::vector<std::function<void()>> m_afterLaunchDuties;
    std::unique_ptr<QuitSignals> m_quitSignals;

    std::unique_ptr<VendorKit> m_kit;
};

} // namespace tarvex
