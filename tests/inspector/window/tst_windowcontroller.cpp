/*
 * Checks the main window controller: its layout and outlets at launch, the first-run framework
 * wizard and the framework button, and device selection through the notification center. It also
 * covers the device-list popover (size, placement, focus, the rules for closing and reopening) and
 * the restoring of window frame and split divider from user defaults. initTestCase puts a loopback
 * host in the release-feed setting and replaces the wizard with a recorder that counts calls and
 * keeps each device handed over. The presenter setting lasts beyond a case, so the two cases that
 * install the real wizard call initTestCase again at their end. init resets the onboarding flag,
 * the counters and the 2.0.0 latest version. cleanup drains queued events so that no notice from
 * one case reaches the next.
 */
#include "appearance/Fonts.h"
#include "appearance/Palette.h"
#include "capture/Constants.h"
#include "inspector/devices/DeviceListModel.h"
#include "inspector/devices/DeviceTableView.h"
#include "inspector/devices/DeviceViewController.h"
#include "inspector/window/MainSplitViewController.h"
#include "inspector/window/StatusButton.h"
#include "inspector/window/WindowController.h"
#include "inspector/window/WindowScenes.h"
#include "onboarding/OnboardingScenes.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Popover.h"
#include "platform/ui/SplitViewAutosave.h"
#include "tests/inspector/DeviceFixtures.h"
#include "tests/support/NamedChild.h"
#include "tests/support/QueueMarker.h"
#include "tests/support/TestMain.h"

#include <QDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSplitter>

using namespace tarvex;
using namespace tarvex::test;

namespace {

DeviceTableView *tableView(DeviceViewController &list)
{
    // The device list's table, found by its object name within the list's view.
    return namedChild<DeviceTableView>(list.view(), QStringLiteral("tableView"));
}

// A popover's content is its child, and the content's view sits in the popover's window once shown.
ViewController *popoverContent(Popover &popover)
{
    // The first ViewController child of the popover, or null when there is none.
    return popover.findChild<ViewController *>();
}
QWidget *popoverWindow(Popover &popover)
{
    ViewController *content = popoverContent(popover);
    // Null while the content is missing or its view is not loaded.
    QWidget *window = content && content->isViewLoaded() ? content->view()->window() : nullptr;
    // Also null while the view is still its own top-level widget, that is, before it sits in a
    // popover window.
    return window != (content ? content->view() : nullptr) ? window : nullptr;
}
bool isShown(Popover &popover)
{
    QWidget *window = popoverWindow(popover);
    return window && window->isVisible();
}

// A click on the device button through the window, as the platform delivers it: while the device list
// is open the popup sees the press first.
void clickDeviceButton(WindowController &window)
{
    StatusButton *button = window.deviceButton();
    // The click goes to the window's handle at the button's centre, mapped into window
    // coordinates, rather than to the button widget.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, button->mapTo(&window, button->rect().center()));
}

QDialog *shownSheet(WindowController &window)
{
    // Returns the sheet of the first child controller that the window's content controller
    // presented, or null when none shows one.
    for (ViewController *child : window.findChildren<ViewController *>()) {
        if (child->sheet() && child->presentingViewController() == window.contentViewController())
            return child->sheet();
    }
    return nullptr;
}

void announceSelection(const DevicePtr &device)
{
    // Posts the same notice that a pick in the device list sends. Observers run at once, as the
    // comparisons right after each call rely on.
    NotificationCenter::defaultCenter().post(
        DeviceViewControllerDidSelectDevice, nullptr, {{DataUserInfoDeviceKey, QVariant::fromValue(device)}});
}

} // namespace

class TestWindowController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void launchState();
    void popoverShowsEveryRowWhole();
    void firstRunWizard_data();
    void firstRunWizard();
    void addActionPresentsTheWizardSheet();
    void firstRunSheetIsCentredOverItsPlacedWindow();
    void automaticSelectionOnlyWhileNoDeviceIsCurrent();
    void devicesReportingBeforeDeliveryEachAnnouncedLastStays();
    void notificationsWithoutADeviceAreIgnored();
    void frameworkButtonFollowsTheDevice();
    void popoverHeight_data();
    void popoverHeight();
    void deviceButtonOpensTheListInAPopover();
    void popoverHasAnEdgeAndTheKeyboard();
    void selectionClosesTheCurrentPopoverLater();
    void pickInThePopoverSelectsTheDevice();
    void frameIsSavedUnderItsAutosaveName();
    void dividerPositionIsRestored();

