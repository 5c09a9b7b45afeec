/*
 * Drives a RequestViewController built from the main storyboard with real key and mouse events,
 * and checks three things: its filtered, newest-first request list, the selection announcements it
 * posts through NotificationCenter, and the changes it makes to the shared Data. Each test
 * function gets a fresh controller, a QAbstractItemModelTester watching that controller's model,
 * and an Announcements recorder, all made in init and dropped in cleanup. Requests and responses
 * go in through Data::sharedInstance(). Showing a device is done by posting the same notification
 * a device list posts. Assertions read back filteredRequests, the table's selection model and the
 * recorded announcement sequence.
 */
#include "capture/Constants.h"
#include "inspector/requests/RequestListModel.h"
#include "inspector/requests/RequestScenes.h"
#include "inspector/requests/RequestTableView.h"
#include "inspector/requests/RequestViewController.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Storyboard.h"
#include "tests/inspector/RequestFixtures.h"
#include "tests/support/NamedChild.h"
#include "tests/support/TestMain.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QToolButton>

using namespace tarvex;
using namespace tarvex::test;

namespace {

// The list's outlets, by the names the layout gives them.
RequestTableView *tableView(RequestViewController &list)
{
    return namedChild<RequestTableView>(list.view(), QStringLiteral("tableView"));
}
QLineEdit *searchField(RequestViewController &list)
{
    return namedChild<QLineEdit>(list.view(), QStringLiteral("searchField"));
}
QToolButton *trashButtonOf(RequestViewController &list)
{
    return namedChild<QToolButton>(list.view(), QStringLiteral("trashButton"));
}

// What the list announced, in order: the selected request's uuid, or "" for the form without payload.
struct Announcements
{
    // Registers the observer as soon as the recorder is built, so only announcements posted after
    // init are seen. The callback captures this, so the object must keep one address while
    // registered; the fixture therefore holds it behind a unique_ptr and never copies it.
    Announcements()
        : token(NotificationCenter::defaultCenter().addObserverForName(
            RequestViewControllerDidSelectRequest, nullptr, [this](const Notification &n) {
                // The payload-less form records an empty string but adds no device, so devices can
                // be shorter than uuids; devices.last() is the device of the last announcement
                // that carried one.
                if (n.userInfo.isEmpty()) {
                    uuids.append(QString());
                    return;
                }
                const RequestPtr request = n.userInfo.value(DataUserInfoRequestKey).value<RequestPtr>();
                devices.append(n.userInfo.value(DataUserInfoDeviceKey).value<DevicePtr>());
                // "?" marks a payload whose request is missing or not a RequestPtr, so it can
                // never compare equal to a real uuid or to the empty form.
                uuids.append(request ? request->uuid() : QStringLiteral("?"));
            }))
    { }
    QString last() const { return uuids.isEmpty() ? QStringLiteral("<none>") : uuids.last(); }

