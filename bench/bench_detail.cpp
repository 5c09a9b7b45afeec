// P4: the time from assigning a record to a detail pane until its text and its tree are on screen, and
// the peak memory added meanwhile (each case runs in a process of its own; the high-water mark is reset
// just before the assignment, so the fixture does not count); also for records stepped through quickly.
#include "capture/Records.h"
#include "inspector/detail/DetailScenes.h"
#include "inspector/detail/DetailViewController.h"
#include "platform/HeapHeadroom.h"
#include "tests/support/NamedChild.h"
#include "tests/support/TestMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeView>

#include <cstdio>

using namespace tarvex;

namespace {

// Appends one object per pass and checks the size only before each pass, so the result is at least
// `bytes` long and overshoots by less than one object plus the closing bracket; a size of zero or
// less gives "[]".
QByteArray jsonOfSize(qsizetype bytes)
{
    QByteArray json = "[";
    for (int i = 0; json.size() < bytes; ++i) {
        // A comma goes before every object but the first, so the array stays valid JSON at any
        // length.
        if (i)
            json += ',';
        // The counter appears in id, name and email, so no two objects in the array are equal.
        const QByteArray n = QByteArray::number(i);
        json += "{\"id\":" + n + ",\"name\":\"user " + n + "\",\"email\":\"u" + n
            + "@example.com\",\"active\":true,\"score\":1.5,\"tags\":[\"a\",\"b\"],\"address\":{\"city\":\"Paris\","
              "\"zip\":\"75001\"}}";
    }
    return json + "]";
}

// Appends whole log lines until the size is reached, so the text may overshoot by up to one line;
// a size of zero or less gives an empty array.
QByteArray textOfSize(qsizetype bytes)
{
    QByteArray text;
    for (int i = 0; text.size() < bytes; ++i)
        text += "2026-12-15 13:02:47.123 line " + QByteArray::number(i) + " GET /api/v1/items?page=1 200 OK\n";
    return text;
}

// Returns the first whitespace-separated number after `field` on the first line of
// /proc/self/status that starts with it, in the kB that file reports. Returns -1 if the file
// cannot be opened or no line matches.
long statusKilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Sets the high-water mark to the present resident size.
void resetPeak()
{
    // If the file cannot be opened, nothing is written and the peak keeps whatever it was before.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void repaint(QWidget *widget)
{
    // repaint() paints at once; processEvents then handles whatever that queued, so a time read
    // afterwards includes it.
    widget->repaint();
    QCoreApplication::processEvents();
}

// Eight records of JSON bodies assigned one after the other at a key's repeat rate (30 ms), as the Down
// key steps through the request list: the time until the last is on show, and the peak memory.
int runSteps(qsizetype bytes)
{
    // setBody is given base64-encoded bytes here, as in runCase; the seven other records share
    // this one encoded array.
    const QByteArray others = jsonOfSize(bytes).toBase64();
    // mid(1) drops the opening bracket, which the added prefix supplies, so the last body differs
    // from the others only by its extra first object.
    const QByteArray last = QByteArray("[{\"last\":true}," + jsonOfSize(bytes).mid(1)).toBase64();
    QList<std::shared_ptr<Request>> requests;
    for (int i = 0; i < 8; ++i) {
        auto request = std::make_shared<Request>();
        request->setUuid(QStringLiteral("step%1").arg(i));
        request->setMethod(QStringLiteral("POST"));
        request->setPath(QStringLiteral("https://example.com/items"));
        request->setBody(i == 7 ? last : others);
        request->setHeaders(QJsonObject {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}});
        requests.append(request);
    }
    DetailViewController pane;
    pane.view()->resize(700, 500);
    pane.view()->show();
    QCoreApplication::processEvents();
    // The peak is reset after the pane is built and shown, so the VmHWM read at the end counts
    // only what the assignments add.
    resetPeak();
    const long before = statusKilobytes("VmRSS:");
    QElapsedTimer timer;
    for (const auto &request : std::as_const(requests)) {
        pane.setContent(request);
        // The timer restarts after every assignment, so after the loop it measures from the eighth
        // one.
        timer.start();
        // A local event loop that quits after 30 ms lets the pane handle its events between
        // assignments, as it would between key repeats.
        QEventLoop pause;
        QTimer::singleShot(30, &pause, &QEventLoop::quit);
        pause.exec();
    }
    QEventLoop loop;
    // The connection is made before isPreparing is checked; if nothing is being prepared, exec is
    // skipped because no signal would come to end it.
    QObject::connect(&pane, &DetailViewController::contentPrepared, &loop, &QEventLoop::quit);
    if (pane.isPreparing())
        loop.exec();
    repaint(pane.view());
    const qint64 shown = timer.elapsed() + 30;
    // Peak resident size minus the size right after the reset, in MiB: 30720 kB gives 30.
    const double added = double(statusKilobytes("VmHWM:") - before) / 1024;
    const double megabytes = double(bytes) / (1024 * 1024);
    const DetailViewController::PreparationCounts counts = pane.preparationCounts();
    std::printf("P4 step through 8 JSON bodies of %.1f MB: the last shown %lld ms after it was assigned; "
                "preparations begun %d, run to their end %d; peak added memory %.0f MB = %.1fx one body\n",
        megabytes, qint64(shown), counts.begun, counts.finished, added, added / megabytes);
    std::fflush(stdout);
    return 0;
}

int runCase(const QString &kind, qsizetype bytes)
{
    // "step" has its own runner; every kind other than "json" gets a text body and no Content-Type
    // header.
    if (kind == QLatin1String("step"))
        return runSteps(bytes);
    const bool json = kind == QLatin1String("json");
    const QByteArray body = (json ? jsonOfSize(bytes) : textOfSize(bytes)).toBase64();
    auto request = std::make_shared<Request>();
    request->setUuid(QStringLiteral("bench"));
    request->setMethod(QStringLiteral("POST"));
    request->setPath(QStringLiteral("https://example.com/items"));
    request->setBody(body);
    if (json)
        request->setHeaders(QJsonObject {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}});

