/*
 * Plays the usbmuxd daemon for tests. A QLocalServer in a private temporary folder, run on a
 * thread of its own, reads XML plist packets with 16-byte headers from each client and answers
 * them. A Connect is spliced onto a loopback TCP socket aimed at the device's tunnel port. Methods
 * that touch the device or client maps hop to that thread through Private::run, so those maps are
 * only used there, while the counters the test thread reads directly are atomics or sit behind
 * countsMutex. A client moves from Control to Listening after Listen, or to Connecting and then
 * Tunnel after Connect, and from Tunnel on its bytes pass both ways unparsed.
 */
#include "tests/support/FakeUsbmuxd.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVariantMap>
#include <QXmlStreamReader>
#include <QtEndian>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace tarvex::test {

namespace {

constexpr quint32 PlistMessage = 8;
// A header is four little-endian quint32 fields: total length including these 16 bytes, version,
// message kind, and the tag that pairs an answer with its request (events carry tag 0).
constexpr int HeaderSize = 16;

// Declared ahead because readDict and readPlistValue recurse into each other.
QVariant readPlistValue(QXmlStreamReader &xml);

// Each key element names the value element after it. A value with no key before it lands under the
// last key seen, or under an empty key at first, and a repeated key keeps the later value.
QVariantMap readDict(QXmlStreamReader &xml)
{
    QVariantMap map;
    QString key;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("key"))
            key = xml.readElementText();
        else
            map.insert(key, readPlistValue(xml));
    }
    return map;
}

// dict and array recurse, integer becomes qlonglong (0 when its text does not parse), true and
// false become bool, and data is base64-decoded. Any other element, string or real, comes back as
// its text.
QVariant readPlistValue(QXmlStreamReader &xml)
{
    const QString name = xml.name().toString();
    if (name == QLatin1String("dict"))
        return readDict(xml);
    if (name == QLatin1String("array")) {
        QVariantList list;
        while (xml.readNextStartElement())
            list.append(readPlistValue(xml));
        return list;
    }
    if (name == QLatin1String("integer"))
        return xml.readElementText().toLongLong();
    if (name == QLatin1String("true") || name == QLatin1String("false")) {
        // true and false are empty elements, so the reader must be moved past their end tag by
        // hand before the caller's loop reads on.
        xml.skipCurrentElement();
        return name == QLatin1String("true");
    }
    if (name == QLatin1String("data"))
        return QByteArray::fromBase64(xml.readElementText().toLatin1());
    return xml.readElementText();
}

// Only a document whose root is plist with a dict as its first child gives a map. Anything else
// gives an empty map, whose missing MessageType handle() answers with Result 1.
QVariantMap parsePlist(const QByteArray &bytes)
{
    QXmlStreamReader xml(bytes);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist"))
        return {};
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("dict"))
        return {};
    return readDict(xml);
}

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// Maps and lists recurse, every integer type goes out through toLongLong, bool becomes an empty
// true or false element, and anything else becomes an escaped string. Map keys come out in
// QVariantMap's sorted order.
void writeValue(QString &out, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        out += QStringLiteral("<dict>");
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            out += QStringLiteral("<key>") + escaped(it.key()) + QStringLiteral("</key>");
            writeValue(out, it.value());
        }
        out += QStringLiteral("</dict>");
        break;
    }
    case QMetaType::QVariantList:
        out += QStringLiteral("<array>");
        for (const QVariant &item : value.toList())
            writeValue(out, item);
        out += QStringLiteral("</array>");
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        out += QStringLiteral("<integer>") + QString::number(value.toLongLong()) + QStringLiteral("</integer>");
        break;
    case QMetaType::Bool:
        out += value.toBool() ? QStringLiteral("<true/>") : QStringLiteral("<false/>");
        break;
    default:
        out += QStringLiteral("<string>") + escaped(value.toString()) + QStringLiteral("</string>");
    }
}

// The length field counts header plus UTF-8 body, so a 300-byte body gives 316.
QByteArray packet(const QVariantMap &plist, quint32 tag)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                 "<plist version=\"1.0\">\n");
    writeValue(xml, plist);
    xml += QStringLiteral("\n</plist>\n");
    const QByteArray body = xml.toUtf8();
    QByteArray out(HeaderSize, Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(HeaderSize + body.size()), out.data());
    qToLittleEndian<quint32>(1, out.data() + 4);
    qToLittleEndian<quint32>(PlistMessage, out.data() + 8);
    qToLittleEndian<quint32>(tag, out.data() + 12);
    return out + body;
}

