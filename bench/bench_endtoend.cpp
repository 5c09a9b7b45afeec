// P2: 4 device apps each send 25,000 request messages over loopback as fast as they can into a
// running store (QCoreApplication + Server). Prints whether all arrived, messages per second and the
// main thread's longest stall (the lateness of a 1 ms timer).
#include "capture/Constants.h"
#include "capture/Data.h"
#include "capture/Server.h"
#include "platform/HeapHeadroom.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "tests/support/DeviceTestClient.h"
#include "tests/support/TestMain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace tarvex;
using tarvex::test::DeviceTestClient;

int main(int argc, char **argv)
{
    tarvex::keepHeapHeadroom(); // as the application does at start-up
    tarvex::test::prepareEnvironment();
    QCoreApplication app(argc, argv);
    constexpr int Clients = 4;
    constexpr int PerClient = 25000;
    // 4 × 25,000 = 100,000 messages to store.
    constexpr int Total = Clients * PerClient;

    // The port setting is made before Server is first reached, and the port actually listened on
    // is read back; value(0) gives 0 for an empty list.
    UserDefaults::standard().setInt(QStringLiteral("DeviceChannelPort"), 0);
    const quint16 port = Server::sharedInstance().serverSim()->listeningPorts().value(0);

    // All frames are encoded before the clock starts, so encoding time is not in the measured
    // rate.
    std::vector<std::vector<QByteArray>> frames(Clients);
    for (int c = 0; c < Clients; ++c) {
        const QString bundle = QStringLiteral("com.example.e2e%1").arg(c);
        // A cached icon per bundle, as the pipeline bench does for an app past its first request.
        Data::sharedInstance().saveIconData("png", bundle);
        const QJsonObject device = DeviceTestClient::device(QStringLiteral("E2E-%1").arg(c), bundle);
        for (int i = 0; i < PerClient; ++i)
            frames[size_t(c)].push_back(DeviceTestClient::encodeMessage(DeviceTestClient::requestMessage(device,
                DeviceTestClient::request(QStringLiteral("E2E-%1-%2").arg(c).arg(i), 1702650000.0 + i,
                    QStringLiteral("https://api.example.com/items/%1?page=%2").arg(c).arg(i)))));
    }

    std::atomic<int> stored {0};
    QElapsedTimer clock;
    qint64 lastStoredAt = 0;
    ObserverToken token = NotificationCenter::defaultCenter().addObserverForName(
        DataDidReceiveNewRequestNotification, nullptr, [&](const Notification &) {
            ++stored;
            // The time of the latest store; the rate below is taken up to it, not up to when the
            // loop ends.
            lastStoredAt = clock.nsecsElapsed();
        });

    qint64 longestStall = 0;
    qint64 lastTick = -1;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastTick >= 0)
            longestStall = qMax(longestStall, now - lastTick - 1'000'000);
        lastTick = now;
    });

    std::atomic<int> resets {0};
    std::atomic<int> sendersDone {0};
    std::vector<std::thread> senders;
    clock.start();
    ticker.start(1);
    for (int c = 0; c < Clients; ++c) {
        // `c` is captured by value because the loop variable changes before the thread reads it.
        senders.emplace_back([&, c] {
            DeviceTestClient client;
            if (!client.connectToDesktop(port)) {
                ++resets;
                ++sendersDone;
                return;
            }
            for (const QByteArray &frame : frames[size_t(c)]) {
                client.sendRaw(frame);
                // With more than 1 MiB queued, the sender waits up to 30 s for it to drain, so its
                // buffer stays bounded.
                if (client.socket()->bytesToWrite() > 1024 * 1024)
                    client.flush(30000);
            }
            // A reset is counted if the final 60 s flush fails or the server has closed the
            // connection.
            if (!client.flush(60000) || client.wasDisconnected())
                ++resets;
            // Stay connected until everything has been read by Tarvex.
            while (!client.wasDisconnected() && stored < Total && clock.elapsed() < 120000)
                client.waitForReplies(1, 50);
            if (client.wasDisconnected())
                ++resets;
            ++sendersDone;
        });
    }

    // The main thread handles events in slices of at most 5 ms until every message is stored and
    // every sender is done, or 120 s pass.
    while ((stored < Total || sendersDone < Clients) && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ticker.stop();
    for (std::thread &sender : senders)
        sender.join();

    const double seconds = double(lastStoredAt) / 1e9;
    std::printf("P2 end to end: %d clients x %d request messages over loopback\n", Clients, PerClient);
    std::printf("stored %d of %d (%s), connection resets %d\n", stored.load(), Total,
        stored == Total ? "none lost" : "LOST", resets.load());
    std::printf("%.0f messages/s (%.2f s until the last was stored)\n", double(stored.load()) / seconds, seconds);
    std::printf("main thread longest stall: %.1f ms\n", double(longestStall) / 1e6);
    // Exit status 0 only if every message was stored and no connection failed or was reset.
    return stored == Total && resets == 0 ? 0 : 1;
}