private:
    // Filled by the recording presenter in order, one entry per wizard call.
    QList<DevicePtr> m_wizardDevices;
    int m_wizardCalls = 0;
};

void TestWindowController::initTestCase()
{
    registerWindowScenes();
    // The release check must never leave the machine: a closed port on loopback.
    UserDefaults::standard().setString(QStringLiteral("ReleaseFeedHost"), QStringLiteral("127.0.0.1:1"));
    // The recorder also checks that the wizard is always presented from the main split controller.
    WindowController::setWizardPresenter([this](ViewController *presenter, const DevicePtr &device) {
        QVERIFY(qobject_cast<MainSplitViewController *>(presenter));
        ++m_wizardCalls;
        m_wizardDevices << device;
    });
}

void TestWindowController::init()
{
    UserDefaults::standard().setBool(WindowController::onboardingKey, false);
    m_wizardCalls = 0;
    m_wizardDevices.clear();
    setLatestFrameworkVersion(QStringLiteral("2.0.0"));
}

void TestWindowController::cleanup()
{
    QCoreApplication::processEvents(); // queued notices of one test never reach the next
}

void TestWindowController::launchState()
{
    // Only the window's own scenes are registered here: the two areas stay empty, and the log says so.
    QStringList lines;
    // Collects system-log lines only. The scope guard removes the observer even when a QVERIFY
    // returns early.
    Log::setObserver([&lines](LogChannel channel, const QString &line) {
        if (channel == LogChannel::SystemLog)
            lines << line;
    });
    const auto unobserve = qScopeGuard([] { Log::setObserver({}); });
    WindowController window;
    for (const char *scene : {"RequestViewController", "DetailSplitController"}) {
        const QString line = QStringLiteral("\"%1\": its pane stays empty").arg(QLatin1String(scene));
        // Each pane whose scene is not registered is logged exactly once.
        QVERIFY2(lines.filter(line).size() == 1, qPrintable(lines.join(QLatin1Char('\n'))));
    }
    // The outlets are the layout's buttons.
    QCOMPARE(window.deviceButton(), namedChild<StatusButton>(&window, QStringLiteral("deviceButton")));
    QCOMPARE(window.frameworkButton(), namedChild<QPushButton>(&window, QStringLiteral("frameworkButton")));
    QVERIFY(!window.device());
    QVERIFY(!window.deviceButton()->device());
    QCOMPARE(window.frameworkButton()->text(), QStringLiteral("Framework"));
    QCOMPARE(window.frameworkButton()->font(), Fonts::tarvex_standardFontOfSize(13.0));
    QVERIFY(!window.popover());
    QVERIFY(window.windowTitle().isEmpty());
    // The central widget is the horizontal splitter, with the two named panes in order.
    auto *split = qobject_cast<QSplitter *>(window.centralWidget());
    QVERIFY(split);
    QCOMPARE(split->objectName(), QStringLiteral("MainSplitView"));
    QCOMPARE(split->orientation(), Qt::Horizontal);
    QCOMPARE(split->count(), 2);
    QCOMPARE(split->widget(0)->objectName(), QStringLiteral("RequestViewController"));
    QCOMPARE(split->widget(1)->objectName(), QStringLiteral("DetailSplitController"));
}

void TestWindowController::firstRunWizard_data()
{
    QTest::addColumn<bool>("stored");
    QTest::newRow("fresh defaults") << false;
    QTest::newRow("frameworkOnboarding false") << true;
}

