/*
 * The main window: a fixed toolbar holding the device and framework buttons from a Designer form,
 * with a MainSplitViewController as the central content. Construction restores the saved frame and
 * split positions, observes device-selection and new-device notifications, starts the release-feed
 * fetch and marks the first-run wizard as pending until the window is first exposed. The current
 * device drives the device button and whether the framework button reads "Update". Once restored,
 * the frame is saved to user defaults on each move, resize and close; the wizard goes through a
 * replaceable presenter and the device list through a Popover.
 */
#include "inspector/window/WindowController.h"

#include "appearance/Fonts.h"
#include "capture/Constants.h"
#include "capture/Data.h"
#include "inspector/devices/DeviceViewController.h"
#include "inspector/window/MainSplitViewController.h"
#include "inspector/window/ReleaseFeed.h"
#include "inspector/window/StatusButton.h"
#include "platform/Dispatch.h"
#include "platform/SemanticVersion.h"
#include "platform/UserDefaults.h"
#include "platform/net/FeedFetcher.h"
#include "platform/ui/Popover.h"
#include "platform/ui/SplitViewAutosave.h"
#include "platform/ui/Storyboard.h"

#include "ui_WindowController.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPushButton>
#include <QSplitter>
#include <QToolBar>
#include <QWindow>

#include <algorithm>
#include <chrono>

namespace tarvex {

const QString WindowController::frameAutosaveName = QStringLiteral("TarvexWindowController");
const QString WindowController::onboardingKey = QStringLiteral("frameworkOnboarding");

namespace {

// Created on first use and empty until setWizardPresenter is called, so addButtonClicked does
// nothing without one.
WindowController::WizardPresenter &wizardPresenter()
{
    static WindowController::WizardPresenter presenter;
    return presenter;
}

} // namespace

void WindowController::setWizardPresenter(WizardPresenter presenter)
{
    wizardPresenter() = std::move(presenter);
}

WindowController::WindowController(QWidget *parent)
    : QMainWindow(parent)
{
    auto *toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("MainToolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    // The toolbar cannot be hidden from the context menu.
    toolbar->toggleViewAction()->setEnabled(false);
    auto *content = new QWidget(toolbar);
    // The form object is local; only the two button pointers are kept, and the widgets live on
    // inside the toolbar.
    Ui::WindowController ui;
    ui.setupUi(content);
    toolbar->addWidget(content);
    addToolBar(Qt::TopToolBarArea, toolbar);
    m_deviceButton = ui.deviceButton;
    m_frameworkButton = ui.frameworkButton;
    // Each click passes its own button as the sender, so the popover anchors there.
    connect(m_deviceButton, &QPushButton::clicked, this, [this] { deviceButtonClicked(m_deviceButton); });
    connect(m_frameworkButton, &QPushButton::clicked, this, [this] { addButtonClicked(m_frameworkButton); });

    m_content = new MainSplitViewController(this);
    setCentralWidget(m_content->view());
    resize(1100, 700);

    // Runs last because setDevice reaches updateInterface, which dereferences both buttons.
    windowDidLoad();
}

WindowController::~WindowController()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // Stops notifications from reaching this object once it is gone.
    center.removeObserver(this, DeviceViewControllerDidSelectDevice);
    center.removeObserver(this, DataDidReceiveNewDeviceNotification);
    // data() is null when the popover has already been destroyed, and deleting null does nothing.
    delete m_popover.data();
}

void WindowController::windowDidLoad()
{
    const QByteArray frame = UserDefaults::standard().value(frameAutosaveName).toByteArray();
    if (!frame.isEmpty())
        restoreGeometry(frame);
    // Set only now, so the constructor's resize and the restore itself are never written back over
    // the saved frame.
    m_frameRestored = true;

    // The title bar itself belongs to the window manager; the window shows no title text in it.
    setWindowTitle(QString());

    // Starts with no device: the device button shows its waiting text and the framework button
    // reads "Framework".
    setDevice(nullptr);

    if (m_content) {
        if (auto *split = qobject_cast<QSplitter *>(m_content->view()))
            SplitViewAutosave::restoreAutosavedPositions(split);
    }

    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(this, &WindowController::handleDeviceNotification, DeviceViewControllerDidSelectDevice);
    center.addObserver(this, &WindowController::handleDeviceNotification, DataDidReceiveNewDeviceNotification);

    // Asynchronous; releaseCheckFinished reports when it ends.
    checkLatestVersionOfFramework();

    // The first-run wizard waits for the window to be on screen (showEvent, eventFilter): a sheet opened
    // earlier is centred over a window that the window manager has not placed yet.
    m_firstRunPending = !UserDefaults::standard().hasValue(onboardingKey);
}

void WindowController::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The native window may not exist yet. Removing before installing keeps repeated shows from
    // installing the filter twice.
    if (m_firstRunPending && windowHandle()) {
        windowHandle()->removeEventFilter(this);
        windowHandle()->installEventFilter(this);
    }
}

