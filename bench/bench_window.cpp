// The request list under load, with the window shown: 100,000 request messages arriving over the
// loopback device channel from 4 clients, as 4 apps (one shown) and as 4 clients of the shown device
// (P2); the main thread's own cost per message; one search keystroke and a device selection over
// 1,000,000 requests (P3); and painting one screen of rows while scrolling.
#include "bench/RequestMessages.h"
#include "capture/Constants.h"
#include "capture/Data.h"
#include "capture/Server.h"
#include "inspector/requests/RequestCell.h"
#include "inspector/requests/RequestCellDelegate.h"
#include "inspector/requests/RequestListModel.h"
#include "inspector/requests/RequestTableView.h"
#include "inspector/requests/RequestViewController.h"
#include "platform/Dispatch.h"
#include "platform/HeapHeadroom.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "tests/support/DeviceTestClient.h"
#include "tests/support/NamedChild.h"
#include "tests/support/TestMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace tarvex;
using tarvex::test::DeviceTestClient;

namespace {

constexpr int kRequests = 100000;
constexpr int kClients = 4;
constexpr int kBigList = 1000000;

// The device app's side: each request message as it goes over the wire, built before the clock starts.
std::vector<QByteArray> makeFrames(const QJsonObject &device, int count, int first = 0)
{
    return bench::RequestMessages(device, double(QDateTime::currentSecsSinceEpoch())).frames(first, count);
}

struct StreamResult
{
    double messagesPerSecond = 0;
    double longestStallMs = 0;
    qsizetype stored = 0;
    int resets = 0;
};

// The main thread's heartbeat: the longest gap between two ticks of a 1 ms timer is the longest stall.
class StallMeter
{
public:
    StallMeter()
    {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start();
    }
    double finish()
    {
        tick();
        m_timer.stop();
        return m_longest / 1e6;
    }
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        if (now - m_last > 20'000'000 && qEnvironmentVariableIsSet("BENCH_TRACE"))
            std::printf("  stall of %.2f ms at %.0f ms\n", (now - m_last) / 1e6, now / 1e6);
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Waits in the event loop (sleeping while there is nothing to do) until `done` holds, re-checked after
// each new request the store announces and each wake-up call, or until the time is up.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    ObserverToken token = NotificationCenter::defaultCenter().addObserverForName(
        DataDidReceiveNewRequestNotification, nullptr, [&](const Notification &) {
            if (done())
                loop.quit();
        });
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(50);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    token.remove();
    return done();
}

// Each client sends its share of the request messages over loopback as fast as the socket takes
// them; the result counts until the last one is in the store.
StreamResult stream(
    quint16 port, const std::vector<std::vector<QByteArray>> &framesPerClient, const QList<DevicePtr> &devices)
{
    qsizetype expected = 0;
    for (const auto &frames : framesPerClient)
        expected += qsizetype(frames.size());
    auto countAll = [&] {
        qsizetype n = 0;
        for (const DevicePtr &device : devices)
            n += Data::sharedInstance().requestCountForDevice(device);
        return n;
    };
    const qsizetype before = countAll();
    auto storedCount = [&] { return countAll() - before; };

    StallMeter stalls;
    std::atomic<bool> allStored {false};
    std::atomic<int> sendersDone {0};
    std::atomic<int> resets {0};
    QElapsedTimer wall;
    wall.start();
    std::vector<std::thread> senders;
    for (const auto &frames : framesPerClient) {
        senders.emplace_back([&] {
            DeviceTestClient client;
            if (!client.connectToDesktop(port)) {
                ++resets;
                ++sendersDone;
                return;
            }
            for (const QByteArray &frame : frames) {
                client.sendRaw(frame);
                if (client.socket()->bytesToWrite() > 1024 * 1024)
                    client.flush(30000);
            }
            if (!client.flush(60000) || client.wasDisconnected())
                ++resets;
            // Stay connected until Tarvex has read everything.
            while (!client.wasDisconnected() && !allStored && wall.elapsed() < 120000)
                client.waitForReplies(client.replyCount() + 1, 50);
            if (client.wasDisconnected())
                ++resets;
            ++sendersDone;
        });
    }
    waitUntil([&] { return storedCount() >= expected; }, 120000);
    const qint64 lastStoredAt = wall.nsecsElapsed();
    allStored = true;
    for (std::thread &sender : senders)
        sender.join();
    QCoreApplication::processEvents();
    const double longestStall = stalls.finish();
    const qsizetype stored = storedCount();
    return {stored / (lastStoredAt / 1e9), longestStall, stored, resets.load()};
}

void selectDevice(const DevicePtr &device)
{
    NotificationCenter::defaultCenter().post(QStringLiteral("DeviceViewControllerDidSelectDevice"), nullptr,
        {{DataUserInfoDeviceKey, QVariant::fromValue(device)}});
}