void TestWindowController::firstRunWizard()
{
    QFETCH(bool, stored);
    // "fresh defaults" removes the key: a missing flag makes the window ask for the wizard, while
    // a stored false does not.
    if (!stored)
        UserDefaults::standard().remove(WindowController::onboardingKey);
    WindowController window;
    QCoreApplication::processEvents();
    // Constructing the window and turning the loop once is not enough to present the wizard.
    QCOMPARE(m_wizardCalls, 0); // only once the window is on screen
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (stored) {
        // The zero count is trusted only after waitForQueuedMarker succeeds for the window.
        QVERIFY(waitForQueuedMarker(&window));
        QCOMPARE(m_wizardCalls, 0);
    } else {
        QTRY_COMPARE(m_wizardCalls, 1);
    }
    if (!stored)
        QCOMPARE(m_wizardDevices, QList<DevicePtr> {nullptr});

    // The action itself hands over the current device.
    const DevicePtr device = makeDevice(QStringLiteral("wizard"));
    window.setDevice(device);
    QTest::mouseClick(window.frameworkButton(), Qt::LeftButton);
    // The button's click hands over the device set just before.
    QCOMPARE(m_wizardDevices.last(), device);
}

void TestWindowController::addActionPresentsTheWizardSheet()
{
    registerOnboardingScenes();
    // The real wizard for this case, with its scenes registered just above.
    WindowController::setWizardPresenter(
        [](ViewController *from, const DevicePtr &device) { presentFrameworkWizard(from, device); });
    WindowController window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window.frameworkButton(), Qt::LeftButton);
    QDialog *sheet = nullptr;
    for (ViewController *child : window.findChildren<ViewController *>()) {
        if (child->sheet() && child->presentingViewController() == window.contentViewController())
            sheet = child->sheet();
    }
    QVERIFY(sheet);
    QVERIFY(sheet->isVisible());
    // A window-modal sheet presented over the content controller.
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    sheet->reject();
    // The presenter outlasts the case, so the recorder is put back for the cases after it.
    initTestCase(); // the recording presenter again
}

void TestWindowController::automaticSelectionOnlyWhileNoDeviceIsCurrent()
{
    WindowController window;
    QList<DevicePtr> announced;
    ObserverToken token
        = NotificationCenter::defaultCenter().addObserverForName(DeviceViewControllerDidSelectDevice, nullptr,
            [&](const Notification &n) { announced << n.userInfo.value(DataUserInfoDeviceKey).value<DevicePtr>(); });

    const DevicePtr first = reportDevice(makeDevice(QStringLiteral("first")));
    QVERIFY(!window.device()); // the notice is queued, not posted at once
    // Once the queued notice is delivered, the first reported device becomes current, on the
    // window and on its button.
    QTRY_COMPARE(window.device(), first);
    QCOMPARE(window.deviceButton()->device(), first);
    // The window announces its automatic pick exactly once, through the same notice a list pick
    // sends.
    QCOMPARE(announced, QList<DevicePtr> {first});

    reportDevice(makeDevice(QStringLiteral("second")));
    QVERIFY(waitForQueuedMarker(&window));
    QCOMPARE(window.device(), first);
    // A report while a device is current neither replaces it nor announces anything.
    QCOMPARE(announced.size(), 1);

    // A pick replaces it.
    const DevicePtr picked = makeDevice(QStringLiteral("picked"));
    announceSelection(picked);
    // A posted selection, unlike a report, replaces the current device at once.
    QCOMPARE(window.device(), picked);
}

void TestWindowController::devicesReportingBeforeDeliveryEachAnnouncedLastStays()
{
    WindowController window;
    QList<DevicePtr> announced;
    ObserverToken token
        = NotificationCenter::defaultCenter().addObserverForName(DeviceViewControllerDidSelectDevice, nullptr,
            [&](const Notification &n) { announced << n.userInfo.value(DataUserInfoDeviceKey).value<DevicePtr>(); });
    const DevicePtr a = reportDevice(makeDevice(QStringLiteral("a")));
    const DevicePtr b = reportDevice(makeDevice(QStringLiteral("b")));
    // Both reports come before any queued notice is delivered, while no device is current. So each
    // is announced, in report order, and b, delivered last, stays current.
    QTRY_COMPARE(announced.size(), 2);
    QCOMPARE(announced, (QList<DevicePtr> {a, b}));
    QCOMPARE(window.device(), b);
}

