#pragma once

// What the two halves of the channel server share: its private state and the calls between them. The
// simulator listeners and the connections are in ChannelServer.cpp, the usbmuxd follower in
// ChannelServerUsb.cpp. Inside the channel folder only.

#include "platform/channel/ChannelConnection.h"
#include "platform/channel/ChannelServer.h"

#include <QHostAddress>
#include <QThread>
#include <QThreadPool>

#include <usbmuxd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class QTcpServer;

namespace tarvex {

struct ChannelServer::Private : ChannelConnection::Owner
{
    // Shared with the threads that libusbmuxd and the connects run on; they post to the channel thread
    // only while the server is open, and a connect still waiting for usbmuxd when the server closes
    // keeps this alone alive.
    struct Shared
    {
        std::mutex mutex;
        bool closed = false;
        Private *owner = nullptr;
    };

    struct UsbDevice
    {
        QString serial;
        quint64 generation = 0;
        ChannelConnection *connection = nullptr;
        bool connecting = false;
        // Set once the device is gone (or the server closes): its connects that have not started yet
        // never start.
        std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
    };

    struct Client
    {
        std::shared_ptr<ChannelConnection> connection;
        std::function<void()> afterClose;
    };

    ChannelServer *q = nullptr;
    int kind = 0;
    quint16 port = 0;
    std::atomic<ChannelServerDelegate *> delegate {nullptr};
    std::atomic<int> clientCount {0};
    bool isClosed = false; // caller's side
    // Turns of the connections that are running now, and whether close() has begun: from then on no
    // turn is let in, and close() waits for those that were before it tears down.
    std::atomic<int> turnsRunning {0};
    std::atomic<bool> closing {false};

    mutable std::mutex portsMutex;
    QList<quint16> ports;

    std::mutex latestMutex;
    std::weak_ptr<ChannelConnection> latest;
    std::atomic<ChannelConnection *> latestConnection {nullptr};

    QThread thread;
    QObject *context = nullptr;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    QThreadPool workers; // decoding and delegate callbacks, one turn of one connection at a time

    // Channel thread only.
    bool started = false;
    usbmuxd_subscription_context_t subscription = nullptr;
    std::vector<QTcpServer *> listeners;
    std::vector<QHostAddress> portInUse; // addresses still to be tried again
    int listenRetries = 0;
    std::unordered_map<ChannelConnection *, Client> connections;
    std::unordered_map<uint32_t, UsbDevice> devices;
    quint64 generations = 0;

    bool onChannelThread() const { return QThread::currentThread() == &thread; }

    void listenOnLoopback();
    bool listenOn(const QHostAddress &address, quint16 wanted, bool report);
    void retryListening();
    void reportTakenPort();
    void start();
    void acceptPending(QTcpServer *server);
    ChannelConnection *addConnection(
        QIODevice *socket, const QString &identifier, std::function<void()> afterClose = {});
    void teardown();
    void shutTurnsOut();

    bool connectionTurnMayRun() override;
    void connectionTurnDidEnd() override;

    void connectionDidOpen(ChannelConnection &connection) override;
    void connectionDidReceive(ChannelConnection &connection, const QByteArray &payload) override;
    void connectionDidClose(ChannelConnection &connection) override;
    void connectionDidFinish(ChannelConnection &connection) override;

    // The usbmuxd follower (ChannelServerUsb.cpp).
    void followUsbDevices();
    void stopFollowingUsbDevices();
    static void usbEvent(const usbmuxd_event_t *event, void *userData);
    void handleUsbEvent(int type, uint32_t handle, const QString &serial, bool isUsb);
    void forgetUsbDevice(std::unordered_map<uint32_t, UsbDevice>::iterator device);
    void startUsbConnect(uint32_t handle);
    void scheduleUsbConnect(uint32_t handle, quint64 generation);
    void usbConnectFinished(uint32_t handle, quint64 generation, int fd);
    QIODevice *adoptSocket(int fd);
};

} // namespace tarvex
