#pragma once

#include <QByteArray>
#include <QString>

namespace tarvex {

class ChannelServer;

// What a channel server tells its delegate; the default implementations do nothing.
//
// Callbacks run on the server's worker threads, never the main thread. The callbacks for one client
// run one at a time and in order: its connect callback first, then one data callback per message in
// the order sent, then its disconnect callback. Callbacks for different clients may run at the same
// time on different threads, so an implementation shared by clients must be safe for that.
class ChannelServerDelegate
{
public:
    virtual ~ChannelServerDelegate() = default;

    // `client` names the kind and the peer, for example "simulator 127.0.0.1:50512" or
    // "usb 00008030-001A2B3C4D5E:43210".
    virtual void channelServerDidConnectToClient(ChannelServer *server, const QString &client)
    {
        Q_UNUSED(server);
        Q_UNUSED(client);
    }
    virtual void channelServerDidDisconnectFromClient(ChannelServer *server, const QString &client)
    {
        Q_UNUSED(server);
        Q_UNUSED(client);
    }
    // Exactly one message (one frame's payload) as the client sent it. While this runs,
    // ChannelServer::sendBytes answers the client that sent it.
    virtual void channelServerDidReceiveData(ChannelServer *server, const QByteArray &data)
    {
        Q_UNUSED(server);
        Q_UNUSED(data);
    }
};

} // namespace tarvex
