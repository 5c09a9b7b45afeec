// The application as a whole, measured from outside: the real tarvex binary, with a home, settings and
// port of its own and its window shown on the offscreen platform, is driven by load client processes
// that speak docs/protocol.md over loopback TCP. Two loads: 4 clients x 25,000 request messages from
// apps whose icons are cached (no reply), and 16 clients x 62,500 from apps whose icons are never cached
// (every request draws "Hello"). For each it prints the application's messages per second, its main
// thread's longest stall, its peak RSS and its CPU time per message, and, in the same run, the load
// clients' own rate against a sink that only cuts frames (and answers "Hello" to every one under the
// second load), with the share of that rate the application reaches. Beside the floods a quiet app
// sends one request every 100 ms, the same one each time (the store keeps it once, and it draws "Hello"
// each time); its "Hello"s' latency is printed too.
//
// With --busy-loops every run measures the application twice, close together: alone, and with one
// busy loop per core at the ordinary priority in the application's session, as a build started from the
// terminal that started Tarvex would be; it prints both, and the loaded rate as a share of the one alone.
//
// The clients start on one signal and build their messages as they send them, so that they use the
// processor during the run as device apps do; with --prebuilt they build them all before the signal and
// only send, so that the application is measured without them competing for the cores. Each writes one
// message per send() as a device app's framework does (--bulk writes up to 1 MiB at a time instead),
// reads its replies as they come, and in the end half-closes and reads until the other side closes.
//
// How completion is known: the application's setting "LoadReportCount" holds the number of requests the
// store is to receive, and it prints one line on standard error once that many are in its store, with
// the longest gap of a 1 ms main-thread timer since the first one (app/LoadReport.h). Under the second
// load every client also counts its "Hello"s, and the run ends when the store has everything and every
// client has all its replies. The rate is the messages over the time from the clients' start signal to
// that end. Peak RSS is VmHWM from /proc/<pid>/status at the end; CPU time is the application's from
// /proc over the same span.
//
//   bench_app [--runs N] [--cached PER_CLIENT] [--never-cached PER_CLIENT] [--only cached|never-cached]
//             [--app PATH] [--no-sink] [--bulk] [--prebuilt] [--busy-loops]
// The defaults are one run of the two full loads with the tarvex beside this binary; --runs prints each
// run and then the medians. The application runs in a session of its own, as a desktop starts it
// (BENCH_APP_SAME_SESSION keeps it in the bench's, where the scheduler shares the cores between the
// application's threads and the load clients' processes one by one). BENCH_APP_PROFILE runs a command on the
// application while it is loaded (see runApp), BENCH_TRACE echoes its standard error.
#include "bench/RequestMessages.h"
#include "tests/support/DeviceTestClient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using tarvex::test::DeviceTestClient;

namespace {

qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString bundleFor(int client)
{
    return QStringLiteral("io.example.load%1").arg(client);
}

// ---------------------------------------------------------------------------------------------------
// The load client: one process per connection, single-threaded, non-blocking socket and poll().

// A client's messages, built as it sends them: a piece of them at a time, so that it neither waits to
// build them all before the start nor holds them all.
class Outgoing
{
    static constexpr qint64 BulkWriteBytes = 1 << 20;

public:
    Outgoing(int client, int count, bool bulk, bool prebuilt)
        : m_messages(DeviceTestClient::device(QStringLiteral("LOAD-%1").arg(client), bundleFor(client)),
            double(QDateTime::currentSecsSinceEpoch()))
        , m_count(count)
        , m_bulk(bulk)
        , m_pieceBytes(prebuilt ? std::numeric_limits<qint64>::max()
                  : bulk        ? BulkWriteBytes
                                : 64 * 1024)
    {
        if (prebuilt)
            build();
    }

    bool finished() const { return m_next == m_count && m_at == m_piece.size(); }
    // What the next send() is to write: one message, or with --bulk up to 1 MiB of them.
    std::pair<const char *, qint64> next()
    {
        if (m_at == m_piece.size())
            build();
        while (m_ends[m_end] <= m_at)
            ++m_end;
        const qint64 end = m_bulk ? std::min(m_piece.size(), m_at + BulkWriteBytes) : m_ends[m_end];
        return {m_piece.constData() + m_at, end - m_at};
    }
    void written(qint64 bytes) { m_at += bytes; }

private:
    void build()
    {
        m_piece.clear();
        m_ends.clear();
        m_at = 0;
        m_end = 0;
        while (m_next < m_count && m_piece.size() < m_pieceBytes) {
            m_piece.append(m_messages.frame(m_next++));
            m_ends.push_back(m_piece.size());
        }
    }

