/*
 * Plays a device talking to the desktop side in tests. Each message is compact JSON compressed
 * with zlib and prefixed by the four Magic bytes and a big-endian 32-bit payload length. Static
 * helpers build device, request, response, heartbeat and image messages. A DeviceTestClient owns
 * one socket, sends framed bytes, and collects each complete frame it receives into m_replies
 * while emitting replyReceived. DeviceTestListener accepts connections on localhost and wraps each
 * socket in a client; the blocking waits step through pump(), so they work with or without a
 * running event loop.
 */
#include "tests/support/DeviceTestClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <zlib.h>

namespace tarvex::test {

namespace {

const QByteArray Magic = QByteArrayLiteral("TVX1");
// Magic plus the four length bytes.
constexpr int HeaderSize = 8;

// Runs the event loop when this thread has one, else waits on the socket directly; either way it returns
// once something has happened or the time is up.
void pump(QTcpSocket *socket, int milliseconds)
{
    // The single-shot timer only bounds the wait: without it, WaitForMoreEvents could block until
    // some unrelated event arrives.
    QCoreApplication *app = QCoreApplication::instance();
    const bool hasEventLoop
        = QThread::currentThread()->loopLevel() > 0 || (app && QThread::currentThread() == app->thread());
    if (hasEventLoop) {
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(milliseconds);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    } else if (socket) {
        socket->waitForReadyRead(milliseconds);
    }
}

} // namespace

DeviceTestClient::DeviceTestClient(QObject *parent)
    : QObject(parent)
{ }

DeviceTestClient::~DeviceTestClient()
{
    // Signals are cut first so that abort() cannot call back into this half-destroyed client
    // through the disconnected handler; abort() drops any unsent bytes.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
    }
}

