// What clients that begin frames and do not finish them make Tarvex hold. A simulator channel server
// runs here; a child process (this program with "clients" arguments) plays the apps, so that only the
// server's memory is measured. Two cases: 500 apps that each send a header announcing 16 MiB and
// nothing more, and 64 apps that each send 15 MiB of a 16 MiB frame. Prints the growth of the server
// process's address space (VmSize) and resident memory (VmRSS) once the bytes have arrived, and how
// many apps the server chose to close for what their unfinished frames held.
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/channel/ChannelServer.h"
#include "platform/channel/ChannelServerDelegate.h"
#include "platform/channel/FrameDecoder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QtEndian>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace tarvex;

namespace {

constexpr qint64 MiB = 1024 * 1024;

std::atomic<int> g_closedForMemory {0};

qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

class CountingDelegate : public ChannelServerDelegate
{
public:
    void channelServerDidConnectToClient(ChannelServer *, const QString &) override { ++connected; }
    std::atomic<int> connected {0};
};

// The child: opens the connections, sends to each the header and the bytes, says "sent", and keeps the
// connections until its standard input closes.
int runClients(quint16 port, int clients, qint64 bytes)
{
    std::vector<int> sockets;
    QByteArray header = FrameDecoder::Magic;
    char length[4];
    qToBigEndian<quint32>(FrameDecoder::MaximumPayloadSize, length);
    header.append(length, 4);
    const QByteArray body(bytes, 'u');
    for (int i = 0; i < clients; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return 1;
        sockets.push_back(fd);
    }
    for (int fd : sockets) {
        const QByteArray bytesOut = header + body;
        for (qsizetype at = 0; at < bytesOut.size();) {
            const ssize_t sent = ::send(fd, bytesOut.constData() + at, size_t(bytesOut.size() - at), MSG_NOSIGNAL);
            if (sent <= 0)
                break; // closed by the server
            at += sent;
        }
    }
    std::fputs("sent\n", stdout);
    std::fflush(stdout);
    char ignored;
    while (::read(STDIN_FILENO, &ignored, 1) > 0) { }
    return 0;
}

void measure(const char *label, int clients, qint64 bytes)
{
    UserDefaults::standard().setInt(QStringLiteral("DeviceChannelPort"), 0);
    CountingDelegate delegate;
    ChannelServer server(ChannelServer::Simulator);
    server.setDelegate(&delegate);
    const qint64 sizeBefore = statusKiB("VmSize:");
    const qint64 rssBefore = statusKiB("VmRSS:");

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("clients"), QString::number(server.listeningPorts().value(0)), QString::number(clients),
            QString::number(bytes)});
    QElapsedTimer clock;
    clock.start();
    while (!child.canReadLine() && child.state() != QProcess::NotRunning && clock.elapsed() < 120000)
        child.waitForReadyRead(100);
    // The last bytes may still be on their way from the kernel: wait until the memory stops growing.
    qint64 rss = statusKiB("VmRSS:");
    for (int steady = 0; steady < 5 && clock.elapsed() < 120000;) {
        QThread::msleep(100);
        const qint64 now = statusKiB("VmRSS:");
        steady = now == rss ? steady + 1 : 0;
        rss = now;
    }
    std::printf("%s: %d apps, %lld bytes each after the header: VmSize +%.1f MiB, VmRSS +%.1f MiB, %d of %d "
                "closed for their unfinished frames\n",
        label, clients, static_cast<long long>(bytes), double(statusKiB("VmSize:") - sizeBefore) / 1024,
        double(rss - rssBefore) / 1024, g_closedForMemory.exchange(0), delegate.connected.load());
    std::fflush(stdout);
    child.closeWriteChannel();
    child.waitForFinished(30000);
    server.close();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && qstrcmp(argv[1], "clients") == 0)
        return runClients(quint16(atoi(argv[2])), atoi(argv[3]), atoll(argv[4]));
    QCoreApplication app(argc, argv);
    Log::setObserver([](LogChannel, const QString &line) {
        if (line.contains(QStringLiteral("unfinished frames hold")))
            ++g_closedForMemory;
    });
    measure("bare headers", 500, 0);
    measure("15 MiB into 16 MiB frames", 64, 15 * MiB);
    return 0;
}