// The numbers sent here are 0 on success, 1 for an unrecognized MessageType, 2 for a Connect to an
// unknown DeviceID, and 3 when the tunnel's TCP connect fails.
QVariantMap result(int number)
{
    return {{QStringLiteral("MessageType"), QStringLiteral("Result")}, {QStringLiteral("Number"), number}};
}

} // namespace

struct FakeUsbmuxd::Private
{
    struct Device
    {
        QString serial;
        quint16 tunnelPort = 0;
    };

    enum class Mode { Control, Listening, Connecting, Tunnel };

    struct Client
    {
        QLocalSocket *socket = nullptr;
        QByteArray buffer;
        Mode mode = Mode::Control;
        // Set only once a Connect is answered; closeTunnelsOf matches on it.
        uint32_t deviceId = 0;
        // A QPointer, so it reads null once the tunnel object has been deleted.
        QPointer<QTcpSocket> tunnel;
    };

    QTemporaryDir dir;
    QThread thread;
    // Lives on the daemon thread. The server, sockets and tunnels are its children or use it as
    // the connection context, so their slots run on that thread.
    QObject *context = nullptr;
    QLocalServer *server = nullptr;
    std::map<uint32_t, Device> devices;
    std::map<QLocalSocket *, Client> clients;
    // Starts at 1, so no DeviceID is ever 0.
    uint32_t nextId = 1;
    std::atomic<int> listeners {0};
    std::atomic<int> connects {0};
    mutable std::mutex countsMutex;
    // A std::map cannot be updated atomically, so both the daemon and the test thread reach it
    // only under countsMutex.
    std::map<uint32_t, int> connectsByDevice;
    std::atomic<int> tunnels {0};
    std::atomic<quint16> lastPort {0};
    // Connect requests not answered yet (daemon thread), and how long an answer waits.
    struct Held
    {
        QLocalSocket *socket = nullptr;
        uint32_t deviceId = 0;
        quint32 tag = 0;
    };
    // Touched only on the daemon thread. heldCount mirrors held.size() for the test thread.
    bool holding = false;
    std::vector<Held> held;
    std::atomic<int> heldCount {0};
    std::atomic<int> connectDelay {0};

    // BlockingQueuedConnection makes the caller wait until the work has run on the daemon thread,
    // so captured references such as ok and id are filled when this returns. It must not be called
    // from the daemon thread itself, where a blocking queued call deadlocks.
    template <typename F> void run(F &&work)
    {
        QMetaObject::invokeMethod(context, std::forward<F>(work), Qt::BlockingQueuedConnection);
    }

    static QVariantMap attachedEvent(uint32_t id, const Device &device)
    {
        const QVariantMap properties {
            {QStringLiteral("ConnectionType"), QStringLiteral("USB")},
            {QStringLiteral("DeviceID"), qint64(id)},
            {QStringLiteral("LocationID"), qint64(0x14100000)},
            {QStringLiteral("ProductID"), qint64(0x12a8)},
            {QStringLiteral("SerialNumber"), device.serial},
        };
        return {{QStringLiteral("MessageType"), QStringLiteral("Attached")}, {QStringLiteral("DeviceID"), qint64(id)},
            {QStringLiteral("Properties"), properties}};
    }

