#pragma once

#include "capture/CBClientDelegate.h"
#include "platform/channel/ChannelServer.h"
#include "platform/channel/ChannelServerDelegate.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <memory>

namespace tarvex {

// The device link: owns the two device channels (simulator and USB), turns each device message into
// records and hands them to the store (Data) on the main queue. Created on the first sharedInstance()
// call, from any thread; nothing listens before. Lives until the process ends.
//
// WARNING: the channel callbacks run on the channels' own threads, and the callbacks of different
// connections may run at the same time on different threads (one connection's never overlap). They
// decode there, with per-thread parser, buffers and caches, and touch the store only through queued
// calls; the icon cache, which works on files alone, is the one store facility they use directly.
class Server : public ChannelServerDelegate, public CBClientDelegate
{
public:
    static Server &sharedInstance();

    ChannelServer *serverSim() const { return m_serverSim.get(); }
    ChannelServer *serverUsb() const { return m_serverUsb.get(); }

    // Message bodies (the value under the message's kind key). addRequest answers whether the device
    // app is to be asked for its icon.
    bool addRequest(const QJsonValue &body);
    void addResponse(const QJsonValue &body);
    void addHeartbeat(const QJsonValue &body);

    void channelServerDidConnectToClient(ChannelServer *server, const QString &client) override;
    void channelServerDidDisconnectFromClient(ChannelServer *server, const QString &client) override;
    void channelServerDidReceiveData(ChannelServer *server, const QByteArray &data) override;

    // A whole message from a Bluetooth LE client: requests, responses and heartbeats only; never a reply.
    void clientDidReceiveData(CBClient *client, const QByteArray &data) override;

private:
    Server();
    ~Server() override;

    void shutDown();

    std::unique_ptr<ChannelServer> m_serverSim;
    std::unique_ptr<ChannelServer> m_serverUsb;
};

} // namespace tarvex
