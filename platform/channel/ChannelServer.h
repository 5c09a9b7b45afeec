#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace tarvex {

class ChannelServerDelegate;

// Posted on the main queue by a simulator server (the object) that could take its port on neither
// loopback address, after trying again for a few seconds; userInfo "port" holds the port.
extern const QString ChannelServerDidFailToListenNotification;

// The device channel: accepts connections from device apps of one kind and reports them and their
// messages to its delegate. Each server runs a thread of its own that moves the bytes of every client
// and a pool of threads on which clients are decoded and the delegate is called, so that one client's
// slow message never holds up another's; nothing of it runs on the caller's thread after construction.
// A client that sends faster than it is handled is read no further until its backlog (bytes not yet
// decoded, messages not yet run on the main queue) is down again, and TCP holds it back meanwhile:
// nothing it sent is dropped. What the clients' unfinished frames hold together is bounded
// (FrameBudget): past the bound, the client whose unfinished frame holds the most is closed, with a
// line on the system log.
//
// Kind 0 (simulator): listens on 127.0.0.1 and ::1 only, at the port in the user default
// "DeviceChannelPort" (43210 when unset), for any number of clients. An address whose port is in use
// is tried again often for a few seconds (a copy of Tarvex that is still exiting holds it), then every
// few seconds for as long as the server runs, and served once it is free; the first failure is reported
// on standard error. After those few seconds a port in use on both addresses is announced through
// ChannelServerDidFailToListenNotification; one in use on one address only is a line on the system log
// that names it, and the other address serves meanwhile.
// Kind 1 (USB): follows usbmuxd's attach and detach events and connects to the same port on every
// attached device, again each second while the device app does not listen and after every drop;
// a detach closes that device's client. The daemon is found as libusbmuxd finds it
// (USBMUXD_SOCKET_ADDRESS, else /var/run/usbmuxd).
//
// The wire format is docs/protocol.md. Clients are reported only once a delegate is set; until then
// they wait.
class ChannelServer
{
public:
    enum ConnectionKind : int { Simulator = 0, Usb = 1 };

    static constexpr int DefaultPort = 43210;
    // The port the server uses: the "DeviceChannelPort" user default, or DefaultPort.
    static quint16 configuredPort();

    explicit ChannelServer(int connectionKind);
    ~ChannelServer();
    ChannelServer(const ChannelServer &) = delete;
    ChannelServer &operator=(const ChannelServer &) = delete;

    int connectionKind() const;

    // Set once, right after creation. The delegate must outlive the server (or the server's close()).
    void setDelegate(ChannelServerDelegate *delegate);
    ChannelServerDelegate *delegate() const;

    // Sends the bytes as one frame. Called from the delegate's data callback, it answers the client
    // whose message is being handled; from anywhere else, the client that sent the latest message,
    // if it is still connected. Never blocks. A client that half-closes is still sent what its last
    // messages draw; one that does not read is sent nothing more while 64 KiB wait for it (the frames
    // are dropped whole).
    void sendBytes(const QByteArray &bytes);

    // Kind 0: the ports actually listened on (one per address that could be bound).
    QList<quint16> listeningPorts() const;
    // Clients connected right now.
    int clientCount() const;
    // Bytes of frames queued for the clients and not yet taken by their sockets. Waits for the
    // channel thread.
    qint64 queuedBytes() const;

    // Stops listening, drops every client without callbacks and ends the channel thread. A callback
    // that is running when close() is called finishes first; none starts after, and clientCount() is 0
    // from its return. The destructor does this too.
    void close();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tarvex
