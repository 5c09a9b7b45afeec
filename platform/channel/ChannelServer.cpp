#include "platform/channel/ChannelServer.h"

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/channel/ChannelServerDelegate.h"
#include "platform/channel/ChannelServerPrivate.h"

#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <utility>
#include <vector>

namespace tarvex {

const QString ChannelServerDidFailToListenNotification = QStringLiteral("ChannelServerDidFailToListenNotification");

namespace {

const QString PortKey = QStringLiteral("DeviceChannelPort");

// The port the device app listens on, on the device itself.
constexpr quint16 DevicePort = ChannelServer::DefaultPort;
// A copy of Tarvex that is still exiting holds the port for a moment: try again for this long.
constexpr int ListenRetryMilliseconds = 250;
constexpr int ListenRetryCount = 20;
// After that, a port that another program holds is tried this often, for as long as the server runs:
// the address is served as soon as the other program lets go.
constexpr int SlowListenRetryMilliseconds = 2000;

QString addressList(const std::vector<QHostAddress> &addresses)
{
    QStringList texts;
    for (const QHostAddress &address : addresses)
        texts << address.toString();
    return texts.join(QStringLiteral(" and "));
}

QString peerText(const QHostAddress &address, quint16 port)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString() + QLatin1Char(':') + QString::number(port);
    return QLatin1Char('[') + address.toString() + QStringLiteral("]:") + QString::number(port);
}

struct CurrentDelivery
{
    const void *server = nullptr;
    ChannelConnection *connection = nullptr;
};

// The connection whose message this thread is handing to a delegate.
thread_local CurrentDelivery t_current;

} // namespace

quint16 ChannelServer::configuredPort()
{
    bool ok = false;
    const int port = UserDefaults::standard().value(PortKey).toInt(&ok);
    if (!ok || port < 0 || port > 65535)
        return DefaultPort;
    return quint16(port);
}

ChannelServer::ChannelServer(int connectionKind)
    : d(std::make_unique<Private>())
{
    d->q = this;
    d->kind = connectionKind;
    d->shared->owner = d.get();
    // One core is left to the main thread, which takes in what the decoding threads make; the main
    // queue's credit bounds how far they run ahead of it.
    d->workers.setMaxThreadCount(qMax(2, QThread::idealThreadCount() - 1));
    d->thread.setObjectName(
        connectionKind == Usb ? QStringLiteral("channel-usb") : QStringLiteral("channel-simulator"));
    d->context = new QObject;
    d->context->moveToThread(&d->thread);
    d->thread.start();

    if (connectionKind == Simulator) {
        d->port = configuredPort();
        QMetaObject::invokeMethod(
            d->context, [p = d.get()] { p->listenOnLoopback(); }, Qt::BlockingQueuedConnection);
    } else if (connectionKind == Usb) {
        d->port = DevicePort;
        // libusbmuxd's default of waiting for /var/run to change never notices a socket elsewhere.
        if (qEnvironmentVariableIsSet("USBMUXD_SOCKET_ADDRESS"))
            libusbmuxd_set_use_inotify(0);
    } else {
        Log::system(
            QStringLiteral("Tarvex: unknown device channel kind %1; nothing is received on it").arg(connectionKind));
    }
}

ChannelServer::~ChannelServer()
{
    close();
    delete d->context;
}

int ChannelServer::connectionKind() const
{
    return d->kind;
}

ChannelServerDelegate *ChannelServer::delegate() const
{
    return d->delegate;
}

void ChannelServer::setDelegate(ChannelServerDelegate *delegate)
{
    d->delegate = delegate;
    if (delegate && !d->isClosed)
        QMetaObject::invokeMethod(
            d->context, [p = d.get()] { p->start(); }, Qt::QueuedConnection);
}

void ChannelServer::sendBytes(const QByteArray &bytes)
{
    if (t_current.server == d.get() && t_current.connection) {
        t_current.connection->send(bytes);
        return;
    }
    std::shared_ptr<ChannelConnection> target;
    {
        std::lock_guard lock(d->latestMutex);
        target = d->latest.lock();
    }
    if (target)
        target->send(bytes);
}

QList<quint16> ChannelServer::listeningPorts() const
{
    std::lock_guard lock(d->portsMutex);
    return d->ports;
}

