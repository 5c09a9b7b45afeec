#include "platform/channel/ChannelConnection.h"

#include <QAbstractSocket>
#include <QLocalSocket>
#include <QPointer>

namespace tarvex {

ChannelConnection::ChannelConnection(QIODevice *socket, QString identifier, FrameHandler onFrame,
                                     CloseHandler onClose)
    : m_socket(socket)
    , m_identifier(std::move(identifier))
    , m_onFrame(std::move(onFrame))
    , m_onClose(std::move(onClose))
{
    QObject::connect(m_socket, &QIODevice::readyRead, m_socket, [this] { readAvailable(); });
    if (auto *tcp = qobject_cast<QAbstractSocket *>(m_socket)) {
        QObject::connect(tcp, &QAbstractSocket::disconnected, tcp, [this] {
            readAvailable();
            close();
        });
        QObject::connect(tcp, &QAbstractSocket::errorOccurred, tcp, [this](QAbstractSocket::SocketError) {
            if (static_cast<QAbstractSocket *>(m_socket)->state() != QAbstractSocket::ConnectedState)
                close();
        });
    } else if (auto *local = qobject_cast<QLocalSocket *>(m_socket)) {
        QObject::connect(local, &QLocalSocket::disconnected, local, [this] {
            readAvailable();
            close();
        });
        QObject::connect(local, &QLocalSocket::errorOccurred, local, [this](QLocalSocket::LocalSocketError) {
            if (static_cast<QLocalSocket *>(m_socket)->state() != QLocalSocket::ConnectedState)
                close();
        });
    }
}

ChannelConnection::~ChannelConnection()
{
    close(false);
}

void ChannelConnection::send(const QByteArray &payload)
{
    if (m_closed)
        return;
    const QByteArray frame = FrameDecoder::encode(payload);
    if (!frame.isEmpty())
        m_socket->write(frame);
}

void ChannelConnection::readAvailable()
{
    if (m_closed || m_reading)
        return;
    m_reading = true;
    QList<QByteArray> frames;
    bool ok = true;
    while (!m_closed && m_socket->bytesAvailable() > 0) {
        frames.clear();
        ok = m_decoder.feed(m_socket->read(256 * 1024), frames);
        for (const QByteArray &frame : std::as_const(frames)) {
            if (m_closed)
                break;
            m_onFrame(this, frame);
        }
        if (!ok)
            break;
    }
    m_reading = false;
    if (!ok)
        close();
}

void ChannelConnection::close(bool notify)
{
    if (m_closed)
        return;
    m_closed = true;
    closeSocket();
    if (notify && m_onClose)
        m_onClose(this);
}

void ChannelConnection::closeSocket()
{
    QObject::disconnect(m_socket, nullptr, m_socket, nullptr);
    if (auto *tcp = qobject_cast<QAbstractSocket *>(m_socket))
        tcp->abort();
    else if (auto *local = qobject_cast<QLocalSocket *>(m_socket))
        local->abort();
    else
        m_socket->close();
    m_socket->deleteLater();
}

} // namespace tarvex