bool WindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (m_firstRunPending && watched == windowHandle() && event->type() == QEvent::Expose
        && windowHandle()->isExposed()) {
        // Cleared on the first expose, so the wizard opens at most once per window.
        m_firstRunPending = false;
        windowHandle()->removeEventFilter(this);
        QPointer<WindowController> self(this);
        // A zero delay lets the expose event finish before the wizard opens.
        Dispatch::mainAfter(std::chrono::milliseconds(0), [self] {
            if (self)
                self->addButtonClicked(self);
        });
    }
    return QMainWindow::eventFilter(watched, event);
}

void WindowController::setDevice(const DevicePtr &device)
{
    m_device = device;
    updateInterface();
}

void WindowController::updateInterface()
{
    m_deviceButton->setDevice(m_device);
    m_frameworkButton->setFont(Fonts::tarvex_standardFontOfSize(13.0));
    m_frameworkButton->setText(QStringLiteral("Framework"));
    if (!m_device)
        return;
    if (isOlderVersion(m_device->frameworkVersion(), latestFrameworkVersion())) {
        m_frameworkButton->setFont(Fonts::tarvex_mediumFontOfSize(13.0));
        m_frameworkButton->setText(QStringLiteral("Update"));
    }
}

int WindowController::popoverHeightForDeviceCount(qsizetype count)
{
    // 80 per device, kept within 200 to 440: 0 to 2 devices give 200, 3 give 240, 6 or more give
    // 440. The 64-bit product cannot overflow for any count.
    const qint64 height = 80 * qint64(count);
    if (height < 200)
        return 200;
    return int(std::min<qint64>(height, 440));
}

void WindowController::deviceButtonClicked(QObject *sender)
{
    const int height = popoverHeightForDeviceCount(Data::sharedInstance().allDevices().size());

    auto *list = Storyboard::main().instantiate<DeviceViewController>(QStringLiteral("DeviceViewController"));
    // Without the storyboard scene a plain list controller is built instead.
    if (!list)
        list = new DeviceViewController;
    list->setDelegate(this);

    // Only one device popover at a time: the old one is closed before the new one shows and
    // deleted afterwards.
    if (m_popover)
        m_popover->close();

    auto *popover = new Popover(this);
    popover->setContentViewController(list);
    popover->setBehavior(Popover::Transient);
    popover->setContentSize(QSize(360, height));

    auto *anchor = qobject_cast<QWidget *>(sender);
    // A sender that is not a widget, or has no parent, falls back to the device button.
    if (!anchor || !anchor->parentWidget())
        anchor = m_deviceButton;
    popover->showRelativeToRect(anchor->rect(), anchor, Popover::MaxYEdge);

    if (m_popover)
        m_popover->deleteLater();
    m_popover = popover;
}