    // Drains every pending connection. Each starts in Control mode, and its handlers capture the
    // socket pointer and look the client up again, so a client already dropped is ignored.
    void accept()
    {
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            Client &client = clients[socket];
            client.socket = socket;
            QObject::connect(socket, &QLocalSocket::readyRead, context, [this, socket] { readClient(socket); });
            QObject::connect(socket, &QLocalSocket::disconnected, context, [this, socket] { dropClient(socket); });
        }
    }

    // Undoes whichever counter the client's mode added and discards its held Connects so
    // releaseHeld never answers them. The tunnel is detached from context before deletion so its
    // handlers no longer fire for this client. A socket that is not found returns at once, which
    // makes repeated calls harmless.
    void dropClient(QLocalSocket *socket)
    {
        auto it = clients.find(socket);
        if (it == clients.end())
            return;
        if (it->second.mode == Mode::Listening)
            --listeners;
        if (it->second.mode == Mode::Tunnel)
            --tunnels;
        std::erase_if(held, [socket](const Held &connect) { return connect.socket == socket; });
        heldCount = int(held.size());
        if (QTcpSocket *tunnel = it->second.tunnel) {
            tunnel->disconnect(context);
            tunnel->deleteLater();
        }
        clients.erase(it);
        socket->deleteLater();
    }

    void closeTunnel(QLocalSocket *socket)
    {
        auto it = clients.find(socket);
        if (it == clients.end())
            return;
        // Closing first and dropping at once updates the counts before the caller goes on. The
        // disconnected signal that may follow finds the client gone.
        socket->disconnectFromServer();
        dropClient(socket);
    }

    // In Tunnel mode bytes go straight to the TCP side, or are discarded if it has gone. In
    // Connecting mode the loop does not run, so bytes sent after a Connect wait in buffer until
    // the connected handler forwards them. In Control or Listening mode, whole packets are parsed
    // one at a time: a buffer of 20 bytes announcing 316 waits for more.
    void readClient(QLocalSocket *socket)
    {
        auto it = clients.find(socket);
        if (it == clients.end())
            return;
        Client &client = it->second;
        client.buffer.append(socket->readAll());
        if (client.mode == Mode::Tunnel) {
            if (client.tunnel)
                client.tunnel->write(client.buffer);
            client.buffer.clear();
            return;
        }
        while (client.mode == Mode::Control || client.mode == Mode::Listening) {
            if (client.buffer.size() < HeaderSize)
                return;
            const quint32 length = qFromLittleEndian<quint32>(client.buffer.constData());
            // A length below the header size or above 1 MiB closes the client.
            if (length < quint32(HeaderSize) || length > 1024 * 1024) {
                closeTunnel(socket);
                return;
            }
            if (client.buffer.size() < qsizetype(length))
                return;
            const quint32 tag = qFromLittleEndian<quint32>(client.buffer.constData() + 12);
            const QVariantMap plist = parsePlist(client.buffer.mid(HeaderSize, length - HeaderSize));
            client.buffer.remove(0, length);
            handle(socket, client, plist, tag);
            // Handling can close and erase this client, so its map entry is looked up again before
            // the loop continues.
            if (clients.find(socket) == clients.end())
                return;
        }
    }

    void handle(QLocalSocket *socket, Client &client, const QVariantMap &plist, quint32 tag)
    {
        const QString type = plist.value(QStringLiteral("MessageType")).toString();
        if (type == QLatin1String("Listen")) {
            socket->write(packet(result(0), tag));
            // Counted once even if Listen is sent again.
            if (client.mode != Mode::Listening)
                ++listeners;
            client.mode = Mode::Listening;
            // A listener first learns of every device already attached, and later of changes
            // through broadcast.
            for (const auto &[id, device] : devices)
                socket->write(packet(attachedEvent(id, device), 0));
        } else if (type == QLatin1String("ListDevices")) {
            QVariantList list;
            for (const auto &[id, device] : devices)
                list.append(attachedEvent(id, device));
            socket->write(packet({{QStringLiteral("DeviceList"), list}}, tag));
        } else if (type == QLatin1String("ReadBUID")) {
            socket->write(packet({{QStringLiteral("BUID"), QStringLiteral("FAKE-BUID-0001")}}, tag));
        } else if (type == QLatin1String("Connect")) {
            ++connects;
            const uint32_t id = uint32_t(plist.value(QStringLiteral("DeviceID")).toLongLong());
            {
                std::lock_guard lock(countsMutex);
                ++connectsByDevice[id];
            }
            // The port arrives in network byte order inside the integer. On a little-endian host,
            // 8080 (0x1F90) arrives as 36895 (0x901F) and is swapped back to 8080. The port is
            // only recorded, because the tunnel always goes to the device's tunnelPort.
            const quint16 port
                = qFromBigEndian<quint16>(quint16(plist.value(QStringLiteral("PortNumber")).toLongLong()));
            lastPort = port;
            // Held or delayed Connects are still counted above. The delayed answer looks the
            // client up again because the client may have gone by then.
            if (holding) {
                held.push_back({socket, id, tag});
                heldCount = int(held.size());
            } else if (const int delay = connectDelay.load(); delay > 0) {
                QTimer::singleShot(delay, context, [this, socket, id, tag] {
                    if (auto it = clients.find(socket); it != clients.end())
                        answerConnect(socket, it->second, id, tag);
                });
            } else {
                answerConnect(socket, client, id, tag);
            }
        } else {
            socket->write(packet(result(1), tag));
        }
    }

    // For an unknown device the client stays in Control mode and can send another request.
    // Otherwise Result 0 is written only once the TCP connect succeeds. A failure while still
    // Connecting writes Result 3 and flushes it before closing. After that, an error or a remote
    // close just flushes what was written and closes the client.
    void answerConnect(QLocalSocket *socket, Client &client, uint32_t id, quint32 tag)
    {
        auto device = devices.find(id);
        if (device == devices.end()) {
            socket->write(packet(result(2), tag));
            return;
        }
        client.mode = Mode::Connecting;
        client.deviceId = id;
        auto *tunnel = new QTcpSocket(context);
        client.tunnel = tunnel;
        QObject::connect(tunnel, &QTcpSocket::connected, context, [this, socket, tag] {
            auto it = clients.find(socket);
            if (it == clients.end())
                return;
            it->second.mode = Mode::Tunnel;
            ++tunnels;
            socket->write(packet(result(0), tag));
            if (!it->second.buffer.isEmpty()) {
                it->second.tunnel->write(it->second.buffer);
                it->second.buffer.clear();
            }
        });
        QObject::connect(tunnel, &QTcpSocket::readyRead, context, [this, socket, tunnel] {
            if (clients.count(socket))
                socket->write(tunnel->readAll());
        });
        QObject::connect(
            tunnel, &QTcpSocket::errorOccurred, context, [this, socket, tag](QAbstractSocket::SocketError) {
                auto it = clients.find(socket);
                if (it == clients.end())
                    return;
                if (it->second.mode == Mode::Connecting) {
                    socket->write(packet(result(3), tag));
                    socket->flush();
                }
                closeTunnel(socket);
            });
        QObject::connect(tunnel, &QTcpSocket::disconnected, context, [this, socket] {
            if (clients.count(socket)) {
                socket->flush();
                closeTunnel(socket);
            }
        });
        tunnel->connectToHost(QHostAddress::LocalHost, device->second.tunnelPort);
    }

    void releaseHeld()
    {
        holding = false;
        // Swapping the list out first leaves held empty, so dropClient can erase from it during an
        // answer without disturbing this loop. Connects are answered in arrival order, without
        // connectDelay.
        const std::vector<Held> waiting = std::exchange(held, {});
        heldCount = 0;
        for (const Held &connect : waiting)
            if (auto it = clients.find(connect.socket); it != clients.end())
                answerConnect(connect.socket, it->second, connect.deviceId, connect.tag);
    }

    // Only clients in Listening mode get events.
    void broadcast(const QByteArray &bytes)
    {
        for (auto &[socket, client] : clients)
            if (client.mode == Mode::Listening)
                socket->write(bytes);
    }

    // Sockets are collected before closing because closeTunnel erases from clients. Connecting
    // clients are included, so a pending connect to the device is cut too.
    void closeTunnelsOf(uint32_t id)
    {
        std::vector<QLocalSocket *> doomed;
        for (auto &[socket, client] : clients)
            if (client.deviceId == id && (client.mode == Mode::Tunnel || client.mode == Mode::Connecting))
                doomed.push_back(socket);
        for (QLocalSocket *socket : doomed)
            closeTunnel(socket);
    }
};

