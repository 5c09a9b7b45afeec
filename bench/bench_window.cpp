// The request list under load: 100,000 request messages for the shown device arriving from a device
// app over the loopback device channel (P2), one search keystroke over them (P3), and painting one
// screen of rows while scrolling.
#include "capture/Constants.h"
#include "capture/Data.h"
#include "capture/Server.h"
#include "inspector/RequestCell.h"
#include "inspector/RequestListModel.h"
#include "inspector/RequestSearch.h"
#include "inspector/RequestViewController.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "tests/support/DeviceTestClient.h"
#include "tests/support/TestMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLineEdit>
#include <QPainter>
#include <QListView>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace tarvex;
using tarvex::test::DeviceTestClient;

namespace {

constexpr int kRequests = 100000;

// The device app's side: each request message as it goes over the wire (JSON, compressed, framed).
std::vector<QByteArray> makeFrames(const QJsonObject &device, int count)
{
    static const QString methods[] = {QStringLiteral("GET"), QStringLiteral("POST"), QStringLiteral("PUT"),
                                      QStringLiteral("DELETE")};
    const double start = double(QDateTime::currentSecsSinceEpoch());
    const QString uuidPrefix = device.value(QStringLiteral("uuid")).toString();
    std::vector<QByteArray> frames;
    frames.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        // One address in a hundred has a non-ASCII path, so the canonical comparison gets its share.
        const QString path = i % 100 == 0 ? QStringLiteral("https://api.example.com/v1/caf\u00e9/%1").arg(i)
                                          : QStringLiteral("https://api.example.com/v1/items/%1?page=%2")
                                                .arg(i)
                                                .arg(i % 7);
        QJsonObject request = DeviceTestClient::request(
            QStringLiteral("%1-%2-4b1e-9c3d-%3").arg(uuidPrefix).arg(i, 8, 16, QLatin1Char('0')).arg(i % 9973),
            start + i / 1000.0, path);
        request.insert(QStringLiteral("method"), methods[i % 4]);
        frames.push_back(DeviceTestClient::encodeMessage(DeviceTestClient::requestMessage(device, request)));
    }
    return frames;
}

struct StreamResult
{
    double messagesPerSecond = 0;
    double longestStallMs = 0;
    qsizetype stored = 0;
    int resets = 0;
};

// One device app sends its request messages over loopback as fast as the socket takes them; the
// result counts until the last one is in the store.
StreamResult stream(quint16 port, const std::vector<QByteArray> &frames, const DevicePtr &device)
{
    const qsizetype expected = qsizetype(frames.size());
    const qsizetype before = Data::sharedInstance().requestCountForDevice(device);
    auto storedCount = [&] { return Data::sharedInstance().requestCountForDevice(device) - before; };

    // The main thread's heartbeat: the longest gap between two ticks is the longest stall.
    QElapsedTimer tick;
    tick.start();
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = tick.nsecsElapsed();
        if (now - lastTick > 20'000'000 && qEnvironmentVariableIsSet("BENCH_TRACE"))
            std::printf("  stall of %.2f ms at %.0f ms, %lld stored\n", (now - lastTick) / 1e6, now / 1e6,
                        qlonglong(storedCount()));
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    heartbeat.start();

    std::atomic<bool> allStored{false};
    std::atomic<bool> senderDone{false};
    std::atomic<int> resets{0};
    QElapsedTimer wall;
    wall.start();
    std::thread sender([&] {
        DeviceTestClient client;
        if (!client.connectToDesktop(port)) {
            ++resets;
            senderDone = true;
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
        senderDone = true;
    });

    qint64 lastStoredAt = 0;
    while ((!allStored || !senderDone) && wall.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!allStored && storedCount() >= expected) {
            lastStoredAt = wall.nsecsElapsed();
            allStored = true;
        }
    }
    sender.join();
    if (!lastStoredAt)
        lastStoredAt = wall.nsecsElapsed();
    // One more tick, so that a stall at the very end is counted.
    QCoreApplication::processEvents();
    const qint64 now = tick.nsecsElapsed();
    longestGap = std::max(longestGap, now - lastTick);
    heartbeat.stop();
    const qsizetype stored = storedCount();
    return {stored / (lastStoredAt / 1e9), longestGap / 1e6, stored, resets.load()};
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

} // namespace