    tarvex::bench::RequestMessages m_messages;
    const int m_count;
    const bool m_bulk;
    const qint64 m_pieceBytes; // how much is built at a time
    int m_next = 0; // the next message to build
    QByteArray m_piece; // built and not all written yet
    std::vector<qint64> m_ends; // where each message of the piece ends
    qint64 m_at = 0; // bytes of the piece written
    size_t m_end = 0; // the message that the next byte to write belongs to
};

// Counts the "Hello" frames in what the other side sends, whatever the pieces.
class ReplyCounter
{
public:
    void feed(const char *data, qsizetype size)
    {
        m_buffer.append(data, size);
        qsizetype at = 0;
        while (m_buffer.size() - at >= 8) {
            const uchar *header = reinterpret_cast<const uchar *>(m_buffer.constData() + at);
            const qsizetype length
                = qsizetype(header[4]) << 24 | qsizetype(header[5]) << 16 | qsizetype(header[6]) << 8 | header[7];
            if (m_buffer.size() - at < 8 + length)
                break;
            if (memcmp(header, "TVX1", 4) == 0 && length == 5 && memcmp(header + 8, "Hello", 5) == 0)
                ++m_hellos;
            at += 8 + length;
        }
        m_buffer.remove(0, at);
    }
    qint64 hellos() const { return m_hellos; }

private:
    QByteArray m_buffer;
    qint64 m_hellos = 0;
};

int connectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Protocol: prints "ready" once it is connected, starts sending on the line "go", prints "done <hellos>
// <last reply ns>" once everything is written (and, when it waits for replies, every "Hello" has come),
// and closes as docs/protocol.md asks on "stop" or the end of stdin.
int runClient(quint16 port, int client, int count, bool waitForReplies, bool bulk, bool prebuilt)
{
    Outgoing outgoing(client, count, bulk, prebuilt);
    const int fd = connectLoopback(port);
    if (fd < 0) {
        std::printf("failed to connect\n");
        return 1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::printf("ready\n");
    std::fflush(stdout);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;

    ReplyCounter replies;
    qint64 written = 0;
    qint64 lastReplyNs = 0;
    bool reported = false;
    bool stop = false;
    bool peerClosed = false;
    std::vector<char> buffer(256 * 1024);
    while (!stop) {
        const bool finished = outgoing.finished() && (!waitForReplies || replies.hellos() >= count);
        if (finished && !reported) {
            std::printf("done %lld %lld\n", qlonglong(replies.hellos()), qlonglong(lastReplyNs));
            std::fflush(stdout);
            reported = true;
        }
        pollfd fds[2] = {{fd, short(peerClosed ? 0 : POLLIN), 0}, {STDIN_FILENO, POLLIN, 0}};
        if (!outgoing.finished() && !peerClosed)
            fds[0].events |= POLLOUT;
        if (::poll(fds, 2, 1000) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & (POLLIN | POLLHUP))
            stop = true; // "stop" or the end of stdin
        if (fds[0].revents & POLLIN) {
            for (;;) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n > 0) {
                    replies.feed(buffer.data(), n);
                    lastReplyNs = monotonicNs();
                    continue;
                }
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    peerClosed = true;
                break;
            }
        }
        if (fds[0].revents & (POLLERR | POLLHUP))
            peerClosed = true;
        if (fds[0].revents & POLLOUT) {
            while (!outgoing.finished()) {
                const auto [bytes, size] = outgoing.next();
                const ssize_t n = ::send(fd, bytes, size_t(size), MSG_NOSIGNAL);
                if (n > 0) {
                    outgoing.written(n);
                    written += n;
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    peerClosed = true;
                break;
            }
        }
        if (peerClosed && !reported) {
            std::printf("closed %lld %lld written %lld\n", qlonglong(replies.hellos()), qlonglong(lastReplyNs),
                qlonglong(written));
            std::fflush(stdout);
            reported = true;
        }
    }
    // Half-close and read until the other side closes, so that nothing is reset.
    ::shutdown(fd, SHUT_WR);
    const qint64 deadline = monotonicNs() + 5'000'000'000;
    while (!peerClosed && monotonicNs() < deadline) {
        pollfd pfd {fd, POLLIN, 0};
        if (::poll(&pfd, 1, 200) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            peerClosed = true;
    }
    ::close(fd);
    return 0;
}

// The quiet app. It sends its one request as soon as it is connected and prints "ready" once that has
// drawn its "Hello": the store then holds the request, and the copies that follow add nothing to it.
// From "go" on it sends the same request every QuietIntervalMs, one at a time (the next waits for the
// last one's "Hello"), and on "stop" or the end of stdin prints "quiet <answered> <median ms> <worst
// ms>" over the "Hello"s since "go" (one still awaited counts with the time it has waited so far).
constexpr qint64 QuietIntervalMs = 100;

int runQuietClient(quint16 port)
{
    const QByteArray message = DeviceTestClient::encodeMessage(DeviceTestClient::requestMessage(
        DeviceTestClient::device(QStringLiteral("QUIET"), QStringLiteral("io.example.quiet")),
        DeviceTestClient::request(QStringLiteral("QUIET-1"), double(QDateTime::currentSecsSinceEpoch()))));
    const int fd = connectLoopback(port);
    if (fd < 0) {
        std::printf("failed to connect\n");
        return 1;
    }
    ReplyCounter replies;
    std::vector<char> buffer(64 * 1024);
    // Blocking: one message at a time never fills the socket.
    auto sendOne
        = [&] { return ::send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL) == message.size(); };
    auto readReplies = [&] {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0)
            replies.feed(buffer.data(), n);
        return n != 0;
    };
    if (!sendOne())
        return 1;
    const qint64 firstDeadline = monotonicNs() + 60'000'000'000;
    while (replies.hellos() < 1 && monotonicNs() < firstDeadline) {
        pollfd pfd {fd, POLLIN, 0};
        if (::poll(&pfd, 1, 200) > 0 && !readReplies())
            break;
    }
    if (replies.hellos() < 1) {
        std::printf("no first reply\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;

    std::vector<double> latenciesMs;
    qint64 sentAt = 0; // of the request awaiting its "Hello", or 0
    qint64 nextSend = monotonicNs();
    bool open = true;
    for (;;) {
        const qint64 now = monotonicNs();
        if (sentAt == 0 && now >= nextSend && open) {
            if (!sendOne())
                open = false;
            sentAt = monotonicNs();
            nextSend = sentAt + QuietIntervalMs * 1'000'000;
        }
        const int timeoutMs = sentAt != 0 ? 1000 : int(std::max<qint64>(0, (nextSend - now) / 1'000'000) + 1);
        pollfd fds[2] = {{fd, short(open ? POLLIN : 0), 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & (POLLIN | POLLHUP))
            break;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const qint64 before = replies.hellos();
            if (!readReplies())
                open = false;
            if (replies.hellos() > before && sentAt != 0) {
                latenciesMs.push_back(double(monotonicNs() - sentAt) / 1e6);
                sentAt = 0;
            }
        }
    }
    const size_t answered = latenciesMs.size();
    if (sentAt != 0)
        latenciesMs.push_back(double(monotonicNs() - sentAt) / 1e6);
    std::sort(latenciesMs.begin(), latenciesMs.end());
    std::printf("quiet %zu %.2f %.2f\n", answered, latenciesMs.empty() ? -1.0 : latenciesMs[latenciesMs.size() / 2],
        latenciesMs.empty() ? -1.0 : latenciesMs.back());
    std::fflush(stdout);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// The sink: cuts frames and, if asked, answers every one with "Hello", one write per read. A thread per
// connection, blocking sockets.

class Sink
{
public:
    Sink(bool answer, qint64 expected)
        : m_answer(answer)
        , m_expected(expected)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_listener, 64) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            std::perror("sink");
            return;
        }
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { accept(); });
    }
    ~Sink()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_acceptor.join();
        for (std::thread &thread : m_connections)
            thread.join();
    }
    quint16 port() const { return m_port; }
    qint64 frames() const { return m_frames.load(); }
    qint64 doneAtNs() const { return m_doneAtNs.load(); }

