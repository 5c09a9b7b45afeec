#pragma once

#include "capture/Records.h"
#include "inspector/devices/DeviceViewControllerDelegate.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Popover.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>

class QPushButton;

namespace tarvex {

class MainSplitViewController;

class StatusButton;
class ViewController;

// The controller of the one main window: the device button and its popover list, the framework button,
// the window's current device (the first device that reports, then the user's picks), the release
// check, and the add-framework wizard sheet.
class WindowController : public QMainWindow, public DeviceViewControllerDelegate
{
    Q_OBJECT

public:
    static const QString frameAutosaveName; // "TarvexWindowController"
    static const QString onboardingKey; // "frameworkOnboarding"

    // Shows the wizard as a sheet of the content controller, for the device (none included). The
    // application sets it at start-up; without one the add button does nothing.
    using WizardPresenter = std::function<void(ViewController *presenter, const DevicePtr &device)>;
    static void setWizardPresenter(WizardPresenter presenter);

    explicit WindowController(QWidget *parent = nullptr);
    ~WindowController() override;

    StatusButton *deviceButton() const { return m_deviceButton; }
    QPushButton *frameworkButton() const { return m_frameworkButton; }
    Popover *popover() const { return m_popover; }
    MainSplitViewController *contentViewController() const { return m_content; }

    DevicePtr device() const { return m_device; }
    void setDevice(const DevicePtr &device);

    void checkLatestVersionOfFramework();
    void deviceButtonClicked(QObject *sender);
    void addButtonClicked(QObject *sender);
    void handleDeviceNotification(const Notification &notification);
    void deviceViewControllerDidFinishSelectingDevice(DeviceViewController *controller) override;

    // Content height of the device popover for a number of known devices.
    static int popoverHeightForDeviceCount(qsizetype count);

signals:
    // The release check has been handled (whatever its outcome) and its result, if any, applied.
    void releaseCheckFinished();

protected:
    void windowDidLoad();
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateInterface();
    void handleLatestRelease(const QByteArray &body);
    void saveWindowFrame();

    StatusButton *m_deviceButton = nullptr;
    QPushButton *m_frameworkButton = nullptr;
    QPointer<Popover> m_popover;
    DevicePtr m_device;
    MainSplitViewController *m_content = nullptr;
    bool m_frameRestored = false;
    bool m_firstRunPending = false;
};

} // namespace tarvex
