/*
 * Implements both sides of the one-server-per-folder handover over a local stream socket. A second
 * start connects with plain blocking system calls, sends a restore message, then one file message
 * per path, and reads one acknowledgement byte after each. The server first takes an exclusive
 * flock on a lock file, then listens, accepts peers into connections_, buffers each peer's bytes
 * in its Connection and parses one framed message at a time. A file message goes to FFileReceived
 * with a done callback, and further messages on that connection wait until done sends the
 * acknowledgement and schedules the next read.
 */
#include "shell/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmor {

namespace {

constexpr quint32 kTagFile = 0;
constexpr quint32 kTagRestore = 1;
constexpr char kAck = 0x06;
constexpr qsizetype kHeaderBytes = 8;

// Example: tag 1 with no data becomes 01 00 00 00 00 00 00 00, the tag and then a zero count.
QByteArray message(quint32 tag, const QByteArray& data) {
    QByteArray bytes(kHeaderBytes, '\0');
    qToLittleEndian<quint32>(tag, bytes.data());
    qToLittleEndian<quint32>(quint32(data.size()), bytes.data() + 4);
    return bytes + data;
}

// A blocking client socket; -1 when nothing listens at path.
int connectTo(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    // sun_path must also hold the terminating zero, which the zeroed address supplies, so a name
    // of exactly sizeof sun_path bytes is refused.
    if (size_t(name.size()) >= sizeof address.sun_path)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Waits for the acknowledgement; false when the server went away first.
bool readAck(int fd) {
    for (;;) {
        char byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the server closed the connection; an error other than EINTR also counts as no
        // acknowledgement.
        return n == 1;
    }
}

} // namespace

QString InstanceSocketPath(const QString& programFolder) {
    const QByteArray folder = QFile::encodeName(QDir(programFolder).absolutePath());
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(folder, QCryptographicHash::Sha1).toHex().left(16));
    const QString name = QStringLiteral("velmor-%1-%2").arg(::getuid()).arg(hash);
    const QString inTemp = QDir::tempPath() + u'/' + name;
    // A socket path longer than sockaddr_un allows cannot be used; /tmp always fits.
    return QFile::encodeName(inTemp).size() < 100 ? inTemp : QStringLiteral("/tmp/") + name;
}

bool HandOverToRunningInstance(const QString& socketPath, const QStringList& files) {
    const int fd = connectTo(socketPath);
    if (fd < 0)
        return false;
    // Once the server is there, everything counts as handed over: a server that closes while
    // a file waits has taken it as far as it could.
    if (writeAll(fd, message(kTagRestore, {})) && readAck(fd)) {
        for (const QString& file : files) {
            if (!writeAll(fd, message(kTagFile, QFile::encodeName(file) + '\0')) || !readAck(fd))
                break;
        }
    }
    ::close(fd);
    return true;
}

struct TInstanceChannel::Connection {
    QLocalSocket* socket = nullptr;
    QByteArray pending;
    bool handling = false; // a message waits for its handler's done
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

TInstanceChannel::TInstanceChannel(QString socketPath) : socketPath_(std::move(socketPath)) {}

TInstanceChannel::~TInstanceChannel() {
    for (auto& connection : connections_)
        *connection->alive = false;
    // The server object removes its socket file when it closes.
    if (server_)
        server_->close();
    if (lockFd_ >= 0)
        ::close(lockFd_); // lets go of the claim
}

bool TInstanceChannel::listen() {
    // A repeated listen keeps the lock it already holds and only sets up the socket again.
    if (lockFd_ < 0) {
        lockFd_ = ::open(QFile::encodeName(socketPath_ + QStringLiteral(".lock")).constData(),
                         O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd_ < 0) {
            error_ = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        // LOCK_NB fails at once instead of waiting while another process holds the lock.
        if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(lockFd_);
            lockFd_ = -1;
            otherServer_ = true;
            error_ = QStringLiteral("another server runs with this data folder");
            return false;
        }
    }
    if (!server_) {
        server_ = new QLocalServer(this);
        // Restricts the socket file to the current user.
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, [this] { accept(); });
    }
    // Whatever is at the path now was left by a server that has ended: the claim is ours.
    QLocalServer::removeServer(socketPath_);
    if (server_->listen(socketPath_))
        return true;
    error_ = server_->errorString();
    return false;
}