private:
    void accept()
    {
        for (;;) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                return;
            m_connections.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd)
    {
        static const QByteArray hello = DeviceTestClient::frame(QByteArrayLiteral("Hello"));
        std::vector<char> buffer(256 * 1024);
        QByteArray replies;
        qint64 skip = 0; // payload bytes of the current frame still to come
        QByteArray header; // a header split across reads
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            qint64 at = 0;
            qint64 cut = 0;
            while (at < n) {
                if (skip > 0) {
                    const qint64 take = std::min<qint64>(skip, n - at);
                    skip -= take;
                    at += take;
                    if (skip == 0)
                        ++cut;
                    continue;
                }
                const qint64 take = std::min<qint64>(8 - header.size(), n - at);
                header.append(buffer.data() + at, take);
                at += take;
                if (header.size() < 8)
                    break;
                const uchar *h = reinterpret_cast<const uchar *>(header.constData());
                skip = qint64(h[4]) << 24 | qint64(h[5]) << 16 | qint64(h[6]) << 8 | h[7];
                header.clear();
                if (skip == 0)
                    ++cut;
            }
            if (cut == 0)
                continue;
            if (m_answer) {
                replies.clear();
                for (qint64 i = 0; i < cut; ++i)
                    replies.append(hello);
                for (qint64 sent = 0; sent < replies.size();) {
                    const ssize_t w
                        = ::send(fd, replies.constData() + sent, size_t(replies.size() - sent), MSG_NOSIGNAL);
                    if (w <= 0)
                        break;
                    sent += w;
                }
            }
            if (m_frames.fetch_add(cut) + cut == m_expected)
                m_doneAtNs = monotonicNs();
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }

    const bool m_answer;
    const qint64 m_expected;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_connections; // the acceptor's only, until it has ended
    std::atomic<qint64> m_frames {0};
    std::atomic<qint64> m_doneAtNs {0};
};

