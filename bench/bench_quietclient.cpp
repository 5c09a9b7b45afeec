// A quiet client among floods: 16 device apps send 1,000,000 request messages (62,500 each) over
// loopback as fast as Tarvex takes them, into a running store (QCoreApplication + Server), while a
// seventeenth app sends one request a second, a device heartbeats every 4 s, and every 2 s a new app
// connects and sends one request. Prints the quiet app's "Hello" latency (send to reply received) and
// its store latency (send to the request's DataDidReceiveNewRequestNotification on the main thread),
// the new apps' first reply (connect to "Hello"), whether the heartbeating device ever showed offline,
// and the flood's throughput and loss.
#include "capture/Constants.h"
#include "capture/Data.h"
#include "capture/Device.h"
#include "capture/Request.h"
#include "capture/Server.h"
#include "platform/HeapHeadroom.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "tests/support/DeviceTestClient.h"
#include "tests/support/TestMain.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace tarvex;
using tarvex::test::DeviceTestClient;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int Flooders = 16;
constexpr int PerFlooder = 62500;
// 16 × 62,500 = 1,000,000 flood messages.
constexpr int FloodTotal = Flooders * PerFlooder;
// Caps the quiet app's requests and sizes quietSentAt; at one a second, 600 outlasts the 180 s
// deadline.
constexpr int MaxQuietRequests = 600;
constexpr auto Deadline = std::chrono::seconds(180);

qint64 nowNs()
{
    // The origin is set by the first call, which is why main calls nowNs() early; every thread
    // measures from the same origin.
    static const Clock::time_point origin = Clock::now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - origin).count();
}

struct Samples
{
    // Guards ms, since add is called from the quiet thread, the newcomer thread and the main
    // thread's observer.
    std::mutex mutex;
    std::vector<double> ms;

    void add(double value)
    {
        std::lock_guard lock(mutex);
        ms.push_back(value);
    }
    QString summary()
    {
        std::lock_guard lock(mutex);
        if (ms.empty())
            return QStringLiteral("no samples");
        // Sorts a copy so ms keeps its order; the median is the element at size/2, the upper
        // middle for an even count: with 4 samples, index 2.
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return QStringLiteral("median %1 ms, max %2 ms (%3 samples)")
            .arg(sorted[sorted.size() / 2], 0, 'f', 1)
            .arg(sorted.back(), 0, 'f', 1)
            .arg(sorted.size());
    }
};

QByteArray requestFrame(const QJsonObject &device, const QString &uuid, int i)
{
    // The uuid goes both into the request and into its URL, and `i` offsets the timestamp.
    return DeviceTestClient::encodeMessage(DeviceTestClient::requestMessage(device,
        DeviceTestClient::request(
            uuid, 1702650000.0 + i, QStringLiteral("https://api.example.com/items/%1?page=%2").arg(uuid).arg(i))));
}

} // namespace

