/*
 * Tests the in-memory capture store `Data` and its on-disk icon cache with Qt Test slots. Store
 * tests build devices, requests and responses with small factories and feed them through
 * addRequest and addResponse. They then check the query methods' answers and the notifications
 * that a Recorder captures from the default NotificationCenter. Icon tests write under the generic
 * data location, inspect the file tree directly, and run a helper executable as a separate
 * process. FileSizeLimit forces write failures, and Log::setObserver captures the log lines those
 * failures produce. Time-dependent checks fix and advance Clock, and cleanup releases it after
 * every test function so a fixed time never carries into the next one.
 */
#include "capture/Constants.h"
#include "capture/Data.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "tests/support/TestMain.h"

#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <sys/resource.h>

using namespace tarvex;

namespace {

// A null uuid leaves the device's uuid unset, which devicesWithoutUuidAreEachNew relies on; an
// empty but non-null string would still be set. The name is constant, so devices built here differ
// only by uuid and framework version.
DevicePtr makeDevice(const QString &uuid, const QString &framework = QStringLiteral("2.0.0"))
{
    auto device = std::make_shared<Device>();
    if (!uuid.isNull())
        device->setUuid(uuid);
    device->setName(QStringLiteral("Phone"));
    device->setFrameworkVersion(framework);
    return device;
}

// A request dated `seconds` after 10:00:00 UTC; NaN leaves it undated.
RequestPtr makeRequest(
    const QString &uuid, double seconds = qQNaN(), const QString &path = QStringLiteral("https://x/"))
{
    // Only uuid, method and path are given, plus the optional date below, so two requests differ
    // only where a test makes them differ.
    QJsonObject json {{QStringLiteral("uuid"), uuid}, {QStringLiteral("method"), QStringLiteral("GET")},
        {QStringLiteral("path"), path}};
    // The date key is left out entirely rather than written as NaN, so the request has no date at
    // all.
    if (!qIsNaN(seconds))
        json.insert(QStringLiteral("date"), 1767261600.0 + seconds);
    // The assertion checks only in debug builds; in a release build, JSON the model rejects would
    // surface later as a null request.
    auto request = Request::modelWithJSONDictionary(json);
    Q_ASSERT(request);
    return request;
}

// Same rule as makeDevice: a null uuid stays unset, which lets responsesPairByUuid tell an unset
// uuid from an empty one.
ResponsePtr makeResponse(const QString &uuid, qint64 status)
{
    auto response = std::make_shared<Response>();
    if (!uuid.isNull())
        response->setUuid(uuid);
    response->setStatusCode(status);
    return response;
}

// Records every store notification with what the store answered while it was delivered.
struct Recorder
{
    // One delivered notification; storedRequests stays -1 when the notification carried no device.
    struct Seen
    {
        QString name;
        DevicePtr device;
        RequestPtr request;
        ResponsePtr response;
        qsizetype storedRequests = -1;
    };
    QList<Seen> seen;
    Data *store = nullptr;
    // The observer lambda captures `this`, so a Recorder must stay where it was built while the
    // store can still post.
    ObserverToken token;

    explicit Recorder(Data &data)
        : store(&data)
    {
        // The registration passes no name and no object, and the lambda filters by the
        // DataDidReceive prefix itself.
        token = NotificationCenter::defaultCenter().addObserverForName({}, nullptr, [this](const Notification &n) {
            if (!n.name.startsWith(QLatin1String("DataDidReceive")))
                return;
            // A failing QCOMPARE here returns only from the lambda, but Qt Test still marks the
            // current test as failed.
            QCOMPARE(n.object, nullptr);
            Seen s {n.name, n.userInfo.value(DataUserInfoDeviceKey).value<DevicePtr>(),
                n.userInfo.value(DataUserInfoRequestKey).value<RequestPtr>(),
                n.userInfo.value(DataUserInfoResponseKey).value<ResponsePtr>(), -1};
            // The count is read while the notification is being delivered, so it shows whether the
            // store had already stored the request when it posted. For example, it is 0 on the
            // new-device notice and 1 on the new-request notice.
            if (s.device)
                s.storedRequests = store->requestCountForDevice(s.device);
            seen << s;
        });
    }
    // Notification names in delivery order, for comparing whole sequences.
    QStringList names() const
    {
        QStringList out;
        for (const Seen &s : seen)
            out << s.name;
        return out;
    }
};

// The root every icon path is expected under; iconPathLayout checks that it lies inside
// XDG_DATA_HOME.
QString dataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

// Hidden and system entries are included, so a leftover dot-file or a dangling link counts.
// Sorting makes two listings of the same tree compare equal whatever order the iterator used; the
// entries are full paths.
QStringList filesUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(
        root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// A file that cannot be opened reads as empty bytes, just like an empty file; tests that must tell
// the two apart use QFileInfo instead.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The helper executable is expected next to the test binary; iconFoundByANewRun checks that it
// exists before running it.
QString helperPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/tarvex_icon_cache_helper");
}

// A file-size limit for this process while it lives: a write past it fails with EFBIG, as a write
// to a full disk fails, and works for root too.
class FileSizeLimit
{
public:
    // The soft limit is capped at the hard maximum, because setrlimit refuses a soft limit above
    // the hard one; with an unlimited maximum and 64 * 1024 requested, rlim_cur becomes 65536.
    // SIGXFSZ is ignored before the limit takes effect, because its default action ends the
    // process. Once it is ignored, an oversized write returns EFBIG instead.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limited = m_saved;
        limited.rlim_cur = std::min(bytes, m_saved.rlim_max);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // The limit is restored before the old handler comes back, so no write can exceed the lowered
    // limit while SIGXFSZ has its default action again.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_signal);
    }
    // Copying is refused, because each copy's destructor would restore the saved limit and handler
    // a second time.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    // Limit and handler as they were before construction, restored by the destructor.
    rlimit m_saved {};
    void (*m_signal)(int) = SIG_DFL;
};

