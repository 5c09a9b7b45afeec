/*
 * Tests the device list that the popover shows. It checks that the list's model follows the shared
 * device store, that a pick calls the delegate at once and posts a queued notification after it,
 * keyboard picks, observer cleanup, and the selected-row look under light and dark palettes. It
 * also covers the cell's texts, its status colour and icon masking, plus the mask helper and the
 * bundled image assets. Recorder logs delegate calls and notices in one list so their order can be
 * compared. pngOf and solid build image data, and iconMiddleInANewList opens a fresh list and
 * samples a device's icon. Devices added through reportDevice stay in Data::sharedInstance for
 * later tests, so counts are taken relative to what is already there.
 */
#include "appearance/Fonts.h"
#include "appearance/TableRowView.h"
#include "capture/Constants.h"
#include "capture/Server.h"
#include "inspector/devices/DeviceCell.h"
#include "inspector/devices/DeviceCellDelegate.h"
#include "inspector/devices/DeviceListModel.h"
#include "inspector/devices/DeviceTableView.h"
#include "inspector/devices/DeviceViewController.h"
#include "inspector/devices/ImageAssets.h"
#include "inspector/devices/ImageMask.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "tests/inspector/DeviceFixtures.h"
#include "tests/inspector/PaletteFixtures.h"
#include "tests/support/DeviceTestClient.h"
#include "tests/support/FakeUsbmuxd.h"
#include "tests/support/NamedChild.h"
#include "tests/support/TestMain.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QPainter>
#include <QStyleHints>
#include <QTcpServer>

#include <usbmuxd.h>

#include <optional>

using namespace tarvex;
using namespace tarvex::test;

namespace {

// Calling list.view() loads the controller's view before the table is looked up by its object
// name.
DeviceTableView *tableView(DeviceViewController &list)
{
    return namedChild<DeviceTableView>(list.view(), QStringLiteral("tableView"));
}

// Records every call and notice in one list, to check their order.
class Recorder : public QObject, public DeviceViewControllerDelegate
{
    Q_OBJECT
public:
    // Observes DeviceViewControllerDidSelectDevice from any sender. Each notice appends "notice"
    // and the device from the user info, and checks that the notice carries no object.
    Recorder()
        : m_token(NotificationCenter::defaultCenter().addObserverForName(
            DeviceViewControllerDidSelectDevice, nullptr, [this](const Notification &n) {
                events << QStringLiteral("notice");
                devices << n.userInfo.value(DataUserInfoDeviceKey).value<DevicePtr>();
                // Inside the lambda, a failing QVERIFY returns from the lambda only and marks the
                // current test as failed.
                QVERIFY(n.object == nullptr);
            }))
    { }
    // Appends "delegate" to the same event list as the notices, so a test can compare the order of
    // the two.
    void deviceViewControllerDidFinishSelectingDevice(DeviceViewController *controller) override
    {
        events << QStringLiteral("delegate");
        controllers << controller;
    }