int main(int argc, char **argv)
{
    tarvex::keepHeapHeadroom(); // as the application does at start-up
    tarvex::test::prepareEnvironment();
    QCoreApplication app(argc, argv);
    nowNs();

    UserDefaults::standard().setInt(QStringLiteral("DeviceChannelPort"), 0);
    const quint16 port = Server::sharedInstance().serverSim()->listeningPorts().value(0);
    for (int c = 0; c < Flooders; ++c)
        Data::sharedInstance().saveIconData("png", QStringLiteral("com.example.flood%1").arg(c));

    const QJsonObject heartbeatJson
        = DeviceTestClient::device(QStringLiteral("HEARTBEAT-1"), QStringLiteral("com.example.heartbeat"));
    // A model built from the same JSON the heartbeat thread sends, so Data's lookups below refer
    // to that device.
    const DevicePtr heartbeatDevice = Device::modelWithJSONDictionary(heartbeatJson);

    std::atomic<int> floodStored {0};
    std::atomic<bool> floodDone {false};
    std::atomic<bool> stop {false};
    std::atomic<qint64> floodStartNs {0};
    std::atomic<qint64> floodEndNs {0};
    // Written by the quiet thread just before each send and read by the observer on the main
    // thread, hence atomics.
    std::vector<std::atomic<qint64>> quietSentAt(MaxQuietRequests);
    Samples quietHello;
    Samples quietStore;
    Samples newConnection;

    ObserverToken token = NotificationCenter::defaultCenter().addObserverForName(
        DataDidReceiveNewRequestNotification, nullptr, [&](const Notification &notification) {
            // Notifications without a request are ignored.
            const RequestPtr request = notification.userInfo.value(DataUserInfoRequestKey).value<RequestPtr>();
            if (!request)
                return;
            const QString uuid = request->uuid();
            if (uuid.startsWith(QLatin1String("QUIET-"))) {
                // "QUIET-" is six characters, so "QUIET-12" gives index 12; the range check keeps
                // quietSentAt in bounds.
                const int index = uuid.mid(6).toInt();
                if (index >= 0 && index < MaxQuietRequests)
                    quietStore.add(double(nowNs() - quietSentAt[size_t(index)]) / 1e6);
            } else if (uuid.startsWith(QLatin1String("F-"))) {
                // The increment returns the new count, so only the millionth flood store sets
                // floodEndNs. "NEW-" requests count toward nothing.
                if (++floodStored == FloodTotal)
                    floodEndNs = nowNs();
            }
        });

    // The heartbeating device: online means heard from less than 7 s ago.
    std::atomic<bool> heartbeatSeen {false};
    // Only the main thread's watch timer touches these two.
    int offlineChecks = 0;
    double longestAge = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Checks before the device is first seen online do not count, so the wait for its first
        // heartbeat is not taken for offline.
        if (!heartbeatSeen) {
            heartbeatSeen = Data::sharedInstance().hasRecentlyConnectedForDevice(heartbeatDevice);
            return;
        }
        if (!Data::sharedInstance().hasRecentlyConnectedForDevice(heartbeatDevice))
            ++offlineChecks;
        if (const auto last = Data::sharedInstance().lastUpdatedForDevice(heartbeatDevice))
            longestAge = std::max(longestAge, double(last->msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0);
    });
    watch.start(250);
    // After 180 s the event loop ends, whether or not the flood has finished.
    QTimer::singleShot(Deadline, &app, [] { QCoreApplication::quit(); });

    std::vector<std::thread> threads;

    // The heartbeat thread is not held at the barrier and starts beating at once.
    threads.emplace_back([&] {
        DeviceTestClient client;
        if (!client.connectToDesktop(port))
            return;
        const auto start = Clock::now();
        for (int beat = 0; !stop; ++beat) {
            client.sendMessage(DeviceTestClient::heartbeatMessage(heartbeatJson));
            client.flush(30000);
            // Beat n is due at start + 4(n+1) s, so delays in sending do not add up; waiting in
            // 200 ms slices notices stop within about that long.
            const auto next = start + std::chrono::seconds(4) * (beat + 1);
            while (!stop && Clock::now() < next)
                client.waitForReplies(1, 200);
        }
        client.disconnectFromDesktop();
    });

    // The flooders encode their messages first, then start together.
    std::barrier startLine(Flooders + 2); // the flooders, the quiet app and the newcomers
    for (int c = 0; c < Flooders; ++c) {
        threads.emplace_back([&, c] {
            const QJsonObject device = DeviceTestClient::device(
                QStringLiteral("FLOOD-%1").arg(c), QStringLiteral("com.example.flood%1").arg(c));
            std::vector<QByteArray> frames;
            frames.reserve(PerFlooder);
            for (int i = 0; i < PerFlooder; ++i)
                frames.push_back(requestFrame(device, QStringLiteral("F-%1-%2").arg(c).arg(i), i));
            DeviceTestClient client;
            const bool connected = client.connectToDesktop(port);
            // Each flooder arrives even when its connection failed, or the other 17 would wait
            // forever.
            startLine.arrive_and_wait();
            if (!connected)
                return;
            // Short waits, so that the deadline ends every sender promptly.
            for (const QByteArray &frame : frames) {
                client.sendRaw(frame);
                // Flushes in 500 ms slices while more than 1 MiB is queued, checking stop between
                // them.
                while (!stop && client.socket()->bytesToWrite() > 1024 * 1024)
                    client.flush(500);
                if (stop)
                    break;
            }
            while (!stop && client.socket()->bytesToWrite() > 0)
                client.flush(500);
            // Flooders stay connected until main sets floodDone or stop.
            while (!floodDone && !stop)
                client.waitForReplies(1, 200);
            if (stop)
                return; // the deadline: the client is destroyed, which aborts the connection
            client.disconnectFromDesktop();
        });
    }

    threads.emplace_back([&] {
        startLine.arrive_and_wait();
        // Taken right after the barrier, so the flood rate is measured from the moment every
        // sender was released.
        floodStartNs = nowNs();
        DeviceTestClient client;
        if (!client.connectToDesktop(port))
            return;
        const QJsonObject device
            = DeviceTestClient::device(QStringLiteral("QUIET-1"), QStringLiteral("com.example.quiet"));
        const auto start = Clock::now();
        for (int i = 0; i < MaxQuietRequests && !stop; ++i) {
            quietSentAt[size_t(i)] = nowNs();
            client.sendRaw(requestFrame(device, QStringLiteral("QUIET-%1").arg(i), i));
            // Each request waits for its flush and for its reply in 500 ms slices until they
            // succeed or stop is set; the latency is recorded only if reply i+1 arrived.
            while (!stop && !client.flush(500)) { }
            while (!stop && !client.waitForReplies(i + 1, 500)) { }
            if (client.replyCount() > i)
                quietHello.add(double(nowNs() - quietSentAt[size_t(i)]) / 1e6);
            // Request i is due at start + (i+1) s; the thread sleeps only if it is ahead of that.
            const auto next = start + std::chrono::seconds(1) * (i + 1);
            if (Clock::now() < next)
                std::this_thread::sleep_until(next);
        }
        client.disconnectFromDesktop();
    });

    threads.emplace_back([&] {
        startLine.arrive_and_wait();
        const QJsonObject device
            = DeviceTestClient::device(QStringLiteral("NEWCOMER"), QStringLiteral("com.example.newcomer"));
        // Every 2 s a fresh connection is tried until the flood ends; a failed connect still
        // advances i, so the uuids stay unique.
        for (int i = 0; !floodDone && !stop; ++i) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            if (floodDone || stop)
                break;
            const qint64 began = nowNs();
            DeviceTestClient client;
            if (!client.connectToDesktop(port, QHostAddress(QHostAddress::LocalHost), 30000))
                continue;
            client.sendRaw(requestFrame(device, QStringLiteral("NEW-%1").arg(i), i));
            while (!stop && !client.waitForReplies(1, 500)) { }
            if (client.replyCount() > 0)
                newConnection.add(double(nowNs() - began) / 1e6);
            if (!stop)
                client.disconnectFromDesktop();
        }
    });

    QTimer finish;
    int ticks = 0;
    QObject::connect(&finish, &QTimer::timeout, [&] {
        // With BENCH_TRACE set, progress goes to stderr every 50 ticks of 100 ms, that is every 5
        // s.
        if (qEnvironmentVariableIsSet("BENCH_TRACE") && ++ticks % 50 == 0) {
            std::fprintf(stderr, "%.0f s: flood stored %d, quiet %zu\n", double(nowNs()) / 1e9, floodStored.load(),
                quietStore.ms.size());
        }
        if (floodStored == FloodTotal)
            floodDone = true;
        // Ends the run once the flood is fully stored and at least 5 quiet requests have reached
        // the store.
        if (floodDone && quietStore.ms.size() >= 5)
            QCoreApplication::quit();
    });
    finish.start(100);

    app.exec();
    // Setting both flags releases every sender's wait loop, so the joins below finish.
    stop = true;
    floodDone = true;
    // The senders close their connections; let the channel see them go.
    for (std::thread &thread : threads)
        thread.join();

    // If the flood never completed, the span runs to now, so the rate covers only what was stored
    // by then.
    const double floodSeconds = double((floodEndNs ? floodEndNs.load() : nowNs()) - floodStartNs) / 1e9;
    std::printf(
        "Quiet client: %d clients flood %d request messages over loopback; one more sends one request a second\n",
        Flooders, FloodTotal);
    std::printf("quiet client \"Hello\" reply (send to reply): %s\n", qPrintable(quietHello.summary()));
    std::printf("quiet client request in the store (send to notification): %s\n", qPrintable(quietStore.summary()));
    std::printf(
        "new connection during the flood (connect to first \"Hello\"): %s\n", qPrintable(newConnection.summary()));
    std::printf("device heartbeating every 4 s: %s (longest last-heard age %.1f s)\n",
        offlineChecks == 0 ? "never OFFLINE" : qPrintable(QStringLiteral("OFFLINE in %1 checks").arg(offlineChecks)),
        longestAge);
    std::printf("flood: stored %d of %d (%s) in %.1f s, %.0f messages/s\n", floodStored.load(), FloodTotal,
        floodStored == FloodTotal ? "none lost" : "NOT ALL STORED by the deadline", floodSeconds,
        double(floodStored.load()) / floodSeconds);
    // Exit status 0 only when the whole flood was stored and the heartbeating device was never
    // seen offline.
    return floodStored == FloodTotal && offlineChecks == 0 ? 0 : 1;
}
