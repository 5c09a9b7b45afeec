// The capture store under load: record building, per-add cost as a device's list grows, the newest-first
// copy, and the memory a stored request costs.
#include "capture/Data.h"
#include "platform/HeapHeadroom.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <random>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace tarvex;

namespace {

long residentBytes()
{
    malloc_trim(0);
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    long size = 0;
    long resident = 0;
    if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2)
        resident = -1;
    std::fclose(statm);
    return resident * sysconf(_SC_PAGESIZE);
}

// The thread's context switches (voluntary and not) and minor page faults so far.
struct ThreadCounts
{
    long switches = 0;
    long faults = 0;
};

ThreadCounts threadCounts()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nvcsw + usage.ru_nivcsw, usage.ru_minflt};
}

qint64 threadCpuNs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

DevicePtr benchDevice()
{
    return Device::modelWithJSONDictionary(QJsonDocument::fromJson(R"({"uuid":"bench-device","name":"Phone",
        "model":"iPhone","hardware":"iPhone15,2","system_name":"iOS","system_version":"17.2",
        "bundle_name":"Bench","bundle_identifier":"io.example.bench","framework_version":"2.0.0"})")
                                               .object());
}

// One request message of about `size` bytes of JSON, most of it the base64 body, as a device sends it.
QByteArray requestMessage(int index, int size, double date)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QJsonObject headers {{QStringLiteral("Accept"), QStringLiteral("application/json")},
        {QStringLiteral("Accept-Language"), QStringLiteral("en-GB,en;q=0.9")},
        {QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8")},
        {QStringLiteral("User-Agent"), QStringLiteral("Bench/1.0 CFNetwork/1410 Darwin/22.6.0")},
        {QStringLiteral("X-Request-Id"), QString::number(index)}};
    QJsonObject request {
        {QStringLiteral("uuid"), QStringLiteral("6F9619FF-8B86-D011-B42D-%1").arg(index, 12, 10, QLatin1Char('0'))},
        {QStringLiteral("method"), QStringLiteral("POST")},
        {QStringLiteral("path"), QStringLiteral("https://api.example.com/v2/items/%1?expand=all").arg(index)},
        {QStringLiteral("headers"), headers}, {QStringLiteral("date"), date}};
    const int overhead = int(QJsonDocument(request).toJson(QJsonDocument::Compact).size()) + 220;
    QByteArray body(std::max(4, (size - overhead) / 4 * 4), 'A');
    std::mt19937 random {uint32_t(index)};
    for (char &c : body)
        c = alphabet[random() % 64];
    request.insert(QStringLiteral("body"), QString::fromLatin1(body));
    QJsonObject message {
        {QStringLiteral("request"), request}, {QStringLiteral("device"), benchDevice()->JSONDictionary()}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

void benchBuilding()
{
    const int count = 20000;
    std::vector<QByteArray> messages;
    for (int i = 0; i < count; ++i)
        messages.push_back(requestMessage(i, 1024, 1.7e9 + i));
    std::vector<QJsonObject> parsed;
    for (const QByteArray &m : messages)
        parsed.push_back(QJsonDocument::fromJson(m).object());

    QElapsedTimer timer;
    timer.start();
    size_t built = 0;
    for (const QJsonObject &message : parsed) {
        const auto device = Device::modelWithJSONDictionary(message.value(QLatin1String("device")));
        const auto request = Request::modelWithJSONDictionary(message.value(QLatin1String("request")));
        built += device && request;
    }
    const double buildNs = double(timer.nsecsElapsed()) / count;

    timer.restart();
    for (const QByteArray &m : messages) {
        const QJsonObject message = QJsonDocument::fromJson(m).object();
        const auto device = Device::modelWithJSONDictionary(message.value(QLatin1String("device")));
        const auto request = Request::modelWithJSONDictionary(message.value(QLatin1String("request")));
        built += device && request;
    }
    const double parseAndBuildNs = double(timer.nsecsElapsed()) / count;
    std::printf("build Device + Request from a parsed 1 KB message: %.2f us (%.0f messages/s); "
                "parse + build: %.2f us (%.0f messages/s) [%zu built]\n",
        buildNs / 1000, 1e9 / buildNs, parseAndBuildNs / 1000, 1e9 / parseAndBuildNs, built);
}

// Every addRequest timed as one device's store grows to `total` requests: the median per add at a few
// sizes and the longest single add, which is the main thread's pause while the store grows.
void benchAdds(const char *label, int total, double outOfOrderShare)
{
    const DevicePtr device = benchDevice();
    std::mt19937 random(42);
    std::vector<RequestPtr> requests;
    requests.reserve(size_t(total));
    for (int i = 0; i < total; ++i) {
        auto request = std::make_shared<Request>();
        request->setUuid(QStringLiteral("uuid-%1").arg(i));
        request->setMethod(QStringLiteral("GET"));
        request->setPath(QStringLiteral("https://api.example.com/items/%1").arg(i));
        request->setBody(QByteArray("eyJrZXkiOiJ2YWx1ZSJ9"));
        // Mostly in date order; some arrive up to 50 requests late.
        double when = 1.7e9 + i * 0.01;
        if (std::uniform_real_distribution<double>(0, 1)(random) < outOfOrderShare)
            when -= std::uniform_int_distribution<int>(1, 50)(random) * 0.01;
        request->setDate(QDateTime::fromMSecsSinceEpoch(qint64(when * 1000), Qt::UTC));
        requests.push_back(std::move(request));
    }

    std::vector<qint64> ns(static_cast<size_t>(total));
    const long before = residentBytes();
    Data data;
    QElapsedTimer timer;
    QElapsedTimer wall;
    wall.start();
    // Thread CPU time as well as wall time: on a loaded machine the longest wall-clock add is often
    // the scheduler's pause, not the store's.
    std::vector<qint64> cpuNs(static_cast<size_t>(total));
    // An add during which the thread was never switched out ran on the CPU from start to end: its wall
    // time is the store's own work (and the page faults it took), whatever the machine's load. Thread
    // CPU time alone does not tell: under a virtual machine's clock it can run milliseconds ahead of
    // the wall time of the same add.
    std::vector<char> switched(static_cast<size_t>(total));
    std::vector<long> faults(static_cast<size_t>(total));
    for (int i = 0; i < total; ++i) {
        const ThreadCounts countsBefore = threadCounts();
        const qint64 cpuBefore = threadCpuNs();
        timer.start();
        data.addRequest(requests[size_t(i)], device);
        ns[size_t(i)] = timer.nsecsElapsed();
        cpuNs[size_t(i)] = threadCpuNs() - cpuBefore;
        const ThreadCounts countsAfter = threadCounts();
        switched[size_t(i)] = countsAfter.switches != countsBefore.switches;
        faults[size_t(i)] = countsAfter.faults - countsBefore.faults;
    }
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    const double storeBytes = double(residentBytes() - before) / total;
    std::printf("addRequest to %d requests, %s: %.2f us per add overall;", total, label, wallMs * 1000 / total);
    for (int k : {1000, 10000, 100000, 1000000}) {
        if (k > total)
            break;
        // The median of the 1000 adds that end at the k-th.
        std::vector<qint64> window(ns.begin() + (k - 1000), ns.begin() + k);
        std::nth_element(window.begin(), window.begin() + 500, window.end());
        std::printf("  median at %dk %.2f us", k / 1000, double(window[500]) / 1000);
    }
    std::printf("\n");
    std::vector<size_t> order(ns.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::partial_sort(order.begin(), order.begin() + 3, order.end(), [&](size_t a, size_t b) { return ns[a] > ns[b]; });
    std::printf("  longest single addRequest stall: %.3f ms at request %zu (next: %.3f ms at %zu, %.3f ms at %zu) "
                "(goal <= 10 ms up to 1,000,000)\n",
        double(ns[order[0]]) / 1e6, order[0] + 1, double(ns[order[1]]) / 1e6, order[1] + 1, double(ns[order[2]]) / 1e6,
        order[2] + 1);
    const auto longestCpu = std::max_element(cpuNs.begin(), cpuNs.end());
    const auto over
        = [&](qint64 limit) { return std::count_if(ns.begin(), ns.end(), [&](qint64 t) { return t > limit; }); };
    std::printf("  longest single addRequest in thread CPU time: %.3f ms at request %zu; adds over 1 ms: %td, over "
                "10 ms: %td (on a loaded machine mostly the scheduler's pauses)\n",
        double(*longestCpu) / 1e6, size_t(longestCpu - cpuNs.begin()) + 1, over(1000000), over(10000000));
    size_t longestRun = total;
    qsizetype runOver1ms = 0;
    for (size_t i = 0; i < ns.size(); ++i) {
        if (switched[i])
            continue;
        runOver1ms += ns[i] > 1000000 ? 1 : 0;
        if (ns[i] > 2000000 && qEnvironmentVariableIsSet("BENCH_TRACE"))
            std::printf("    %.3f ms at request %zu, %ld page faults\n", double(ns[i]) / 1e6, i + 1, faults[i]);
        if (longestRun == size_t(total) || ns[i] > ns[longestRun])
            longestRun = i;
    }
    if (longestRun < size_t(total))
        std::printf("  longest single addRequest that ran without a context switch: %.3f ms at request %zu (%ld page "
                    "faults in it; %.1f%% of the adds were switched out); such adds over 1 ms: %lld (goal <= 10 ms)\n",
            double(ns[longestRun]) / 1e6, longestRun + 1, faults[longestRun],
            100.0 * double(std::count(switched.begin(), switched.end(), 1)) / total, qlonglong(runOver1ms));
    std::printf("  the store's own memory: %.0f bytes per request (the records not counted)\n", storeBytes);

    // The same adds into two stores more: a pause of the store's own comes at the same request in every
    // fill, the machine's pauses at random ones. The longest of each request's shortest add over the
    // three fills is the store's own longest pause.
    std::vector<qint64> shortest = ns;
    for (int fill = 0; fill < 2; ++fill) {
        Data again;
        for (int i = 0; i < total; ++i) {
            timer.start();
            again.addRequest(requests[size_t(i)], device);
            shortest[size_t(i)] = std::min(shortest[size_t(i)], timer.nsecsElapsed());
        }
    }
    const auto own = std::max_element(shortest.begin(), shortest.end());
    std::printf("  the store's own longest add (each request's shortest over three fills): %.3f ms at request %zu "
                "(goal <= 10 ms)\n",
        double(*own) / 1e6, size_t(own - shortest.begin()) + 1);

    if (outOfOrderShare == 0.0) {
        const int calls = 5;
        timer.start();
        qsizetype sink = 0;
        for (int i = 0; i < calls; ++i)
            sink += data.requestsForDevice(device).size();
        std::printf("  requestsForDevice on %d requests: %.2f ms per call [%lld]\n", total,
            double(timer.nsecsElapsed()) / calls / 1e6, static_cast<long long>(sink));
        timer.start();
        const int lookups = 100000;
        for (int i = 0; i < lookups; ++i)
            sink += data.newestFirstIndexOfRequest(requests[size_t(i) * size_t(total / lookups)], device);
        std::printf("  newestFirstIndexOfRequest on %d requests: %.2f us per call\n", total,
            double(timer.nsecsElapsed()) / lookups / 1000);
    }
}

void benchMemory(int messageSize, int count)
{
    const DevicePtr device = benchDevice();
    std::vector<QByteArray> messages;
    messages.reserve(size_t(count));
    qint64 jsonBytes = 0;
    for (int i = 0; i < count; ++i) {
        messages.push_back(requestMessage(i, messageSize, 1.7e9 + i));
        jsonBytes += messages.back().size();
    }
    auto data = std::make_unique<Data>();
    data->addRequest(std::make_shared<Request>(), device); // the device's entry exists before measuring
    const long before = residentBytes();
    for (const QByteArray &m : messages) {
        const QJsonObject message = QJsonDocument::fromJson(m).object();
        const auto request = Request::modelWithJSONDictionary(message.value(QLatin1String("request")));
        const auto sender = Device::modelWithJSONDictionary(message.value(QLatin1String("device")));
        data->addRequest(request, sender);
    }
    const long after = residentBytes();
    const double perRequest = double(after - before) / count;
    const double perMessage = double(jsonBytes) / count;
    std::printf("memory, %d requests of %.0f-byte messages: %.0f resident bytes per stored request, record "
                "included (%.2fx the JSON)\n",
        count, perMessage, perRequest, perRequest / perMessage);
}

} // namespace

int main(int argc, char **argv)
{
    tarvex::keepHeapHeadroom(); // as the application does at start-up
    QCoreApplication app(argc, argv);
    benchBuilding();
    benchAdds("dates in order", 1000000, 0.0);
    benchAdds("10% up to 50 places late", 1000000, 0.1);
    benchMemory(1024, 30000);
    benchMemory(10 * 1024, 5000);
    return 0;
}
