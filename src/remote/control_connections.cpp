/*
 * Holds a control server's connections: accept() registers each new socket under a fresh id with
 * its own cutter, read() moves whole messages from the socket through the cutter into the shared
 * queue until the connection's share is full, and runTick() hands queued messages to onMessage in
 * sequence order and then reads again any connection that still holds bytes. drop() unlists a
 * connection before closing it, removes its queued messages and raises onDisconnected. Any hook
 * may destroy this object, so each loop holds a copy of alive_ and stops once it reads false.
 */
#include "remote/control_connections.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <vector>

namespace velmor {

namespace {

// Upper bound on one socket read; read() also never takes more than the cutter's room, so a room
// of 100000 gives reads of 16384 bytes.
constexpr qsizetype kReadChunkBytes = 16 * 1024;

} // namespace

struct ControlConnections::Connection {
    // Parentless and deleted later when dropped, since a drop may run inside its own signal.
    QTcpSocket* socket = nullptr;
    std::unique_ptr<MessageCutter> cutter;
    // Its messages in the queue.
    int queued = 0;
    QString peer;
};

ControlConnections::ControlConnections(const Limits& limits,
                                       std::function<std::unique_ptr<MessageCutter>()> makeCutter)
    : limits_(limits), makeCutter_(std::move(makeCutter)) {
    clock_.start();
    tick_.setSingleShot(true);
    tick_.setInterval(limits_.tick);
    connect(&tick_, &QTimer::timeout, this, [this] { runTick(); });
    wake_.setSingleShot(true);
    // The ids are copied first because read() may drop a connection and so erase it from
    // connections_ while the loop runs.
    connect(&wake_, &QTimer::timeout, this, [this] {
        std::vector<quint64> ids;
        for (const auto& entry : connections_)
            ids.push_back(entry.first);
        // The copied pointer outlives this object, so the flag can still be read after a hook has
        // destroyed it.
        const auto alive = alive_;
        for (const quint64 id : ids) {
            read(id);
            if (!*alive)
                return;
        }
    });
    connect(&listener_, &QTcpServer::newConnection, this, [this] { accept(); });
    tick_.start();
}

ControlConnections::~ControlConnections() {
    *alive_ = false;
    tick_.stop();
    wake_.stop();
    listener_.close();
    // No socket still listed is inside one of its own signals: a drop unlists it first.
    for (auto& entry : connections_) {
        QTcpSocket* socket = entry.second->socket;
        // Disconnected first, so a disconnected signal raised by abort() cannot reach drop() while
        // this object is being destroyed.
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        delete socket;
    }
}

bool ControlConnections::listen(const QHostAddress& address) {
    // Already listening counts as success, whatever address or port is asked for now.
    if (listener_.isListening())
        return true;
    return listener_.listen(address, port_);
}

bool ControlConnections::sendToAll(const QByteArray& bytes) {
    std::vector<quint64> ids;
    ids.reserve(connections_.size());
    for (const auto& entry : connections_)
        ids.push_back(entry.first);
    // A client dropped for its backlog does not stop the others; only a send that destroyed this
    // object ends the loop with false.
    for (const quint64 id : ids) {
        if (!send(id, bytes))
            return false;
    }
    return true;
}

bool ControlConnections::send(quint64 id, const QByteArray& bytes) {
    const auto it = connections_.find(id);
    // An unknown or unconnected id has nothing to send to, and this object is still alive.
    if (it == connections_.end())
        return true;
    QTcpSocket* socket = it->second->socket;
    if (socket->state() != QAbstractSocket::ConnectedState)
        return true;
    // Hand the kernel what it takes now, so only what the client leaves unread counts.
    socket->flush();
    const qint64 backlog = socket->bytesToWrite();
    // An empty buffer always takes the message: with a 1 MiB cap, 900 KiB waiting plus a 200 KiB
    // message drops the client, while 0 waiting plus a 2 MiB message is written.
    if (backlog > 0 && backlog + bytes.size() > limits_.maxSendBacklog) {
        const auto alive = alive_;
        drop(id);
        // onDisconnected may have destroyed this object; the caller learns it from the result.
        return *alive;
    }
    socket->write(bytes);
    return true;
}

void ControlConnections::accept() {
    const auto alive = alive_;
    while (QTcpSocket* socket = listener_.nextPendingConnection()) {
        // Unparented, its lifetime depends only on drop() (deleteLater) and the destructor.
        socket->setParent(nullptr);
        // Qt stops taking bytes from the kernel past this, so a connection that is not being
        // read holds its client back through TCP instead of growing our memory.
        socket->setReadBufferSize(limits_.maxMessageBytes + 1);
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        connection->cutter = makeCutter_();
        // An IPv4 client of the dual-stack listener is named in its own notation.
        QHostAddress address = socket->peerAddress();
        bool v4 = false;
        const quint32 v4Address = address.toIPv4Address(&v4);
        // An IPv4-mapped IPv6 peer is therefore shown in dotted IPv4 notation.
        connection->peer = v4 ? QHostAddress(v4Address).toString() : address.toString();
        const QString peer = connection->peer;
        // Ids start at 1 and are never reused, so a stale id finds nothing.
        const quint64 id = nextConnection_++;
        ++clientCount_;
        connectedIP_ = peer;
        connections_.emplace(id, std::move(connection));
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { read(id); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { drop(id); });
        // A socket already closed is dropped at once: onDisconnected is raised for it without
        // onConnected.
        if (socket->state() != QAbstractSocket::ConnectedState) {
            drop(id);
            if (!*alive)
                return;
            continue;
        }
        RaiseHook(onConnected, id, peer);
        if (!*alive)
            return;
        // Bytes that came before readyRead was connected may raise no further signal, so they are
        // read now, unless onConnected dropped the connection.
        if (connections_.count(id) && socket->bytesAvailable() > 0)
            read(id);
        if (!*alive)
            return;
    }
}

void ControlConnections::drop(quint64 id) {
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    // Moved out and erased before anything else, so calls made meanwhile find the id gone.
    const std::unique_ptr<Connection> connection = std::move(it->second);
    connections_.erase(it);
    // Nothing it sent runs or is answered any more.
    std::erase_if(queue_, [id](const QueuedMessage& entry) { return entry.connection == id; });
    QObject::disconnect(connection->socket, nullptr, this, nullptr);
    connection->socket->abort();
    // deleteLater, since drop may run inside this socket's own readyRead or disconnected signal.
    connection->socket->deleteLater();
    clientCount_ = std::max(0, clientCount_ - 1);
    disconnectedIP_ = connection->peer;
    RaiseHook(onDisconnected, connection->peer);
}

void ControlConnections::read(quint64 id) {
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    Connection& connection = *it->second;
    MessageCutter& cutter = *connection.cutter;
    const qint64 now = nowMs();
    // Whole messages already in the cutter are taken before more bytes are read; at the share (64
    // queued by default) nothing is read and TCP holds the client back.
    while (connection.queued < limits_.maxQueuedPerConnection) {
        if (std::optional<QString> message = cutter.next(now)) {
            queue_.push_back({id, nextSeq_++, std::move(*message)});
            ++connection.queued;
            continue;
        }
        if (cutter.overflowed()) {
            drop(id);
            // The connection reference is dangling after drop(), so nothing more may touch it.
            return;
        }
        const qsizetype room = std::min(cutter.room(), kReadChunkBytes);
        // No room and no message means the cutter holds all it takes.
        if (room <= 0)
            break;
        const QByteArray chunk = connection.socket->read(room);
        if (chunk.isEmpty())
            break;
        cutter.append(chunk, now);
    }
    // Rearmed after every read, since the cutter's deadline may have moved.
    armWakeTimer();
}

// Only connections below their share count, since read() would take nothing from the others.
void ControlConnections::armWakeTimer() {
    qint64 earliest = -1;
    for (const auto& entry : connections_) {
        const Connection& connection = *entry.second;
        if (connection.queued >= limits_.maxQueuedPerConnection)
            continue;
        const qint64 deadline = connection.cutter->wakeAt();
        if (deadline >= 0 && (earliest < 0 || deadline < earliest))
            earliest = deadline;
    }
    if (earliest < 0) {
        wake_.stop();
        return;
    }
    // A deadline already past fires at once; one more than 60 s away fires after 60 s, and the
    // read it triggers rearms the timer.
    wake_.start(static_cast<int>(std::clamp<qint64>(earliest - nowMs(), 0, 60'000)));
}

void ControlConnections::runTick() {
    tick_.stop();
    const auto alive = alive_;
    // Messages that arrive while these run (a hook may pump events) wait for the next tick.
    const quint64 end = nextSeq_;
    while (!queue_.empty() && queue_.front().seq < end) {
        const QueuedMessage entry = std::move(queue_.front());
        queue_.pop_front();
        // Decremented before the hook runs, so the connection's share reopens even if the hook
        // drops it.
        if (const auto it = connections_.find(entry.connection); it != connections_.end())
            --it->second->queued;
        RaiseHook(onMessage, entry.connection, entry.text);
        if (!*alive)
            return;
    }
    RaiseHook(onTickDone);
    if (!*alive)
        return;
    // Connections that had reached their share may be read again.
    std::vector<quint64> ids;
    // read() stopped at the share, so anything left in the socket or in the cutter is read now
    // that room has been made.
    for (const auto& connection : connections_) {
        if (connection.second->socket->bytesAvailable() > 0 ||
            connection.second->cutter->buffered() > 0)
            ids.push_back(connection.first);
    }
    for (const quint64 id : ids) {
        read(id);
        if (!*alive)
            return;
    }
    // The single-shot tick restarts only after the batch, so a long batch never lets ticks pile
    // up.
    tick_.start();
}

} // namespace velmor