void WindowController::addButtonClicked(QObject *)
{
    if (!m_content)
        return;
    if (wizardPresenter())
        wizardPresenter()(m_content, m_device);
}

void WindowController::handleDeviceNotification(const Notification &notification)
{
    const auto entry = notification.userInfo.constFind(DataUserInfoDeviceKey);
    // Notifications without a non-null device are ignored.
    if (entry == notification.userInfo.constEnd() || !entry->canConvert<DevicePtr>())
        return;
    const DevicePtr device = entry->value<DevicePtr>();
    if (!device)
        return;

    // Only the first device to arrive while none is shown gets selected automatically; later
    // arrivals leave the current choice alone.
    if (notification.name == DataDidReceiveNewDeviceNotification) {
        if (!m_device)
            DeviceViewController::postDeviceSelection(device);
        return;
    }
    if (notification.name == DeviceViewControllerDidSelectDevice)
        setDevice(device);
}

void WindowController::deviceViewControllerDidFinishSelectingDevice(DeviceViewController *)
{
    QPointer<WindowController> self(this);
    Dispatch::mainAfter(std::chrono::milliseconds(300), [self] {
        // By now the window may be gone or the popover already replaced and cleared, so both are
        // checked again.
        if (!self || !self->m_popover)
            return;
        Popover *popover = self->m_popover;
        // Cleared before closing, so a later check sees no popover.
        self->m_popover = nullptr;
        popover->close();
        popover->deleteLater();
    });
}

void WindowController::checkLatestVersionOfFramework()
{
    const QUrl url = ReleaseFeed::latestReleaseURL();
    if (!url.isValid()) {
        // Posted rather than emitted here: this runs from the constructor, before anyone can have
        // connected to the signal.
        Dispatch::mainAsync([self = QPointer<WindowController>(this)] {
            if (self)
                emit self->releaseCheckFinished();
        });
        return;
    }
    // The fetcher belongs to the application, so that an answer that comes after this window has gone is
    // still taken.
    auto *fetcher = new FeedFetcher(QCoreApplication::instance());
    fetcher->setTimeout(ReleaseFeed::timeout());
    QPointer<WindowController> self(this);
    connect(fetcher, &FeedFetcher::finished, fetcher, [fetcher, self](const FeedFetchResult &result) {
        // The fetcher is deleted once its one answer is in.
        fetcher->deleteLater();
        // A refused answer (an error status, too large, too slow) leaves the version as it was.
        const QByteArray body = result.outcome == FeedFetchResult::Outcome::Fetched ? result.body : QByteArray();
        // With the window gone the version is still stored, but no signal is emitted.
        if (self)
            self->handleLatestRelease(body);
        else if (const std::optional<QString> tag = ReleaseFeed::tagNameFromBody(body))
            Dispatch::mainAsync([version = *tag] { setLatestFrameworkVersion(version); });
    });
    fetcher->fetch(url);
}

void WindowController::handleLatestRelease(const QByteArray &body)
{
    const std::optional<QString> tag = ReleaseFeed::tagNameFromBody(body);
    QPointer<WindowController> self(this);
    // The version is stored on the main thread; releaseCheckFinished is emitted whether or not a
    // tag was found.
    Dispatch::mainAsync([self, tag] {
        if (tag)
            setLatestFrameworkVersion(*tag);
        if (self)
            emit self->releaseCheckFinished();
    });
}

void WindowController::saveWindowFrame()
{
    // Nothing is saved before the stored frame has been restored.
    if (m_frameRestored)
        UserDefaults::standard().setValue(frameAutosaveName, saveGeometry());
}

void WindowController::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    saveWindowFrame();
}

void WindowController::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    saveWindowFrame();
}

void WindowController::closeEvent(QCloseEvent *event)
{
    // Saved before the base class handles the close.
    saveWindowFrame();
    QMainWindow::closeEvent(event);
}

} // namespace tarvex