double msSince(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

RequestPtr benchRequest(int i, double start)
{
    static const QString methods[]
        = {QStringLiteral("GET"), QStringLiteral("POST"), QStringLiteral("PUT"), QStringLiteral("DELETE")};
    auto request = std::make_shared<Request>();
    request->setUuid(QStringLiteral("6F9619FF-8B86-4b1e-9c3d-%1").arg(i, 12, 10, QLatin1Char('0')));
    request->setMethod(methods[i % 4]);
    request->setPath(i % 100 == 0 ? QStringLiteral("https://api.example.com/v1/caf\u00e9/%1").arg(i)
                                  : QStringLiteral("https://api.example.com/v1/items/%1?page=%2").arg(i).arg(i % 7));
    request->setDate(QDateTime::fromMSecsSinceEpoch(qint64((start + i / 1000.0) * 1000), Qt::UTC));
    return request;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    tarvex::keepHeapHeadroom(); // as the application does at start-up
    test::prepareEnvironment();
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
    QApplication app(argc, argv);
    RequestViewController::setDeviceLinkStarter({});

    RequestViewController controller;
    QWidget *view = controller.view();
    view->resize(420, 900);
    view->show();
    if (!QTest::qWaitForWindowExposed(view))
        qWarning("the list was never exposed; paint figures may be off");
    auto *table = test::namedChild<RequestTableView>(controller.view(), QStringLiteral("tableView"));
    auto *search = test::namedChild<QLineEdit>(controller.view(), QStringLiteral("searchField"));

    std::printf("Request list, window %dx%d shown, offscreen\n", view->width(), view->height());

    UserDefaults::standard().setInt(QStringLiteral("DeviceChannelPort"), 0); // any free port
    const quint16 port = Server::sharedInstance().serverSim()->listeningPorts().value(0);
    auto reportedDevice = [](const QString &uuid, const QString &bundle) {
        const QJsonObject json = DeviceTestClient::device(uuid, bundle);
        // The icon is cached already, so nobody is asked for it mid-stream.
        Data::sharedInstance().saveIconData("png", bundle);
        return std::make_pair(json, Device::modelWithJSONDictionary(json));
    };
    bool allArrived = true;
    auto printStream = [&](const char *label, const StreamResult &result) {
        std::printf("P2 %s %7.0f msg/s (goal >= 44,000), longest main-thread stall %6.2f ms (goal <= 50), "
                    "stored %lld of %d (%s), resets %d, rows %d\n",
            label, result.messagesPerSecond, result.longestStallMs, qlonglong(result.stored), kRequests,
            result.stored == kRequests ? "none lost" : "LOST", result.resets, controller.model()->rowCount());
        allArrived = allArrived && result.stored == kRequests && result.resets == 0;
    };

    // BENCH_MAIN_ONLY=n runs only the main thread's part, with n records (for callgrind).
    const int mainOnly = qEnvironmentVariableIntValue("BENCH_MAIN_ONLY");
    // BENCH_P3_ONLY=1 runs only the 1,000,000-request figures.
    const bool p3Only = qEnvironmentVariableIsSet("BENCH_P3_ONLY");
    // P2: 4 clients as 4 apps, one of them shown.
    if (mainOnly == 0 && !p3Only) {
        std::vector<std::vector<QByteArray>> frames;
        QList<DevicePtr> devices;
        for (int c = 0; c < kClients; ++c) {
            const auto [json, device]
                = reportedDevice(QStringLiteral("BENCH-APP-%1").arg(c), QStringLiteral("io.example.app%1").arg(c));
            frames.push_back(makeFrames(json, kRequests / kClients));
            devices.append(device);
        }
        selectDevice(devices.first());
        printStream("4 clients as 4 apps (one shown):    ", stream(port, frames, devices));
    }
    // P2: 4 clients, all for the shown device.
    if (mainOnly == 0 && !p3Only) {
        const auto [json, device] = reportedDevice(QStringLiteral("BENCH-SHOWN"), QStringLiteral("io.example.shop"));
        std::vector<std::vector<QByteArray>> frames;
        for (int c = 0; c < kClients; ++c)
            frames.push_back(makeFrames(json, kRequests / kClients, c * (kRequests / kClients)));
        selectDevice(device);
        printStream("4 clients all for the shown device: ", stream(port, frames, {device}));
    }

    // The main thread's part alone: prepared records handed to the main queue as the device link
    // hands them, the list shown; the cost per message and the longest stall.
    if (!p3Only) {
        // Named variables rather than a structured binding: the lambdas below capture the device, which
        // clang 14 does not allow for a binding.
        const auto reported = reportedDevice(QStringLiteral("BENCH-MAIN"), QStringLiteral("io.example.main"));
        const QJsonObject &json = reported.first;
        const DevicePtr &device = reported.second;
        selectDevice(device);
        const double start = double(QDateTime::currentSecsSinceEpoch());
        const int count = mainOnly > 0 ? mainOnly : kRequests;
        std::vector<RequestPtr> requests;
        requests.reserve(size_t(count));
        for (int i = 0; i < count; ++i)
            requests.push_back(benchRequest(i, start));
        // Each record comes with its own Device object, as the device link builds one per message.
        std::vector<DevicePtr> senders;
        senders.reserve(size_t(count));
        for (int i = 0; i < count; ++i)
            senders.push_back(Device::modelWithJSONDictionary(json));
        StallMeter stalls;
        QElapsedTimer timer;
        timer.start();
        qint64 busy = 0;
        const int batch = 100;
        // One batch per turn of the event loop, so that painting and timers run between batches as they
        // do while a device streams.
        std::function<void(int)> deliver = [&](int first) {
            QElapsedTimer one;
            one.start();
            for (int i = first; i < std::min(first + batch, count); ++i)
                Data::sharedInstance().addRequest(requests[size_t(i)], senders[size_t(i)]);
            busy += one.nsecsElapsed();
            if (first + batch < count)
                Dispatch::mainAsync([&, first] { deliver(first + batch); });
        };
        Dispatch::mainAsync([&] { deliver(0); });
        waitUntil([&] { return Data::sharedInstance().requestCountForDevice(device) >= count; }, 120000);
        const double wallMs = msSince(timer);
        QCoreApplication::processEvents();
        std::printf("Main thread alone, %d records handed to the main queue, list shown: %.2f us per message "
                    "in the store and the list (%.2f us with the repaints, %.0f msg/s), longest stall %.2f ms\n",
            count, busy / 1e3 / count, wallMs * 1e3 / count, count / (wallMs / 1e3), stalls.finish());
        if (mainOnly > 0)
            return 0;
    }

    // P3: a device with 1,000,000 requests.
    {
        const DevicePtr device
            = reportedDevice(QStringLiteral("BENCH-MILLION"), QStringLiteral("io.example.big")).second;
        const DevicePtr other
            = Device::modelWithJSONDictionary(DeviceTestClient::device(QStringLiteral("BENCH-OTHER")));
        Data::sharedInstance().addRequest(benchRequest(0, 1e9), other);
        const double start = double(QDateTime::currentSecsSinceEpoch()) - kBigList / 1000.0;
        StallMeter stalls;
        QElapsedTimer fill;
        fill.start();
        for (int i = 0; i < kBigList; ++i) {
            Data::sharedInstance().addRequest(benchRequest(i, start), device);
            if (i % 1000 == 999)
                QCoreApplication::processEvents();
        }
        std::printf("P3 filling a device that is not shown with %d requests: %.2f us per request, longest "
                    "stall %.2f ms\n",
            kBigList, msSince(fill) * 1e3 / kBigList, stalls.finish());

        // Away to the other device and back, three times: the time back until the rows are repainted.
        std::vector<double> selections;
        const auto measureSelections = [&] {
            selections.clear();
            for (int round = 0; round < 3; ++round) {
                selectDevice(other);
                QCoreApplication::processEvents();
                QElapsedTimer timer;
                timer.start();
                selectDevice(device);
                table->viewport()->repaint();
                selections.push_back(msSince(timer));
            }
        };
        measureSelections();
        std::printf("P3 device selection reload at %d requests: median %.2f ms, worst %.2f ms (today 1.3 s)\n",
            controller.model()->rowCount(), median(selections),
            *std::max_element(selections.begin(), selections.end()));

        std::vector<double> keystrokes;
        auto measure = [&](auto &&press) {
            QElapsedTimer timer;
            timer.start();
            press();
            table->viewport()->repaint();
            const double ms = msSince(timer);
            keystrokes.push_back(ms);
            if (qEnvironmentVariableIsSet("BENCH_TRACE"))
                std::printf("  keystroke -> \"%s\": %.2f ms, rows %d\n", qPrintable(search->text()), ms,
                    controller.model()->rowCount());
        };
        for (int round = 0; round < 3; ++round) {
            for (QChar key : QStringLiteral("get /items/42"))
                measure([&] { QTest::keyClick(search, key.toLatin1()); });
            for (int i = 0; i < 4; ++i)
                measure([&] { QTest::keyClick(search, Qt::Key_Backspace); });
            // A first keystroke over everything, and one that is not ASCII.
            search->selectAll();
            measure([&] { QTest::keyClick(search, 'e'); });
            search->selectAll();
            measure([&] { QTest::keyClick(search, '/'); });
            search->selectAll();
            measure([&] {
                QTest::sendKeyEvent(QTest::Click, search, Qt::Key_unknown, QStringLiteral("\u00e9"), Qt::NoModifier);
            });
            search->selectAll();
            measure([&] { QTest::keyClick(search, Qt::Key_Backspace); });
        }
        std::printf("P3 one search keystroke over %d requests (filter, select, announce, repaint): median %.2f ms, "
                    "worst %.2f ms over %zu keystrokes (goal <= 30 ms)\n",
            kBigList, median(keystrokes), *std::max_element(keystrokes.begin(), keystrokes.end()), keystrokes.size());
        // The rounds type the same keys: a keystroke's own cost is in each round, the machine's pauses in
        // some. The worst of each keystroke's fastest round is the list's own worst.
        const size_t perRound = keystrokes.size() / 3;
        double ownWorst = 0;
        for (size_t k = 0; k < perRound; ++k)
            ownWorst
                = std::max(ownWorst, std::min({keystrokes[k], keystrokes[k + perRound], keystrokes[k + 2 * perRound]}));
        std::printf("P3 the worst keystroke in its fastest of the three rounds: %.2f ms\n", ownWorst);

        QTest::keyClicks(search, QStringLiteral("get"));
        measureSelections();
        std::printf("P3 device selection reload at %d requests with the search \"get\": median %.2f ms, worst "
                    "%.2f ms\n",
            kBigList, median(selections), *std::max_element(selections.begin(), selections.end()));
        search->selectAll();
        QTest::keyClick(search, Qt::Key_Backspace);
    }

    // Scrolling: one screen of rows painted through the delegate, at spread-out positions.
    {
        QScrollBar *bar = table->verticalScrollBar();
        const int positions = 50;
        double total = 0;
        double worst = 0;
        for (int i = 0; i < positions; ++i) {
            bar->setValue(int(qint64(bar->maximum()) * i / (positions - 1)));
            QElapsedTimer timer;
            timer.start();
            const QPixmap screen = table->viewport()->grab();
            const double ms = msSince(timer);
            total += ms;
            worst = std::max(worst, ms);
            if (i == positions / 2 && qEnvironmentVariableIsSet("BENCH_SAVE_SCREEN"))
                screen.save(qEnvironmentVariable("BENCH_SAVE_SCREEN"));
        }
        const int rowsOnScreen = table->viewport()->height() / table->rowHeight() + 1;
        std::printf("Scrolling %d rows: one screen (%d rows) painted in %.2f ms on average, %.2f ms at worst\n",
            controller.model()->rowCount(), rowsOnScreen, total / positions, worst);

        // One screen painted on the screen (a repaint of the viewport), at spread-out positions: by the
        // plain path, which measures and shapes every text each time; from the cache for rows never
        // painted before; and from the cache again, as when a new request or a keystroke repaints rows
        // already shown. Each figure is the median and the worst over the positions, and each run of
        // positions is repeated three times (the median run's figures are printed).
        auto *delegate = qobject_cast<RequestCellDelegate *>(table->itemDelegate());
        struct PaintFigures
        {
            double median = 0;
            double worst = 0;
        };
        auto paintAt = [&](int position) {
            bar->setValue(int(qint64(bar->maximum()) * position / (positions - 1)));
            QElapsedTimer timer;
            timer.start();
            table->viewport()->repaint();
            return msSince(timer);
        };
        std::vector<PaintFigures> plainRuns, coldRuns, warmRuns;
        for (int run = 0; run < 3; ++run) {
            std::vector<double> plain, cold, warm;
            delegate->setPaintsFromCache(false);
            for (int i = 0; i < positions; ++i)
                plain.push_back(paintAt(i));
            delegate->setPaintsFromCache(true);
            for (int i = 0; i < positions; ++i) {
                cold.push_back(paintAt(i));
                warm.push_back(paintAt(i));
            }
            auto figures = [](const std::vector<double> &ms) {
                return PaintFigures {median(ms), *std::max_element(ms.begin(), ms.end())};
            };
            plainRuns.push_back(figures(plain));
            coldRuns.push_back(figures(cold));
            warmRuns.push_back(figures(warm));
        }
        auto medianRun = [](std::vector<PaintFigures> runs) {
            std::sort(runs.begin(), runs.end(), [](const auto &a, const auto &b) { return a.median < b.median; });
            return runs[runs.size() / 2];
        };
        const PaintFigures plain = medianRun(plainRuns);
        const PaintFigures cold = medianRun(coldRuns);
        const PaintFigures warm = medianRun(warmRuns);
        std::printf("One screen (%d rows) repainted: plain path median %.2f ms, worst %.2f ms; from the cache, rows "
                    "never painted median %.2f ms, worst %.2f ms; rows painted before median %.2f ms, worst %.2f ms\n",
            rowsOnScreen, plain.median, plain.worst, cold.median, cold.worst, warm.median, warm.worst);
    }
    return allArrived ? 0 : 1;
}
