#pragma once

#include "platform/MainQueueFunnel.h"
#include "platform/channel/FrameBudget.h"
#include "platform/channel/FrameDecoder.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <deque>
#include <memory>
#include <mutex>

class QSocketNotifier;
class QThreadPool;

namespace tarvex {

// One connected client of a channel server: a socket (TCP, or the Unix socket that usbmuxd tunnels)
// that carries frames.
//
// Two sides with a rule each. The socket lives on the server's channel thread, which only moves bytes:
// it reads a bounded piece per turn into the connection's inbox and stops reading while the inbox
// holds more than a bound (the socket's own read buffer is bounded too, so TCP pushes back), and it
// writes what the callbacks queued. The frames are decoded and handed to the owner on threads of the
// owner's pool, one turn at a time per connection and a bounded number of messages per turn, so a
// slow message delays only its own connection; the connect callback comes before the first message,
// the disconnect callback after the last. What a turn hands to the main queue, and what it sends, goes
// on together, before another turn of the connection can start. Every frame that arrived before the
// connection ended is handed over; a protocol error hands over the frames before it, sends what they
// queued, then closes.
//
// The end of a client's input is not the end of the connection: a client that half-closes is still
// sent every reply that its last frames draw, and only then is the connection closed. Qt's sockets
// close both directions when they read the end of input, so replies are written through a descriptor
// of the connection's own, which outlives the Qt socket. What waits for a client that does not read
// is bounded: frames past MaximumQueuedBytes are dropped whole. What its unfinished frame holds counts
// against the shared FrameBudget; told to give way, the connection drops that frame and closes as after
// a protocol error.
class ChannelConnection : public std::enable_shared_from_this<ChannelConnection>
{
public:
    class Owner
    {
    public:
        virtual ~Owner() = default;
        // Worker threads, at the start and the end of every turn. A turn that is refused (the owner is
        // closing) ends at once and calls nothing; one that was let in may call the three below, and the
        // owner's close waits for its end.
        virtual bool connectionTurnMayRun() = 0;
        virtual void connectionTurnDidEnd() = 0;
        // Worker threads, one at a time per connection.
        virtual void connectionDidOpen(ChannelConnection &connection) = 0;
        virtual void connectionDidReceive(ChannelConnection &connection, const QByteArray &payload) = 0;
        virtual void connectionDidClose(ChannelConnection &connection) = 0;
        // Channel thread, after connectionDidClose.
        virtual void connectionDidFinish(ChannelConnection &connection) = 0;
    };

    // Takes ownership of the socket, which must be open and belong to the calling thread (`io`'s).
    ChannelConnection(QIODevice *socket, QString identifier, Owner *owner, QObject *io, QThreadPool *pool);
    ~ChannelConnection();
    ChannelConnection(const ChannelConnection &) = delete;
    ChannelConnection &operator=(const ChannelConnection &) = delete;

    // Bytes queued for the client and not yet taken by its socket, beyond which send() drops frames
    // (a frame is always taken while nothing waits). Only replies are sent, and one reply the client has
    // not read asks as much as many.
    static constexpr qsizetype MaximumQueuedBytes = 64 * 1024;

    const QString &identifier() const { return m_identifier; }

    // Channel thread: starts reading and reports the connection.
    void start();
    // Channel thread: closes the socket at once, replies unsent; what has arrived is still handed over.
    void close();
    // Channel thread: drops the socket and stops every callback (the server is closing).
    void shutDown();

    // Any thread: sends one frame holding the bytes, after what was sent before; dropped when the
    // output is closed or the client has MaximumQueuedBytes unread.
    void send(const QByteArray &payload);
    // Any thread: bytes of frames queued and not yet taken by the socket.
    qsizetype queuedBytes() const;

private:
    // Channel thread.
    void readAvailable();
    void scheduleRead();
    void socketEnded();
    void flush();
    void writeUnsent();
    void closeAfterFlush();
    void releaseSocket();
    void releaseOutput();
    void finish();
    void reportFinished();
    void post(void (ChannelConnection::*method)());
    void queueOutput(const QByteArray &frames);

    // Worker side.
    void schedule(); // with m_mutex held
    void startTurn(int priority = 0); // with m_mutex held
    void turn();
    void passOn(MainQueueFunnel::AccountScope &scope);
    bool nextFrame(QByteArray &frame, MainQueueFunnel::AccountScope &scope); // false: nothing to hand over now
    void dropUnfinishedFrame(); // any thread

    const QString m_identifier;
    Owner *const m_owner;
    QObject *const m_io;
    QThreadPool *const m_pool;
    std::shared_ptr<MainQueueFunnel::Account> m_account;

    // Channel thread only.
    QIODevice *m_socket = nullptr; // reads; gone once the input has ended
    int m_output = -1; // writes; a descriptor of the same connection, closed once the replies are out
    QSocketNotifier *m_writable = nullptr;
    QByteArray m_unsent; // taken from the outbox, not yet taken by the socket
    bool m_readPosted = false;
    bool m_shutOutputWhenSent = false; // protocol error: end the output once the replies are out
    bool m_outputShut = false;
    bool m_finishing = false; // no frame comes any more: close once the replies are out
    bool m_finished = false;

    // Shared, under m_mutex.
    mutable std::mutex m_mutex;
    std::deque<QByteArray> m_inbox;
    qsizetype m_inboxBytes = 0;
    QByteArray m_outbox;
    qsizetype m_queuedBytes = 0; // the outbox and the unsent bytes
    bool m_flushPosted = false;
    bool m_readBlocked = false; // the channel thread stopped reading for a full inbox
    bool m_inputEnded = false; // the reading socket is gone: no more bytes will come
    bool m_failed = false; // protocol error: later bytes are dropped
    bool m_overBudget = false; // told to give way: fails like a protocol error at the next look
    bool m_stopped = false; // no callback any more
    bool m_outputClosed = false;
    bool m_scheduled = false; // a turn is queued, running, or waiting for main-queue credit

    // Worker side only (turns never overlap).
    FrameDecoder m_decoder;
    std::unique_ptr<FrameBudget::Claim> m_unfinished; // what m_decoder's unfinished frame holds
    QByteArray m_frame; // the message being handed over, its buffer used again for the next
    QByteArray m_turnOutput; // what the running turn sent, not yet queued
    bool m_opened = false;
    bool m_closeRequested = false;
    bool m_closed = false;
};

} // namespace tarvex