    QStringList events;
    QList<DevicePtr> devices;
    QList<DeviceViewController *> controllers;

private:
    // Holds the observer registration made in the constructor for the recorder's lifetime.
    ObserverToken m_token;
};

QByteArray pngOf(const QImage &image)
{
    // QBuffer writes straight into bytes, so the encoded PNG is what the function returns.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage solid(QSize size, QColor color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// How long a wait on the device link may take before the test gives up.
constexpr int Patience = 30000;

// The colour in the middle of a device's icon as a newly opened list draws it (the popover opens a
// new list each time), or an invalid colour when the list shows no such device.
QColor iconMiddleInANewList(const QString &deviceUuid)
{
    // The list is a local, so it and its registration are gone when the function returns; every
    // call therefore opens a new list, as the popover does.
    DeviceViewController list;
    QWidget *view = list.view();
    view->resize(360, 440);
    view->show();
    // Returns an invalid colour if the window is never exposed, as well as when the device is
    // absent.
    if (!QTest::qWaitForWindowExposed(view))
        return {};
    int row = -1;
    // When several devices share the uuid, the last matching row wins.
    for (int i = 0; i < list.devices().size(); ++i)
        if (list.devices().at(i)->uuid() == deviceUuid)
            row = i;
    if (row < 0)
        return {};
    DeviceTableView *table = tableView(list);
    const QModelIndex index = list.model()->index(row);
    // Scrolls first so that visualRect and the grab cover the row.
    table->scrollTo(index);
    const QImage image = table->viewport()->grab().toImage();
    const QPoint middle = DeviceCellDelegate::layoutForRow(table->visualRect(index)).icon.center();
    // The layout point is in logical units and is scaled to grab pixels: a middle at (30, 40) at
    // ratio 2 samples pixel (60, 80).
    return image.pixelColor((QPointF(middle) * image.devicePixelRatio()).toPoint());
}

} // namespace

class TestDeviceList : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void listFollowsTheStore();
    void pickTellsDelegateThenAnnounces();
    void keyboardPick_data();
    void keyboardPick();
    void reopenedListAnnouncesAgainAndOldListIsGone();
    void noDelegateStillAnnounces();
    void selectedRowKeepsTheUnemphasisedLook_data();
    void selectedRowKeepsTheUnemphasisedLook();
    void cellConfiguration();
    void cellStatus_data();
    void cellStatus();
    void clearedCellShowsPlaceholder();
    void cachedIconIsMaskedAndReloadedOnAssignment();
    void iconsClearedByHandAreAskedForAgain();
    void mask_data();
    void mask();
    void maskEdges();
    void assetsExist_data();
    void assetsExist();

private:
    // A member, so the fake daemon lives for the whole test object; only
    // iconsClearedByHandAreAskedForAgain starts it.
    test::FakeUsbmuxd m_daemon;
};

void TestDeviceList::cleanup()
{
    // Runs after every test function, so a clock fixed in cellStatus is released before the next
    // test.
    Clock::release();
}