void TestWindowController::notificationsWithoutADeviceAreIgnored()
{
    WindowController window;
    const DevicePtr device = makeDevice(QStringLiteral("kept"));
    window.setDevice(device);
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // No user info at all.
    center.post(DeviceViewControllerDidSelectDevice);
    // The device key holding a string, not a device.
    center.post(DeviceViewControllerDidSelectDevice, nullptr, {{DataUserInfoDeviceKey, QStringLiteral("text")}});
    // A device under the request key.
    center.post(DeviceViewControllerDidSelectDevice, nullptr, {{DataUserInfoRequestKey, QVariant::fromValue(device)}});
    center.post(
        DeviceViewControllerDidSelectDevice, nullptr, {{DataUserInfoDeviceKey, QVariant::fromValue(DevicePtr())}});
    QCOMPARE(window.device(), device);
}

void TestWindowController::frameworkButtonFollowsTheDevice()
{
    WindowController window;
    QPushButton *button = window.frameworkButton();
    // Framework 1.0.0 is older than the 2.0.0 baseline, so the button reads "Update" in the medium
    // face.
    announceSelection(makeDevice(QStringLiteral("old"), QStringLiteral("App"), QStringLiteral("1.0.0")));
    QCOMPARE(button->text(), QStringLiteral("Update"));
    QCOMPARE(button->font(), Fonts::tarvex_mediumFontOfSize(13.0));

    // An equal version brings back "Framework" in the standard face.
    announceSelection(makeDevice(QStringLiteral("current"), QStringLiteral("App"), QStringLiteral("2.0.0")));
    QCOMPARE(button->text(), QStringLiteral("Framework"));
    QCOMPARE(button->font(), Fonts::tarvex_standardFontOfSize(13.0));

    // A new latest version shows only at the next assignment.
    setLatestFrameworkVersion(QStringLiteral("v2.1.0"));
    QCOMPARE(button->text(), QStringLiteral("Framework"));
    window.setDevice(window.device());
    QCOMPARE(button->text(), QStringLiteral("Update"));

    // Missing or invalid versions are never older.
    for (const QString &version : {QString(), QStringLiteral(""), QStringLiteral("v"), QStringLiteral("2.x.0")}) {
        announceSelection(makeDevice(QStringLiteral("odd"), QStringLiteral("App"), version));
        QCOMPARE(button->text(), QStringLiteral("Framework"));
    }
}

void TestWindowController::popoverHeight_data()
{
    QTest::addColumn<int>("devices");
    QTest::addColumn<int>("height");
    // Up to 2 devices keep the 200 minimum. From 3 to 5 the height is 80 per device (3 gives 240,
    // 5 gives 400). Six or more stop at 440.
    QTest::newRow("0") << 0 << 200;
    QTest::newRow("1") << 1 << 200;
    QTest::newRow("2") << 2 << 200;
    QTest::newRow("3") << 3 << 240;
    QTest::newRow("4") << 4 << 320;
    QTest::newRow("5") << 5 << 400;
    QTest::newRow("6") << 6 << 440;
    QTest::newRow("10") << 10 << 440;
}

void TestWindowController::popoverHeight()
{
    QFETCH(int, devices);
    QFETCH(int, height);
    QCOMPARE(WindowController::popoverHeightForDeviceCount(devices), height);
}