// Builds the exact text the store is expected to log for an errno value, so the log assertions
// compare whole strings.
QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// Qt Test runs each private slot as one test function; the slots below cover the request and
// response store first, then the icon cache.
class TestStore : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test function, so a clock fixed or advanced by one test never affects the
    // next.
    void cleanup() { Clock::release(); }

    void firstRequestAnnouncesDeviceThenRequest();
    void duplicatesOnlyRefreshLastHeard();
    void changedDeviceIsASecondDevice();
    void devicesWithoutUuidAreEachNew();
    // Each slot ending in _data supplies the rows for the slot of the same name without the
    // suffix.
    void newestFirstOrder_data();
    void newestFirstOrder();
    void largeListMatchesAReference();
    void responsesPairByUuid();
    void manyResponsesPairLikeAReference();
    void clearRequestRemovesFirstMatches();
    void clearDataKeepsDeviceAndOnlineState();
    void onlineBoundary_data();
    void onlineBoundary();
    void unknownDeviceAnswersNothing();
    void sharedInstanceIsOne();

    void iconPathLayout();
    void savingTwiceReplaces();
    void saveIconCopiesAFile();
    void badIdentifiersWriteNothing_data();
    void badIdentifiersWriteNothing();
    void foreignEntriesAtTheIconPath();
    void readersNeverSeeHalfAnIcon();
    void iconFoundByANewRun();
    void theIconCheckFollowsTheFile();
    void failedSavesAreLogged_data();
    void failedSavesAreLogged();
    void aFailureIsLoggedOncePerCause();
};

// A first request from a new device must post the device notice before the request notice; the
// counts seen during delivery show the request is stored only between the two.
void TestStore::firstRequestAnnouncesDeviceThenRequest()
{
    Data data;
    Recorder recorder(data);
    const DevicePtr device = makeDevice(QStringLiteral("d1"));
    const RequestPtr request = makeRequest(QStringLiteral("r1"), 1);
    data.addRequest(request, device);

    QCOMPARE(
        recorder.names(), QStringList({DataDidReceiveNewDeviceNotification, DataDidReceiveNewRequestNotification}));
    QCOMPARE(recorder.seen[0].device, device);
    QVERIFY(!recorder.seen[0].request);
    QCOMPARE(recorder.seen[0].storedRequests, 0); // the request is not stored yet
    QCOMPARE(recorder.seen[1].device, device);
    QCOMPARE(recorder.seen[1].request, request);
    QCOMPARE(recorder.seen[1].storedRequests, 1);
    QCOMPARE(data.allDevices(), QList<DevicePtr> {device});

    // An equal device of another instance is the same device; the payload carries the caller's object.
    const DevicePtr sameAgain = makeDevice(QStringLiteral("d1"));
    const RequestPtr second = makeRequest(QStringLiteral("r2"), 2);
    data.addRequest(second, sameAgain);
    QCOMPARE(recorder.seen.size(), 3);
    QCOMPARE(recorder.seen[2].name, DataDidReceiveNewRequestNotification);
    QCOMPARE(recorder.seen[2].device, sameAgain);
    QCOMPARE(data.allDevices(), QList<DevicePtr> {device});
    // Newest first: second is dated 2 seconds after the base and request is dated 1 second after
    // it, so second comes first.
    QCOMPARE(data.requestsForDevice(device), QList<RequestPtr>({second, request}));

    const ResponsePtr response = makeResponse(QStringLiteral("r1"), 200);
    data.addResponse(response, sameAgain);
    QCOMPARE(recorder.seen.size(), 4);
    QCOMPARE(recorder.seen[3].name, DataDidReceiveNewResponseNotification);
    QCOMPARE(recorder.seen[3].response, response);
    QCOMPARE(recorder.seen[3].device, sameAgain);
    // An equal response is dropped silently, even when it is passed with the other device
    // instance.
    data.addResponse(makeResponse(QStringLiteral("r1"), 200), device); // equal: nothing posted
    QCOMPARE(recorder.seen.size(), 4);

    // A response first heard from a new device also announces the device first.
    data.addResponse(makeResponse(QStringLiteral("x"), 200), makeDevice(QStringLiteral("d2")));
    QCOMPARE(recorder.names().mid(4),
        QStringList({DataDidReceiveNewDeviceNotification, DataDidReceiveNewResponseNotification}));
}

// A request equal to a stored one (same uuid and date) is ignored but still counts as hearing from
// the device.
void TestStore::duplicatesOnlyRefreshLastHeard()
{
    Data data;
    const QDateTime t0 = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    Clock::setFixed(t0);
    const DevicePtr device = makeDevice(QStringLiteral("d"));
    data.addRequest(makeRequest(QStringLiteral("r"), 1), device);
    // The recorder is attached after the first add, so only notifications from the later adds are
    // counted.
    Recorder recorder(data);
    // The clock moves 5000 ms, so last-heard must move from t0 to t0 + 5000 ms even though the
    // duplicate is not stored.
    Clock::advance(5000);
    data.addRequest(makeRequest(QStringLiteral("r"), 1), device);
    QVERIFY(recorder.seen.isEmpty());
    QCOMPARE(data.requestCountForDevice(device), 1);
    QCOMPARE(data.lastUpdatedForDevice(device), std::optional<QDateTime>(t0.addMSecs(5000)));

    // Same uuid, another date: a second request.
    data.addRequest(makeRequest(QStringLiteral("r"), 2), device);
    QCOMPARE(recorder.names(), QStringList {DataDidReceiveNewRequestNotification});
    QCOMPARE(data.requestCountForDevice(device), 2);
}

