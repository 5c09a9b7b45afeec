#include "platform/channel/ChannelConnection.h"
#include "platform/ThreadQuality.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvex {

namespace {

// What the channel thread moves per read, and what Qt may hold for a socket beyond it.
constexpr qint64 ReadChunkBytes = 64 * 1024;
constexpr qint64 SocketBufferBytes = 256 * 1024;
// Undecoded bytes a connection may hold before its socket is no longer read; reading resumes once the
// inbox is down to the low mark.
constexpr qsizetype InboxHighBytes = 1024 * 1024;
constexpr qsizetype InboxLowBytes = 256 * 1024;
// One turn of a connection on the pool, before the other connections get theirs.
constexpr int MessagesPerTurn = 32;
constexpr qint64 TurnNanoseconds = 2'000'000;
// Messages of one connection handed to the main queue and not yet run there: how far a busy client is
// decoded ahead of the main thread. Half of it (a paused connection is woken there) is what the main
// thread has left of the connection while the woken turn waits for a core; with 64, on a busy machine,
// the main thread ran dry and the application took a quarter fewer messages a second (4 clients,
// medians of 6 runs). A quiet client's message waits behind at most a run of each flooding client's,
// whatever the credit: the funnel's accounts take turns.
constexpr size_t MainQueueCredit = 256;
// A client that stops reading cannot hold a closing connection open longer than this.
constexpr int CloseGraceMilliseconds = 5000;

// The descriptor behind a Qt socket, or -1.
qintptr descriptorOf(QIODevice *socket)
{
    if (auto *tcp = qobject_cast<QAbstractSocket *>(socket))
        return tcp->socketDescriptor();
    if (auto *local = qobject_cast<QLocalSocket *>(socket))
        return local->socketDescriptor();
    return -1;
}

// The connection whose turn runs on this thread: what it sends waits for the end of the turn's batch.
thread_local ChannelConnection *t_turn = nullptr;

} // namespace

ChannelConnection::ChannelConnection(
    QIODevice *socket, QString identifier, Owner *owner, QObject *io, QThreadPool *pool)
    : m_identifier(std::move(identifier))
    , m_owner(owner)
    , m_io(io)
    , m_pool(pool)
    , m_socket(socket)
{ }

ChannelConnection::~ChannelConnection()
{
    if (m_output >= 0)
        ::close(m_output);
}

void ChannelConnection::start()
{
    std::weak_ptr<ChannelConnection> weak = weak_from_this();
    m_unfinished = std::make_unique<FrameBudget::Claim>(FrameBudget::shared(), m_identifier, [weak] {
        if (auto self = weak.lock())
            self->dropUnfinishedFrame();
    });
    m_account = std::make_shared<MainQueueFunnel::Account>(MainQueueCredit, [weak] {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->m_mutex);
            if (self->m_stopped)
                self->m_scheduled = false;
            else
                self->startTurn();
        }
    });

    QObject::connect(m_socket, &QIODevice::readyRead, m_socket, [this] { readAvailable(); });
    if (auto *tcp = qobject_cast<QAbstractSocket *>(m_socket)) {
        tcp->setReadBufferSize(SocketBufferBytes);
        QObject::connect(tcp, &QAbstractSocket::disconnected, tcp, [this] { socketEnded(); });
        QObject::connect(tcp, &QAbstractSocket::errorOccurred, tcp, [this, tcp](QAbstractSocket::SocketError) {
            if (tcp->state() != QAbstractSocket::ConnectedState)
                socketEnded();
        });
    } else if (auto *local = qobject_cast<QLocalSocket *>(m_socket)) {
        local->setReadBufferSize(SocketBufferBytes);
        QObject::connect(local, &QLocalSocket::disconnected, local, [this] { socketEnded(); });
        QObject::connect(local, &QLocalSocket::errorOccurred, local, [this, local](QLocalSocket::LocalSocketError) {
            if (local->state() != QLocalSocket::ConnectedState)
                socketEnded();
        });
    }
    // Qt closes its descriptor as soon as it reads the end of the input; the replies still owed to a
    // client that half-closed go out through this one.
    if (const qintptr descriptor = descriptorOf(m_socket); descriptor >= 0)
        m_output = ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
    if (m_output >= 0) {
        m_writable = new QSocketNotifier(qintptr(m_output), QSocketNotifier::Write, m_io);
        m_writable->setEnabled(false);
        QObject::connect(m_writable, &QSocketNotifier::activated, m_writable, [weak] {
            if (auto self = weak.lock())
                self->writeUnsent();
        });
    }
    {
        std::lock_guard lock(m_mutex);
        m_outputClosed = m_output < 0;
        schedule();
    }
    // Bytes may have arrived before the socket was watched.
    scheduleRead();
}