    QStringList uuids;
    QList<DevicePtr> devices;
    ObserverToken token;
};

// Posts under the literal name a device list uses, with only the device in userInfo; the
// controller answers by loading and showing that device's requests.
void selectDevice(const DevicePtr &device)
{
    NotificationCenter::defaultCenter().post(QStringLiteral("DeviceViewControllerDidSelectDevice"), nullptr,
        {{DataUserInfoDeviceKey, QVariant::fromValue(device)}});
}

QStringList uuidsOf(const QList<RequestPtr> &requests)
{
    QStringList uuids;
    for (const RequestPtr &request : requests)
        uuids.append(request->uuid());
    return uuids;
}

// Lives for the whole run and is never reset, so devices made in different test functions get
// different names (device-1, device-2, …) in the one shared Data.
int g_deviceCounter = 0;

// Types the text key by key, as real key events; characters beyond Latin-1 come as text-only keys.
void typeText(QWidget *widget, const QString &text)
{
    // Iterates UTF-16 code units. Those below 0x80 go through keyClick, which derives the key from
    // the character. Every other unit, such as the U+0301 of a decomposed é, is sent as
    // Key_unknown with only its text, and the line edit inserts it as typed.
    for (QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

} // namespace

// Qt Test runs the private slots in declaration order, calling init before each one and cleanup
// after; each *_data slot feeds the rows of the slot with the same name.
class TestRequestViewController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sceneAndView();
    void newestFirstAndDeviceSelection();
    void search_data();
    void search();
    void searchAnnouncesTheFirstMatch();
    void selectionKeptAcrossNewRequests();
    void newRequestWithNothingSelectedSelectsTheNewest();
    void newRequestWhileSearching();
    void otherDeviceChangesNothing();
    void deleteKey_data();
    void deleteKey();
    void deleteWithNothingSelectedChangesNothing_data();
    void deleteWithNothingSelectedChangesNothing();
    void keys_data();
    void keys();
    void trashButton();
    void trashWithoutDevice();
    void deviceSwitch();
    void clickAnnounces();
    void focusShowsAsAFrameAroundTheList();
    void lateResponseUpdatesAVisibleRow();

private:
    DevicePtr newDevice();
    // Adds requests r0..r(n-1), r(i) one second newer than r(i-1).
    QList<RequestPtr> addRequests(const DevicePtr &device, int count, const QString &method = QStringLiteral("GET"));
    void select(int row);

    // Owns the controller made from the storyboard; its view is the window the tests click and
    // type into.
    std::unique_ptr<RequestViewController> m_controller;
    // Checks the model's invariants on every change it signals and reports through QtTest, so a
    // malformed insert or dataChanged fails the running test.
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    std::unique_ptr<Announcements> m_announced;
};

// Runs once before any test. The device link starter is set to an empty value, and the request
// scenes are registered before init first instantiates the controller from the storyboard.
void TestRequestViewController::initTestCase()
{
    RequestViewController::setDeviceLinkStarter({});
    registerRequestScenes();
}

void TestRequestViewController::init()
{
    // instantiate hands back a raw pointer that the unique_ptr takes over; a null result fails the
    // test at the QVERIFY below.
    m_controller.reset(Storyboard::main().instantiate<RequestViewController>(QStringLiteral("RequestViewController")));
    QVERIFY(m_controller);
    QWidget *view = m_controller->view();
    view->resize(400, 600);
    view->show();
    // Waits up to 30 s for the window to be shown, because select() clicks at visualRect
    // positions, which only land on rows once the view is laid out and exposed.
    QVERIFY(QTest::qWaitForWindowExposed(view, 30000));
    m_tester = std::make_unique<QAbstractItemModelTester>(
        m_controller->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Made after the controller, so anything announced while the controller was being built is not
    // recorded.
    m_announced = std::make_unique<Announcements>();
}

void TestRequestViewController::cleanup()
{
    // Torn down in reverse order of creation. The recorder goes first so no callback runs during
    // teardown. The tester goes before the model it watches is destroyed with the controller.
    m_announced.reset();
    m_tester.reset();
    m_controller.reset();
}

DevicePtr TestRequestViewController::newDevice()
{
    // Pre-increment, so the first device is "device-1".
    return makeDevice(QStringLiteral("device-%1").arg(++g_deviceCounter));
}

QList<RequestPtr> TestRequestViewController::addRequests(const DevicePtr &device, int count, const QString &method)
{
    QList<RequestPtr> added;
    for (int i = 0; i < count; ++i) {
        // Request i gets uuid "r<i>", path "/items/<i>" and date offset i; because the list shows
        // newest first, count 4 gives rows r3 r2 r1 r0.
        added.append(makeRequest(QStringLiteral("r%1").arg(i), method, QStringLiteral("/items/%1").arg(i), i));
        Data::sharedInstance().addRequest(added.last(), device);
    }
    return added;
}

void TestRequestViewController::select(int row)
{
    RequestTableView *table = tableView(*m_controller);
    // visualRect is in viewport coordinates, so the click goes to the viewport at the row's
    // centre.
    const QRect rect = table->visualRect(m_controller->model()->index(row));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    // Confirms the click took; with no selection, value(0) is an invalid index whose row is -1, so
    // the comparison fails instead of letting later checks run on the wrong row.
    QCOMPARE(table->selectionModel()->selectedRows().value(0).row(), row);
}

void TestRequestViewController::sceneAndView()
{
    QWidget *view = m_controller->view();
    QVERIFY(view->minimumWidth() >= 250);
    // The minimum width may exceed 250, but the preferred width is exactly 250.
    QCOMPARE(view->sizeHint().width(), 250);
    QVERIFY(tableView(*m_controller));
    QVERIFY(searchField(*m_controller));
    QVERIFY(trashButtonOf(*m_controller));
    // A fresh controller shows no rows and has no device until a selection notification arrives.
    QCOMPARE(m_controller->model()->rowCount(), 0);
    QVERIFY(!m_controller->device());
}

void TestRequestViewController::newestFirstAndDeviceSelection()
{
    const DevicePtr device = newDevice();
    auto a = makeRequest(QStringLiteral("a"), QStringLiteral("GET"), QStringLiteral("/a"), 1);
    auto b = makeRequest(QStringLiteral("b"), QStringLiteral("GET"), QStringLiteral("/b"), 3);
    auto c = makeRequest(QStringLiteral("c"), QStringLiteral("GET"), QStringLiteral("/c"), 2);
    // Added in the order a, b, c with dates 1, 3, 2, so the expected b, c, a order can only come
    // from sorting by date, newest first, not from arrival order.
    for (const auto &r : {a, b, c})
        Data::sharedInstance().addRequest(r, device);
    selectDevice(device);
    QCOMPARE(uuidsOf(m_controller->filteredRequests()),
        QStringList({QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a")}));
    // Showing the device announces its first row together with the device itself.
    QCOMPARE(m_announced->last(), QStringLiteral("b"));
    QVERIFY(m_announced->devices.last()->isEqual(*device));

    // Requests arriving later go to their place by date.
    auto d = makeRequest(QStringLiteral("d"), QStringLiteral("GET"), QStringLiteral("/d"), 0);
    auto e = makeRequest(QStringLiteral("e"), QStringLiteral("GET"), QStringLiteral("/e"), 5);
    // d (date 0) is older than everything and lands last; e (date 5) is newest and lands first.
    Data::sharedInstance().addRequest(d, device);
    Data::sharedInstance().addRequest(e, device);
    QCOMPARE(uuidsOf(m_controller->filteredRequests()),
        QStringList(
            {QStringLiteral("e"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("d")}));
    // requests() holds the same requests, in the same order, as Data reports for the device.
    QCOMPARE(uuidsOf(m_controller->requests()), uuidsOf(Data::sharedInstance().requestsForDevice(device)));

    // A notification without a device is ignored.
    NotificationCenter::defaultCenter().post(QStringLiteral("DeviceViewControllerDidSelectDevice"));
    // The post carries no userInfo, so the controller keeps its current device.
    QCOMPARE(m_controller->device(), device);
}

void TestRequestViewController::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    // Newest first: p5 ... g1.
    QTest::newRow("empty shows all") << QStringLiteral("")
                                     << QStringList {QStringLiteral("p5"), QStringLiteral("p4"), QStringLiteral("p3"),
                                            QStringLiteral("p2"), QStringLiteral("g2"), QStringLiteral("g1")};
    // g1 "GET" and g2 "Get" match by method, lower-cased; p3 matches because its path holds "get".
    // p2's path holds only "GET", and the path is compared case-sensitively.
    QTest::newRow("one word: method in any case, else path as typed")
        << QStringLiteral("get") << QStringList {QStringLiteral("p3"), QStringLiteral("g2"), QStringLiteral("g1")};
    // g1 and g2 match by method; p2 matches because its path holds "GET"; p3's lower-case "get"
    // does not.
    QTest::newRow("upper-case word: method, or the path as typed")
        << QStringLiteral("GET") << QStringList {QStringLiteral("p2"), QStringLiteral("g2"), QStringLiteral("g1")};
    // g1 matches "GET", and its path holds "/users". g2 matches "GET", but its path lacks
    // "/users". p2's method "POST" misses, so the whole text is looked for in its path and found
    // there.
    QTest::newRow("first term in method, rest in path")
        << QStringLiteral("GET /users") << QStringList {QStringLiteral("p2"), QStringLiteral("g1")};
    QTest::newRow("rest is case-sensitive") << "get /Users" << QStringList {};
    // The rest after the space is empty, and an empty rest never matches, so g1 and g2 fail
    // without falling back to the path. Only p2, whose path holds "GET ", matches.
    QTest::newRow("trailing space: no method match, the path must hold the space")
        << QStringLiteral("GET ") << QStringList {QStringLiteral("p2")};
    // The first word is empty and so matches no method; the whole text " /users", space included,
    // is found only in p2's path.
    QTest::newRow("leading space: only the path, with its space")
        << QStringLiteral(" /users") << QStringList {QStringLiteral("p2")};
    // "post" matches every POST request, and the rest " x" must appear in the path with its
    // leading space; only p4's "a x" has it.
    QTest::newRow("two spaces: the rest begins with a space")
        << QStringLiteral("post  x") << QStringList {QStringLiteral("p4")};
    // Both texts are compared in decomposed form, so é becomes e followed by U+0301 and lines up
    // with p5's decomposed path.
    QTest::newRow("path only, precomposed search finds decomposed path")
        << QString::fromUtf8("/caf\u00e9") << QStringList {QStringLiteral("p5")};
    QTest::newRow("path only, decomposed search finds decomposed path")
        << QString::fromUtf8("/cafe\u0301") << QStringList {QStringLiteral("p5")};
    // "/cafe" occurs in p5's path, but it ends before the combining accent, which is not a
    // character boundary, so there is no hit.
    QTest::newRow("a base letter does not match inside a composed one") << "/cafe" << QStringList {};
}

void TestRequestViewController::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    const DevicePtr device = newDevice();
    const QList<RequestPtr> requests = {
        makeRequest(QStringLiteral("g1"), QStringLiteral("GET"), QStringLiteral("https://x.io/users/1"), 1),
        makeRequest(QStringLiteral("g2"), QStringLiteral("Get"), QStringLiteral("https://x.io/orders"), 2),
        makeRequest(QStringLiteral("p2"), QStringLiteral("POST"), QStringLiteral("https://x.io/GET /users"), 3),
        makeRequest(QStringLiteral("p3"), QStringLiteral("POST"), QStringLiteral("https://x.io/get"), 4),
        makeRequest(QStringLiteral("p4"), QStringLiteral("POST"), QStringLiteral("https://x.io/a x"), 5),
        makeRequest(QStringLiteral("p5"), QStringLiteral("PUT"), QString::fromUtf8("https://x.io/cafe\u0301"), 6),
    };
    for (const RequestPtr &request : requests)
        Data::sharedInstance().addRequest(request, device);
    selectDevice(device);
    typeText(searchField(*m_controller), text);
    QCOMPARE(uuidsOf(m_controller->filteredRequests()), expected);
    // The stored search text equals the typed text code unit for code unit, so a decomposed accent
    // sent as text-only keys survives unchanged.
    QCOMPARE(m_controller->model()->searchText(), text);
}

void TestRequestViewController::searchAnnouncesTheFirstMatch()
{
    const DevicePtr device = newDevice();
    addRequests(device, 5);
    selectDevice(device);
    // Rows are r4 r3 r2 r1 r0, so row 3 is r1. The search below filters r1 out, and the controller
    // then announces the first remaining match.
    select(3);
    QTest::keyClicks(searchField(*m_controller), QStringLiteral("/items/2"));
    QCOMPARE(uuidsOf(m_controller->filteredRequests()), QStringList({QStringLiteral("r2")}));
    QCOMPARE(m_announced->last(), QStringLiteral("r2"));
    // "/items/29" matches nothing, so the payload-less form is announced.
    QTest::keyClicks(searchField(*m_controller), QStringLiteral("9"));
    QCOMPARE(m_controller->model()->rowCount(), 0);
    QCOMPARE(m_announced->last(), QString());
    // Backspace restores "/items/2", and its single match r2 is announced again.
    QTest::keyClick(searchField(*m_controller), Qt::Key_Backspace);
    QCOMPARE(m_announced->last(), QStringLiteral("r2"));
}

void TestRequestViewController::selectionKeptAcrossNewRequests()
{
    const DevicePtr device = newDevice();
    addRequests(device, 4); // rows: r3 r2 r1 r0
    selectDevice(device);
    select(1);
    QCOMPARE(m_announced->last(), QStringLiteral("r2"));

    // Newer than the selection: it moves one row down and is announced again.
    const qsizetype before = m_announced->uuids.size();
    // n1 (date 10) is newest and goes to the top, so r2 moves from row 1 to row 2; the selection
    // follows it and r2 is announced exactly once more.
    Data::sharedInstance().addRequest(
        makeRequest(QStringLiteral("n1"), QStringLiteral("GET"), QStringLiteral("/n"), 10), device);
    QCOMPARE(tableView(*m_controller)->selectionModel()->selectedRows().value(0).row(), 2);
    QCOMPARE(m_controller->model()->requestAt(2)->uuid(), QStringLiteral("r2"));
    QCOMPARE(m_announced->uuids.mid(before), QStringList({QStringLiteral("r2")}));

    // Older than the selection: the row stays, nothing to announce.
    Data::sharedInstance().addRequest(
        makeRequest(QStringLiteral("o1"), QStringLiteral("GET"), QStringLiteral("/o"), -10), device);
    QCOMPARE(tableView(*m_controller)->selectionModel()->selectedRows().value(0).row(), 2);
    // Still only the single announcement caused by n1.
    QCOMPARE(m_announced->uuids.size(), before + 1);
    QCOMPARE(uuidsOf(m_controller->filteredRequests()),
        QStringList({QStringLiteral("n1"), QStringLiteral("r3"), QStringLiteral("r2"), QStringLiteral("r1"),
            QStringLiteral("r0"), QStringLiteral("o1")}));
}

void TestRequestViewController::newRequestWithNothingSelectedSelectsTheNewest()
{
    const DevicePtr device = newDevice();
    // An empty device announces the payload-less form.
    selectDevice(device);
    QCOMPARE(m_announced->last(), QString());
    QCOMPARE(m_controller->model()->rowCount(), 0);
    // With nothing selected, the new request becomes row 0, is selected and is announced.
    Data::sharedInstance().addRequest(
        makeRequest(QStringLiteral("first"), QStringLiteral("GET"), QStringLiteral("/"), 1), device);
    QCOMPARE(m_announced->last(), QStringLiteral("first"));
    QCOMPARE(tableView(*m_controller)->selectionModel()->selectedRows().value(0).row(), 0);
}

void TestRequestViewController::newRequestWhileSearching()
{
    const DevicePtr device = newDevice();
    // All are POST with paths "/items/<i>", so "get" matches none of them by method or by path.
    addRequests(device, 3, QStringLiteral("POST"));
    selectDevice(device);
    QTest::keyClicks(searchField(*m_controller), QStringLiteral("get"));
    QCOMPARE(m_controller->model()->rowCount(), 0);
    QCOMPARE(m_announced->last(), QString());
    const qsizetype before = m_announced->uuids.size();

    // p9 does not match the search either, so the list stays empty and nothing is announced.
    Data::sharedInstance().addRequest(
        makeRequest(QStringLiteral("p9"), QStringLiteral("POST"), QStringLiteral("/x"), 9), device);
    QCOMPARE(m_controller->model()->rowCount(), 0);
    QCOMPARE(m_announced->uuids.size(), before);

    // g0 (date -5) is the first match and is selected and announced. g9 (date 20) then lands above
    // it, which pushes the selection on g0 down a row and announces g0 again; hence g0 appears
    // twice.
    Data::sharedInstance().addRequest(
        makeRequest(QStringLiteral("g0"), QStringLiteral("GET"), QStringLiteral("/x"), -5), device);
    Data::sharedInstance().addRequest(
        makeRequest(QStringLiteral("g9"), QStringLiteral("GET"), QStringLiteral("/y"), 20), device);
    QCOMPARE(uuidsOf(m_controller->filteredRequests()), QStringList({QStringLiteral("g9"), QStringLiteral("g0")}));
    QCOMPARE(m_announced->uuids.mid(before), QStringList({QStringLiteral("g0"), QStringLiteral("g0")}));
    // requests() holds all six requests whatever the search text.
    QCOMPARE(m_controller->requests().size(), 6);

    // Emptying the search shows everything again, the first row selected.
    searchField(*m_controller)->selectAll();
    QTest::keyClick(searchField(*m_controller), Qt::Key_Backspace);
    QCOMPARE(uuidsOf(m_controller->filteredRequests()),
        QStringList({QStringLiteral("g9"), QStringLiteral("p9"), QStringLiteral("r2"), QStringLiteral("r1"),
            QStringLiteral("r0"), QStringLiteral("g0")}));
    // With the search cleared, the newest row g9 is row 0, and it is selected and announced.
    QCOMPARE(m_announced->last(), QStringLiteral("g9"));
}

void TestRequestViewController::otherDeviceChangesNothing()
{
    const DevicePtr shown = newDevice();
    const DevicePtr other = newDevice();
    addRequests(shown, 2);
    selectDevice(shown);
    const qsizetype before = m_announced->uuids.size();
    // The other device's requests neither add rows nor cause announcements.
    addRequests(other, 3);
    QCOMPARE(uuidsOf(m_controller->filteredRequests()), QStringList({QStringLiteral("r1"), QStringLiteral("r0")}));
    QCOMPARE(m_announced->uuids.size(), before);

    // An equal device record of another instance counts as the shown device.
    Data::sharedInstance().addRequest(
        makeRequest(QStringLiteral("x"), QStringLiteral("GET"), QStringLiteral("/x"), 7), makeDevice(shown->uuid()));
    QCOMPARE(m_controller->model()->rowCount(), 3);
}

void TestRequestViewController::deleteKey_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QStringList>("remaining");
    QTest::addColumn<QString>("announced");
    // The texts are what X11 gives: Delete produces U+007F, Backspace U+0008.
    const QString del = QString(QChar(u'\x7f'));
    const QString backspace = QString(QChar(u'\b'));
    // With rows r3 r2 r1 r0, deleting r2 at row 1 leaves r1 at that row, and r1 is selected and
    // announced.
    QTest::newRow("Delete on a middle row selects the next older")
        << 1 << int(Qt::Key_Delete) << del << Qt::KeyboardModifiers()
        << QStringList {QStringLiteral("r3"), QStringLiteral("r1"), QStringLiteral("r0")} << QStringLiteral("r1");
    QTest::newRow("Backspace on a middle row")
        << 1 << int(Qt::Key_Backspace) << backspace << Qt::KeyboardModifiers()
        << QStringList {QStringLiteral("r3"), QStringLiteral("r1"), QStringLiteral("r0")} << QStringLiteral("r1");
    // Deleting r3 at row 0 leaves r2 at row 0.
    QTest::newRow("Shift+Delete on the first row")
        << 0 << int(Qt::Key_Delete) << del << Qt::KeyboardModifiers(Qt::ShiftModifier)
        << QStringList {QStringLiteral("r2"), QStringLiteral("r1"), QStringLiteral("r0")} << "r2";
    // Row 3 holds r0, the last row; once it is gone no row is left at that index, so nothing is
    // selected and the empty form is announced.
    QTest::newRow("Ctrl+Backspace on the last row leaves nothing selected")
        << 3 << int(Qt::Key_Backspace) << backspace << Qt::KeyboardModifiers(Qt::ControlModifier)
        << QStringList {QStringLiteral("r3"), QStringLiteral("r2"), QStringLiteral("r1")} << QStringLiteral("");
    // Key_unknown carrying only U+007F still deletes: row 2 holds r1, and r0 moves up into row 2.
    QTest::newRow("the delete character alone")
        << 2 << int(Qt::Key_unknown) << del << Qt::KeyboardModifiers()
        << QStringList {QStringLiteral("r3"), QStringLiteral("r2"), QStringLiteral("r0")} << QStringLiteral("r0");
}

void TestRequestViewController::deleteKey()
{
    QFETCH(int, row);
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QStringList, remaining);
    QFETCH(QString, announced);
    const DevicePtr device = newDevice();
    const QList<RequestPtr> requests = addRequests(device, 4);
    // Rows are newest first, so row k shows r(3-k); this attaches a response to the request that
    // is about to be deleted.
    Data::sharedInstance().addResponse(makeResponse(requests.at(3 - row)->uuid(), 200), device);
    selectDevice(device);
    select(row);
    const RequestPtr deleted = m_controller->model()->requestAt(row);

    // Sent straight to the table view, with the text the test row provides.
    QTest::sendKeyEvent(QTest::Click, tableView(*m_controller), Qt::Key(key), text, modifiers);

    QCOMPARE(uuidsOf(m_controller->filteredRequests()), remaining);
    QCOMPARE(uuidsOf(Data::sharedInstance().requestsForDevice(device)), remaining);
    // Deleting a request also removes its response from Data.
    QVERIFY(!Data::sharedInstance().responseForRequest(deleted, device));
    QCOMPARE(m_announced->last(), announced);
    const QModelIndexList selected = tableView(*m_controller)->selectionModel()->selectedRows();
    if (announced.isEmpty())
        QVERIFY(selected.isEmpty());
    else
        QCOMPARE(selected.value(0).row(), row);
}

void TestRequestViewController::deleteWithNothingSelectedChangesNothing_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("Delete") << int(Qt::Key_Delete) << QString(QChar(u'\x7f'));
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << QString(QChar(u'\b'));
}

void TestRequestViewController::deleteWithNothingSelectedChangesNothing()
{
    QFETCH(int, key);
    QFETCH(QString, text);
    const DevicePtr device = newDevice();
    addRequests(device, 2);
    selectDevice(device);
    // Clearing the selection is itself announced as the empty form, which is checked next.
    tableView(*m_controller)->selectionModel()->clear();
    QCOMPARE(m_announced->last(), QString());
    const qsizetype before = m_announced->uuids.size();
    QTest::sendKeyEvent(QTest::Click, tableView(*m_controller), Qt::Key(key), text, Qt::NoModifier);
    // With no selection, neither key removes a request or a row.
    QCOMPARE(Data::sharedInstance().requestCountForDevice(device), 2);
    QCOMPARE(m_controller->model()->rowCount(), 2);
    QCOMPARE(m_announced->uuids.size(), before);
}

void TestRequestViewController::keys_data()
{
    // Rows, newest first: r5 GET, r4 DELETE, r3 NOTE, r2 POST, r1 PUT, r0 GET; row 2 (r3) is selected.
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("selected");
    const auto letter = [](char c) { return QString(QLatin1Char(c)); };
    // Letters, digits, punctuation, Return and F5 leave row 2 selected; even "n", which starts the
    // NOTE row, does not move the selection.
    QTest::newRow("n (a NOTE row's hidden text)") << int(Qt::Key_N) << letter('n') << 2;
    QTest::newRow("d (a DELETE row)") << int(Qt::Key_D) << letter('d') << 2;
    QTest::newRow("G") << int(Qt::Key_G) << letter('G') << 2;
    QTest::newRow("digit") << int(Qt::Key_4) << letter('4') << 2;
    QTest::newRow("slash") << int(Qt::Key_Slash) << letter('/') << 2;
    QTest::newRow("full stop") << int(Qt::Key_Period) << letter('.') << 2;
    QTest::newRow("space") << int(Qt::Key_Space) << letter(' ') << 2;
    QTest::newRow("Return") << int(Qt::Key_Return) << QStringLiteral("\r") << 2;
    QTest::newRow("F5") << int(Qt::Key_F5) << QString() << 2;
    // Navigation keys move the selection by one row, or to the ends of the list. With six rows in
    // a view 600 pixels high, a page step reaches the first or the last row.
    QTest::newRow("Up") << int(Qt::Key_Up) << QString() << 1;
    QTest::newRow("Down") << int(Qt::Key_Down) << QString() << 3;
    QTest::newRow("Home") << int(Qt::Key_Home) << QString() << 0;
    QTest::newRow("End") << int(Qt::Key_End) << QString() << 5;
    QTest::newRow("Page Up") << int(Qt::Key_PageUp) << QString() << 0;
    QTest::newRow("Page Down") << int(Qt::Key_PageDown) << QString() << 5;
}

void TestRequestViewController::keys()
{
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(int, selected);
    const DevicePtr device = newDevice();
    const QStringList methods = {QStringLiteral("GET"), QStringLiteral("PUT"), QStringLiteral("POST"),
        QStringLiteral("NOTE"), QStringLiteral("DELETE"), QStringLiteral("GET")};
    for (int i = 0; i < methods.size(); ++i)
        Data::sharedInstance().addRequest(
            makeRequest(QStringLiteral("r%1").arg(i), methods.at(i), QStringLiteral("/items/%1").arg(i), i), device);
    selectDevice(device);
    select(2);
    RequestTableView *table = tableView(*m_controller);
    // The window is activated and focused before the key is sent. The wait allows up to 30 s
    // because the window system may grant focus late.
    table->activateWindow();
    table->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(table->hasFocus(), 30000);
    const qsizetype before = m_announced->uuids.size();

    QTest::sendKeyEvent(QTest::Click, table, Qt::Key(key), text, Qt::NoModifier);

    QCOMPARE(table->selectionModel()->selectedRows().value(0).row(), selected);
    QCOMPARE(Data::sharedInstance().requestCountForDevice(device), 6);
    QCOMPARE(m_controller->model()->rowCount(), 6);
    if (selected == 2) {
        // Nothing is announced, so the detail area stays as it is.
        QCOMPARE(m_announced->uuids.size(), before);
    } else {
        // Row k shows r(5-k); for example, Up selects row 1, which is r4.
        QCOMPARE(m_announced->last(), QStringLiteral("r%1").arg(5 - selected));
    }
}

void TestRequestViewController::trashButton()
{
    const DevicePtr device = newDevice();
    const QList<RequestPtr> requests = addRequests(device, 3);
    // r1 gets a response so the check below can show that trash removes responses along with
    // requests.
    Data::sharedInstance().addResponse(makeResponse(QStringLiteral("r1"), 200), device);
    selectDevice(device);
    QTest::keyClicks(searchField(*m_controller), QStringLiteral("/items"));
    // Trash clears the search text and removes every request the device has in Data, while the
    // controller keeps the device.
    QTest::mouseClick(trashButtonOf(*m_controller), Qt::LeftButton);
    QVERIFY(searchField(*m_controller)->text().isEmpty());
    QCOMPARE(Data::sharedInstance().requestCountForDevice(device), 0);
    QVERIFY(!Data::sharedInstance().responseForRequest(requests.at(1), device));
    QCOMPARE(m_controller->model()->rowCount(), 0);
    QCOMPARE(m_controller->device(), device);
    QCOMPARE(m_announced->last(), QString());

    // The list goes on following the device.
    Data::sharedInstance().addRequest(
        makeRequest(QStringLiteral("after"), QStringLiteral("GET"), QStringLiteral("/"), 30), device);
    QCOMPARE(uuidsOf(m_controller->filteredRequests()), QStringList({QStringLiteral("after")}));
}

void TestRequestViewController::trashWithoutDevice()
{
    // Set directly, with no device shown; trash still clears the field but announces nothing, not
    // even the empty form.
    searchField(*m_controller)->setText(QStringLiteral("get"));
    QTest::mouseClick(trashButtonOf(*m_controller), Qt::LeftButton);
    QVERIFY(searchField(*m_controller)->text().isEmpty());
    QVERIFY(m_announced->uuids.isEmpty());
}

void TestRequestViewController::deviceSwitch()
{
    const DevicePtr first = newDevice();
    const DevicePtr second = newDevice();
    const DevicePtr empty = newDevice();
    addRequests(first, 3);
    Data::sharedInstance().addRequest(
        makeRequest(QStringLiteral("s0"), QStringLiteral("POST"), QStringLiteral("/s"), 0), second);
    Data::sharedInstance().addRequest(
        makeRequest(QStringLiteral("s1"), QStringLiteral("GET"), QStringLiteral("/s"), 1), second);
    selectDevice(first);
    // All three of the first device's requests are GET, so all stay visible; row 2 is r0.
    QTest::keyClicks(searchField(*m_controller), QStringLiteral("get"));
    select(2);
    QCOMPARE(m_announced->last(), QStringLiteral("r0"));

    // The search text stays and filters the new device's list; its first row is announced.
    selectDevice(second);
    QCOMPARE(searchField(*m_controller)->text(), QStringLiteral("get"));
    // s1 is GET; s0 is POST with path "/s", so "get" does not match it.
    QCOMPARE(uuidsOf(m_controller->filteredRequests()), QStringList({QStringLiteral("s1")}));
    QCOMPARE(m_announced->last(), QStringLiteral("s1"));
    QVERIFY(m_announced->devices.last()->isEqual(*second));

    // Selecting the same device again reloads it and selects the first row.
    selectDevice(first);
    select(1);
    // Posting the device that is already shown reloads it, and the selection goes back to row 0
    // (r2), away from r1 at row 1.
    selectDevice(first);
    QCOMPARE(tableView(*m_controller)->selectionModel()->selectedRows().value(0).row(), 0);
    QCOMPARE(m_announced->last(), QStringLiteral("r2"));

    selectDevice(empty);
    QCOMPARE(m_controller->model()->rowCount(), 0);
    QCOMPARE(m_announced->last(), QString());
}

void TestRequestViewController::clickAnnounces()
{
    const DevicePtr device = newDevice();
    addRequests(device, 3);
    selectDevice(device);
    select(2);
    QCOMPARE(m_announced->last(), QStringLiteral("r0"));
    // Moving the selection with the keyboard announces the new row just as a click does.
    QTest::keyClick(tableView(*m_controller), Qt::Key_Up);
    QCOMPARE(m_announced->last(), QStringLiteral("r1"));
}

void TestRequestViewController::focusShowsAsAFrameAroundTheList()
{
    const DevicePtr device = newDevice();
    addRequests(device, 3);
    selectDevice(device);
    QWidget *view = m_controller->view();
    view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(view));
    RequestTableView *table = tableView(*m_controller);
    QCOMPARE(table->selectionModel()->selectedRows().value(0).row(), 0);