// A device with the same uuid but another framework version is a separate device, with its own
// requests and its own last-heard time.
void TestStore::changedDeviceIsASecondDevice()
{
    Data data;
    Recorder recorder(data);
    Clock::setFixed(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
    const DevicePtr before = makeDevice(QStringLiteral("d"), QStringLiteral("1.0.0"));
    data.addRequest(makeRequest(QStringLiteral("r1"), 1), before);
    Clock::advance(3000);
    const DevicePtr after = makeDevice(QStringLiteral("d"), QStringLiteral("2.0.0"));
    data.addRequest(makeRequest(QStringLiteral("r2"), 2), after);

    QCOMPARE(recorder.names().count(DataDidReceiveNewDeviceNotification), 2);
    QCOMPARE(data.allDevices(), QList<DevicePtr>({before, after}));
    QCOMPARE(data.requestCountForDevice(before), 1);
    QCOMPARE(data.requestCountForDevice(after), 1);
    // before was heard at t0 and after at t0 + 3000 ms; at t0 + 7000 ms, before is 7000 ms old and
    // counts as offline (see onlineBoundary), while after is 4000 ms old and still online.
    Clock::advance(4000);
    QVERIFY(!data.hasRecentlyConnectedForDevice(before));
    QVERIFY(data.hasRecentlyConnectedForDevice(after));
}

// Devices without a uuid never match each other, so three fresh uuid-less devices make three
// devices and three pairs of notices.
void TestStore::devicesWithoutUuidAreEachNew()
{
    Data data;
    Recorder recorder(data);
    for (int i = 0; i < 3; ++i)
        data.addRequest(makeRequest(QStringLiteral("r")), makeDevice(QString()));
    QCOMPARE(data.allDevices().size(), 3);
    QCOMPARE(recorder.names().count(DataDidReceiveNewDeviceNotification), 3);
    QCOMPARE(recorder.names().count(DataDidReceiveNewRequestNotification), 3);

    // The same object is the same device.
    const DevicePtr device = makeDevice(QString());
    // Recording the same uuid-less object twice adds it once, so 3 + 1 gives 4 devices;
    // recordLastUpdatedForDevice alone is enough to register a device.
    data.recordLastUpdatedForDevice(device);
    data.recordLastUpdatedForDevice(device);
    QCOMPARE(data.allDevices().size(), 4);
}

// Rows pair request dates with the expected newest-first order. For example, {5, 9, 5, 1, 5} gives
// index 1 (date 9), then the three 5s by later arrival (4, 2, 0), then index 3 (date 1). In
// "undated are the oldest", indices 1 and 3 come first by date, then the undated ones by later
// arrival (2, 0).
void TestStore::newestFirstOrder_data()
{
    QTest::addColumn<QList<double>>("dates"); // seconds after 10:00:00 in arrival order; NaN: undated
    QTest::addColumn<QList<int>>("expected"); // arrival indices, newest first

    const double none = qQNaN();
    QTest::newRow("out of order") << QList<double> {1, 3, 2} << QList<int> {1, 2, 0};
    QTest::newRow("in order") << QList<double> {1, 2, 3, 4} << QList<int> {3, 2, 1, 0};
    QTest::newRow("reversed") << QList<double> {4, 3, 2, 1} << QList<int> {0, 1, 2, 3};
    QTest::newRow("equal dates: later arrival first") << QList<double> {5, 5, 5} << QList<int> {2, 1, 0};
    QTest::newRow("equal dates among others") << QList<double> {5, 9, 5, 1, 5} << QList<int> {1, 4, 2, 0, 3};
    QTest::newRow("undated are the oldest") << QList<double> {none, 2, none, 1} << QList<int> {1, 3, 2, 0};
    QTest::newRow("all undated") << QList<double> {none, none, none} << QList<int> {2, 1, 0};
    // The dates differ by 0.0001 s, so the store must order them more finely than whole
    // milliseconds.
    QTest::newRow("sub-millisecond apart") << QList<double> {0.0002, 0.0001} << QList<int> {0, 1};
    // Large negative offsets give pre-epoch dates, as the row name says; they must order by value
    // like any others.
    QTest::newRow("before 1970") << QList<double> {-1e9, 0, -2e9} << QList<int> {1, 0, 2};
}

// Each request's uuid is its arrival index, so all of them are distinct. The test checks the full
// list, the count, and lookups from index to request and from request to index.
void TestStore::newestFirstOrder()
{
    QFETCH(QList<double>, dates);
    QFETCH(QList<int>, expected);
    Data data;
    const DevicePtr device = makeDevice(QStringLiteral("d"));
    QList<RequestPtr> arrivals;
    for (qsizetype i = 0; i < dates.size(); ++i) {
        arrivals << makeRequest(QString::number(i), dates[i]);
        data.addRequest(arrivals.last(), device);
    }
    QList<RequestPtr> want;
    for (int index : expected)
        want << arrivals[index];
    QCOMPARE(data.requestsForDevice(device), want);
    QCOMPARE(data.requestCountForDevice(device), want.size());
    for (qsizetype i = 0; i < want.size(); ++i) {
        QCOMPARE(data.requestAtNewestFirstIndex(device, i), want[i]);
        QCOMPARE(data.newestFirstIndexOfRequest(want[i], device), i);
        // An equal request of another instance is found at the same place.
        QCOMPARE(data.newestFirstIndexOfRequest(std::make_shared<Request>(*want[i]), device), i);
    }
    // Indices past the end or below zero answer null rather than failing.
    QVERIFY(!data.requestAtNewestFirstIndex(device, want.size()));
    QVERIFY(!data.requestAtNewestFirstIndex(device, -1));
    // A request never stored answers index -1.
    QCOMPARE(data.newestFirstIndexOfRequest(makeRequest(QStringLiteral("absent"), 1), device), -1);
}

// Enough requests to fill many chunks and to split the dedupe sets, arriving late, undated, with equal
// dates and as duplicates, then partly removed: the store's order and lookups match a plain sort.
void TestStore::largeListMatchesAReference()
{
    Data data;
    const DevicePtr device = makeDevice(QStringLiteral("big"));
    // The fixed seed makes every run build the same sequence.
    std::mt19937 random(7);
    struct Arrival
    {
        RequestPtr request;
        double date; // NaN: undated
        int order;
    };
    std::vector<Arrival> reference;
    const int count = 20000;
    for (int i = 0; i < count; ++i) {
        double date = i;
        // 10% of requests are undated, and 20% are dated up to 2999 s before their arrival index,
        // clamped at 0. For example, i = 50 with a draw of 1200 gives max(0, -1150) = 0. Another
        // 5% share date 100, and the rest are dated i.
        const unsigned roll = random() % 100;
        if (roll < 10)
            date = qQNaN();
        else if (roll < 30)
            date = std::max(0, i - int(random() % 3000));
        else if (roll < 35)
            date = 100; // many requests share one date
        const RequestPtr request = makeRequest(QStringLiteral("u%1").arg(i), date);
        data.addRequest(request, device);
        reference.push_back({request, date, i});
        // About one add in ten repeats an equal copy of an earlier request; it is kept out of the
        // reference, because the store must ignore it.
        if (random() % 10 == 0) // an equal copy of an earlier request is ignored
            data.addRequest(std::make_shared<Request>(*reference[random() % reference.size()].request), device);
    }
    // The reference order: dated requests before undated ones, newer dates first, and otherwise
    // the later arrival first. Arrival order is unique, so no two elements compare equal and
    // std::sort gives a single order.
    const auto newestFirst = [](const Arrival &a, const Arrival &b) {
        const bool aDated = !qIsNaN(a.date);
        const bool bDated = !qIsNaN(b.date);
        if (aDated != bDated)
            return aDated;
        if (aDated && a.date != b.date)
            return a.date > b.date;
        return a.order > b.order;
    };
    // Every listed position is compared; the two index lookups are sampled at every 97th position
    // to keep the run short.
    const auto check = [&] {
        std::vector<Arrival> sorted = reference;
        std::sort(sorted.begin(), sorted.end(), newestFirst);
        const QList<RequestPtr> listed = data.requestsForDevice(device);
        QCOMPARE(listed.size(), qsizetype(sorted.size()));
        for (size_t i = 0; i < sorted.size(); ++i) {
            QCOMPARE(listed[qsizetype(i)], sorted[i].request);
            if (i % 97 == 0) {
                QCOMPARE(data.requestAtNewestFirstIndex(device, qsizetype(i)), sorted[i].request);
                QCOMPARE(data.newestFirstIndexOfRequest(std::make_shared<Request>(*sorted[i].request), device),
                    qsizetype(i));
            }
        }
    };
    check();
    // QCOMPARE inside the lambda only leaves the lambda, so the test stops here rather than
    // running the second check over a store that has already failed.
    if (QTest::currentTestFailed())
        return;
    // Every seventh request is removed through an equal copy, so removal must match by equality,
    // not by identity. Reference entries are first marked by resetting their pointer, then erased
    // together.
    for (size_t i = 0; i < reference.size(); i += 7) {
        data.clearRequest(std::make_shared<Request>(*reference[i].request), device);
        reference[i].request.reset();
    }
    reference.erase(std::remove_if(reference.begin(), reference.end(), [](const Arrival &a) { return !a.request; }),
        reference.end());
    check();
}

// Pairing uses the uuid alone: the same response answers requests of that uuid with any date, and
// an empty-string uuid does not match.
void TestStore::responsesPairByUuid()
{
    Data data;
    const DevicePtr device = makeDevice(QStringLiteral("d"));
    // A response may come before its request, and pairs with any request of its uuid.
    const ResponsePtr early = makeResponse(QStringLiteral("u"), 200);
    data.addResponse(early, device);
    QCOMPARE(data.responseForRequest(makeRequest(QStringLiteral("u"), 1), device), early);
    QCOMPARE(data.responseForRequest(makeRequest(QStringLiteral("u"), 9), device), early);
    QVERIFY(!data.responseForRequest(makeRequest(QStringLiteral("v")), device));
    QVERIFY(!data.responseForRequest(makeRequest(QStringLiteral("")), device));

    // Unset pairs with unset only; the first arrival wins.
    const ResponsePtr anonymous = makeResponse(QString(), 500);
    data.addResponse(anonymous, device);
    data.addResponse(makeResponse(QString(), 501), device);
    auto noUuid = std::make_shared<Request>();
    QCOMPARE(data.responseForRequest(noUuid, device), anonymous);
    QVERIFY(!data.responseForRequest(makeRequest(QStringLiteral("")), device));
}

// Enough responses to split both of the store's response maps (every stored response, and the index
// by uuid), with uuids shared, empty and unset, equal copies, then removals and copies of removed ones
// stored again: every announcement and every lookup answers what a plain list in arrival order answers.
void TestStore::manyResponsesPairLikeAReference()
{
    Data data;
    Recorder recorder(data);
    const DevicePtr device = makeDevice(QStringLiteral("many"));
    std::mt19937 random(11);
    // The list starts with the unset and the empty uuid, so both special cases are drawn along
    // with 1500 named ones.
    QStringList uuids {QString(), QStringLiteral("")};
    for (int i = 0; i < 1500; ++i)
        uuids << QStringLiteral("r%1").arg(i);
    // An unset uuid needs a default-constructed Request, because makeRequest always puts a uuid
    // into the JSON.
    const auto requestFor = [](const QString &uuid) -> RequestPtr {
        if (uuid.isNull())
            return std::make_shared<const Request>();
        return makeRequest(uuid);
    };
    // QString compares a null and an empty string as equal, so the null check is needed to keep
    // unset and empty apart.
    const auto sameUuid = [](const QString &a, const QString &b) { return a.isNull() == b.isNull() && a == b; };

    std::vector<ResponsePtr> reference; // what the store holds, in arrival order
    // For every uuid, the expected answer is the earliest stored response with that uuid, or null
    // when there is none.
    const auto check = [&](const char *when) {
        for (const QString &uuid : uuids) {
            const auto first = std::find_if(reference.begin(), reference.end(),
                [&](const ResponsePtr &response) { return sameUuid(response->uuid(), uuid); });
            const ResponsePtr expected = first == reference.end() ? nullptr : *first;
            QVERIFY2(data.responseForRequest(requestFor(uuid), device) == expected,
                qPrintable(QStringLiteral("%1: uuid %2")
                               .arg(QLatin1String(when), uuid.isNull() ? QStringLiteral("unset") : uuid)));
        }
    };
    // A response counts as stored exactly when a notification was posted; the assertion ties
    // posting to the caller's expectation, and only stored responses enter the reference.
    const auto add = [&](const ResponsePtr &response, bool stored) {
        const qsizetype announced = recorder.seen.size();
        data.addResponse(response, device);
        const bool posted = recorder.seen.size() > announced;
        QCOMPARE(posted, stored);
        if (posted) {
            QCOMPARE(recorder.seen.last().name, DataDidReceiveNewResponseNotification);
            QCOMPARE(recorder.seen.last().response, response);
            reference.push_back(response);
        }
    };

    // One draw in eight repeats an equal copy of a stored response; otherwise a new response with
    // status 100 + i is added, so it differs from every earlier one even when the uuid repeats.
    for (int i = 0; i < 5000; ++i) {
        if (!reference.empty() && random() % 8 == 0) // an equal copy of a stored response is ignored
            add(std::make_shared<Response>(*reference[random() % reference.size()]), false);
        else
            add(makeResponse(uuids.at(qsizetype(random() % uint(uuids.size()))), 100 + i), true);
        if (QTest::currentTestFailed())
            return;
        // Besides every thousandth add (i = 999, 1999, ...), two fixed points early in the run are
        // also checked.
        if (i == 1023 || i == 1100 || i % 1000 == 999) {
            check("while adding");
            if (QTest::currentTestFailed())
                return;
        }
    }
    // With about one add in eight being a copy, roughly 4375 of the 5000 should be stored; over
    // 4000 shows the copies were not all stored.
    QVERIFY(reference.size() > 4000);

    // Each removal takes the first response of its uuid; a copy of a removed one is new again.
    std::vector<ResponsePtr> removed;
    // Every third uuid is cleared twice; each clear removes at most the first response of that
    // uuid. A uuid with three responses therefore answers with its third one afterwards.
    for (qsizetype i = 0; i < uuids.size(); i += 3) {
        for (int times = 0; times < 2; ++times) {
            data.clearRequest(requestFor(uuids.at(i)), device);
            const auto first = std::find_if(reference.begin(), reference.end(),
                [&](const ResponsePtr &response) { return sameUuid(response->uuid(), uuids.at(i)); });
            if (first != reference.end()) {
                removed.push_back(*first);
                reference.erase(first);
            }
        }
    }
    check("after removals");
    // Every second removed response is added again as a copy; its original is gone, so the copy
    // must be stored and announced.
    for (size_t i = 0; i < removed.size(); i += 2)
        add(std::make_shared<Response>(*removed[i]), true);
    check("after storing removed ones again");
}

// Clearing a request removes the request equal to it and also the first response with its uuid,
// and posts nothing.
void TestStore::clearRequestRemovesFirstMatches()
{
    Data data;
    Recorder recorder(data);
    const DevicePtr device = makeDevice(QStringLiteral("d"));
    const RequestPtr request = makeRequest(QStringLiteral("u"), 1);
    const RequestPtr other = makeRequest(QStringLiteral("o"), 2);
    const ResponsePtr first = makeResponse(QStringLiteral("u"), 200);
    const ResponsePtr second = makeResponse(QStringLiteral("u"), 304);
    data.addRequest(request, device);
    data.addRequest(other, device);
    data.addResponse(first, device);
    data.addResponse(second, device);
    const qsizetype posted = recorder.seen.size();

    data.clearRequest(makeRequest(QStringLiteral("u"), 1), device); // an equal instance
    QCOMPARE(recorder.seen.size(), posted);
    QCOMPARE(data.requestsForDevice(device), QList<RequestPtr> {other});
    // first (status 200) was removed with the request, so second (status 304) now pairs with the
    // uuid.
    QCOMPARE(data.responseForRequest(request, device), second);
    QCOMPARE(data.newestFirstIndexOfRequest(request, device), -1);

    // The request is gone, yet the next response of its uuid still goes.
    data.clearRequest(request, device);
    QVERIFY(!data.responseForRequest(request, device));
    QCOMPARE(data.requestsForDevice(device), QList<RequestPtr> {other});

    // Once removed, an equal request or response can be stored again.
    data.addRequest(request, device);
    data.addResponse(first, device);
    // other is dated 2 and request is dated 1, so other stays first.
    QCOMPARE(data.requestsForDevice(device), QList<RequestPtr>({other, request}));
    QCOMPARE(data.responseForRequest(request, device), first);

    // Clearing for a device never heard from removes nothing from another device.
    data.clearRequest(request, makeDevice(QStringLiteral("never heard")));
    QCOMPARE(data.requestCountForDevice(device), 2);
}

// Clearing a device's data empties its requests and responses, keeps the device and its last-heard
// time, and posts nothing.
void TestStore::clearDataKeepsDeviceAndOnlineState()
{
    Data data;
    Clock::setFixed(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
    const DevicePtr device = makeDevice(QStringLiteral("d"));
    const RequestPtr request = makeRequest(QStringLiteral("u"), 1);
    data.addRequest(request, device);
    data.addResponse(makeResponse(QStringLiteral("u"), 200), device);
    Recorder recorder(data);
    data.clearDataForDevice(device);
    QVERIFY(recorder.seen.isEmpty());
    QVERIFY(data.requestsForDevice(device).isEmpty());
    QVERIFY(!data.responseForRequest(request, device));
    QCOMPARE(data.allDevices(), QList<DevicePtr> {device});
    QVERIFY(data.hasRecentlyConnectedForDevice(device));

    // Lists of a device never heard from do not make it heard.
    const DevicePtr stranger = makeDevice(QStringLiteral("s"));
    // Clearing a stranger's data does not register it; only recordLastUpdatedForDevice does, and
    // that posts the new-device notice.
    data.clearDataForDevice(stranger);
    QCOMPARE(data.allDevices().size(), 1);
    QVERIFY(!data.lastUpdatedForDevice(stranger));
    data.recordLastUpdatedForDevice(stranger);
    QCOMPARE(recorder.names(), QStringList {DataDidReceiveNewDeviceNotification});
}

// Milliseconds since the device was last heard, and whether it should count as online: under 7000
// ms it is online, and from 7000 ms on it is not. A negative value (a last-heard time ahead of the
// clock) still counts as online.
void TestStore::onlineBoundary_data()
{
    QTest::addColumn<qint64>("after");
    QTest::addColumn<bool>("online");
    QTest::newRow("just heard") << qint64(0) << true;
    QTest::newRow("6.9 s") << qint64(6900) << true;
    QTest::newRow("6.999 s") << qint64(6999) << true;
    QTest::newRow("7.0 s") << qint64(7000) << false;
    QTest::newRow("an hour") << qint64(3600000) << false;
    QTest::newRow("heard in the future") << qint64(-5000) << true;
}

void TestStore::onlineBoundary()
{
    QFETCH(qint64, after);
    QFETCH(bool, online);
    Data data;
    const QDateTime heard = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    Clock::setFixed(heard);
    const DevicePtr device = makeDevice(QStringLiteral("d"));
    data.recordLastUpdatedForDevice(device);
    QCOMPARE(data.lastUpdatedForDevice(device), std::optional<QDateTime>(heard));
    Clock::advance(after);
    QCOMPARE(data.hasRecentlyConnectedForDevice(device), online);
}

void TestStore::unknownDeviceAnswersNothing()
{
    Data data;
    const DevicePtr device = makeDevice(QStringLiteral("nobody"));
    QVERIFY(data.allDevices().isEmpty());
    QVERIFY(data.requestsForDevice(device).isEmpty());
    QVERIFY(!data.lastUpdatedForDevice(device));
    QVERIFY(!data.hasRecentlyConnectedForDevice(device));
    QVERIFY(!data.responseForRequest(makeRequest(QStringLiteral("u")), device));
    QCOMPARE(data.requestCountForDevice(device), 0);
    QVERIFY(!data.requestAtNewestFirstIndex(device, 0));
    QCOMPARE(data.newestFirstIndexOfRequest(makeRequest(QStringLiteral("u")), device), -1);
    // A null device answers an empty list rather than failing.
    QVERIFY(data.requestsForDevice(nullptr).isEmpty());
}

// Both threads ask for the shared instance, possibly at once, and must get the same object; join
// makes the worker's write visible before the comparison.
void TestStore::sharedInstanceIsOne()
{
    Data *fromThread = nullptr;
    std::thread worker([&] { fromThread = &Data::sharedInstance(); });
    Data *fromMain = &Data::sharedInstance();
    worker.join();
    QCOMPARE(fromThread, fromMain);
}

// The icon path is the data home, the app's folder, the bundle identifier, then a file named png.
// Before any save, the URL is empty and no icon is reported.
void TestStore::iconPathLayout()
{
    Data data;
    const QString id = QStringLiteral("com.example.App");
    QVERIFY(data.iconURLForBundleIdentifier(id).isEmpty());
    QVERIFY(!data.hasCachedIcon(id));
    const QString path = data.iconPathForBundleIdentifier(id);
    QCOMPARE(path, dataHome() + QStringLiteral("/io.tarvex.Tarvex/com.example.App/png"));
    QVERIFY(dataHome().startsWith(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))));

    data.saveIconData(QByteArray("\x89PNG not really", 15), id);
    QVERIFY(data.hasCachedIcon(id));
    const QUrl url = data.iconURLForBundleIdentifier(id);
    QVERIFY(url.isLocalFile());
    QCOMPARE(url.toLocalFile(), path);
    QCOMPARE(readAll(path), QByteArray("\x89PNG not really", 15));

    // Identifiers that differ in case are two files on this file system.
    data.saveIconData("upper", QStringLiteral("COM.EXAMPLE.APP"));
    QCOMPARE(readAll(path), QByteArray("\x89PNG not really", 15));
}