    DetailViewController pane;
    pane.view()->resize(700, 500);
    pane.view()->show();
    QCoreApplication::processEvents();
    resetPeak();
    const long before = statusKilobytes("VmRSS:");
    QSignalSpy prepared(&pane, &DetailViewController::contentPrepared);

    QElapsedTimer timer;
    timer.start();
    pane.setContent(request);
    // How long setContent kept the main thread before returning.
    const qint64 handOver = timer.elapsed();
    if (prepared.isEmpty()) {
        QEventLoop loop;
        QObject::connect(&pane, &DetailViewController::contentPrepared, &loop, &QEventLoop::quit);
        loop.exec();
    }
    repaint(pane.view());
    const qint64 textShown = timer.elapsed();
    // Stays -1 in the printed line for text bodies, which have no tree.
    qint64 treeShown = -1;
    if (json) {
        // The timer is not restarted, so the tree time includes the time the text took.
        pane.setToggleIndex(DetailViewController::ToggleMode::JSON);
        repaint(pane.view());
        treeShown = timer.elapsed();
    }
    const double added = double(statusKilobytes("VmHWM:") - before) / 1024;
    const double megabytes = double(bytes) / (1024 * 1024);
    std::printf("P4 %-4s %5.1f MB: text shown %lld ms, tree shown %lld ms (main thread busy at assignment %lld ms); "
                "peak added memory %.0f MB = %.1fx the body\n",
        qPrintable(kind), megabytes, qint64(textShown), qint64(treeShown), qint64(handOver), added, added / megabytes);
    std::fflush(stdout);

    // Only the 100 KiB and 1 MiB JSON cases of main's list go on to expand the whole tree.
    if (json && bytes <= 1024 * 1024) {
        QTreeView *tree = test::namedChild<QTreeView>(pane.view(), QStringLiteral("objectsOutlineView"));
        timer.restart();
        tree->expandAll();
        repaint(tree);
        std::printf("P4 expand every node of the %.1f MB tree: %lld ms\n", megabytes, qint64(timer.elapsed()));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    tarvex::keepHeapHeadroom(); // as the application does at start-up
    tarvex::test::prepareEnvironment();
    QApplication app(argc, argv);
    registerDetailScenes();
    const QStringList args = app.arguments();
    // With exactly a kind and a byte count, one case runs in this process; otherwise the program
    // reruns itself once per case. A count that is not a number gives 0.
    if (args.size() == 3)
        return runCase(args.at(1), args.at(2).toLongLong());

    std::printf("P4 goals: a 10 MB JSON body shown (text and tree) within 500 ms, a 50 MB one within 3 s; "
                "peak added memory at most 5x the body\n");
    std::fflush(stdout);
    const QList<QPair<QString, qsizetype>> cases
        = {{QStringLiteral("json"), 100 * 1024}, {QStringLiteral("json"), 1024 * 1024},
            {QStringLiteral("json"), 10 * 1024 * 1024}, {QStringLiteral("json"), 50 * 1024 * 1024},
            {QStringLiteral("text"), 10 * 1024 * 1024}, {QStringLiteral("step"), 20 * 1024 * 1024}};
    for (const auto &c : cases) {
        QProcess child;
        // The child's printed lines go straight to this process's output.
        child.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        child.start(app.applicationFilePath(), {c.first, QString::number(c.second)});
        // Each case gets at most 600000 ms (ten minutes); the exit status is not read, so a failed
        // case shows only as missing lines.
        child.waitForFinished(600000);
    }
    return 0;
}
