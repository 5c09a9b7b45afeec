// A USB device that comes and goes: 400 attaches and detaches through a fake usbmuxd daemon that
// answers every connect after 500 ms, then an attach that stays. Prints how long the USB channel server
// takes to connect to the device that stayed, and, after another 400 flaps, how long closing the
// server takes; with the connects the daemon received each time.
#include "platform/channel/ChannelServer.h"
#include "platform/channel/ChannelServerDelegate.h"
#include "tests/support/DeviceTestClient.h"
#include "tests/support/FakeUsbmuxd.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <usbmuxd.h>

#include <cstdio>
#include <functional>

using namespace tarvex;
using tarvex::test::DeviceTestListener;
using tarvex::test::FakeUsbmuxd;

namespace {

constexpr int Flaps = 400;
constexpr int ConnectDelayMilliseconds = 500;

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    FakeUsbmuxd daemon;
    if (!daemon.start())
        return 1;
    daemon.exportAddress();
    libusbmuxd_set_use_inotify(0);
    DeviceTestListener deviceApp;
    if (!deviceApp.listen())
        return 1;
    daemon.setConnectDelay(ConnectDelayMilliseconds);

    ChannelServerDelegate delegate;
    auto server = std::make_unique<ChannelServer>(ChannelServer::Usb);
    server->setDelegate(&delegate);
    if (!waitFor([&] { return daemon.listenerCount() == 1; }, 10000))
        return 1;

    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Flaps; ++i)
        daemon.detach(daemon.attach(QStringLiteral("FLAPPING-DEVICE"), deviceApp.port()));
    const qint64 flapped = clock.elapsed();
    const uint32_t stays = daemon.attach(QStringLiteral("FLAPPING-DEVICE"), deviceApp.port());
    const bool connected = waitFor([&] { return deviceApp.connectionCount() == 1; }, 120000);
    std::printf("%d flaps (%lld ms), %d ms connects: the device that stayed was connected %lld ms after its "
                "attach%s; %d connects reached the daemon\n",
        Flaps, static_cast<long long>(flapped), ConnectDelayMilliseconds,
        static_cast<long long>(clock.elapsed() - flapped), connected ? "" : " (not within 120 s)",
        daemon.connectCount());
    daemon.detach(stays);

    const int connectsBefore = daemon.connectCount();
    for (int i = 0; i < Flaps; ++i)
        daemon.detach(daemon.attach(QStringLiteral("FLAPPING-DEVICE"), deviceApp.port()));
    clock.restart();
    server.reset();
    std::printf("closing the server after %d more flaps took %lld ms; %d connects had reached the daemon\n", Flaps,
        static_cast<long long>(clock.elapsed()), daemon.connectCount() - connectsBefore);
    return connected ? 0 : 1;
}