// A second save replaces the file wholly. The folder listing, hidden entries included, must then
// show only png, so no temporary file may be left behind.
void TestStore::savingTwiceReplaces()
{
    Data data;
    const QString id = QStringLiteral("twice.app");
    data.saveIconData("first", id);
    data.saveIconData("second, longer", id);
    const QString path = data.iconPathForBundleIdentifier(id);
    QCOMPARE(readAll(path), QByteArray("second, longer"));
    QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList {QStringLiteral("png")});
    // Empty bytes still produce a file, of size 0.
    data.saveIconData(QByteArray(), id); // empty bytes are an icon too
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(QFileInfo(path).size(), 0);
}

void TestStore::saveIconCopiesAFile()
{
    Data data;
    const QString id = QStringLiteral("copy.app");
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("icon.png"));
    // 200 KiB of a repeating pattern (i * 7 truncated to char) catches a copy that drops or shifts
    // any block.
    QByteArray bytes(200 * 1024, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    data.saveIcon(source, id);
    QCOMPARE(readAll(data.iconPathForBundleIdentifier(id)), bytes);

    // A source that cannot be read leaves the cached icon as it was.
    data.saveIcon(dir.filePath(QStringLiteral("missing.png")), id);
    QCOMPARE(readAll(data.iconPathForBundleIdentifier(id)), bytes);
}