void TestWindowController::popoverShowsEveryRowWhole()
{
    // The device store is shared across cases, so the loop adds devices until there are exactly 3,
    // naming each by the count at that moment.
    while (Data::sharedInstance().allDevices().size() < 3)
        reportDevice(makeDevice(QStringLiteral("row %1").arg(Data::sharedInstance().allDevices().size())));
    QCOMPARE(Data::sharedInstance().allDevices().size(), 3);
    WindowController window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window.deviceButton(), Qt::LeftButton);
    Popover *popover = window.popover();
    QVERIFY(popover && isShown(*popover));
    QVERIFY(QTest::qWaitForWindowExposed(popoverWindow(*popover)));
    auto *list = qobject_cast<DeviceViewController *>(popoverContent(*popover));
    // The content has the popover's content size; the window's edge lies evenly around it.
    QCOMPARE(list->view()->size(), QSize(360, 240));
    const QRect frame = popoverWindow(*popover)->rect();
    const QRect content = list->view()->geometry();
    QVERIFY(frame.contains(content));
    // Equal margins on left and right, and on top and bottom.
    QCOMPARE(content.left() - frame.left(), frame.right() - content.right());
    QCOMPARE(content.top() - frame.top(), frame.bottom() - content.bottom());
    DeviceTableView *table = tableView(*list);
    QCOMPARE(table->viewport()->size(), QSize(360, 240));
    // No scroll bar, and each of the 3 rows lies wholly inside the viewport.
    QVERIFY(!table->verticalScrollBar()->isVisible());
    for (int row = 0; row < 3; ++row) {
        const QRect rect = table->visualRect(list->model()->index(row));
        QVERIFY2(table->viewport()->rect().contains(rect), qPrintable(QStringLiteral("row %1").arg(row)));
    }
}

void TestWindowController::firstRunSheetIsCentredOverItsPlacedWindow()
{
    registerOnboardingScenes();
    WindowController::setWizardPresenter(
        [](ViewController *from, const DevicePtr &device) { presentFrameworkWizard(from, device); });
    UserDefaults::standard().remove(WindowController::onboardingKey);
    WindowController window;
    // The loop turns before the window is placed, as it does while a window manager maps it.
    QCoreApplication::processEvents();
    QVERIFY(!shownSheet(window));
    // Inside the offscreen screen of 800 x 600, which would push a sheet back onto it.
    window.resize(640, 440);
    window.move(90, 70);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The wizard appears only after the window is shown at its placed geometry.
    QTRY_VERIFY(shownSheet(window) && shownSheet(window)->isVisible());
    QDialog *first = shownSheet(window);
    QVERIFY(QTest::qWaitForWindowExposed(first));
    const QRect firstGeometry = first->geometry();
    // Centred within 2 pixels horizontally and 40 vertically over the window.
    QVERIFY2(qAbs(firstGeometry.center().x() - window.geometry().center().x()) <= 2
            && qAbs(firstGeometry.center().y() - window.geometry().center().y()) <= 40,
        qPrintable(QStringLiteral("sheet %1,%2 %3x%4 over window %5,%6 %7x%8")
                       .arg(firstGeometry.x())
                       .arg(firstGeometry.y())
                       .arg(firstGeometry.width())
                       .arg(firstGeometry.height())
                       .arg(window.geometry().x())
                       .arg(window.geometry().y())
                       .arg(window.geometry().width())
                       .arg(window.geometry().height())));

    // A later opening sits where the first one did.
    QTest::keyClick(first, Qt::Key_Escape);
    QTRY_VERIFY(!shownSheet(window));
    QTest::mouseClick(window.frameworkButton(), Qt::LeftButton);
    QTRY_VERIFY(shownSheet(window) && shownSheet(window)->isVisible());
    // The reopened sheet takes exactly the first one's geometry.
    QCOMPARE(shownSheet(window)->geometry(), firstGeometry);
    shownSheet(window)->reject();
    // Puts the recording presenter back for later cases.
    initTestCase(); // the recording presenter again
}