void ChannelConnection::post(void (ChannelConnection::*method)())
{
    QMetaObject::invokeMethod(
        m_io,
        [weak = weak_from_this(), method] {
            if (auto self = weak.lock())
                ((*self).*method)();
        },
        Qt::QueuedConnection);
}

void ChannelConnection::scheduleRead()
{
    if (m_readPosted)
        return;
    m_readPosted = true;
    post(&ChannelConnection::readAvailable);
}

void ChannelConnection::readAvailable()
{
    m_readPosted = false;
    if (!m_socket)
        return;
    bool discard = false;
    {
        std::lock_guard lock(m_mutex);
        discard = m_failed;
        if (!discard && m_inboxBytes >= InboxHighBytes) {
            // The socket's own buffer fills next, then the kernel's: the client is held back by TCP.
            m_readBlocked = true;
            return;
        }
    }
    if (!m_socket->isReadable())
        return;
    if (discard) {
        m_socket->readAll();
        return;
    }
    // Asking for more than Qt holds makes it look at the socket again: a socket whose read buffer was
    // full is not read any more until a read goes past what the buffer holds.
    const qint64 available = m_socket->bytesAvailable();
    QByteArray chunk = m_socket->read(available > ReadChunkBytes ? ReadChunkBytes : available + 1);
    if (!chunk.isEmpty()) {
        std::lock_guard lock(m_mutex);
        m_inboxBytes += chunk.size();
        m_inbox.push_back(std::move(chunk));
        schedule();
    }
    // One piece per turn, so that every other connection's bytes are read in between.
    if (m_socket && m_socket->bytesAvailable() > 0)
        scheduleRead();
}

void ChannelConnection::socketEnded()
{
    if (!m_socket)
        return;
    // What Qt still holds arrived before the end and is handed over like the rest. The output stays
    // open for the replies those frames draw.
    QByteArray rest = m_socket->isReadable() ? m_socket->readAll() : QByteArray();
    releaseSocket();
    std::lock_guard lock(m_mutex);
    if (!rest.isEmpty() && !m_failed) {
        m_inboxBytes += rest.size();
        m_inbox.push_back(std::move(rest));
    }
    m_inputEnded = true;
    schedule();
}

void ChannelConnection::close()
{
    socketEnded();
    releaseOutput();
}

void ChannelConnection::shutDown()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_inbox.clear();
        m_inboxBytes = 0;
    }
    m_finished = true;
    releaseSocket();
    releaseOutput();
}

void ChannelConnection::send(const QByteArray &payload)
{
    QByteArray frame = FrameDecoder::encode(payload);
    if (frame.isEmpty())
        return;
    // The replies of a turn go out together: one hand-over and one write for the lot.
    if (t_turn == this) {
        m_turnOutput.append(frame);
        return;
    }
    queueOutput(frame);
}

void ChannelConnection::queueOutput(const QByteArray &frames)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_outputClosed)
            return;
        // A client that does not read its replies is sent no more once the cap is reached: memory stays
        // bounded, and the replies it has not read yet ask it as much as the dropped ones would. A turn's
        // replies come as one run of whole frames and are kept or dropped together.
        if (m_queuedBytes > 0 && m_queuedBytes + frames.size() > MaximumQueuedBytes)
            return;
        m_queuedBytes += frames.size();
        m_outbox.append(frames);
        if (m_flushPosted)
            return;
        m_flushPosted = true;
    }
    post(&ChannelConnection::flush);
}

qsizetype ChannelConnection::queuedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_queuedBytes;
}

void ChannelConnection::flush()
{
    QByteArray bytes;
    {
        std::lock_guard lock(m_mutex);
        m_flushPosted = false;
        bytes = std::exchange(m_outbox, QByteArray());
    }
    if (m_unsent.isEmpty())
        m_unsent = std::move(bytes);
    else
        m_unsent.append(bytes);
    writeUnsent();
}