void TestDeviceList::listFollowsTheStore()
{
    // The store keeps devices from earlier tests, so every expected count is known plus the
    // devices added here.
    const qsizetype known = Data::sharedInstance().allDevices().size();
    for (int i = 0; i < 3; ++i)
        reportDevice(makeDevice(QStringLiteral("device %1").arg(i)));

    DeviceViewController list;
    // The tester checks the model's consistency through every change below and reports through
    // QtTest.
    QAbstractItemModelTester tester(list.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    list.view()->resize(360, 320);
    list.view()->show();
    QCOMPARE(list.model()->rowCount(), int(known + 3));
    QCOMPARE(list.devices(), Data::sharedInstance().allDevices());
    for (int row = 0; row < list.model()->rowCount(); ++row) {
        const QModelIndex index = list.model()->index(row);
        // Each row must give back the same device pointer as devices() at that index, and display
        // the device's bundle name.
        QCOMPARE(index.data(DeviceListModel::DeviceRole).value<DevicePtr>(), list.devices().at(row));
        QCOMPARE(index.data(Qt::DisplayRole).toString(), list.devices().at(row)->bundleName());
    }

    // A fourth device while the list is open: the list reloads.
    const DevicePtr fourth = reportDevice(makeDevice(QStringLiteral("late")));
    // Reporting while the list is open raises the row count from known + 3 to known + 4 without
    // reopening the list.
    QCOMPARE(list.model()->rowCount(), int(known + 4));
    QVERIFY(list.devices().contains(fourth));

    // A device that changes a field is another device, shown as a further row.
    auto changed = std::make_shared<Device>(*fourth);
    // Only the framework version differs from the fourth device, yet the count still rises from
    // known + 4 to known + 5.
    changed->setFrameworkVersion(QStringLiteral("2.1.0"));
    reportDevice(changed);
    QCOMPARE(list.model()->rowCount(), int(known + 5));

    // Hearing from a known device again changes nothing.
    reportDevice(fourth);
    QCOMPARE(list.model()->rowCount(), int(known + 5));
}

void TestDeviceList::pickTellsDelegateThenAnnounces()
{
    const DevicePtr device = reportDevice(makeDevice(QStringLiteral("picked")));
    Recorder recorder;
    DeviceViewController list;
    list.setDelegate(&recorder);
    list.view()->resize(360, 440);
    list.view()->show();
    // Waits for exposure so the synthetic click lands on a laid-out viewport.
    QVERIFY(QTest::qWaitForWindowExposed(list.view()));

    const int row = int(list.devices().indexOf(device));
    QVERIFY(row >= 0);
    DeviceTableView *table = tableView(list);
    // Scrolls before taking visualRect, so the click point lies inside the viewport.
    table->scrollTo(list.model()->index(row));
    const QRect rect = table->visualRect(list.model()->index(row));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());

    // Right after the click only the delegate has run; the notice arrives on a later turn of the
    // event loop, which QTRY_COMPARE waits for.
    QCOMPARE(recorder.events, QStringList {QStringLiteral("delegate")}); // the notice is queued
    QCOMPARE(recorder.controllers, QList<DeviceViewController *> {&list});
    QTRY_COMPARE(recorder.events, (QStringList {QStringLiteral("delegate"), QStringLiteral("notice")}));
    QCOMPARE(recorder.devices, QList<DevicePtr> {device});
    QCOMPARE(table->selectionModel()->selectedRows(), QModelIndexList {list.model()->index(row)});

    // The same row again, later than a double click, is another pick.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center(),
        QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
    // Four events: delegate and notice for each of the two picks.
    QTRY_COMPARE(recorder.events.size(), 4);
    QCOMPARE(recorder.devices, (QList<DevicePtr> {device, device}));
}

void TestDeviceList::keyboardPick_data()
{
    // Keys and picked rows match by position, and each key must produce exactly one pick.
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QList<int>>("pickedRows"); // -1: the last row
    QTest::newRow("down picks the first row") << QList<int> {Qt::Key_Down} << QList<int> {0};
    QTest::newRow("up picks the last row") << QList<int> {Qt::Key_Up} << QList<int> {-1};
    QTest::newRow("return picks the focus row") << QList<int> {Qt::Key_Return} << QList<int> {0};
    QTest::newRow("enter picks the focus row") << QList<int> {Qt::Key_Enter} << QList<int> {0};
    QTest::newRow("down moves on from a pick") << QList<int> {Qt::Key_Down, Qt::Key_Down} << QList<int> {0, 1};
    QTest::newRow("return picks the picked row again")
        << QList<int> {Qt::Key_Down, Qt::Key_Return} << QList<int> {0, 0};
}

// As in the popover: the list has the keyboard and nothing is selected yet.
void TestDeviceList::keyboardPick()
{
    QFETCH(QList<int>, keys);
    QFETCH(QList<int>, pickedRows);
    reportDevice(makeDevice(QStringLiteral("a")));
    reportDevice(makeDevice(QStringLiteral("b")));
    Recorder recorder;
    DeviceViewController list;
    list.setDelegate(&recorder);
    list.view()->resize(360, 200);
    list.view()->show();
    list.view()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(list.view()));
    DeviceTableView *table = tableView(list);
    // Focusing with the popup reason and selecting nothing reproduces the popover's starting
    // state.
    table->setFocus(Qt::PopupFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), table);

    QList<DevicePtr> expected;
    for (int i = 0; i < keys.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(keys.at(i)));
        // −1 maps to the last row: with n devices in the store, row n − 1, which need not be "b"
        // because earlier tests left devices behind.
        const int row = pickedRows.at(i) < 0 ? int(list.devices().size()) - 1 : pickedRows.at(i);
        expected << list.devices().at(row);
        // Waits for each key's pick before the next key is pressed, so picks cannot merge.
        QTRY_COMPARE(recorder.devices.size(), i + 1);
        QCOMPARE(table->selectionModel()->selectedRows(), QModelIndexList {list.model()->index(row)});
    }
    QCOMPARE(recorder.devices, expected);
}