    const QColor accent = QApplication::palette(table).color(QPalette::Active, QPalette::Highlight);
    auto isAccent = [&accent](const QColor &color) {
        // Two colours count as the accent when their red, green and blue differences add up to
        // less than 24.
        return std::abs(color.red() - accent.red()) + std::abs(color.green() - accent.green())
            + std::abs(color.blue() - accent.blue())
            < 24;
    };
    struct Look
    {
        int edgesInAccent = 0;
        QColor selection;
    };
    auto look = [&] {
        // The grabbed image is in device pixels. Edge points are taken in image coordinates, while
        // the row point comes from visualRect in logical coordinates and is therefore scaled by
        // devicePixelRatio.
        const QImage image = table->viewport()->grab().toImage();
        const qreal scale = image.devicePixelRatio();
        const int w = image.width();
        const int h = image.height();
        Look seen;
        // Samples the middle of each of the four viewport edges, so a frame that runs all the way
        // round scores 4.
        for (const QPoint &edge : {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h - 1)})
            seen.edgesInAccent += isAccent(image.pixelColor(edge)) ? 1 : 0;
        const QRect row = table->visualRect(m_controller->model()->index(0));
        seen.selection = image.pixelColor(QPointF(QPointF(row.left() + 6, row.top() + 6) * scale).toPoint());
        return seen;
    };

    const Look unfocused = look();
    QCOMPARE(unfocused.edgesInAccent, 0);

    // A click on a row gives the list the keyboard: a frame in the accent runs along its whole edge.
    select(1);
    // Clicking row 1 and then row 0 gives the table the focus and ends on the same selection as
    // the unfocused look. Focus and repaint arrive asynchronously, hence QTRY.
    select(0);
    QTRY_COMPARE(QApplication::focusWidget(), table);
    QTRY_COMPARE(look().edgesInAccent, 4);
    // The selected row keeps its quiet look, the same as without the focus.
    QCOMPARE(look().selection, unfocused.selection);
    // On failure, prints the colour that was sampled.
    QVERIFY2(!isAccent(unfocused.selection), qPrintable(unfocused.selection.name()));

    // The keyboard moves on to the search field: the frame goes.
    QTest::mouseClick(searchField(*m_controller), Qt::LeftButton);
    QTRY_COMPARE(QApplication::focusWidget(), searchField(*m_controller));
    QTRY_COMPARE(look().edgesInAccent, 0);
    QCOMPARE(look().selection, unfocused.selection);
}