void ChannelConnection::writeUnsent()
{
    if (m_output < 0)
        return;
    qsizetype written = 0;
    bool broken = false;
    while (written < m_unsent.size()) {
        const ssize_t sent = ::send(
            m_output, m_unsent.constData() + written, size_t(m_unsent.size() - written), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0)
            written += sent;
        else if (sent < 0 && errno == EINTR)
            continue;
        else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        else {
            broken = true; // the client is gone: nothing more reaches it
            break;
        }
    }
    if (broken) {
        releaseOutput();
        if (m_finishing)
            reportFinished();
        return;
    }
    if (written == m_unsent.size())
        m_unsent.clear();
    else
        m_unsent.remove(0, written);
    {
        std::lock_guard lock(m_mutex);
        m_queuedBytes -= written;
    }
    m_writable->setEnabled(!m_unsent.isEmpty());
    if (!m_unsent.isEmpty())
        return;
    if (m_shutOutputWhenSent && !m_outputShut) {
        m_outputShut = true;
        ::shutdown(m_output, SHUT_WR); // the client reads the replies, then the end
    }
    if (m_finishing) {
        releaseOutput();
        reportFinished();
    }
}

void ChannelConnection::closeAfterFlush()
{
    m_shutOutputWhenSent = true;
    flush();
    if (!m_socket)
        return;
    // The client's own close is awaited, reading what it still sends: unread bytes would make the
    // kernel answer the close with a reset, which can destroy the replies still on their way to it.
    if (m_socket->isReadable())
        m_socket->readAll();
    QTimer::singleShot(CloseGraceMilliseconds, m_socket, [this] { close(); });
}

void ChannelConnection::releaseSocket()
{
    QIODevice *socket = std::exchange(m_socket, nullptr);
    if (!socket)
        return;
    QObject::disconnect(socket, nullptr, socket, nullptr);
    if (auto *tcp = qobject_cast<QAbstractSocket *>(socket))
        tcp->abort();
    else if (auto *local = qobject_cast<QLocalSocket *>(socket))
        local->abort();
    else
        socket->close();
    socket->deleteLater();
}

void ChannelConnection::releaseOutput()
{
    // Possibly from its own signal: disabled now (before the descriptor goes), deleted later.
    if (QSocketNotifier *writable = std::exchange(m_writable, nullptr)) {
        writable->setEnabled(false);
        writable->deleteLater();
    }
    if (m_output >= 0)
        ::close(std::exchange(m_output, -1));
    m_unsent.clear();
    std::lock_guard lock(m_mutex);
    m_outputClosed = true;
    m_outbox.clear();
    m_queuedBytes = 0;
}

void ChannelConnection::finish()
{
    // Every frame has been handed over: what they drew is sent, then the connection is closed.
    m_finishing = true;
    {
        std::lock_guard lock(m_mutex);
        m_outputClosed = true; // the outbox is taken next, for the last time
    }
    flush();
    if (m_finished)
        return;
    if (m_output < 0) {
        reportFinished();
        return;
    }
    // A client that does not read cannot hold the connection open.
    QTimer::singleShot(CloseGraceMilliseconds, m_io, [weak = weak_from_this()] {
        if (auto self = weak.lock(); self && !self->m_finished) {
            self->releaseOutput();
            self->reportFinished();
        }
    });
}

void ChannelConnection::reportFinished()
{
    if (m_finished)
        return;
    m_finished = true;
    m_owner->connectionDidFinish(*this);
}

void ChannelConnection::schedule()
{
    if (m_scheduled || m_stopped)
        return;
    m_scheduled = true;
    // A connection that had nothing to do goes before the turns of those working through a backlog:
    // a quiet client's message does not wait for the floods.
    startTurn(1);
}

void ChannelConnection::startTurn(int priority)
{
    m_pool->start([self = shared_from_this()] { self->turn(); }, priority);
}

void ChannelConnection::passOn(MainQueueFunnel::AccountScope &scope)
{
    scope.handOver();
    if (!m_turnOutput.isEmpty())
        queueOutput(std::exchange(m_turnOutput, QByteArray()));
}