void TestWindowController::deviceButtonOpensTheListInAPopover()
{
    WindowController window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    reportDevice(makeDevice(QStringLiteral("listed")));
    const qsizetype known = Data::sharedInstance().allDevices().size();

    // This first click goes to the button widget directly, with no popup open yet.
    QTest::mouseClick(window.deviceButton(), Qt::LeftButton);
    QPointer<Popover> first = window.popover();
    QVERIFY(first);
    QVERIFY(isShown(*first));
    // The popover window is a Qt::Popup, so it closes on an outside press.
    QCOMPARE(popoverWindow(*first)->windowType(), Qt::Popup); // transient
    auto *list = qobject_cast<DeviceViewController *>(popoverContent(*first));
    QVERIFY(list);
    QCOMPARE(list->view()->size(), QSize(360, WindowController::popoverHeightForDeviceCount(known)));
    // The window is the list's delegate and receives its picks.
    QCOMPARE(list->delegate(), static_cast<DeviceViewControllerDelegate *>(&window));
    QCOMPARE(list->devices().size(), known);
    // Anchored below the button.
    const QPoint buttonBottom = window.deviceButton()->mapToGlobal(QPoint(0, window.deviceButton()->height()));
    // Placed at or below the button's bottom edge, with 1 pixel of slack.
    QVERIFY(popoverWindow(*first)->geometry().top() >= buttonBottom.y() - 1);

    // A second click, while the list is open, closes the first popover and shows a new one.
    QVERIFY(QTest::qWaitForWindowExposed(popoverWindow(*first)));
    // The first popup is the active popup before the second click, so it receives the press first.
    QCOMPARE(QApplication::activePopupWidget(), popoverWindow(*first));
    clickDeviceButton(window);
    QTRY_VERIFY(window.popover() != first.data());
    QVERIFY(isShown(*window.popover()));
    // The replaced popover is destroyed, not just hidden.
    QTRY_VERIFY(!first);
    QTRY_COMPARE(QApplication::activePopupWidget(), popoverWindow(*window.popover()));
    // Only one new popover: the click is not handled twice.
    QPointer<Popover> second = window.popover();
    QCoreApplication::processEvents();
    // After a further turn of the loop the popover is unchanged, so the press handed on opened
    // only one.
    QCOMPARE(window.popover(), second.data());
}

void TestWindowController::popoverHasAnEdgeAndTheKeyboard()
{
    WindowController window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    reportDevice(makeDevice(QStringLiteral("keyed")));
    QCoreApplication::processEvents();

    QTest::mouseClick(window.deviceButton(), Qt::LeftButton);
    Popover *popover = window.popover();
    QVERIFY(popover);
    QWidget *popup = popoverWindow(*popover);
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    auto *list = qobject_cast<DeviceViewController *>(popoverContent(*popover));
    DeviceTableView *table = tableView(*list);

    // The list has the keyboard as soon as the popover shows, without a Tab.
    QTRY_COMPARE(QApplication::focusWidget(), table);

    // Its edge stands out from a white list, the request list that lies under it.
    const QImage image = popup->grab().toImage();
    const QColor white = table->palette().color(QPalette::Base);
    // weakest falls to the lowest contrast found along the four outer pixel rows and columns
    // against the list's base colour. It must stay at or above 2.0.
    double weakest = 21.0;
    for (int x = 0; x < image.width(); ++x) {
        weakest = std::min({weakest, Palette::contrastRatio(image.pixelColor(x, 0), white),
            Palette::contrastRatio(image.pixelColor(x, image.height() - 1), white)});
    }
    for (int y = 0; y < image.height(); ++y) {
        weakest = std::min({weakest, Palette::contrastRatio(image.pixelColor(0, y), white),
            Palette::contrastRatio(image.pixelColor(image.width() - 1, y), white)});
    }
    QVERIFY2(weakest >= 2.0, qPrintable(QString::number(weakest)));

    // Return picks the row that has the focus, the first one.
    const DevicePtr first = list->devices().first();
    // Return picks the first row. The popover closes only later, hence the long wait.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(window.device(), first);
    QTRY_VERIFY_WITH_TIMEOUT(!window.popover(), 30000);
}