void TestDeviceList::reopenedListAnnouncesAgainAndOldListIsGone()
{
    const DevicePtr device = reportDevice(makeDevice(QStringLiteral("again")));
    Recorder recorder;
    // Built on the heap so it can be deleted while its queued notice is still pending.
    auto *first = new DeviceViewController;
    first->view();
    const int row = int(first->devices().indexOf(device));
    // The same row index serves the second list because the store does not change between the two
    // lists.
    QVERIFY(first->shouldSelectRow(row));
    delete first;

    DeviceViewController second;
    second.view();
    QVERIFY(second.shouldSelectRow(row));
    // The first list's notice still arrives after that list was deleted, so the recorder ends up
    // with the device twice.
    QTRY_COMPARE(recorder.devices, (QList<DevicePtr> {device, device}));

    // Only the living list reloads on a new device; the first one's observer went with it.
    const int observers = NotificationCenter::defaultCenter().observerCount();
    const qsizetype rows = second.devices().size();
    reportDevice(makeDevice(QStringLiteral("new")));
    QCOMPARE(second.devices().size(), rows + 1);
    QCOMPARE(NotificationCenter::defaultCenter().observerCount(), observers);

    // A list whose view never loaded holds no registration and goes quietly.
    const int before = NotificationCenter::defaultCenter().observerCount();
    // Constructed and destroyed without view(), so it never registers an observer.
    delete new DeviceViewController;
    QCOMPARE(NotificationCenter::defaultCenter().observerCount(), before);
}

void TestDeviceList::noDelegateStillAnnounces()
{
    const DevicePtr device = reportDevice(makeDevice(QStringLiteral("alone")));
    Recorder recorder;
    DeviceViewController list;
    {
        // The delegate dies at the end of this block; delegate() returning null afterwards shows
        // that the list did not keep it alive.
        Recorder gone;
        list.setDelegate(&gone);
    }
    QVERIFY(!list.delegate()); // held weakly
    // Loads the view before asking for a pick, as the other tests do.
    list.view();
    QVERIFY(list.shouldSelectRow(int(list.devices().indexOf(device))));
    QTRY_COMPARE(recorder.devices, QList<DevicePtr> {device});
    // The notice alone reaches the recorder, because it was never the list's delegate.
    QVERIFY(recorder.controllers.isEmpty());
}

void TestDeviceList::selectedRowKeepsTheUnemphasisedLook_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light palette") << false;
    QTest::newRow("dark palette") << true;
}