void ChannelConnection::turn()
{
    setCurrentThreadQuality(ThreadQuality::Utility);
    QElapsedTimer clock;
    clock.start();

    // Once the owner has begun to close, no callback starts: its teardown counts no client any more.
    if (!m_owner->connectionTurnMayRun()) {
        std::lock_guard lock(m_mutex);
        m_scheduled = false;
        return;
    }
    const auto leave = qScopeGuard([this] { m_owner->connectionTurnDidEnd(); });
    MainQueueFunnel::AccountScope scope(m_account.get());
    ChannelConnection *const previousTurn = std::exchange(t_turn, this);
    const auto restore = qScopeGuard([previousTurn] { t_turn = previousTurn; });
    if (!m_opened) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped) {
                m_scheduled = false;
                return;
            }
        }
        m_opened = true;
        m_owner->connectionDidOpen(*this);
    }
    for (int handed = 0;; ++handed) {
        // What this turn collected for the main queue and the client goes on before another turn may
        // start on another thread: before the turn is queued again, before the credit may run out (its
        // wake-up restarts the turn elsewhere), and before nextFrame() looks for more bytes.
        if (handed >= MessagesPerTurn || clock.nsecsElapsed() >= TurnNanoseconds) {
            passOn(scope);
            // To the back of the pool's queue: every other connection with work gets a turn first.
            std::lock_guard lock(m_mutex);
            if (m_stopped)
                m_scheduled = false;
            else
                startTurn();
            return;
        }
        // Asked before a frame is taken: once this says no, the account may restart the turn on another
        // thread at any moment, and this one must not touch the connection's frames any more.
        if (m_account->inFlight() >= MainQueueCredit)
            passOn(scope);
        if (!m_account->mayHandOver())
            return; // the main queue is behind: the account restarts the turn once it has caught up
        if (!nextFrame(m_frame, scope))
            return;
        m_owner->connectionDidReceive(*this, m_frame);
        // A connection that goes quiet after a large message does not keep its buffer meanwhile.
        if (m_frame.capacity() > FrameDecoder::KeptPayloadCapacity)
            m_frame = QByteArray();
    }
}

void ChannelConnection::dropUnfinishedFrame()
{
    std::lock_guard lock(m_mutex);
    m_overBudget = true;
    schedule(); // the turn that finds it lets go of the frame
}

bool ChannelConnection::nextFrame(QByteArray &frame, MainQueueFunnel::AccountScope &scope)
{
    for (;;) {
        const bool whole = m_decoder.next(frame);
        m_unfinished->hold(m_decoder.unfinishedBytes());
        if (whole) {
            std::lock_guard lock(m_mutex);
            if (m_stopped) {
                m_scheduled = false;
                return false;
            }
            return true;
        }
        // From here the turn may end and another start on another thread: what this one collected goes
        // first.
        passOn(scope);
        QByteArray chunk;
        bool ended = false;
        bool resumeReading = false;
        bool requestClose = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped) {
                m_scheduled = false;
                return false;
            }
            if ((m_decoder.failed() || m_overBudget) && !m_failed) {
                m_failed = true;
                m_inbox.clear();
                m_inboxBytes = 0;
                if (m_readBlocked) {
                    m_readBlocked = false;
                    resumeReading = true; // to drain the socket until it closes
                }
            }
            if (m_failed) {
                // The frames before the error are handed over: now send their replies and close.
                requestClose = !m_closeRequested;
                m_closeRequested = true;
                ended = m_inputEnded;
                if (!ended && !requestClose) {
                    m_scheduled = false;
                    return false;
                }
            } else if (!m_inbox.empty()) {
                chunk = std::move(m_inbox.front());
                m_inbox.pop_front();
                m_inboxBytes -= chunk.size();
                if (m_readBlocked && m_inboxBytes <= InboxLowBytes) {
                    m_readBlocked = false;
                    resumeReading = true;
                }
            } else if (m_inputEnded) {
                ended = true;
            } else {
                m_scheduled = false; // the channel thread schedules a turn when bytes arrive
                return false;
            }
        }
        if (resumeReading) {
            resumeReading = false;
            post(&ChannelConnection::readAvailable);
        }
        if (requestClose) {
            m_decoder.abandon();
            m_unfinished->hold(0);
            post(&ChannelConnection::closeAfterFlush);
            continue;
        }
        if (ended) {
            m_decoder.abandon(); // a frame cut off by the end is dropped
            m_unfinished->hold(0);
            if (!m_closed) {
                m_closed = true;
                m_owner->connectionDidClose(*this);
            }
            {
                std::lock_guard lock(m_mutex);
                m_stopped = true;
                m_scheduled = false;
            }
            post(&ChannelConnection::finish);
            return false;
        }
        m_decoder.push(chunk);
    }
}

} // namespace tarvex