FakeUsbmuxd::FakeUsbmuxd()
    : d(std::make_unique<Private>())
{
    // Created without a parent so it can be moved; starting the thread gives run() an event loop.
    d->context = new QObject;
    d->context->moveToThread(&d->thread);
    d->thread.setObjectName(QStringLiteral("fake-usbmuxd"));
    d->thread.start();
}

FakeUsbmuxd::~FakeUsbmuxd()
{
    d->run([p = d.get()] {
        // The map is moved out and cleared, so any dropClient that the aborts trigger finds
        // nothing to do. Deleting context's children then removes the server, sockets and tunnels
        // on their own thread, before the thread stops and context is deleted.
        auto clients = std::move(p->clients);
        p->clients.clear();
        for (auto &[socket, client] : clients) {
            socket->disconnect(p->context);
            socket->abort();
            if (client.tunnel) {
                client.tunnel->disconnect(p->context);
                client.tunnel->abort();
            }
        }
        const QObjectList children = p->context->children();
        qDeleteAll(children);
        p->server = nullptr;
    });
    d->thread.quit();
    d->thread.wait();
    delete d->context;
}

bool FakeUsbmuxd::start()
{
    bool ok = false;
    // The server is created inside run so that it belongs to the daemon thread. This returns false
    // if the temporary folder could not be made or listen fails.
    d->run([p = d.get(), &ok] {
        p->server = new QLocalServer(p->context);
        // Restricts the socket file to the current user.
        p->server->setSocketOptions(QLocalServer::UserAccessOption);
        QObject::connect(p->server, &QLocalServer::newConnection, p->context, [p] { p->accept(); });
        ok = p->dir.isValid() && p->server->listen(p->dir.filePath(QStringLiteral("usbmuxd")));
    });
    return ok;
}