int ChannelServer::clientCount() const
{
    return d->clientCount;
}

qint64 ChannelServer::queuedBytes() const
{
    if (d->isClosed)
        return 0;
    Q_ASSERT_X(!d->onChannelThread(), "ChannelServer::queuedBytes", "cannot wait for its own thread");
    qint64 total = 0;
    QMetaObject::invokeMethod(
        d->context,
        [p = d.get(), &total] {
            for (const auto &entry : p->connections)
                total += entry.second.connection->queuedBytes();
        },
        Qt::BlockingQueuedConnection);
    return total;
}

void ChannelServer::close()
{
    if (d->isClosed)
        return;
    Q_ASSERT_X(!d->onChannelThread(), "ChannelServer::close", "cannot close from its own thread");
    d->isClosed = true;
    {
        std::lock_guard lock(d->shared->mutex);
        d->shared->closed = true;
    }
    d->shutTurnsOut();
    QMetaObject::invokeMethod(
        d->context, [p = d.get()] { p->teardown(); }, Qt::BlockingQueuedConnection);
    d->thread.quit();
    d->thread.wait();
    // The turns queued meanwhile end without a callback. A USB connect still waiting for usbmuxd is
    // not waited for: it finds the server closed when it returns and lets go of what it got.
    d->workers.waitForDone();
}

void ChannelServer::Private::listenOnLoopback()
{
    quint16 wanted = port;
    for (const QHostAddress &address :
        {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        if (listenOn(address, wanted, true)) {
            // With port 0 (any free port) both addresses share the port the first one got.
            wanted = listeners.back()->serverPort();
        }
    }
    if (wanted != port)
        port = wanted;
    if (!portInUse.empty())
        QTimer::singleShot(ListenRetryMilliseconds, context, [this] { retryListening(); });
}

bool ChannelServer::Private::listenOn(const QHostAddress &address, quint16 wanted, bool report)
{
    auto *server = new QTcpServer(context);
    if (!server->listen(address, wanted)) {
        if (report)
            Log::system(QStringLiteral("Tarvex: cannot listen for simulator apps on %1 port %2: %3")
                            .arg(address.toString())
                            .arg(wanted)
                            .arg(server->errorString()));
        if (server->serverError() == QAbstractSocket::AddressInUseError && report)
            portInUse.push_back(address);
        delete server;
        return false;
    }
    QObject::connect(server, &QTcpServer::newConnection, context, [this, server] { acceptPending(server); });
    listeners.push_back(server);
    {
        std::lock_guard lock(portsMutex);
        ports.append(server->serverPort());
    }
    if (started)
        acceptPending(server);
    return true;
}

void ChannelServer::Private::retryListening()
{
    const bool announced = listenRetries >= ListenRetryCount;
    std::vector<QHostAddress> stillInUse;
    for (const QHostAddress &address : std::as_const(portInUse)) {
        if (!listenOn(address, port, false))
            stillInUse.push_back(address);
        else if (announced)
            Log::system(QStringLiteral("Tarvex: port %1 on %2 is free again; simulator apps reach Tarvex there")
                            .arg(port)
                            .arg(address.toString()));
    }
    portInUse = std::move(stillInUse);
    if (portInUse.empty())
        return;
    if (!announced && ++listenRetries < ListenRetryCount) {
        QTimer::singleShot(ListenRetryMilliseconds, context, [this] { retryListening(); });
        return;
    }
    if (!announced)
        reportTakenPort();
    QTimer::singleShot(SlowListenRetryMilliseconds, context, [this] { retryListening(); });
}

void ChannelServer::Private::reportTakenPort()
{
    if (!listeners.empty()) {
        // The other address serves: apps that connect there reach Tarvex, so there is nothing to alert.
        std::vector<QHostAddress> serving;
        for (const QTcpServer *server : listeners)
            serving.push_back(server->serverAddress());
        Log::system(QStringLiteral("Tarvex: port %1 on %2 stays taken by another program; simulator apps reach "
                                   "Tarvex on %3 only until it is free")
                        .arg(port)
                        .arg(addressList(portInUse), addressList(serving)));
        return;
    }
    Log::system(QStringLiteral("Tarvex: port %1 stays taken; simulator apps cannot reach Tarvex").arg(port));
    const int failedPort = port;
    Dispatch::mainAsync([failedPort, sender = static_cast<const void *>(q)] {
        NotificationCenter::defaultCenter().post(
            ChannelServerDidFailToListenNotification, sender, {{QStringLiteral("port"), failedPort}});
    });
}

void ChannelServer::Private::start()
{
    if (started)
        return;
    started = true;
    for (QTcpServer *server : listeners)
        acceptPending(server);
    if (kind == Usb)
        followUsbDevices();
}

void ChannelServer::Private::acceptPending(QTcpServer *server)
{
    if (!started)
        return; // they wait in the listener's queue until a delegate is there
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        const QString identifier = QStringLiteral("simulator ") + peerText(socket->peerAddress(), socket->peerPort());
        addConnection(socket, identifier);
    }
}