void TInstanceChannel::accept() {
    // Loops because one newConnection signal may stand for several waiting connections.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        // The lambdas may keep this raw pointer because drop disconnects the socket from this
        // before the Connection is freed.
        Connection* raw = connection.get();
        connections_.push_back(std::move(connection));
        connect(socket, &QLocalSocket::readyRead, this, [this, raw] { readFrom(raw); });
        connect(socket, &QLocalSocket::disconnected, this, [this, raw] { drop(raw); });
        // Bytes may have arrived before readyRead was connected, so they are read now.
        readFrom(raw);
    }
}

void TInstanceChannel::readFrom(Connection* connection) {
    connection->pending += connection->socket->readAll();
    // One message at a time: the next is read once the one before has been handled.
    while (!connection->handling && connection->pending.size() >= kHeaderBytes) {
        const quint32 tag = qFromLittleEndian<quint32>(connection->pending.constData());
        const quint32 count = qFromLittleEndian<quint32>(connection->pending.constData() + 4);
        // An oversized count or unknown tag drops the peer at once, without waiting for the body.
        if (count > kMaxMessageBytes || tag > kTagRestore) {
            drop(connection);
            return;
        }
        // Example: a file message for "/a" has count 3 (two characters and the zero byte), so 11
        // bytes must be buffered before it is taken.
        if (connection->pending.size() < kHeaderBytes + qsizetype(count))
            break;
        const QByteArray data = connection->pending.mid(kHeaderBytes, count);
        connection->pending.remove(0, kHeaderBytes + count);
        // Set before the handler runs, so a readFrom re-entered from events the handler processes
        // stops at the loop condition.
        connection->handling = true;
        const std::weak_ptr<bool> alive = connection->alive;
        QPointer<TInstanceChannel> self(this);
        auto done = [this, self, alive, connection] {
            // The handling check makes a second call of done do nothing.
            if (!self || alive.expired() || !connection->handling)
                return;
            connection->handling = false;
            connection->socket->write(&kAck, 1);
            connection->socket->flush();
            // Messages that came meanwhile are read on a clean stack.
            QMetaObject::invokeMethod(
                this,
                [this, alive, connection] {
                    if (!alive.expired())
                        readFrom(connection);
                },
                Qt::QueuedConnection);
        };
        if (tag == kTagRestore) {
            if (FRestore)
                FRestore();
            done();
            continue;
        }
        const qsizetype end = data.indexOf('\0');
        // An empty path, a missing zero byte (end is -1) or no handler is acknowledged without
        // being handled.
        if (end <= 0 || !FFileReceived) {
            done();
            continue;
        }
        FFileReceived(QFile::decodeName(data.left(end)), done);
        // The handler may have processed events that destroyed the channel or dropped this
        // connection; neither may be touched then.
        if (!self || alive.expired())
            return;
    }
    // A peer that sends without waiting for its acknowledgements gets no unbounded buffer.
    if (connection->pending.size() > kMaxMessageBytes + kHeaderBytes)
        drop(connection);
}

void TInstanceChannel::drop(Connection* connection) {
    const auto it = std::find_if(connections_.begin(), connections_.end(),
                                 [connection](const auto& c) { return c.get() == connection; });
    // A connection already dropped is no longer listed, so a repeated drop does nothing.
    if (it == connections_.end())
        return;
    std::unique_ptr<Connection> gone = std::move(*it);
    connections_.erase(it);
    *gone->alive = false;
    // Disconnecting first keeps the socket's disconnected and readyRead signals from reaching this
    // connection again once it is gone.
    gone->socket->disconnect(this);
    gone->socket->abort();
    // deleteLater, since drop may run inside one of this socket's own signals.
    gone->socket->deleteLater();
}

} // namespace velmor