QString FakeUsbmuxd::socketPath() const
{
    return d->dir.filePath(QStringLiteral("usbmuxd"));
}

QByteArray FakeUsbmuxd::socketAddress() const
{
    return QByteArrayLiteral("UNIX:") + socketPath().toLocal8Bit();
}

void FakeUsbmuxd::exportAddress() const
{
    qputenv("USBMUXD_SOCKET_ADDRESS", socketAddress());
}

uint32_t FakeUsbmuxd::attach(const QString &serial, quint16 tunnelPort)
{
    uint32_t id = 0;
    // The id is taken on the daemon thread. Clients already listening get the Attached event now,
    // and later ones get it in their first list.
    d->run([p = d.get(), &id, serial, tunnelPort] {
        id = p->nextId++;
        Private::Device device {serial, tunnelPort};
        p->devices.emplace(id, device);
        p->broadcast(packet(Private::attachedEvent(id, device), 0));
    });
    return id;
}

void FakeUsbmuxd::detach(uint32_t deviceId, bool closeTunnels)
{
    d->run([p = d.get(), deviceId, closeTunnels] {
        // An unknown or already detached id does nothing and sends no event. Otherwise Detached
        // goes out before any tunnels close.
        if (!p->devices.erase(deviceId))
            return;
        p->broadcast(packet({{QStringLiteral("MessageType"), QStringLiteral("Detached")},
                                {QStringLiteral("DeviceID"), qint64(deviceId)}},
            0));
        if (closeTunnels)
            p->closeTunnelsOf(deviceId);
    });
}

void FakeUsbmuxd::dropTunnels(uint32_t deviceId)
{
    d->run([p = d.get(), deviceId] { p->closeTunnelsOf(deviceId); });
}

// These getters read atomics without hopping threads, so they may trail work that is still queued.
int FakeUsbmuxd::listenerCount() const
{
    return d->listeners;
}

int FakeUsbmuxd::connectCount() const
{
    return d->connects;
}

int FakeUsbmuxd::connectCount(uint32_t deviceId) const
{
    std::lock_guard lock(d->countsMutex);
    const auto found = d->connectsByDevice.find(deviceId);
    return found == d->connectsByDevice.end() ? 0 : found->second;
}

int FakeUsbmuxd::openTunnelCount() const
{
    return d->tunnels;
}

void FakeUsbmuxd::setConnectDelay(int milliseconds)
{
    // Written directly; it applies to Connects handled afterwards, but not to held ones when they
    // are released.
    d->connectDelay = milliseconds;
}

void FakeUsbmuxd::holdConnects(bool hold)
{
    d->run([p = d.get(), hold] {
        if (hold)
            p->holding = true;
        else
            p->releaseHeld();
    });
}

int FakeUsbmuxd::heldConnectCount() const
{
    return d->heldCount;
}

quint16 FakeUsbmuxd::lastRequestedPort() const
{
    // 0 until the first Connect.
    return d->lastPort;
}

} // namespace tarvex::test