void TestDeviceList::selectedRowKeepsTheUnemphasisedLook()
{
    QFETCH(bool, dark);
    // Held in an optional so that light rows install no palette and dark rows apply theirs only
    // for this test's scope.
    std::optional<ScopedPalette> scheme;
    if (dark)
        scheme.emplace(darkPalette());
    const DevicePtr device = reportDevice(makeDevice(QStringLiteral("Painted"), QStringLiteral("PaintedApp")));
    DeviceViewController list;
    QWidget *view = list.view();
    view->resize(360, 240);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    // The window is activated and the table focused, because the check concerns the look a focused
    // table would take.
    view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(view));
    DeviceTableView *table = tableView(list);
    const QModelIndex index = list.model()->index(int(list.devices().indexOf(device)));
    table->scrollTo(index);
    table->setFocus();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
    QTRY_VERIFY(table->selectionModel()->isSelected(index));
    QTRY_VERIFY(table->hasFocus()); // the look a focused table would switch to its emphasised one

    const QImage image = table->viewport()->grab().toImage();
    const qreal scale = image.devicePixelRatio();
    // Converts a logical rectangle to grab pixels, rounding outward: at ratio 2, (4, 10, 1×1)
    // becomes (8, 20, 2×2).
    auto pixels = [scale](const QRect &rect) {
        return QRectF(QPointF(rect.topLeft()) * scale, QSizeF(rect.size()) * scale).toAlignedRect();
    };
    const QRect row = table->visualRect(index);
    const DeviceCellDelegate::Layout layout = DeviceCellDelegate::layoutForRow(row);
    const QColor base = table->palette().color(QPalette::Base);
    // Samples 4 points into the row at its vertical centre.
    const QColor selection = image.pixelColor(pixels(QRect(row.left() + 4, row.center().y(), 1, 1)).topLeft());
    // A quiet grey close to the list's own base, never the style's saturated accent.
    QVERIFY2(selection.hsvSaturation() < 40, qPrintable(selection.name()));
    // A contrast ratio under 1.6 against the list's base colour keeps the selection close to the
    // base.
    QVERIFY2(contrast(selection, base) < 1.6, qPrintable(selection.name() + QLatin1Char('/') + base.name()));
    // The labels keep the plain text colour: dark ink under a light palette, light ink under a dark one.
    const QRect label = pixels(layout.appLabel);
    // Tracks the extreme lightness over every pixel of the app label, then tests only the extreme
    // that matches the palette.
    int darkest = 255;
    int lightest = 0;
    for (int y = label.top(); y <= label.bottom(); ++y) {
        for (int x = label.left(); x <= label.right(); ++x) {
            darkest = std::min(darkest, image.pixelColor(x, y).lightness());
            lightest = std::max(lightest, image.pixelColor(x, y).lightness());
        }
    }
    if (dark)
        QVERIFY2(lightest > 200, qPrintable(QString::number(lightest)));
    else
        QVERIFY2(darkest < 80, qPrintable(QString::number(darkest)));
    // The app label needs a contrast of 4.5 against the selection; the bundle label passes at 3.0.
    QVERIFY(strongestContrast(image, label, selection) >= 4.5);
    QVERIFY(strongestContrast(image, pixels(layout.bundleLabel), selection) >= 3.0);

    // A fresh row view is not emphasised, and setEmphasized(true) has no effect on it.
    QVERIFY(!TableRowView().isEmphasized());
    TableRowView rowView;
    rowView.setEmphasized(true);
    QVERIFY(!rowView.isEmphasized());
}