// Rows the store must refuse: null or empty text, dot names, slashes, a NUL, and over-long names.
void TestStore::badIdentifiersWriteNothing_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::newRow("empty") << QString();
    QTest::newRow("empty text") << QStringLiteral("");
    QTest::newRow("dot") << QStringLiteral(".");
    QTest::newRow("two dots") << QStringLiteral("..");
    QTest::newRow("slash") << QStringLiteral("com/example");
    QTest::newRow("leading slash") << QStringLiteral("/etc");
    QTest::newRow("climbing") << QStringLiteral("../../escape");
    QTest::newRow("only a slash") << QStringLiteral("/");
    QTest::newRow("NUL") << QStringLiteral("com.example") + QChar(u'\0') + QStringLiteral("x");
    QTest::newRow("256 bytes") << QString(256, QLatin1Char('a'));
    // 160 characters but 260 bytes in UTF-8, so a check by character count alone would let it
    // through.
    QTest::newRow("long in UTF-8") << QString(100, QChar(0x00E9)) + QString(60, QLatin1Char('b'));
}

// Each refused identifier must have a null path and an empty URL. Neither save route may change
// anything under the data home or create an "escape" entry under /tmp, and the outside directory
// must keep only the source file.
void TestStore::badIdentifiersWriteNothing()
{
    QFETCH(QString, identifier);
    Data data;
    QTemporaryDir outside;
    const QStringList before = filesUnder(QDir::rootPath() + QStringLiteral("tmp")).filter(QStringLiteral("escape"));
    const QStringList dataBefore = filesUnder(dataHome());
    QVERIFY(data.iconPathForBundleIdentifier(identifier).isNull());
    QVERIFY(data.iconURLForBundleIdentifier(identifier).isEmpty());
    data.saveIconData("bytes", identifier);
    const QString source = outside.filePath(QStringLiteral("s"));
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("bytes");
    file.close();
    data.saveIcon(source, identifier);
    QVERIFY(!data.hasCachedIcon(identifier));
    QCOMPARE(filesUnder(dataHome()), dataBefore);
    QCOMPARE(filesUnder(QDir::rootPath() + QStringLiteral("tmp")).filter(QStringLiteral("escape")), before);
    QCOMPARE(filesUnder(outside.path()), QStringList {source});
}

