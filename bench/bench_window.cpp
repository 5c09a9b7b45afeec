// The request list under load: 100,000 requests streaming in for the shown device (P2), one search
// keystroke over them (P3), and painting one screen of rows while scrolling.
#include "capture/Constants.h"
#include "capture/Data.h"
#include "inspector/RequestCell.h"
#include "inspector/RequestListModel.h"
#include "inspector/RequestSearch.h"
#include "inspector/RequestViewController.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "tests/support/TestMain.h"

#include <QApplication>
#include <QElapsedTimer>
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
#include <vector>

using namespace tarvex;

namespace {

constexpr int kRequests = 100000;

DevicePtr makeDevice(const QString &uuid)
{
    auto device = std::make_shared<Device>();
    device->setUuid(uuid);
    device->setName(QStringLiteral("iPhone 15"));
    device->setBundleIdentifier(QStringLiteral("io.example.shop"));
    return device;
}

std::vector<RequestPtr> makeRequests(int count)
{
    static const QString methods[] = {QStringLiteral("GET"), QStringLiteral("POST"), QStringLiteral("PUT"),
                                      QStringLiteral("DELETE")};
    const QDateTime start = QDateTime::currentDateTimeUtc();
    std::vector<RequestPtr> requests;
    requests.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        auto request = std::make_shared<Request>();
        request->setUuid(QStringLiteral("%1-4b1e-9c3d-%2").arg(i, 8, 16, QLatin1Char('0')).arg(i % 9973));
        request->setMethod(methods[i % 4]);
        // One address in a hundred has a non-ASCII path, so the canonical comparison gets its share.
        const QString path = i % 100 == 0 ? QStringLiteral("https://api.example.com/v1/caf\u00e9/%1").arg(i)
                                          : QStringLiteral("https://api.example.com/v1/items/%1?page=%2")
                                                .arg(i)
                                                .arg(i % 7);
        request->setPath(path);
        request->setDate(start.addMSecs(i));
        requests.push_back(request);
    }
    return requests;
}

struct StreamResult
{
    double messagesPerSecond = 0;
    double longestStallMs = 0;
    double longestMessageMs = 0;
};

// A device link stand-in: a thread hands each message to the main queue, at most `window` ahead of it.
StreamResult stream(const std::vector<RequestPtr> &requests, const DevicePtr &device, int window = 256)
{
    std::atomic<int> handled{0};
    double longestMessage = 0;
    QElapsedTimer wall;
    wall.start();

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
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    heartbeat.start();

    std::unique_ptr<QThread> producer(QThread::create([&] {
        for (size_t i = 0; i < requests.size(); ++i) {
            while (int(i) - handled.load(std::memory_order_acquire) > window)
                QThread::yieldCurrentThread();
            const RequestPtr request = requests[i];
            Dispatch::mainAsync([request, device, &handled, &longestMessage] {
                QElapsedTimer one;
                one.start();
                Data::sharedInstance().addRequest(request, device);
                const double ms = one.nsecsElapsed() / 1e6;
                if (ms > longestMessage && qEnvironmentVariableIsSet("BENCH_TRACE"))
                    std::printf("  longest so far: message %d, %.2f ms\n", handled.load(), ms);
                longestMessage = std::max(longestMessage, ms);
                handled.fetch_add(1, std::memory_order_release);
            });
        }
    }));
    producer->start();
    while (handled.load() < int(requests.size()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    producer->wait();
    const double seconds = wall.nsecsElapsed() / 1e9;
    // One more tick, so that a stall at the very end is counted.
    QCoreApplication::processEvents();
    const qint64 now = tick.nsecsElapsed();
    longestGap = std::max(longestGap, now - lastTick);
    heartbeat.stop();
    return {requests.size() / seconds, longestGap / 1e6, longestMessage};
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

    // P2: streaming in, without and with a search text.
    {
        const std::vector<RequestPtr> requests = makeRequests(kRequests);
        const DevicePtr device = makeDevice(QStringLiteral("bench-plain"));
        selectDevice(device);
        const StreamResult result = stream(requests, device);
        std::printf("P2 stream, no search:       %9.0f messages/s, longest main-thread stall %6.2f ms, "
                    "longest message %5.2f ms, rows %d\n",
                    result.messagesPerSecond, result.longestStallMs, result.longestMessageMs,
                    controller.model()->rowCount());
    }
    {
        const std::vector<RequestPtr> requests = makeRequests(kRequests);
        const DevicePtr device = makeDevice(QStringLiteral("bench-search"));
        selectDevice(device);
        QTest::keyClicks(search, QStringLiteral("get /items/9"));
        const StreamResult result = stream(requests, device);
        std::printf("P2 stream, search \"%s\": %9.0f messages/s, longest main-thread stall %6.2f ms, "
                    "longest message %5.2f ms, rows %d\n",
                    qPrintable(search->text()), result.messagesPerSecond, result.longestStallMs,
                    result.longestMessageMs, controller.model()->rowCount());
        search->clear();
        QTest::keyClick(search, Qt::Key_Backspace);
    }

    // P3: one keystroke over the 100,000 requests of the shown device, the repaint included.
    {
        selectDevice(makeDevice(QStringLiteral("bench-plain")));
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
    return 0;
}