void TestDeviceList::cellConfiguration()
{
    auto device = std::make_shared<Device>(*makeDevice(QStringLiteral("Anna's iPhone"), QStringLiteral("Shop"),
        QStringLiteral("2.0.0"), QStringLiteral("com.example.shop")));
    DeviceCell cell;
    // The cell's update timer runs from construction with a one-second interval, before any device
    // is set.
    QCOMPARE(cell.updateTimer()->interval(), 1000);
    QVERIFY(cell.updateTimer()->isActive());
    cell.setDevice(device);
    QCOMPARE(cell.appText(), QStringLiteral("Shop"));
    QCOMPARE(cell.appFont(), Fonts::tarvex_mediumFontOfSize(14.0));
    QCOMPARE(cell.bundleText(), QStringLiteral("com.example.shop"));
    // The device text is the name followed by the OS version in parentheses; with both unset, only
    // " (iOS )" remains.
    QCOMPARE(cell.deviceText(), QStringLiteral("Anna's iPhone (iOS 17.2)"));
    // With no icon cached for the bundle, the cell names the placeholder shape.
    QCOMPARE(cell.iconName(), QStringLiteral("icon-shape")); // nothing cached for it

    // Unset fields show empty texts; an unset bundle identifier finds no icon.
    DeviceCell bare;
    bare.setDevice(std::make_shared<Device>());
    QCOMPARE(bare.appText(), QString());
    QCOMPARE(bare.bundleText(), QString());
    QCOMPARE(bare.deviceText(), QStringLiteral(" (iOS )"));
    QCOMPARE(bare.iconName(), QStringLiteral("icon-shape"));

    // The delegate paints a row from the roles without failing, in the row height the popover counts.
    DeviceListModel model;
    model.setDevices({device});
    DeviceCellDelegate delegate;
    QStyleOptionViewItem option;
    // The option rectangle uses the row height the popover counts, and sizeHint must report 80 for
    // it.
    option.rect = QRect(0, 0, 360, DeviceCellDelegate::rowHeight);
    QCOMPARE(delegate.sizeHint(option, model.index(0)).height(), 80);
    // The image is left unfilled; the row only has to paint without failing.
    QImage image(360, 80, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    delegate.paint(&painter, option, model.index(0));
}

void TestDeviceList::cellStatus_data()
{
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<QString>("image");
    // 6900 ms stays green and 7000 ms turns red, so the status turns red once 7 seconds have
    // passed.
    QTest::newRow("6.9 s") << 6900ll << "icon-green";
    QTest::newRow("7.0 s") << 7000ll << "icon-red";
}

void TestDeviceList::cellStatus()
{
    QFETCH(qint64, elapsed);
    QFETCH(QString, image);
    // A fixed clock makes the advance below the only time that passes after the report.
    Clock::setFixed(QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC));
    const DevicePtr device = reportDevice(makeDevice(QStringLiteral("ticking")));
    DeviceCell cell;
    cell.setDevice(device);
    QCOMPARE(cell.statusImageName(), QStringLiteral("icon-green"));
    Clock::advance(elapsed);
    QCOMPARE(cell.statusImageName(), QStringLiteral("icon-green")); // only a tick changes it
    // The update timer ticks each second; QTRY allows up to 30 s for the tick to change the image.
    QTRY_COMPARE_WITH_TIMEOUT(cell.statusImageName(), image, 30000);

    // A device never heard from is red at once.
    DeviceCell silent;
    // Built but never reported, so the cell shows red at once.
    silent.setDevice(makeDevice(QStringLiteral("silent")));
    QCOMPARE(silent.statusImageName(), QStringLiteral("icon-red"));
}

void TestDeviceList::clearedCellShowsPlaceholder()
{
    DeviceCell cell;
    cell.setDevice(reportDevice(makeDevice(QStringLiteral("x"))));
    const QFont font = cell.appFont();
    // A null device empties the texts and status but keeps the previous font and shows the
    // placeholder icon.
    cell.setDevice(nullptr);
    QCOMPARE(cell.appText(), QString());
    QCOMPARE(cell.bundleText(), QString());
    QCOMPARE(cell.deviceText(), QString());
    QCOMPARE(cell.appFont(), font);
    QCOMPARE(cell.iconName(), QStringLiteral("icon-shape"));
    QCOMPARE(cell.statusImageName(), QString());
    QVERIFY(cell.statusImage().isNull());
    // With no device, the next tick turns the status red.
    cell.updateDeviceStatus(); // the next tick
    QCOMPARE(cell.statusImageName(), QStringLiteral("icon-red"));
}