// Entries placed at the icon path by hand are replaced by the save rather than written into or
// left standing.
void TestStore::foreignEntriesAtTheIconPath()
{
    Data data;
    QTemporaryDir outside;
    const QString target = outside.filePath(QStringLiteral("target"));
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    // A link at the icon path is replaced, never written through.
    const QString linked = data.iconPathForBundleIdentifier(QStringLiteral("link.app"));
    QVERIFY(QDir().mkpath(QFileInfo(linked).path()));
    QVERIFY(QFile::link(target, linked));
    data.saveIconData("icon", QStringLiteral("link.app"));
    QCOMPARE(readAll(target), QByteArray("keep me"));
    QVERIFY(!QFileInfo(linked).isSymLink());
    QCOMPARE(readAll(linked), QByteArray("icon"));

    // A directory at the icon path gives way to the icon.
    const QString dirPath = data.iconPathForBundleIdentifier(QStringLiteral("dir.app"));
    // The directory has content inside it, so the save has to remove a non-empty directory.
    QVERIFY(QDir().mkpath(dirPath + QStringLiteral("/inner")));
    data.saveIconData("icon", QStringLiteral("dir.app"));
    QVERIFY(QFileInfo(dirPath).isFile());
    QCOMPARE(readAll(dirPath), QByteArray("icon"));
}

