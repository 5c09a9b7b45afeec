#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace tarvex::test {

// A device app as the tests and benchmarks play it, written from docs/protocol.md alone.
//
//   DeviceTestClient app;
//   app.connectToDesktop(port);                    // simulator transport (loopback TCP)
//   app.sendMessage(DeviceTestClient::requestMessage(DeviceTestClient::device(), DeviceTestClient::request()));
//   app.waitForReplies(1);                         // "Hello" frames arrive in replies()
//
// For the USB transport a DeviceTestListener plays the app that listens on the device; each
// connection Tarvex opens to it (through the fake usbmuxd daemon) becomes a DeviceTestClient.
//
// A client belongs to the thread that created it. Every wait below also works without an event loop
// (for example in a benchmark's sender thread); on a thread with an event loop, replies also arrive
// while the loop runs (QTRY_* in tests).
class DeviceTestClient : public QObject
{
    Q_OBJECT

public:
    explicit DeviceTestClient(QObject *parent = nullptr);
    ~DeviceTestClient() override;

    // --- encoding (docs/protocol.md sections 2 and 3) ---
    static QByteArray compress(const QByteArray &bytes); // zlib format, as compress() writes it
    static QByteArray frame(const QByteArray &payload); // "TVX1", big-endian length, payload
    static QByteArray encodeMessage(const QJsonObject &message); // JSON, compressed, framed

    // Records with every key filled in; pass the values that matter to a test.
    static QJsonObject device(const QString &uuid = QStringLiteral("DEVICE-1"),
        const QString &bundleIdentifier = QStringLiteral("com.example.app"));
    static QJsonObject request(const QString &uuid = QStringLiteral("REQ-1"), double date = 1702650000.0,
        const QString &path = QStringLiteral("https://api.example.com/items"));
    static QJsonObject response(
        const QString &uuid = QStringLiteral("REQ-1"), qint64 statusCode = 200, double date = 1702650000.5);
    static QJsonObject requestMessage(const QJsonObject &device, const QJsonObject &request);
    static QJsonObject responseMessage(const QJsonObject &device, const QJsonObject &response);
    static QJsonObject heartbeatMessage(const QJsonObject &device);
    static QJsonObject imageMessage(const QString &bundleIdentifier, const QByteArray &imageBytes);

    // --- connection ---
    // Simulator transport: connects to Tarvex and waits until connected.
    bool connectToDesktop(
        quint16 port, const QHostAddress &address = QHostAddress(QHostAddress::LocalHost), int timeoutMs = 5000);
    // USB transport: takes a socket that Tarvex opened to the app.
    void adopt(QTcpSocket *socket);
    bool isConnected() const;
    // Closes as docs/protocol.md asks: sends what is queued, half-closes, and reads the replies until
    // Tarvex closes its side. Destroying the client instead aborts the connection.
    void disconnectFromDesktop();
    // Sends what is queued and half-closes: Tarvex sees the end of the input, the replies still come.
    void halfClose();
    // An app that stops reading: its socket takes nothing more, so the replies wait in Tarvex.
    void setReading(bool reading);
    bool waitForDisconnected(int timeoutMs = 5000);
    QTcpSocket *socket() const { return m_socket; }

    // --- sending (queued in the socket; flush() waits until the kernel has taken it) ---
    void sendMessage(const QJsonObject &message);
    void sendPayload(const QByteArray &payload); // frames it; the payload must already be compressed
    void sendRaw(const QByteArray &bytes); // exactly these bytes
    bool flush(int timeoutMs = 5000);

    // --- replies from Tarvex: one payload per frame ---
    QList<QByteArray> replies() const { return m_replies; }
    int replyCount() const { return int(m_replies.size()); }
    bool waitForReplies(int count, int timeoutMs = 5000);
    // True when the connection was closed by Tarvex or dropped.
    bool wasDisconnected() const { return m_disconnected; }

signals:
    void replyReceived(const QByteArray &payload);
    void disconnected();

private:
    void readFrames();

    QPointer<QTcpSocket> m_socket;
    QByteArray m_buffer;
    QList<QByteArray> m_replies;
    bool m_disconnected = false;
    bool m_reading = true;
};

// The listening side of a device app reached over USB: a TCP port on 127.0.0.1 that the fake usbmuxd
// daemon tunnels the device's port to.
class DeviceTestListener : public QObject
{
    Q_OBJECT

public:
    explicit DeviceTestListener(QObject *parent = nullptr);
    bool listen(quint16 port = 0);
    quint16 port() const;
    void close();

    // Connections Tarvex has opened so far, oldest first.
    QList<DeviceTestClient *> clients() const { return m_clients; }
    // The newest connection, waiting up to the timeout for one when none has arrived yet.
    DeviceTestClient *waitForClient(int timeoutMs = 5000);
    int connectionCount() const { return int(m_clients.size()); }

signals:
    void clientConnected(tarvex::test::DeviceTestClient *client);

private:
    void acceptPending();

    QTcpServer m_server;
    QList<DeviceTestClient *> m_clients;
};

} // namespace tarvex::test
