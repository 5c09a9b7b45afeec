#include "platform/channel/ChannelServerPrivate.h"

#include "platform/Log.h"

#include <QLocalSocket>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace tarvex {

namespace {

constexpr int UsbRetryMilliseconds = 1000;

// usbmuxd_connect waits for the daemon's answer, up to seconds. Its threads belong to no server, so
// that closing one (and quitting) waits for none of them; the pool is never destroyed for the same
// reason.
QThreadPool &usbConnectPool()
{
    static QThreadPool *const pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(8);
        return created;
    }();
    return *pool;
}

} // namespace

void ChannelServer::Private::followUsbDevices()
{
    {
        std::lock_guard lock(shared->mutex);
        if (shared->closed)
            return; // closed before it ever started: the teardown is next
    }
    if (usbmuxd_events_subscribe(&subscription, &Private::usbEvent, shared.get()) != 0) {
        subscription = nullptr;
        Log::system(QStringLiteral("Tarvex: cannot follow USB devices through usbmuxd"));
    }
}

void ChannelServer::Private::stopFollowingUsbDevices()
{
    // On the thread that subscribed, so that a subscription made by a start() that ran just before
    // is never missed. Unsubscribing reports a removal for every device synchronously; the callback
    // ignores them now.
    if (subscription)
        usbmuxd_events_unsubscribe(std::exchange(subscription, nullptr));
}

// WARNING: runs on libusbmuxd's own thread (what subscribing and unsubscribing report: on the channel
// thread), inside the library's lock: copy and hand over only.
void ChannelServer::Private::usbEvent(const usbmuxd_event_t *event, void *userData)
{
    auto *shared = static_cast<Shared *>(userData);
    const int type = event->event;
    const uint32_t handle = event->device.handle;
    const QString serial
        = QString::fromLatin1(event->device.udid, qsizetype(strnlen(event->device.udid, sizeof event->device.udid)));
    const bool isUsb = event->device.conn_type == CONNECTION_TYPE_USB;
    std::lock_guard lock(shared->mutex);
    if (shared->closed)
        return;
    Private *p = shared->owner;
    QMetaObject::invokeMethod(
        p->context, [p, type, handle, serial, isUsb] { p->handleUsbEvent(type, handle, serial, isUsb); },
        Qt::QueuedConnection);
}

void ChannelServer::Private::handleUsbEvent(int type, uint32_t handle, const QString &serial, bool isUsb)
{
    if (type == UE_DEVICE_ADD && isUsb) {
        if (auto it = devices.find(handle); it != devices.end())
            forgetUsbDevice(it);
        UsbDevice device;
        device.serial = serial;
        device.generation = ++generations;
        devices.emplace(handle, device);
        startUsbConnect(handle);
    } else if (type == UE_DEVICE_REMOVE) {
        if (auto it = devices.find(handle); it != devices.end())
            forgetUsbDevice(it);
    }
}

void ChannelServer::Private::forgetUsbDevice(std::unordered_map<uint32_t, UsbDevice>::iterator device)
{
    device->second.gone->store(true);
    ChannelConnection *connection = device->second.connection;
    devices.erase(device);
    if (connection)
        connection->close();
}

void ChannelServer::Private::startUsbConnect(uint32_t handle)
{
    auto it = devices.find(handle);
    if (it == devices.end())
        return;
    it->second.connecting = true;
    const quint64 generation = it->second.generation;
    // usbmuxd_connect waits for the daemon's answer (up to seconds): never on the channel thread. A
    // device that comes and goes queues a connect each time; those of the devices gone are skipped,
    // or they would hold up the connect of the one that stays.
    usbConnectPool().start([shared = shared, gone = it->second.gone, handle, generation, devicePort = port] {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->closed || gone->load())
                return;
        }
        const int fd = usbmuxd_connect(handle, devicePort);
        std::lock_guard lock(shared->mutex);
        if (shared->closed) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        Private *p = shared->owner;
        QMetaObject::invokeMethod(
            p->context, [p, handle, generation, fd] { p->usbConnectFinished(handle, generation, fd); },
            Qt::QueuedConnection);
    });
}

void ChannelServer::Private::scheduleUsbConnect(uint32_t handle, quint64 generation)
{
    QTimer::singleShot(UsbRetryMilliseconds, context, [this, handle, generation] {
        auto it = devices.find(handle);
        if (it == devices.end() || it->second.generation != generation || it->second.connection
            || it->second.connecting)
            return;
        startUsbConnect(handle);
    });
}

void ChannelServer::Private::usbConnectFinished(uint32_t handle, quint64 generation, int fd)
{
    auto it = devices.find(handle);
    if (it == devices.end() || it->second.generation != generation) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    it->second.connecting = false;
    QIODevice *socket = fd >= 0 ? adoptSocket(fd) : nullptr;
    if (!socket) {
        scheduleUsbConnect(handle, generation);
        return;
    }
    const QString identifier = QStringLiteral("usb ") + it->second.serial + QLatin1Char(':') + QString::number(port);
    it->second.connection = addConnection(socket, identifier, [this, handle, generation] {
        auto found = devices.find(handle);
        if (found == devices.end() || found->second.generation != generation)
            return;
        found->second.connection = nullptr;
        scheduleUsbConnect(handle, generation);
    });
}

QIODevice *ChannelServer::Private::adoptSocket(int fd)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return nullptr;
    }
    if (address.ss_family == AF_UNIX) {
        auto *socket = new QLocalSocket(context);
        if (socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite))
            return socket;
        delete socket;
    } else {
        auto *socket = new QTcpSocket(context);
        if (socket->setSocketDescriptor(fd, QAbstractSocket::ConnectedState, QIODevice::ReadWrite))
            return socket;
        delete socket;
    }
    ::close(fd);
    return nullptr;
}

} // namespace tarvex