void TestDeviceList::cachedIconIsMaskedAndReloadedOnAssignment()
{
    // The uuid makes the bundle unique, so no icon cached by an earlier run can match it.
    const QString bundle = QStringLiteral("com.example.icon.") + QUuid::createUuid().toString(QUuid::Id128);
    const DevicePtr device
        = makeDevice(QStringLiteral("icon"), QStringLiteral("Icon"), QStringLiteral("2.0.0"), bundle);
    DeviceCell cell;
    cell.setDevice(device);
    QCOMPARE(cell.iconName(), QStringLiteral("icon-shape"));

    // Cached after the assignment: shows at the next assignment of the same device.
    Data::sharedInstance().saveIconData(pngOf(solid(QSize(120, 120), Qt::blue)), bundle);
    cell.setDevice(device);
    // An empty icon name means the cell shows the cached image, not a named asset.
    QVERIFY(cell.iconName().isEmpty());
    const QImage icon = cell.icon();
    QCOMPARE(icon.size(), QSize(120, 120));
    QCOMPARE(qAlpha(icon.pixel(60, 60)), 255); // inside the shape
    // The mask cuts the corner away while the centre of the icon stays opaque.
    QCOMPARE(qAlpha(icon.pixel(0, 0)), 0); // the rounded corner is cut away
    QCOMPARE(QColor(icon.pixel(60, 60)), QColor(Qt::blue));

    // A cached file that is no image leaves the icon empty, not the placeholder.
    Data::sharedInstance().saveIconData(QByteArray("not an image"), bundle);
    cell.setDevice(device);
    // Unreadable cache data gives a null icon and still no placeholder name.
    QVERIFY(cell.icon().isNull());
    QVERIFY(cell.iconName().isEmpty());
}

void TestDeviceList::iconsClearedByHandAreAskedForAgain()
{
    // The device link as the application runs it, on a port of this test's own; usbmuxd is a fake.
    QTcpServer free;
    // Port 0 makes the system pick a free port. It is stored as DeviceChannelPort and then
    // released so the application's link can bind it.
    QVERIFY(free.listen(QHostAddress::LocalHost, 0));
    UserDefaults::standard().setInt(QStringLiteral("DeviceChannelPort"), free.serverPort());
    free.close();
    QVERIFY(m_daemon.start());
    m_daemon.exportAddress();
    libusbmuxd_set_use_inotify(0);
    test::DeviceTestClient app;
    // value(0) takes the first listening port of the server.
    QVERIFY(app.connectToDesktop(Server::sharedInstance().serverSim()->listeningPorts().value(0)));

    const QString bundle = QStringLiteral("com.example.cleared");
    const QString uuid = QStringLiteral("D-CLEARED");
    const QJsonObject device = test::DeviceTestClient::device(uuid, bundle);
    // The icon cache sits under XDG_DATA_HOME in the application's folder, one folder per bundle
    // holding a file named png.
    const QString cache = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/io.tarvex.Tarvex");
    const QString iconFile = cache + QLatin1Char('/') + bundle + QStringLiteral("/png");
    const QByteArray png = pngOf(solid(QSize(64, 64), Qt::blue));
    // Sends a request message for the device; each call passes its own request uuid.
    auto request = [&](const QString &requestUuid) {
        app.sendMessage(test::DeviceTestClient::requestMessage(device, test::DeviceTestClient::request(requestUuid)));
    };

    // No icon yet: Tarvex asks, the app answers with its icon, and the row shows it.
    request(QStringLiteral("C-1"));
    // The reply "Hello" is how Tarvex asks the app for its icon.
    QVERIFY(app.waitForReplies(1, Patience));
    QCOMPARE(app.replies().last(), QByteArray("Hello"));
    app.sendMessage(test::DeviceTestClient::imageMessage(bundle, png));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(iconFile), Patience);
    // Writing the icon and loading it are asynchronous, so both steps are retried up to the
    // patience limit.
    QTRY_COMPARE_WITH_TIMEOUT(iconMiddleInANewList(uuid), QColor(Qt::blue), Patience);

    // The user clears the cache folder; the list, opened again, shows the placeholder.
    QVERIFY(QDir(cache).removeRecursively());
    // Still a valid colour, so the device row is shown, but no longer blue once the file is gone.
    const QColor placeholder = iconMiddleInANewList(uuid);
    QVERIFY(placeholder.isValid());
    QVERIFY(placeholder != QColor(Qt::blue));

    // The app's next request draws "Hello" again, and its answer brings the icon back into the row.
    const int replies = app.replyCount();
    request(QStringLiteral("C-2"));
    QVERIFY(app.waitForReplies(replies + 1, Patience));
    QCOMPARE(app.replies().last(), QByteArray("Hello"));
    app.sendMessage(test::DeviceTestClient::imageMessage(bundle, png));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(iconFile), Patience);
    // Once the file exists again, a single new list must show the blue icon without retrying.
    QCOMPARE(iconMiddleInANewList(uuid), QColor(Qt::blue));
}

