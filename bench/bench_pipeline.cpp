// P1: messages per second through the device link's receiving side (frame parsing, inflate, JSON,
// record building, the queued store call), beside bare zlib inflate plus JSON parsing of the same bytes.
#include "capture/Data.h"
#include "capture/Server.h"
#include "platform/MainQueueFunnel.h"
#include "platform/UserDefaults.h"
#include "platform/channel/FrameDecoder.h"
#include "tests/support/DeviceTestClient.h"
#include "tests/support/TestMain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <zlib.h>

#include <cstdio>

using namespace tarvex;
using tarvex::test::DeviceTestClient;

namespace {

// Request messages of about `size` bytes of JSON, each with its own uuid; the body is random base64
// so that it compresses as real bodies do.
QList<QByteArray> makeMessages(int count, int size, qsizetype *jsonBytes)
{
    QRandomGenerator random(42);
    const QJsonObject device = DeviceTestClient::device(QStringLiteral("BENCH-DEVICE"), QStringLiteral("com.example.bench"));
    QList<QByteArray> frames;
    *jsonBytes = 0;
    for (int i = 0; i < count; ++i) {
        QJsonObject request = DeviceTestClient::request(QStringLiteral("BENCH-%1").arg(i), 1702650000.0 + i);
        const QByteArray probe = QJsonDocument(DeviceTestClient::requestMessage(device, request)).toJson(QJsonDocument::Compact);
        const qsizetype bodyBytes = qMax<qsizetype>(0, (size - probe.size()) * 3 / 4);
        QByteArray body(bodyBytes, Qt::Uninitialized);
        for (char &c : body)
            c = char(random.bounded(256));
        request[QStringLiteral("body")] = QString::fromLatin1(body.toBase64());
        const QByteArray json = QJsonDocument(DeviceTestClient::requestMessage(device, request)).toJson(QJsonDocument::Compact);
        *jsonBytes += json.size();
        frames.append(DeviceTestClient::frame(DeviceTestClient::compress(json)));
    }
    return frames;
}

double runBaseline(const QList<QByteArray> &frames, int repeat)
{
    QByteArray out(1024 * 1024, Qt::Uninitialized);
    qsizetype keep = 0;
    QElapsedTimer timer;
    timer.start();
    for (int r = 0; r < repeat; ++r) {
        for (const QByteArray &frame : frames) {
            uLongf size = uLongf(out.size());
            uncompress(reinterpret_cast<Bytef *>(out.data()), &size,
                       reinterpret_cast<const Bytef *>(frame.constData() + FrameDecoder::HeaderSize),
                       uLong(frame.size() - FrameDecoder::HeaderSize));
            const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(out.constData(), qsizetype(size)));
            keep += document.object().size();
        }
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (keep == 0)
        std::puts("baseline parsed nothing");
    return double(frames.size()) * repeat / seconds;
}

double runPipeline(const QList<QByteArray> &frames, int repeat)
{
    Server &server = Server::sharedInstance();
    // As the socket hands them over: the whole stream in reads of 64 KiB.
    QByteArray stream;
    for (const QByteArray &frame : frames)
        stream.append(frame);
    QElapsedTimer timer;
    timer.start();
    for (int r = 0; r < repeat; ++r) {
        FrameDecoder decoder;
        QList<QByteArray> payloads;
        for (qsizetype at = 0; at < stream.size(); at += 65536) {
            payloads.clear();
            decoder.feed(stream.mid(at, 65536), payloads);
            for (const QByteArray &payload : std::as_const(payloads))
                server.channelServerDidReceiveData(nullptr, payload);
        }
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    return double(frames.size()) * repeat / seconds;
}

double drainStore()
{
    const size_t pending = MainQueueFunnel::shared().pendingCount();
    QElapsedTimer timer;
    timer.start();
    while (MainQueueFunnel::shared().pendingCount() > 0)
        QCoreApplication::processEvents();
    return double(pending) / (double(timer.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char **argv)
{
    tarvex::test::prepareEnvironment();
    QCoreApplication app(argc, argv);
    UserDefaults::standard().setInt(QStringLiteral("DeviceChannelPort"), 0);
    // An icon is cached, as for an app past its first request: no "Hello" to send.
    Data::sharedInstance().saveIconData("png", QStringLiteral("com.example.bench"));

    std::printf("P1 pipeline: frame parsing + inflate + JSON + records + queued store call\n");
    std::printf("%-8s %10s %14s %14s %8s %14s\n", "message", "compressed", "baseline/s", "pipeline/s", "ratio", "store/s");
    for (int size : {1024, 10 * 1024}) {
        const int count = size <= 1024 ? 20000 : 5000;
        qsizetype jsonBytes = 0;
        const QList<QByteArray> frames = makeMessages(count, size, &jsonBytes);
        qsizetype compressed = 0;
        for (const QByteArray &frame : frames)
            compressed += frame.size();
        // Warm up both paths once, then measure the better of three runs each.
        runBaseline(frames, 1);
        runPipeline(frames, 1);
        drainStore();
        double baseline = 0, pipeline = 0, store = 0;
        for (int round = 0; round < 3; ++round) {
            baseline = qMax(baseline, runBaseline(frames, 1));
            pipeline = qMax(pipeline, runPipeline(frames, 1));
            store = qMax(store, drainStore());
        }
        std::printf("%-8s %10lld %14.0f %14.0f %8.2f %14.0f\n",
                    qPrintable(QStringLiteral("%1 KB").arg(jsonBytes / count / 1024.0, 0, 'f', 1)),
                    static_cast<long long>(compressed / count), baseline, pipeline, pipeline / baseline, store);
    }
    std::printf("(ratio = pipeline / baseline; goal >= 0.5. store/s: the queued store calls run on the main thread;"
                " repeats of an equal request are ignored by the store)\n");
    return 0;
}