// ---------------------------------------------------------------------------------------------------
// The driver.

struct Load
{
    const char *name;
    int clients;
    int perClient;
    bool iconsCached;
    bool bulkWrites;
    bool prebuilt;
    qint64 total() const { return qint64(clients) * perClient; }
};

struct Result
{
    bool complete = false;
    double messagesPerSecond = 0;
    double stallMs = -1;
    double stallWaitingMs = -1; // of stallMs, runnable and not running; -1 where unknown
    double peakRssMb = -1;
    double cpuUsPerMessage = -1; // all threads of the application
    double mainCpuUsPerMessage = -1; // its main thread
    qint64 stored = 0;
    qint64 hellos = 0;
    qint64 quietAnswered = 0;
    double quietMedianMs = -1; // the quiet app's "Hello"s
    double quietWorstMs = -1;
    QString problem;
};

// Waits until `done` holds or the time is up, handling events meanwhile. It looks often (the sink's
// end is an atomic that no event announces) but sleeps in between, to leave the cores to the load.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        QCoreApplication::processEvents();
        if (done())
            return true;
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::usleep(200);
    }
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class Clients
{
public:
    struct Client
    {
        std::unique_ptr<QProcess> process;
        QByteArray output;
        bool ready = false;
        bool done = false;
        qint64 hellos = 0;
        qint64 lastReplyNs = 0;
        QString failure;
    };

    // Starts the processes and waits until every one is connected and ready to send.
    bool start(quint16 port, const Load &load, int timeoutMs)
    {
        const QString self = QCoreApplication::applicationFilePath();
        for (int c = 0; c < load.clients; ++c) {
            auto client = std::make_unique<Client>();
            client->process = std::make_unique<QProcess>();
            Client *raw = client.get();
            QObject::connect(
                raw->process.get(), &QProcess::readyReadStandardOutput, raw->process.get(), [raw] { read(*raw); });
            raw->process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            raw->process->start(self,
                {QStringLiteral("--client"), QString::number(port), QString::number(c), QString::number(load.perClient),
                    load.iconsCached ? QStringLiteral("0") : QStringLiteral("1"),
                    load.bulkWrites ? QStringLiteral("bulk") : QStringLiteral("per-message"),
                    load.prebuilt ? QStringLiteral("prebuilt") : QStringLiteral("as-sent")});
            m_clients.push_back(std::move(client));
        }
        return waitFor(
                   [this] {
                       return std::all_of(m_clients.begin(), m_clients.end(), [](const auto &c) {
                           return c->ready || !c->failure.isEmpty() || c->process->state() == QProcess::NotRunning;
                       });
                   },
                   timeoutMs)
            && std::all_of(m_clients.begin(), m_clients.end(), [](const auto &c) { return c->ready; });
    }
    qint64 go()
    {
        const qint64 now = monotonicNs();
        for (auto &client : m_clients)
            client->process->write("go\n");
        return now;
    }
    bool allDone() const
    {
        return std::all_of(m_clients.begin(), m_clients.end(), [](const auto &c) { return c->done; });
    }
    bool anyFailed() const
    {
        return std::any_of(m_clients.begin(), m_clients.end(),
            [](const auto &c) { return !c->failure.isEmpty() || c->process->state() == QProcess::NotRunning; });
    }
    qint64 hellos() const
    {
        qint64 n = 0;
        for (const auto &client : m_clients)
            n += client->hellos;
        return n;
    }
    qint64 lastReplyNs() const
    {
        qint64 last = 0;
        for (const auto &client : m_clients)
            last = std::max(last, client->lastReplyNs);
        return last;
    }
    void stop()
    {
        for (auto &client : m_clients) {
            if (client->process->state() == QProcess::Running)
                client->process->write("stop\n");
        }
        for (auto &client : m_clients) {
            if (!client->process->waitForFinished(15000)) {
                client->process->kill();
                client->process->waitForFinished(5000);
            }
        }
        m_clients.clear();
    }
    ~Clients() { stop(); }

private:
    static void read(Client &client)
    {
        client.output.append(client.process->readAllStandardOutput());
        qsizetype end;
        while ((end = client.output.indexOf('\n')) >= 0) {
            const QByteArray line = client.output.left(end);
            client.output.remove(0, end + 1);
            const QList<QByteArray> words = line.split(' ');
            if (line == "ready") {
                client.ready = true;
            } else if (words.value(0) == "done" && words.size() >= 3) {
                client.hellos = words[1].toLongLong();
                client.lastReplyNs = words[2].toLongLong();
                client.done = true;
            } else {
                client.failure = QString::fromUtf8(line);
            }
        }
    }

    std::vector<std::unique_ptr<Client>> m_clients;
};

