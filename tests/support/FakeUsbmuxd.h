#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace tarvex::test {

// A stand-in for the usbmuxd daemon, on a Unix socket in a private temporary folder and a thread of
// its own, speaking the daemon's plist protocol as libusbmuxd 2.0 does: Listen (then an Attached event
// per device and Attached / Detached as devices come and go), ListDevices, ReadBUID and Connect, which
// tunnels the connection to a TCP port on 127.0.0.1 where a test device app listens
// (DeviceTestListener).
//
//   FakeUsbmuxd daemon;
//   daemon.start();
//   daemon.exportAddress();                 // USBMUXD_SOCKET_ADDRESS=UNIX:<socket>, before libusbmuxd runs
//   libusbmuxd_set_use_inotify(0);          // see shared notes: the library only polls then
//   uint32_t id = daemon.attach("00008030-001A2B3C4D5E", listener.port());
//   ...
//   daemon.detach(id);
class FakeUsbmuxd
{
public:
    FakeUsbmuxd();
    ~FakeUsbmuxd();
    FakeUsbmuxd(const FakeUsbmuxd &) = delete;
    FakeUsbmuxd &operator=(const FakeUsbmuxd &) = delete;

    bool start();
    QString socketPath() const;
    // "UNIX:<socket path>", the form USBMUXD_SOCKET_ADDRESS takes.
    QByteArray socketAddress() const;
    void exportAddress() const;

    // Makes a device appear; a Connect to any port of it is tunnelled to tunnelPort on 127.0.0.1
    // (refused while nothing listens there). Gives the device's DeviceID (never 0).
    uint32_t attach(const QString &serial, quint16 tunnelPort);
    // Makes it disappear; by default its open tunnels are closed too, as the real daemon does.
    void detach(uint32_t deviceId, bool closeTunnels = true);
    // Closes the device's open tunnels (the device app went away) but keeps the device attached.
    void dropTunnels(uint32_t deviceId);

    // Each Connect is answered this much later (0: at once), as a slow device or daemon would.
    void setConnectDelay(int milliseconds);
    // While held, Connect requests are received and counted but not answered; releasing answers those
    // whose clients are still there.
    void holdConnects(bool hold);
    int heldConnectCount() const; // Connect requests held and still waiting for their answer

    int listenerCount() const; // clients that sent Listen and are still connected
    int connectCount() const; // Connect requests received
    int connectCount(uint32_t deviceId) const; // those for one device
    int openTunnelCount() const;
    quint16 lastRequestedPort() const; // host byte order

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tarvex::test