int main(int argc, char **argv)
{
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
    QListView *table = controller.tableView();
    QLineEdit *search = controller.searchField();

    std::printf("Request list, %d requests, offscreen, window %dx%d\n", kRequests, view->width(), view->height());

    // P2: streaming in over the device channel, without and with a search text.
    UserDefaults::standard().setInt(QStringLiteral("DeviceChannelPort"), 0); // any free port
    const quint16 port = Server::sharedInstance().serverSim()->listeningPorts().value(0);
    auto reportedDevice = [](const QString &uuid) {
        const QJsonObject json = DeviceTestClient::device(uuid, QStringLiteral("io.example.shop"));
        // The icon is cached already, so nobody is asked for it mid-stream.
        Data::sharedInstance().saveIconData("png", QStringLiteral("io.example.shop"));
        return std::make_pair(json, Device::modelWithJSONDictionary(json));
    };
    auto printStream = [&](const char *label, const StreamResult &result) {
        std::printf("P2 %s %9.0f messages/s, longest main-thread stall %6.2f ms, stored %lld of %d (%s), "
                    "resets %d, rows %d\n",
                    label, result.messagesPerSecond, result.longestStallMs, qlonglong(result.stored), kRequests,
                    result.stored == kRequests ? "none lost" : "LOST", result.resets,
                    controller.model()->rowCount());
    };
    bool allArrived = true;
    const auto [plainJson, plainDevice] = reportedDevice(QStringLiteral("BENCH-PLAIN"));
    {
        const std::vector<QByteArray> frames = makeFrames(plainJson, kRequests);
        selectDevice(plainDevice);
        const StreamResult result = stream(port, frames, plainDevice);
        printStream("channel, no search:      ", result);
        allArrived = allArrived && result.stored == kRequests && result.resets == 0;
    }
    {
        const auto [json, device] = reportedDevice(QStringLiteral("BENCH-SEARCH"));
        const std::vector<QByteArray> frames = makeFrames(json, kRequests);
        selectDevice(device);
        QTest::keyClicks(search, QStringLiteral("get /items/9"));
        const StreamResult result = stream(port, frames, device);
        const QByteArray label = QStringLiteral("channel, search \"%1\":").arg(search->text()).toUtf8();
        printStream(label.constData(), result);
        allArrived = allArrived && result.stored == kRequests && result.resets == 0;
        search->clear();
        QTest::keyClick(search, Qt::Key_Backspace);
    }

    // P3: one keystroke over the 100,000 requests of the shown device, the repaint included.
    {
        selectDevice(plainDevice);
        QCoreApplication::processEvents();
        const QStringList steps = {QStringLiteral("g"), QStringLiteral("e"), QStringLiteral("t"),
                                   QStringLiteral(" "), QStringLiteral("/"), QStringLiteral("i"),
                                   QStringLiteral("t"), QStringLiteral("e"), QStringLiteral("m"),
                                   QStringLiteral("s"), QStringLiteral("/"), QStringLiteral("4"),
                                   QStringLiteral("2")};
        double worst = 0;
        double worstWithPaint = 0;
        QString worstText;
        auto measure = [&](auto &&press) {
            QElapsedTimer timer;
            timer.start();
            press();
            const double filtered = msSince(timer);
            table->viewport()->repaint();
            const double painted = msSince(timer);
            if (filtered > worst) {
                worst = filtered;
                worstText = search->text();
            }
            worstWithPaint = std::max(worstWithPaint, painted);
            std::printf("P3 keystroke -> \"%s\": %6.2f ms filter and select, %6.2f ms with the repaint, rows %d\n",
                        qPrintable(search->text()), filtered, painted, controller.model()->rowCount());
        };
        for (const QString &key : steps)
            measure([&] { QTest::keyClick(search, key.at(0).toLatin1()); });
        for (int i = 0; i < 3; ++i)
            measure([&] { QTest::keyClick(search, Qt::Key_Backspace); });
        search->selectAll();
        measure([&] { QTest::keyClick(search, Qt::Key_Backspace); });
        measure([&] { QTest::sendKeyEvent(QTest::Click, search, Qt::Key_unknown, QStringLiteral("\u00e9"),
                                          Qt::NoModifier); });
        search->selectAll();
        QTest::keyClick(search, Qt::Key_Backspace);
        // The filter alone, without the key event, the reset and the selection.
        for (const QString &text : {QStringLiteral("get"), QStringLiteral("get /items/"), QStringLiteral("/v1/caf")}) {
            QElapsedTimer timer;
            timer.start();
            int matches = 0;
            for (const RequestPtr &request : controller.model()->requests())
                matches += RequestSearch(text).matches(*request) ? 1 : 0;
            const double cold = msSince(timer);
            timer.restart();
            controller.model()->setSearchText(text);
            const double filtered = msSince(timer);
            timer.restart();
            table->doItemsLayout();
            std::printf("P3 filter only \"%s\": %.2f ms over the prepared keys (%.2f ms from the records), %d rows; "
                        "list layout %.2f ms\n",
                        qPrintable(text), filtered, cold, matches, msSince(timer));
        }
        controller.model()->setSearchText(QString());
        std::printf("P3 worst keystroke: %.2f ms (\"%s\"), %.2f ms with the repaint (goal <= 20 ms)\n", worst,
                    qPrintable(worstText), worstWithPaint);
    }

    // Scrolling: one screen of rows painted through the delegate, at spread-out positions.
    {
        QScrollBar *bar = table->verticalScrollBar();
        const int positions = 50;
        double total = 0;
        double worst = 0;
        for (int i = 0; i < positions; ++i) {
            bar->setValue(int(qint64(bar->maximum()) * i / (positions - 1)));
            QCoreApplication::processEvents();
            QElapsedTimer timer;
            timer.start();
            const QPixmap screen = table->viewport()->grab();
            const double ms = msSince(timer);
            total += ms;
            worst = std::max(worst, ms);
            if (i == positions / 2 && qEnvironmentVariableIsSet("BENCH_SAVE_SCREEN"))
                screen.save(qEnvironmentVariable("BENCH_SAVE_SCREEN"));
        }
        if (qEnvironmentVariableIsSet("BENCH_SAVE_SCREEN"))
            std::printf("  rows %d, scroll max %d, first visible %d, row rect %d,%d %dx%d\n", controller.model()->rowCount(),
                        bar->maximum(), table->indexAt(QPoint(1, 1)).row(),
                        table->visualRect(table->indexAt(QPoint(1, 1))).x(), table->visualRect(table->indexAt(QPoint(1, 1))).y(),
                        table->visualRect(table->indexAt(QPoint(1, 1))).width(), table->visualRect(table->indexAt(QPoint(1, 1))).height());
        const int rowsOnScreen = table->viewport()->height() / table->sizeHintForRow(0) + 1;
        // The same rows configured and painted without the view, to tell the cell's share.
        {
            QImage image(table->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
            const QList<RequestPtr> shown = controller.model()->requests().mid(0, rowsOnScreen);
            RequestCell cell;
            QElapsedTimer timer;
            timer.start();
            double configure = 0;
            for (int round = 0; round < 10; ++round) {
                QPainter painter(&image);
                for (int i = 0; i < shown.size(); ++i) {
                    QElapsedTimer one;
                    one.start();
                    cell.setRequest(shown.at(i));
                    cell.setResponse(nullptr);
                    configure += msSince(one);
                    cell.paint(&painter, QRectF(0, i * RequestCell::rowHeight, image.width(), RequestCell::rowHeight));
                }
            }
            std::printf("  the cells alone: %.2f ms a screen, %.2f ms of it configuring the fields\n",
                        msSince(timer) / 10, configure / 10);
        }
        std::printf("Scrolling %d rows: one screen (%d rows) painted in %.2f ms on average, %.2f ms at worst\n",
                    controller.model()->rowCount(), rowsOnScreen, total / positions, worst);
    }
    return allArrived ? 0 : 1;
}