constexpr int ClientStartMs = 120000;
constexpr int RunTimeoutMs = 300000;

Result runSink(const Load &load)
{
    Result result;
    Sink sink(!load.iconsCached, load.total());
    Clients clients;
    if (!clients.start(sink.port(), load, ClientStartMs)) {
        result.problem = QStringLiteral("clients did not start");
        return result;
    }
    const qint64 began = clients.go();
    const bool finished = waitFor([&] { return sink.doneAtNs() != 0 && clients.allDone(); }, RunTimeoutMs);
    const qint64 end = std::max(sink.doneAtNs(), load.iconsCached ? 0 : clients.lastReplyNs());
    result.stored = sink.frames();
    result.hellos = clients.hellos();
    result.complete = finished && result.stored == load.total() && (load.iconsCached || result.hellos == load.total());
    if (!result.complete)
        result.problem = QStringLiteral("the sink cut %1 frames, the clients counted %2 replies")
                             .arg(result.stored)
                             .arg(result.hellos);
    result.messagesPerSecond = double(load.total()) / (double(end - began) / 1e9);
    clients.stop();
    return result;
}

// CPU seconds used so far by a process (threads that have ended included) or by one of its threads.
double cpuSeconds(const QString &statPath)
{
    QFile stat(statPath);
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // After the name: state, ppid, pgrp, session, tty, tpgid, flags, 4 fault counts, utime, stime.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

struct Cpu
{
    double all = 0;
    double main = 0;
};

Cpu cpuOf(qint64 pid)
{
    return {cpuSeconds(QStringLiteral("/proc/%1/stat").arg(pid)),
        cpuSeconds(QStringLiteral("/proc/%1/task/%1/stat").arg(pid))};
}

double peakRssMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression hwm(QStringLiteral("VmHWM:\\s+(\\d+)\\s+kB"));
    const QRegularExpressionMatch match = hwm.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toDouble() / 1024.0 : -1;
}

