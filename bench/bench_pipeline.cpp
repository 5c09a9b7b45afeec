// P1: messages per second through the device link's receiving side (frame parsing, inflate, JSON,
// record building, the queued store call), beside bare zlib inflate plus a simdjson DOM parse of the
// same bytes in the same process, and beside inflate plus QJsonDocument for reference.
#include "capture/Data.h"
#include "capture/Server.h"
#include "platform/HeapHeadroom.h"
#include "platform/MainQueueFunnel.h"
#include "platform/UserDefaults.h"
#include "platform/channel/FrameDecoder.h"
#include "tests/support/DeviceTestClient.h"
#include "tests/support/TestMain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <simdjson.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tarvex;
using tarvex::test::DeviceTestClient;

namespace {

// Request messages of about `size` bytes of JSON, each with its own uuid; the body is random base64
// so that it compresses as real bodies do.
QList<QByteArray> makeMessages(int count, int size, qsizetype *jsonBytes)
{
    QRandomGenerator random(42);
    const QJsonObject device
        = DeviceTestClient::device(QStringLiteral("BENCH-DEVICE"), QStringLiteral("com.example.bench"));
    QList<QByteArray> frames;
    *jsonBytes = 0;
    for (int i = 0; i < count; ++i) {
        QJsonObject request = DeviceTestClient::request(QStringLiteral("BENCH-%1").arg(i), 1702650000.0 + i);
        const QByteArray probe
            = QJsonDocument(DeviceTestClient::requestMessage(device, request)).toJson(QJsonDocument::Compact);
        const qsizetype bodyBytes = qMax<qsizetype>(0, (size - probe.size()) * 3 / 4);
        QByteArray body(bodyBytes, Qt::Uninitialized);
        for (char &c : body)
            c = char(random.bounded(256));
        request[QStringLiteral("body")] = QString::fromLatin1(body.toBase64());
        const QByteArray json
            = QJsonDocument(DeviceTestClient::requestMessage(device, request)).toJson(QJsonDocument::Compact);
        *jsonBytes += json.size();
        frames.append(DeviceTestClient::frame(DeviceTestClient::compress(json)));
    }
    return frames;
}

// The limit the pipeline is measured against: zlib's uncompress into a buffer kept across messages,
// then a reused simdjson DOM parser over the same bytes.
double runBaseline(const QList<QByteArray> &frames, int repeat)
{
    QByteArray out(1024 * 1024 + qsizetype(simdjson::SIMDJSON_PADDING), Qt::Uninitialized);
    simdjson::dom::parser parser;
    size_t keep = 0;
    QElapsedTimer timer;
    timer.start();
    for (int r = 0; r < repeat; ++r) {
        for (const QByteArray &frame : frames) {
            uLongf size = uLongf(out.size() - qsizetype(simdjson::SIMDJSON_PADDING));
            uncompress(reinterpret_cast<Bytef *>(out.data()), &size,
                reinterpret_cast<const Bytef *>(frame.constData() + FrameDecoder::HeaderSize),
                uLong(frame.size() - FrameDecoder::HeaderSize));
            simdjson::dom::element root;
            if (parser.parse(out.constData(), size, false).get(root) == simdjson::SUCCESS)
                keep += root.type() == simdjson::dom::element_type::OBJECT;
        }
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (keep == 0)
        std::puts("baseline parsed nothing");
    return double(frames.size()) * repeat / seconds;
}

// For reference: the same with QJsonDocument, the reader the pipeline falls back to.
double runQJsonDocument(const QList<QByteArray> &frames, int repeat)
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
            const QJsonDocument document
                = QJsonDocument::fromJson(QByteArray::fromRawData(out.constData(), qsizetype(size)));
            keep += document.object().size();
        }
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (keep == 0)
        std::puts("QJsonDocument parsed nothing");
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
        // One frame at a time, as a connection's turn takes them.
        FrameDecoder decoder;
        QByteArray payload;
        for (qsizetype at = 0; at < stream.size(); at += 65536) {
            decoder.push(stream.mid(at, 65536));
            while (decoder.next(payload))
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
    tarvex::keepHeapHeadroom(); // as the application does at start-up
    tarvex::test::prepareEnvironment();
    QCoreApplication app(argc, argv);
    UserDefaults::standard().setInt(QStringLiteral("DeviceChannelPort"), 0);
    // An icon is cached, as for an app past its first request: no "Hello" to send.
    Data::sharedInstance().saveIconData("png", QStringLiteral("com.example.bench"));

    std::printf("P1 pipeline: frame parsing + inflate + JSON + records + queued store call, against inflate +"
                " simdjson DOM of the same bytes (messages per second, median of 5 alternating runs)\n");
    std::printf("%-8s %10s %12s %12s %7s %14s %7s %12s\n", "message", "compressed", "simdjson/s", "pipeline/s", "ratio",
        "QJsonDocument/s", "ratio", "store/s");
    for (int size : {1024, 10 * 1024}) {
        const int count = size <= 1024 ? 20000 : 5000;
        qsizetype jsonBytes = 0;
        const QList<QByteArray> frames = makeMessages(count, size, &jsonBytes);
        qsizetype compressed = 0;
        for (const QByteArray &frame : frames)
            compressed += frame.size();
        // Warm up every path once, then take the median of five runs each, taken in turns.
        runBaseline(frames, 1);
        runQJsonDocument(frames, 1);
        runPipeline(frames, 1);
        drainStore();
        std::vector<double> baseline, reference, pipeline, store;
        for (int round = 0; round < 5; ++round) {
            baseline.push_back(runBaseline(frames, 1));
            reference.push_back(runQJsonDocument(frames, 1));
            pipeline.push_back(runPipeline(frames, 1));
            store.push_back(drainStore());
        }
        auto median = [](std::vector<double> values) {
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        const double b = median(baseline), q = median(reference), p = median(pipeline), st = median(store);
        std::printf("%-8s %10lld %12.0f %12.0f %7.2f %14.0f %7.2f %12.0f\n",
            qPrintable(QStringLiteral("%1 KB").arg(jsonBytes / count / 1024.0, 0, 'f', 1)),
            static_cast<long long>(compressed / count), b, p, p / b, q, p / q, st);
    }
    std::printf("(first ratio = pipeline / (inflate + simdjson DOM), goal >= 0.8; second = pipeline / (inflate +"
                " QJsonDocument), for reference. store/s: the queued store calls on the main thread; repeats of"
                " an equal request are ignored by the store)\n");
    return 0;
}