// The icon path already holds a 256 KiB file before the writer starts. The writer then alternates
// 128 KiB and 256 KiB contents, so a torn or half-written read matches neither.
void TestStore::readersNeverSeeHalfAnIcon()
{
    const QString id = QStringLiteral("busy.app");
    const QByteArray a(256 * 1024, 'a');
    const QByteArray b(128 * 1024, 'b');
    Data::sharedInstance().saveIconData(a, id);
    std::atomic<bool> done {false};
    std::thread writer([&] {
        for (int i = 0; i < 60; ++i)
            Data::sharedInstance().saveIconData(i % 2 ? a : b, id);
        done = true;
    });
    const QString path = Data::sharedInstance().iconPathForBundleIdentifier(id);
    int reads = 0;
    bool whole = true;
    // The loop runs until the writer is done and at least one read has been made, so even a very
    // fast writer is checked once.
    while (!done || reads == 0) {
        const QUrl url = Data::sharedInstance().iconURLForBundleIdentifier(id);
        whole = whole && url.isLocalFile(); // replaced in place: never missing
        const QByteArray seen = readAll(path);
        whole = whole && (seen == a || seen == b);
        ++reads;
    }
    writer.join();
    QVERIFY(whole);
}

// The helper understands save, lookup and cached; each run is a separate process with its own
// store, so it finds only what is on disk.
void TestStore::iconFoundByANewRun()
{
    QVERIFY2(QFileInfo::exists(helperPath()), qPrintable(helperPath()));
    const QString id = QStringLiteral("restart.app");

    // Saved by another run, found by this one.
    QCOMPARE(QProcess::execute(helperPath(), {QStringLiteral("save"), id, QStringLiteral("from the first run")}), 0);
    Data data;
    QCOMPARE(readAll(data.iconURLForBundleIdentifier(id).toLocalFile()), QByteArray("from the first run"));

    // Saved by this run, found by the next.
    data.saveIconData("from this run", QStringLiteral("later.app"));
    QProcess lookup;
    lookup.start(helperPath(), {QStringLiteral("lookup"), QStringLiteral("later.app")});
    QVERIFY(lookup.waitForFinished(10000));
    // lookup prints the icon URL, or nothing when there is no icon; the trimmed output is compared
    // as a path.
    const QUrl url(QString::fromUtf8(lookup.readAllStandardOutput()).trimmed());
    QCOMPARE(url.toLocalFile(), data.iconPathForBundleIdentifier(QStringLiteral("later.app")));
    // The next run's check for the device link finds it too.
    QProcess cached;
    cached.start(helperPath(), {QStringLiteral("cached"), QStringLiteral("later.app")});
    QVERIFY(cached.waitForFinished(10000));
    QCOMPARE(cached.readAllStandardOutput().trimmed(), QByteArray("yes"));

    QProcess missing;
    missing.start(helperPath(), {QStringLiteral("lookup"), QStringLiteral("never.saved")});
    QVERIFY(missing.waitForFinished(10000));
    QCOMPARE(missing.readAllStandardOutput().trimmed(), QByteArray());
    QProcess notCached;
    notCached.start(helperPath(), {QStringLiteral("cached"), QStringLiteral("never.saved")});
    QVERIFY(notCached.waitForFinished(10000));
    QCOMPARE(notCached.readAllStandardOutput().trimmed(), QByteArray("no"));
}

void TestStore::theIconCheckFollowsTheFile()
{
    // Icons saved, written, removed and blocked by hand in a generated order, each followed by the
    // questions of two threads, which remember what they last found: both answer as the file is, at
    // once after a save of this process and within the interval after a change made by hand.
    Data data;
    const QStringList ids {QStringLiteral("follow.one"), QStringLiteral("follow.two"), QStringLiteral("follow.three")};
    std::mt19937 random(2207);
    // Questions are put both on this thread and on a worker thread, because each thread remembers
    // its own last answer.
    QThread thread;
    QObject onThread;
    onThread.moveToThread(&thread);
    thread.start();
    // The guard stops the thread even when a QVERIFY returns from the test early.
    const auto stop = qScopeGuard([&thread] {
        thread.quit();
        thread.wait();
    });
    // BlockingQueuedConnection runs the lambda on the worker thread and waits for it, so `other`
    // is set before it is read.
    const auto answers = [&](const QString &id) {
        const bool mine = data.hasCachedIcon(id);
        bool other = false;
        QMetaObject::invokeMethod(
            &onThread, [&] { other = data.hasCachedIcon(id); }, Qt::BlockingQueuedConnection);
        return std::pair(mine, other);
    };
    // Each step except a save first advances the clock by the recheck interval, so any answer
    // remembered before the change is old enough to be checked again. A save is not advanced past,
    // because the store must know its own save at once.
    Clock::setFixed(QDateTime::currentDateTimeUtc());
    for (int step = 0; step < 300; ++step) {
        const QString id = ids[random() % ids.size()];
        const int change = int(random() % 6);
        const QString path = data.iconPathForBundleIdentifier(id);
        const QString folder = QFileInfo(path).path();
        if (change != 0)
            Clock::advance(Data::iconRecheckIntervalMSecs);
        switch (change) {
        case 0:
            data.saveIconData("saved", id);
            break;
        case 1: {
            QDir().mkpath(folder);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("by hand");
            break;
        }
        case 2:
            QFile::remove(path);
            break;
        case 3:
            QDir(folder).removeRecursively();
            break;
        // QFileInfo::exists follows the link, so a dangling link counts as absent.
        case 4: // a link to nothing is no icon
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
            QVERIFY(QFile::link(folder + QStringLiteral("/gone"), path));
            break;
        case 5: // asked for an app in between, so that the threads' remembered app changes
            QVERIFY(!data.hasCachedIcon(QStringLiteral("follow.never")));
            break;
        }
        // Ground truth is whether the file exists now. The URL must be non-empty exactly then, and
        // both threads must agree with it.
        for (const QString &asked : ids) {
            const bool present = QFileInfo::exists(data.iconPathForBundleIdentifier(asked));
            QCOMPARE(!data.iconURLForBundleIdentifier(asked).isEmpty(), present);
            QCOMPARE(answers(asked), std::pair(present, present));
        }
    }
}