QByteArray DeviceTestClient::compress(const QByteArray &bytes)
{
    // compressBound() gives zlib's worst-case output size, and compress() lowers size to the real
    // length, which is then used to trim. On failure the result is empty, and frame() would still
    // wrap it as a zero-length payload.
    uLongf size = compressBound(uLong(bytes.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (::compress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(bytes.constData()),
            uLong(bytes.size()))
        != Z_OK)
        return {};
    out.truncate(qsizetype(size));
    return out;
}

// Example: a 5-byte payload gives the four Magic bytes, then 00 00 00 05, then the payload, 13
// bytes in all.
QByteArray DeviceTestClient::frame(const QByteArray &payload)
{
    QByteArray out;
    out.reserve(HeaderSize + payload.size());
    out.append(Magic);
    char length[4];
    qToBigEndian<quint32>(quint32(payload.size()), length);
    out.append(length, 4);
    out.append(payload);
    return out;
}

QByteArray DeviceTestClient::encodeMessage(const QJsonObject &message)
{
    return frame(compress(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

// Only uuid and bundleIdentifier vary; every other field is fixed.
QJsonObject DeviceTestClient::device(const QString &uuid, const QString &bundleIdentifier)
{
    return QJsonObject {
        {QStringLiteral("uuid"), uuid},
        {QStringLiteral("name"), QStringLiteral("Test iPhone")},
        {QStringLiteral("model"), QStringLiteral("iPhone")},
        {QStringLiteral("hardware"), QStringLiteral("iPhone15,4")},
        {QStringLiteral("system_name"), QStringLiteral("iOS")},
        {QStringLiteral("system_version"), QStringLiteral("17.2")},
        {QStringLiteral("bundle_name"), QStringLiteral("Example")},
        {QStringLiteral("bundle_identifier"), bundleIdentifier},
        {QStringLiteral("framework_version"), QStringLiteral("2.0.0")},
    };
}

QJsonObject DeviceTestClient::request(const QString &uuid, double date, const QString &path)
{
    return QJsonObject {
        {QStringLiteral("uuid"), uuid},
        {QStringLiteral("method"), QStringLiteral("GET")},
        {QStringLiteral("path"), path},
        {QStringLiteral("body"), QStringLiteral("")},
        {QStringLiteral("headers"), QJsonObject {{QStringLiteral("Accept"), QStringLiteral("application/json")}}},
        {QStringLiteral("date"), date},
    };
}

QJsonObject DeviceTestClient::response(const QString &uuid, qint64 statusCode, double date)
{
    return QJsonObject {
        {QStringLiteral("uuid"), uuid},
        {QStringLiteral("body"), QStringLiteral("eyJvayI6dHJ1ZX0=")},
        {QStringLiteral("status_code"), statusCode},
        {QStringLiteral("duration"), 0.125},
        {QStringLiteral("headers"), QJsonObject {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}}},
        {QStringLiteral("date"), date},
    };
}

QJsonObject DeviceTestClient::requestMessage(const QJsonObject &device, const QJsonObject &request)
{
    return QJsonObject {{QStringLiteral("request"),
        QJsonObject {{QStringLiteral("device"), device}, {QStringLiteral("request"), request}}}};
}

QJsonObject DeviceTestClient::responseMessage(const QJsonObject &device, const QJsonObject &response)
{
    return QJsonObject {{QStringLiteral("response"),
        QJsonObject {{QStringLiteral("device"), device}, {QStringLiteral("response"), response}}}};
}

QJsonObject DeviceTestClient::heartbeatMessage(const QJsonObject &device)
{
    return QJsonObject {{QStringLiteral("heartbeat"), QJsonObject {{QStringLiteral("device"), device}}}};
}

// The device object carries only the bundle identifier, and the image goes as base64 text.
QJsonObject DeviceTestClient::imageMessage(const QString &bundleIdentifier, const QByteArray &imageBytes)
{
    return QJsonObject {{QStringLiteral("image"),
        QJsonObject {{QStringLiteral("device"), QJsonObject {{QStringLiteral("bundle_identifier"), bundleIdentifier}}},
            {QStringLiteral("data"), QString::fromLatin1(imageBytes.toBase64())}}}};
}

bool DeviceTestClient::connectToDesktop(quint16 port, const QHostAddress &address, int timeoutMs)
{
    // Parented to this client at once, so it is deleted here on failure or later together with the
    // client.
    auto *socket = new QTcpSocket(this);
    socket->connectToHost(address, port);
    if (!socket->waitForConnected(timeoutMs)) {
        delete socket;
        return false;
    }
    adopt(socket);
    return true;
}

void DeviceTestClient::adopt(QTcpSocket *socket)
{
    // Replaces any earlier socket. The buffer is cleared so that a partial frame from the old
    // connection cannot join bytes from the new one. readFrames() runs once at the end for data
    // that arrived before readyRead was connected, as with a socket taken from the listener.
    if (m_socket) {
        m_socket->disconnect(this); // its destructor reports a disconnection to a client half gone
        delete m_socket;
    }
    m_socket = socket;
    socket->setParent(this);
    m_disconnected = false;
    m_buffer.clear();
    connect(socket, &QTcpSocket::readyRead, this, &DeviceTestClient::readFrames);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        // Frames still held in Qt's buffer are read before the disconnection is reported.
        readFrames();
        m_disconnected = true;
        emit disconnected();
    });
    readFrames();
}

bool DeviceTestClient::isConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void DeviceTestClient::disconnectFromDesktop()
{
    if (!m_socket)
        return;
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        // Half-close, then read Tarvex's replies until it closes too. Closing with replies unread would
        // make the kernel send a reset, and a reset destroys what Tarvex has not read yet: the last
        // messages would be lost.
        halfClose();
        waitForDisconnected(10000);
    }
    // Covers a peer that did not close within the wait: the socket is closed from this side, with
    // up to two more seconds to finish.
    if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState) {
        m_socket->disconnectFromHost();
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->waitForDisconnected(2000);
    }
}

void DeviceTestClient::halfClose()
{
    // Written bytes sit in Qt's own buffer, so they go to the kernel first; nothing can be written
    // after SHUT_WR, while reading stays open for the replies.
    flush();
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
}

void DeviceTestClient::setReading(bool reading)
{
    m_reading = reading;
    if (!m_socket)
        return;
    // Qt reads no further while its buffer holds this much: the kernel's buffers fill (they grow only
    // while the application reads), then Tarvex's.
    m_socket->setReadBufferSize(reading ? 0 : 1);
    if (reading)
        readFrames();
}