ChannelConnection *ChannelServer::Private::addConnection(
    QIODevice *socket, const QString &identifier, std::function<void()> afterClose)
{
    auto connection = std::make_shared<ChannelConnection>(socket, identifier, this, context, &workers);
    ChannelConnection *raw = connection.get();
    connections.emplace(raw, Client {connection, std::move(afterClose)});
    ++clientCount;
    connection->start();
    return raw;
}

// Every operation on the two atomics is sequentially consistent: a turn raises the count and then
// reads `closing`, close() sets `closing` and then reads the count, so that at least one of them sees
// the other.
bool ChannelServer::Private::connectionTurnMayRun()
{
    turnsRunning.fetch_add(1);
    if (!closing.load())
        return true;
    connectionTurnDidEnd();
    return false;
}

void ChannelServer::Private::connectionTurnDidEnd()
{
    if (turnsRunning.fetch_sub(1) == 1 && closing.load())
        turnsRunning.notify_all();
}

void ChannelServer::Private::shutTurnsOut()
{
    closing.store(true);
    for (int running = turnsRunning.load(); running != 0; running = turnsRunning.load())
        turnsRunning.wait(running);
}

void ChannelServer::Private::connectionDidOpen(ChannelConnection &connection)
{
    if (ChannelServerDelegate *target = delegate.load())
        target->channelServerDidConnectToClient(q, connection.identifier());
}

void ChannelServer::Private::connectionDidReceive(ChannelConnection &connection, const QByteArray &payload)
{
    if (latestConnection.load() != &connection) {
        std::lock_guard lock(latestMutex);
        latest = connection.weak_from_this();
        latestConnection = &connection;
    }
    const CurrentDelivery previous = t_current;
    t_current = {this, &connection};
    if (ChannelServerDelegate *target = delegate.load())
        target->channelServerDidReceiveData(q, payload);
    t_current = previous;
}

void ChannelServer::Private::connectionDidClose(ChannelConnection &connection)
{
    {
        std::lock_guard lock(latestMutex);
        if (latestConnection.load() == &connection) {
            latest.reset();
            latestConnection = nullptr;
        }
    }
    --clientCount;
    if (ChannelServerDelegate *target = delegate.load())
        target->channelServerDidDisconnectFromClient(q, connection.identifier());
}

void ChannelServer::Private::connectionDidFinish(ChannelConnection &connection)
{
    auto it = connections.find(&connection);
    if (it == connections.end())
        return;
    // Posted calls may still hold the connection; it goes with the last of them.
    const std::function<void()> afterClose = std::move(it->second.afterClose);
    connections.erase(it);
    if (afterClose)
        afterClose();
}

void ChannelServer::Private::teardown()
{
    stopFollowingUsbDevices();
    for (auto &entry : connections)
        entry.second.connection->shutDown();
    connections.clear();
    clientCount = 0;
    {
        std::lock_guard lock(latestMutex);
        latest.reset();
        latestConnection = nullptr;
    }
    for (auto &entry : devices)
        entry.second.gone->store(true); // their clients went with the connections above
    devices.clear();
    portInUse.clear();
    for (QTcpServer *server : listeners)
        server->close();
    listeners.clear();
    const QObjectList children = context->children();
    qDeleteAll(children);
}

} // namespace tarvex