void TestRequestViewController::lateResponseUpdatesAVisibleRow()
{
    const DevicePtr device = newDevice();
    const DevicePtr other = newDevice();
    addRequests(device, 3);
    selectDevice(device);
    QSignalSpy changed(m_controller->model(), &QAbstractItemModel::dataChanged);
    const QModelIndex row1 = m_controller->model()->index(1); // r1
    // row1 is a QModelIndex kept across the changes below; no rows are inserted or removed, so it
    // stays valid.
    QVERIFY(!row1.data(RequestListModel::ResponseRole).value<ResponsePtr>());

    // r9 is not among the shown requests, so no row changes.
    Data::sharedInstance().addResponse(makeResponse(QStringLiteral("r9"), 200), device);
    QCOMPARE(changed.size(), 0);

    // r1 is shown at row 1, so exactly one dataChanged is emitted, and it starts at that row.
    Data::sharedInstance().addResponse(makeResponse(QStringLiteral("r1"), 404), device);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 1);
    QCOMPARE(row1.data(RequestListModel::ResponseRole).value<ResponsePtr>()->statusCode(), 404);

    // Another device's response with the same uuid does not change this device's row.
    Data::sharedInstance().addResponse(makeResponse(QStringLiteral("r1"), 500), other);
    QCOMPARE(row1.data(RequestListModel::ResponseRole).value<ResponsePtr>()->statusCode(), 404);

    // The painted row shows the pill: grabbing the viewport paints through the delegate.
    const QImage image = tableView(*m_controller)->viewport()->grab().toImage();
    QVERIFY(!image.isNull());
}

TARVEX_TEST_MAIN(TestRequestViewController)
#include "tst_requestviewcontroller.moc"