Result runApp(const QString &appPath, const Load &load, bool busyLoops)
{
    Result result;
    QTemporaryDir home;
    const QString root = home.path();
    for (const char *dir : {"config/Tarvex", "data", "cache", "runtime"})
        QDir(root).mkpath(QString::fromLatin1(dir));
    QFile::setPermissions(
        root + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const quint16 port = freePort();
    const quint16 closedPort = freePort(); // nothing listens there: the release check fails at once
    {
        QSettings settings(root + QStringLiteral("/config/Tarvex/Tarvex.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("DeviceChannelPort"), port);
        settings.setValue(QStringLiteral("ReleaseFeedHost"), QStringLiteral("127.0.0.1:%1").arg(closedPort));
        settings.setValue(QStringLiteral("frameworkOnboarding"), true); // no first-run sheet
        settings.setValue(QStringLiteral("moveToApplicationsFolderAlertSuppress"), true);
        // The flood and the quiet app's one request.
        settings.setValue(QStringLiteral("LoadReportCount"), load.total() + 1);
    }
    if (load.iconsCached) {
        for (int c = 0; c < load.clients; ++c) {
            const QString dir = root + QStringLiteral("/data/io.tarvex.Tarvex/") + bundleFor(c);
            QDir().mkpath(dir);
            QFile icon(dir + QStringLiteral("/png"));
            if (!icon.open(QIODevice::WriteOnly) || icon.write("png") != 3) {
                result.problem = QStringLiteral("cannot write the icon cache");
                return result;
            }
        }
    }

    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("USBMUXD_SOCKET_ADDRESS"));
    app.setProcessEnvironment(environment);
    app.setStandardOutputFile(QProcess::nullDevice());
    // A session of its own, as a desktop starts an application: the scheduler then shares the cores
    // between the application and the load clients' session rather than between their threads. The busy
    // loops are children of the application's process made before it runs the binary: they share its
    // session, as the programs started from the terminal that started it, and end with it.
    const bool ownSession = !qEnvironmentVariableIsSet("BENCH_APP_SAME_SESSION");
    const long loops = busyLoops ? ::sysconf(_SC_NPROCESSORS_ONLN) : 0;
    app.setChildProcessModifier([ownSession, loops] {
        if (ownSession)
            ::setsid();
        for (long i = 0; i < loops; ++i) {
            if (::fork() == 0) {
                // Holding none of the descriptors, the pipe by which QProcess learns of the exec included.
                ::close_range(0, ~0U, 0);
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile unsigned long spins = 0;
                for (;;)
                    spins = spins + 1;
            }
        }
    });
    QByteArray errors;
    qint64 reportedAtNs = 0;
    QObject::connect(&app, &QProcess::readyReadStandardError, &app, [&] {
        errors.append(app.readAllStandardError());
        qsizetype end;
        while ((end = errors.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(errors.left(end));
            errors.remove(0, end + 1);
            static const QRegularExpression report(QStringLiteral(
                "^tarvex-bench: (\\d+) requests stored in [0-9.]+ s, longest main-thread stall ([0-9.]+) ms"
                "(?:, ([0-9.]+) ms of it waiting for a core)?"));
            const QRegularExpressionMatch match = report.match(line);
            if (match.hasMatch()) {
                reportedAtNs = monotonicNs();
                result.stored = match.captured(1).toLongLong() - 1; // the quiet app's
                result.stallMs = match.captured(2).toDouble();
                result.stallWaitingMs = match.captured(3).isEmpty() ? -1 : match.captured(3).toDouble();
            } else if (qEnvironmentVariableIsSet("BENCH_TRACE")) {
                std::fprintf(stderr, "  app: %s\n", qPrintable(line));
            }
        }
    });
    app.start(appPath, {});
    if (!app.waitForStarted(10000)) {
        result.problem = QStringLiteral("cannot start %1").arg(appPath);
        return result;
    }
    // Listening means the window has been made; it is shown before the event loop runs.
    const bool listening = waitFor(
        [&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(200) || app.state() != QProcess::Running;
        },
        30000);
    if (!listening || app.state() != QProcess::Running) {
        result.problem = QStringLiteral("the application did not listen on port %1").arg(port);
        return result;
    }
    waitFor([] { return false; }, 500); // let the window settle

    QProcess quiet;
    QByteArray quietOutput;
    bool quietReady = false;
    bool quietReported = false;
    QObject::connect(&quiet, &QProcess::readyReadStandardOutput, &quiet, [&] {
        quietOutput.append(quiet.readAllStandardOutput());
        qsizetype end;
        while ((end = quietOutput.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = quietOutput.left(end).split(' ');
            quietOutput.remove(0, end + 1);
            if (words.value(0) == "ready") {
                quietReady = true;
            } else if (words.value(0) == "quiet" && words.size() >= 4) {
                result.quietAnswered = words[1].toLongLong();
                result.quietMedianMs = words[2].toDouble();
                result.quietWorstMs = words[3].toDouble();
                quietReported = true;
            }
        }
    });
    quiet.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    quiet.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--quiet"), QString::number(port)});
    waitFor([&] { return quietReady || quiet.state() == QProcess::NotRunning; }, ClientStartMs);

    Clients clients;
    if (!quietReady) {
        result.problem = QStringLiteral("the quiet app had no first reply");
    } else if (!clients.start(port, load, ClientStartMs)) {
        result.problem = QStringLiteral("clients did not start");
    } else {
        const Cpu cpuBefore = cpuOf(app.processId());
        quiet.write("go\n");
        const qint64 began = clients.go();
        // BENCH_APP_PROFILE: a shell command run once the load has started, with {pid} standing for the
        // application's process, for example perf record -g -p {pid} -o app.perf -- sleep 5.
        QProcess profiler;
        if (const QString command = qEnvironmentVariable("BENCH_APP_PROFILE"); !command.isEmpty()) {
            profiler.setProcessChannelMode(QProcess::ForwardedChannels);
            profiler.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                    QString(command).replace(QStringLiteral("{pid}"), QString::number(app.processId()))});
        }
        const bool finished = waitFor(
            [&] {
                return (reportedAtNs != 0 && clients.allDone()) || clients.anyFailed()
                    || app.state() != QProcess::Running;
            },
            RunTimeoutMs);
        const qint64 end = std::max(reportedAtNs, load.iconsCached ? 0 : clients.lastReplyNs());
        result.peakRssMb = peakRssMb(app.processId());
        const Cpu cpuAfter = cpuOf(app.processId());
        if (profiler.state() != QProcess::NotRunning)
            profiler.waitForFinished(120000);
        result.cpuUsPerMessage = (cpuAfter.all - cpuBefore.all) * 1e6 / double(load.total());
        result.mainCpuUsPerMessage = (cpuAfter.main - cpuBefore.main) * 1e6 / double(load.total());
        result.hellos = clients.hellos();
        result.complete = finished && reportedAtNs != 0 && result.stored == load.total()
            && (load.iconsCached ? result.hellos == 0 : result.hellos == load.total());
        if (!result.complete)
            result.problem
                = QStringLiteral("stored %1 (reported: %2), \"Hello\"s %3, application %4")
                      .arg(result.stored)
                      .arg(reportedAtNs != 0 ? QStringLiteral("yes") : QStringLiteral("no"))
                      .arg(result.hellos)
                      .arg(app.state() == QProcess::Running ? QStringLiteral("running") : QStringLiteral("gone"));
        result.messagesPerSecond = double(load.total()) / (double(end - began) / 1e9);
        quiet.write("stop\n");
        waitFor([&] { return quietReported || quiet.state() == QProcess::NotRunning; }, 10000);
        clients.stop();
    }
    quiet.closeWriteChannel();
    if (!quiet.waitForFinished(10000))
        quiet.kill();
    const qint64 pid = app.processId();
    app.terminate();
    if (!app.waitForFinished(10000)) {
        app.kill();
        app.waitForFinished(5000);
    }
    // The busy loops end with the application; a group of its own is ended whole all the same.
    if (ownSession && pid > 0)
        ::kill(pid_t(-pid), SIGKILL);
    return result;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '));
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString loadText(const Load &load)
{
    return QStringLiteral("%1 clients x %2, icons %3")
               .arg(load.clients)
               .arg(load.perClient)
               .arg(load.iconsCached ? QStringLiteral("cached") : QStringLiteral("never cached"))
        + (load.prebuilt ? QStringLiteral(", built before the start") : QString());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.value(1) == QLatin1String("--client")) {
        return runClient(quint16(arguments.value(2).toUInt()), arguments.value(3).toInt(), arguments.value(4).toInt(),
            arguments.value(5) == QLatin1String("1"), arguments.value(6) == QLatin1String("bulk"),
            arguments.value(7) == QLatin1String("prebuilt"));
    }
    if (arguments.value(1) == QLatin1String("--quiet"))
        return runQuietClient(quint16(arguments.value(2).toUInt()));

    int runs = 1;
    int cachedPerClient = 25000;
    int neverCachedPerClient = 62500;
    QString only;
    bool withSink = true;
    bool bulkWrites = false;
    bool prebuilt = false;
    bool busyLoops = false;
    QString appPath = QCoreApplication::applicationDirPath() + QStringLiteral("/tarvex");
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        const QString value = arguments.value(i + 1);
        if (argument == QLatin1String("--runs"))
            runs = std::max(1, value.toInt()), ++i;
        else if (argument == QLatin1String("--cached"))
            cachedPerClient = value.toInt(), ++i;
        else if (argument == QLatin1String("--never-cached"))
            neverCachedPerClient = value.toInt(), ++i;
        else if (argument == QLatin1String("--only"))
            only = value, ++i;
        else if (argument == QLatin1String("--app"))
            appPath = value, ++i;
        else if (argument == QLatin1String("--no-sink"))
            withSink = false;
        else if (argument == QLatin1String("--bulk"))
            bulkWrites = true;
        else if (argument == QLatin1String("--prebuilt"))
            prebuilt = true;
        else if (argument == QLatin1String("--busy-loops"))
            busyLoops = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(argument));
            return 2;
        }
    }
    std::vector<Load> loads;
    if (only.isEmpty() || only == QLatin1String("cached"))
        loads.push_back({"cached", 4, cachedPerClient, true, bulkWrites, prebuilt});
    if (only.isEmpty() || only == QLatin1String("never-cached"))
        loads.push_back({"never cached", 16, neverCachedPerClient, false, bulkWrites, prebuilt});

    std::printf(
        "The application as a whole (%s), window shown offscreen, load clients over loopback TCP; %d run(s)%s\n",
        qPrintable(QDir::cleanPath(appPath)), runs, busyLoops ? ", alone and beside one busy loop per core" : "");
    bool allComplete = true;
    struct Figures
    {
        std::vector<double> app, stall, rss, cpu, mainCpu, quietMedian, quietWorst;
        void add(const Result &result)
        {
            app.push_back(result.messagesPerSecond);
            stall.push_back(result.stallMs);
            rss.push_back(result.peakRssMb);
            cpu.push_back(result.cpuUsPerMessage);
            mainCpu.push_back(result.mainCpuUsPerMessage);
            quietMedian.push_back(result.quietMedianMs);
            quietWorst.push_back(result.quietWorstMs);
        }
    };
    struct LoadFigures
    {
        Figures alone, loaded;
        std::vector<double> sink, ratio, share;
    };
    std::vector<LoadFigures> figures(loads.size());
    auto printApp = [&](int run, const char *label, const Load &load, const Result &app) {
        const QString waiting = app.stallWaitingMs < 0
            ? QString()
            : QStringLiteral(" (%1 ms of it waiting for a core)").arg(app.stallWaitingMs, 0, 'f', 1);
        std::printf("run %d, %s, %s: %.0f msg/s, main-thread longest stall %.1f ms%s, quiet app's \"Hello\" median "
                    "%.1f ms (worst %.1f, %lld answered), peak RSS %.0f MB, CPU %.1f us per message (main thread "
                    "%.1f)%s; load average %s\n",
            run + 1, label, qPrintable(loadText(load)), app.messagesPerSecond, app.stallMs, qPrintable(waiting),
            app.quietMedianMs, app.quietWorstMs, qlonglong(app.quietAnswered), app.peakRssMb, app.cpuUsPerMessage,
            app.mainCpuUsPerMessage,
            app.complete ? ", every message answered"
                         : qPrintable(QStringLiteral(" (INCOMPLETE: %1)").arg(app.problem)),
            qPrintable(loadAverage()));
        allComplete = allComplete && app.complete;
    };
    for (int run = 0; run < runs; ++run) {
        for (size_t l = 0; l < loads.size(); ++l) {
            const Load &load = loads[l];
            Result sink;
            if (withSink) {
                sink = runSink(load);
                std::printf("run %d, sink, %s: %.0f msg/s%s\n", run + 1, qPrintable(loadText(load)),
                    sink.messagesPerSecond,
                    sink.complete ? "" : qPrintable(QStringLiteral(" (INCOMPLETE: %1)").arg(sink.problem)));
                allComplete = allComplete && sink.complete;
                figures[l].sink.push_back(sink.messagesPerSecond);
            }
            const Result app = runApp(appPath, load, false);
            printApp(run, "app", load, app);
            figures[l].alone.add(app);
            if (withSink) {
                figures[l].ratio.push_back(app.messagesPerSecond / sink.messagesPerSecond);
                std::printf("run %d, app / sink, %s: %.2f\n", run + 1, qPrintable(loadText(load)),
                    app.messagesPerSecond / sink.messagesPerSecond);
            }
            if (busyLoops) {
                const Result loaded = runApp(appPath, load, true);
                printApp(run, "app beside busy loops", load, loaded);
                figures[l].loaded.add(loaded);
                figures[l].share.push_back(loaded.messagesPerSecond / app.messagesPerSecond);
                std::printf("run %d, beside busy loops / alone, %s: %.2f\n", run + 1, qPrintable(loadText(load)),
                    loaded.messagesPerSecond / app.messagesPerSecond);
            }
            std::fflush(stdout);
        }
    }
    auto printFigures = [&](const char *label, const Load &load, const Figures &f, double rateGoal, double stallGoal) {
        std::printf(
            "%s%s, %s: app %.0f msg/s", runs > 1 ? "median, " : "", label, qPrintable(loadText(load)), median(f.app));
        if (rateGoal > 0)
            std::printf(" (goal >= %.0f)", rateGoal);
        std::printf(
            ", main-thread stall %.1f ms (worst %.1f; goal <= %.0f), quiet app's \"Hello\" %.1f ms (worst %.1f; "
            "goal <= 100), peak RSS %.0f MB, CPU %.1f us per message (main thread %.1f)",
            median(f.stall), f.stall.empty() ? 0.0 : *std::max_element(f.stall.begin(), f.stall.end()), stallGoal,
            median(f.quietMedian),
            f.quietWorst.empty() ? 0.0 : *std::max_element(f.quietWorst.begin(), f.quietWorst.end()), median(f.rss),
            median(f.cpu), median(f.mainCpu));
    };
    for (size_t l = 0; l < loads.size(); ++l) {
        const Load &load = loads[l];
        const LoadFigures &f = figures[l];
        const double goal = load.iconsCached ? 100000 : 60000;
        const double ratioGoal = load.iconsCached ? 0.7 : 0.3;
        printFigures("alone", load, f.alone, goal, 30);
        if (withSink)
            std::printf(
                "; sink %.0f msg/s; app / sink %.2f (goal >= %.1f)", median(f.sink), median(f.ratio), ratioGoal);
        std::printf("\n");
        if (busyLoops) {
            printFigures("beside busy loops", load, f.loaded, 0, 100);
            std::printf("; its share of the rate alone %.2f (goal >= 0.4)\n", median(f.share));
        }
    }
    return allComplete ? 0 : 1;
}