bool DeviceTestClient::waitForDisconnected(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!m_disconnected && !deadline.hasExpired()) {
        // A socket that is gone or closed counts as disconnected even when the disconnected signal
        // was never seen.
        if (!m_socket || m_socket->state() == QAbstractSocket::UnconnectedState)
            return true;
        pump(m_socket, 10);
    }
    return m_disconnected;
}

void DeviceTestClient::sendMessage(const QJsonObject &message)
{
    sendRaw(encodeMessage(message));
}

void DeviceTestClient::sendPayload(const QByteArray &payload)
{
    sendRaw(frame(payload));
}

void DeviceTestClient::sendRaw(const QByteArray &bytes)
{
    // Without a socket the bytes are dropped; with one they wait in Qt's buffer until the event
    // loop, flush() or a waitFor call sends them.
    if (m_socket)
        m_socket->write(bytes);
}

bool DeviceTestClient::flush(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Waits in steps of at most 100 ms so the deadline is checked often. Returns false on timeout,
    // on a lost connection, or when there is no socket.
    while (m_socket && m_socket->bytesToWrite() > 0) {
        if (deadline.hasExpired() || m_socket->state() != QAbstractSocket::ConnectedState)
            return false;
        m_socket->waitForBytesWritten(int(qMin<qint64>(deadline.remainingTime(), 100)));
    }
    return m_socket != nullptr;
}

bool DeviceTestClient::waitForReplies(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (replyCount() < count && !deadline.hasExpired()) {
        // Outgoing bytes are pushed while waiting, so a test can send and then wait for replies
        // without calling flush().
        if (m_socket && m_socket->bytesToWrite() > 0)
            m_socket->waitForBytesWritten(10);
        pump(m_socket, 10);
    }
    return replyCount() >= count;
}

void DeviceTestClient::readFrames()
{
    // While reading is paused, data stays in the socket, where the one-byte read-buffer limit
    // holds back the peer.
    if (!m_socket || !m_socket->isReadable() || !m_reading)
        return;
    m_buffer.append(m_socket->readAll());
    qsizetype offset = 0;
    // A frame is consumed only once its header and whole payload are present; otherwise the bytes
    // stay in m_buffer for the next call. Example: a header announcing 100 bytes followed by only
    // 40 stops the loop. Bytes that do not start with Magic also stop the loop and stay buffered.
    // Payloads are stored and emitted as they arrived, without decompressing.
    while (m_buffer.size() - offset >= HeaderSize && m_buffer.mid(offset, 4) == Magic) {
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + offset + 4);
        if (m_buffer.size() - offset - HeaderSize < qsizetype(length))
            break;
        const QByteArray payload = m_buffer.mid(offset + HeaderSize, length);
        offset += HeaderSize + length;
        m_replies.append(payload);
        emit replyReceived(payload);
    }
    m_buffer.remove(0, offset);
}

DeviceTestListener::DeviceTestListener(QObject *parent)
    : QObject(parent)
{
    // Clients are created as soon as the event loop reports a connection, not only inside
    // waitForClient().
    connect(&m_server, &QTcpServer::newConnection, this, &DeviceTestListener::acceptPending);
}

bool DeviceTestListener::listen(quint16 port)
{
    // Listens on the loopback address only; a port of 0 lets the system choose, and port() reads
    // the choice back.
    return m_server.listen(QHostAddress::LocalHost, port);
}

quint16 DeviceTestListener::port() const
{
    return m_server.serverPort();
}

void DeviceTestListener::close()
{
    m_server.close();
}

DeviceTestClient *DeviceTestListener::waitForClient(int timeoutMs)
{
    // Waits only while there is no client and nothing pending. It returns the newest client, which
    // may be one accepted earlier.
    if (m_clients.isEmpty() && !m_server.hasPendingConnections())
        m_server.waitForNewConnection(timeoutMs);
    acceptPending();
    return m_clients.isEmpty() ? nullptr : m_clients.last();
}

void DeviceTestListener::acceptPending()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Parented to the listener, which owns it from then on.
        auto *client = new DeviceTestClient(this);
        client->adopt(socket);
        m_clients.append(client);
        emit clientConnected(client);
    }
}

} // namespace tarvex::test
