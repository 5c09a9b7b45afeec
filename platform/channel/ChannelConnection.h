#pragma once

#include "platform/channel/FrameDecoder.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>

namespace tarvex {

// One connected client of a channel server: a socket (TCP, or the Unix socket that usbmuxd tunnels)
// that carries frames. Lives on the channel thread and is used only there.
class ChannelConnection
{
public:
    using FrameHandler = std::function<void(ChannelConnection *, const QByteArray &payload)>;
    using CloseHandler = std::function<void(ChannelConnection *)>;

    // Takes ownership of the socket, which must be open and belong to the calling thread.
    ChannelConnection(QIODevice *socket, QString identifier, FrameHandler onFrame, CloseHandler onClose);
    ~ChannelConnection();
    ChannelConnection(const ChannelConnection &) = delete;
    ChannelConnection &operator=(const ChannelConnection &) = delete;

    const QString &identifier() const { return m_identifier; }
    bool isOpen() const { return !m_closed; }

    // Sends one frame holding the bytes.
    void send(const QByteArray &payload);

    // Closes the socket; the close handler runs once, unless `notify` is false.
    void close(bool notify = true);

    // Reads whatever has arrived (the socket's readyRead does this by itself).
    void readAvailable();

private:
    void closeSocket();

    QIODevice *m_socket;
    QString m_identifier;
    FrameHandler m_onFrame;
    CloseHandler m_onClose;
    FrameDecoder m_decoder;
    bool m_closed = false;
    bool m_reading = false;
};

} // namespace tarvex