void TestWindowController::selectionClosesTheCurrentPopoverLater()
{
    WindowController window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    reportDevice(makeDevice(QStringLiteral("chosen")));

    QTest::mouseClick(window.deviceButton(), Qt::LeftButton);
    QPointer<Popover> popover = window.popover();
    QVERIFY(popover);
    QVERIFY(QTest::qWaitForWindowExposed(popoverWindow(*popover)));
    auto *list = qobject_cast<DeviceViewController *>(popoverContent(*popover));
    QTRY_COMPARE(QApplication::focusWidget(), tableView(*list));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); // delivered at once, no event loop runs
    QVERIFY(popover && isShown(*popover)); // the close is scheduled, not made at once
    QTRY_VERIFY_WITH_TIMEOUT(!window.popover(), 30000);
    QTRY_VERIFY(!popover);

    // Clicked again within the 0.3 s: the new popover is the one that closes. However slow the machine,
    // no timer may run between the pick and that click: the press and release go straight to the
    // widgets, and the click that the closing popup hands on to the device button is delivered with the
    // posted events alone.
    QTest::mouseClick(window.deviceButton(), Qt::LeftButton);
    QPointer<Popover> picked = window.popover();
    QWidget *popup = popoverWindow(*picked);
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    list = qobject_cast<DeviceViewController *>(popoverContent(*picked));
    const QModelIndex first = list->model()->index(0);
    // A click on the first row picks it and schedules the close, but the popover stays shown.
    QTest::mouseClick(tableView(*list)->viewport(), Qt::LeftButton, {}, tableView(*list)->visualRect(first).center());
    QVERIFY(isShown(*picked));
    StatusButton *button = window.deviceButton();
    // A press at the button's spot, mapped through global coordinates into the popup. It lies
    // outside the popup, so the popup closes and passes the click on to the button.
    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->mapFromGlobal(button->mapToGlobal(button->rect().center())));
    QVERIFY(!isShown(*picked)); // the press outside closed it
    // Posted events alone open the newer popover; no timer has run.
    QCoreApplication::sendPostedEvents();
    QPointer<Popover> newer = window.popover();
    QVERIFY(newer && newer != picked.data());
    QVERIFY(isShown(*newer));
    // The close scheduled by the earlier pick now takes the newer popover.
    QTRY_VERIFY_WITH_TIMEOUT(!newer, 30000);
    QVERIFY(!window.popover());
}

void TestWindowController::pickInThePopoverSelectsTheDevice()
{
    WindowController window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const DevicePtr device
        = reportDevice(makeDevice(QStringLiteral("clicked"), QStringLiteral("Old"), QStringLiteral("1.5")));
    QCoreApplication::processEvents();

    QTest::mouseClick(window.deviceButton(), Qt::LeftButton);
    auto *list = qobject_cast<DeviceViewController *>(popoverContent(*window.popover()));
    // The device's row in the list; scrollTo makes it visible, since the shared store may hold
    // many devices.
    const int row = int(list->devices().indexOf(device));
    QWidget *viewport = tableView(*list)->viewport();
    tableView(*list)->scrollTo(list->model()->index(row));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, tableView(*list)->visualRect(list->model()->index(row)).center());

    QTRY_COMPARE(window.device(), device);
    QCOMPARE(window.deviceButton()->device(), device);
    // Framework 1.5 is older than 2.0.0, so the pick also turns the button into "Update".
    QCOMPARE(window.frameworkButton()->text(), QStringLiteral("Update"));
    QTRY_VERIFY_WITH_TIMEOUT(!window.popover(), 30000);
}

void TestWindowController::frameIsSavedUnderItsAutosaveName()
{
    {
        WindowController window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(900, 640);
        QTRY_COMPARE(window.size(), QSize(900, 640));
        window.close();
    }
    QVERIFY(UserDefaults::standard().hasValue(WindowController::frameAutosaveName));
    WindowController restored;
    // A new window takes the saved size at construction, before it is shown.
    QCOMPARE(restored.size(), QSize(900, 640));
}

void TestWindowController::dividerPositionIsRestored()
{
    {
        WindowController window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *split = qobject_cast<QSplitter *>(window.centralWidget());
        // The first pane gets 500, and the second the rest of the width less the handle.
        split->setSizes({500, split->width() - 500 - split->handleWidth()});
        // Saved explicitly, and the key derived from the splitter's name must exist.
        SplitViewAutosave::saveFrames(split);
        QVERIFY(
            UserDefaults::standard().hasValue(SplitViewAutosave::keyForAutosaveName(QStringLiteral("MainSplitView"))));
    }
    WindowController restored;
    restored.show();
    QVERIFY(QTest::qWaitForWindowExposed(&restored));
    // The divider comes back after the new window is shown, and may need some turns of the loop to
    // do so.
    QTRY_COMPARE(qobject_cast<QSplitter *>(restored.centralWidget())->sizes().value(0), 500);
}

TARVEX_TEST_MAIN(TestWindowController)
#include "tst_windowcontroller.moc"