void TestDeviceList::mask_data()
{
    // The expected alpha is 255 minus the mask grey: 0 gives 255, 255 gives 0, and 128 gives 127.
    QTest::addColumn<int>("grey");
    QTest::addColumn<int>("alpha");
    QTest::newRow("black shows") << 0 << 255;
    QTest::newRow("white cuts") << 255 << 0;
    QTest::newRow("grey halves") << 128 << 127;
}

void TestDeviceList::mask()
{
    QFETCH(int, grey);
    QFETCH(int, alpha);
    QImage mask(4, 4, QImage::Format_Grayscale8);
    mask.fill(QColor(grey, grey, grey));
    // A uniform 4×4 mask stretched over a 16×8 image gives the same alpha at the corners and in
    // the middle.
    const QImage result = ImageMask::maskImage(solid(QSize(16, 8), Qt::red), mask); // stretched to 16x8
    QCOMPARE(result.size(), QSize(16, 8));
    for (QPoint p : {QPoint(0, 0), QPoint(15, 7), QPoint(8, 4)})
        QCOMPARE(qAlpha(result.pixel(p)), alpha);
}

void TestDeviceList::maskEdges()
{
    // A two-column mask stretched to eight columns without interpolation: a hard edge in the middle.
    QImage mask(2, 1, QImage::Format_Grayscale8);
    mask.setPixelColor(0, 0, Qt::black);
    mask.setPixelColor(1, 0, Qt::white);
    // Columns 0–3 take the black mask column and stay opaque; columns 4–7 take the white one and
    // are cut.
    const QImage stretched = maskUsingMaskImage(solid(QSize(8, 2), Qt::green), mask);
    QCOMPARE(qAlpha(stretched.pixel(3, 1)), 255);
    QCOMPARE(qAlpha(stretched.pixel(4, 1)), 0);

    const QImage image = solid(QSize(5, 5), Qt::green);
    // A null mask returns the image unchanged; a null image gives a null result.
    QCOMPARE(ImageMask::maskImage(image, QImage()), image);
    QVERIFY(ImageMask::maskImage(QImage(), mask).isNull());

    // The device pixel ratio (the size in points) is kept.
    QImage hiDpi = solid(QSize(10, 10), Qt::green);
    hiDpi.setDevicePixelRatio(2.0);
    // The result keeps the source's device pixel ratio of 2.0.
    QCOMPARE(ImageMask::maskImage(hiDpi, mask).devicePixelRatio(), 2.0);
}

void TestDeviceList::assetsExist_data()
{
    QTest::addColumn<QString>("name");
    // Each of the four asset names gets its own row.
    for (const char *name : {"icon-mask", "icon-shape", "icon-green", "icon-red"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestDeviceList::assetsExist()
{
    QFETCH(QString, name);
    QVERIFY(!ImageAssets::imageNamed(name).isNull());
    if (name == QLatin1String("icon-mask")) {
        // The icon mask is greyscale, with black (shown) at the centre and white (cut) at the
        // corner.
        const QImage mask = ImageMask::iconMask();
        QCOMPARE(mask.format(), QImage::Format_Grayscale8);
        QCOMPARE(qGray(mask.pixel(mask.width() / 2, mask.height() / 2)), 0);
        QCOMPARE(qGray(mask.pixel(0, 0)), 255);
    }
}

TARVEX_TEST_MAIN(TestDeviceList)
#include "tst_devicelist.moc"
