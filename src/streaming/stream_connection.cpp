#include "streaming/stream_connection.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmor {

StreamConnection::StreamConnection(const QString& host, quint16 port) : host_(host), port_(port) {}

StreamConnection::~StreamConnection() {
    disconnectFromHost();
}

bool StreamConnection::SetSocketOptions(int fd) {
    int size = 0;
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0;
}

namespace {

bool connectWithTimeout(int fd, const sockaddr* address, socklen_t length, int timeoutMs) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    if (::connect(fd, address, length) != 0) {
        if (errno != EINPROGRESS)
            return false;
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do
            ready = ::poll(&p, 1, timeoutMs);
        while (ready < 0 && errno == EINTR);
        if (ready <= 0)
            return false;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return false;
    }
    // The sender relies on blocking writes for its pacing.
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

} // namespace

bool StreamConnection::connectToHost(int timeoutMs) {
    disconnectFromHost();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port_);
    if (::getaddrinfo(host_.toUtf8().constData(), service.constData(), &hints, &found) != 0)
        return false;
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        if (SetSocketOptions(fd) &&
            connectWithTimeout(fd, a->ai_addr, socklen_t(a->ai_addrlen), timeoutMs)) {
            fd_ = fd;
            break;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return fd_ >= 0;
}

void StreamConnection::disconnectFromHost() {
    if (fd_ < 0)
        return;
    // A sender given up on may still hold a duplicate of the socket: shutting the connection
    // down, not just closing it, makes that sender's next write fail.
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
}

bool StreamConnection::waitUntilWritable(int fd, int wakeFd) {
    if (fd < 0)
        return true;
    pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(p, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return true; // let the write find out
        if (p[1].revents & POLLIN)
            return false;
        if (p[0].revents)
            return true;
    }
}

bool StreamConnection::writeAll(int fd, const void* data, qint64 length) {
    if (fd < 0)
        return false;
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::send(fd, bytes, size_t(length), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= n;
    }
    return true;
}

} // namespace velmor