// The four ways a save is made to fail; Q_DECLARE_METATYPE lets the enum be a test column.
enum class FailedSave { BlockedFolder, WritePastLimit, CopyPastLimit, CopyOfMissingSource };
Q_DECLARE_METATYPE(FailedSave)

void TestStore::failedSavesAreLogged_data()
{
    QTest::addColumn<FailedSave>("failure");
    QTest::newRow("a file where the app's folder must be") << FailedSave::BlockedFolder;
    QTest::newRow("bytes past the file-size limit") << FailedSave::WritePastLimit;
    QTest::newRow("copy past the file-size limit") << FailedSave::CopyPastLimit;
    QTest::newRow("copy of a missing source") << FailedSave::CopyOfMissingSource;
}

// Each failure writes to its own identifier, and root is the parent of the app folders, where the
// snapshot is taken.
void TestStore::failedSavesAreLogged()
{
    QFETCH(FailedSave, failure);
    Data data;
    const QString id = QStringLiteral("failing%1.app").arg(int(failure));
    const QString path = data.iconPathForBundleIdentifier(id);
    const QString folder = QFileInfo(path).path();
    const QString root = QFileInfo(folder).path();
    const QByteArray big(256 * 1024, 'x');
    QTemporaryDir sources;
    const QString source = sources.filePath(QStringLiteral("icon.png"));
    const QString missing = sources.filePath(QStringLiteral("missing.png"));
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(big), big.size());
    }
    // A regular file where the app's folder belongs makes the save fail with ENOTDIR. In the other
    // cases an old icon is saved first, so the test can check that it survives.
    if (failure == FailedSave::BlockedFolder) {
        QVERIFY(QDir().mkpath(root));
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("in the way");
    } else {
        data.saveIconData("old icon", id);
    }
    data.saveIconData("works", QStringLiteral("working.app")); // whatever an earlier test logged last
    const QStringList before = filesUnder(root);

    QStringList lines;
    // Only system-log lines are collected.
    Log::setObserver([&lines](LogChannel channel, const QString &line) {
        if (channel == LogChannel::SystemLog)
            lines << line;
    });
    QString reason;
    switch (failure) {
    case FailedSave::BlockedFolder:
        data.saveIconData("icon", id);
        reason = errorText(ENOTDIR);
        break;
    case FailedSave::WritePastLimit: {
        // 256 KiB written against a 64 KiB limit; the limit lasts only for this block, so the
        // later checks run unlimited.
        const FileSizeLimit limit(64 * 1024);
        data.saveIconData(big, id);
        reason = errorText(EFBIG);
        break;
    }
    case FailedSave::CopyPastLimit: {
        const FileSizeLimit limit(64 * 1024);
        data.saveIcon(source, id);
        reason = errorText(EFBIG);
        break;
    }
    case FailedSave::CopyOfMissingSource:
        data.saveIcon(missing, id);
        // For a missing source, the reason names the source path before the error text.
        reason = missing + QStringLiteral(": ") + errorText(ENOENT);
        break;
    }
    Log::setObserver({});

    // Exactly one line: the icon path, then the cause.
    QCOMPARE(
        lines, QStringList {QStringLiteral("Tarvex: cannot save the icon ") + path + QStringLiteral(": ") + reason});
    // Nothing left behind: no temporary file, the old icon (or the blocking file) as it was.
    QCOMPARE(filesUnder(root), before);
    if (failure == FailedSave::BlockedFolder) {
        QCOMPARE(readAll(folder), QByteArray("in the way"));
        QVERIFY(!data.hasCachedIcon(id));
    } else {
        QCOMPARE(readAll(path), QByteArray("old icon"));
        QVERIFY(data.hasCachedIcon(id));
    }
}

void TestStore::aFailureIsLoggedOncePerCause()
{
    // A full disk fails the icon of every request alike, from several decoding threads at once.
    Data data;
    const QByteArray big(256 * 1024, 'x');
    const QString blockedId = QStringLiteral("blocked.app");
    // A regular file sits where this app's folder belongs, so every save to blocked.app fails with
    // ENOTDIR.
    const QString blockedFolder = QFileInfo(data.iconPathForBundleIdentifier(blockedId)).path();
    QVERIFY(QDir().mkpath(QFileInfo(blockedFolder).path()));
    {
        QFile blocker(blockedFolder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    data.saveIconData("works", QStringLiteral("working.app"));

    QStringList lines;
    std::mutex mutex;
    // Saving threads log at once, so the mutex guards the list; only the text after the last ": "
    // (the cause) is kept.
    Log::setObserver([&](LogChannel channel, const QString &line) {
        std::lock_guard lock(mutex);
        if (channel == LogChannel::SystemLog)
            lines << line.section(QStringLiteral(": "), -1);
    });
    const auto stopObserving = qScopeGuard([] { Log::setObserver({}); });
    // Four threads each make 50 saves over five identifiers apiece, 200 saves in all; every one
    // exceeds the 64 KiB limit and fails with EFBIG.
    const auto floodPastTheLimit = [&] {
        const FileSizeLimit limit(64 * 1024);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i)
                    data.saveIconData(big, QStringLiteral("full%1-%2.app").arg(t).arg(i % 5));
            });
        for (std::thread &thread : threads)
            thread.join();
    };
    const QString tooLarge = errorText(EFBIG);
    const QString notAFolder = errorText(ENOTDIR);

    floodPastTheLimit();
    // 200 failures with one cause give a single line.
    QCOMPARE(lines, QStringList {tooLarge});
    // Another cause is logged, and so is the first one coming back.
    data.saveIconData("icon", blockedId);
    data.saveIconData("icon", blockedId);
    floodPastTheLimit();
    QCOMPARE(lines, (QStringList {tooLarge, notAFolder, tooLarge}));
    // A save that works ends the run of failures: the same cause after it is logged again.
    data.saveIconData("works", QStringLiteral("working.app"));
    floodPastTheLimit();
    QCOMPARE(lines, (QStringList {tooLarge, notAFolder, tooLarge, tooLarge}));
}

TARVEX_TEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
