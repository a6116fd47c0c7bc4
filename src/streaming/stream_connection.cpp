#include "streaming/stream_connection.h"

#include "base/main_thread_call.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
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

// cancelFd (or -1): readable once the attempt is to be given up.
bool connectWithTimeout(int fd, const sockaddr* address, socklen_t length, int timeoutMs,
                        int cancelFd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    if (::connect(fd, address, length) != 0) {
        if (errno != EINPROGRESS)
            return false;
        pollfd p[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
        int ready;
        do
            ready = ::poll(p, cancelFd >= 0 ? 2 : 1, timeoutMs);
        while (ready < 0 && errno == EINTR);
        if (ready <= 0 || (p[1].revents & POLLIN) || !(p[0].revents & (POLLOUT | POLLERR)))
            return false;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return false;
    }
    // The sender relies on blocking writes for its pacing.
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

// A connected socket to host:port, or -1.
int connectSocket(const QString& host, quint16 port, int timeoutMs, int cancelFd) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found) != 0)
        return -1;
    int connected = -1;
    for (addrinfo* a = found; a && connected < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        if (StreamConnection::SetSocketOptions(fd) &&
            connectWithTimeout(fd, a->ai_addr, socklen_t(a->ai_addrlen), timeoutMs, cancelFd))
            connected = fd;
        else
            ::close(fd);
    }
    ::freeaddrinfo(found);
    return connected;
}

// Closes the socket it holds unless it was taken: an outcome dropped on its way to the main
// thread leaks nothing.
struct SocketHandOver {
    explicit SocketHandOver(int socket) : fd(socket) {}
    ~SocketHandOver() {
        if (fd >= 0)
            ::close(fd);
    }
    int take() { return std::exchange(fd, -1); }
    int fd;
};

} // namespace

bool StreamConnection::connectToHost(int timeoutMs) {
    disconnectFromHost();
    fd_ = connectSocket(host_, port_, timeoutMs, -1);
    return fd_ >= 0;
}

void StreamConnection::connectInBackground(int timeoutMs, std::function<void(bool)> done) {
    disconnectFromHost();
    cancelFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    connector_ = std::thread([this, context = context_.get(), host = host_, port = port_, timeoutMs,
                              cancelFd = cancelFd_, done = std::move(done)]() mutable {
        auto socket =
            std::make_shared<SocketHandOver>(connectSocket(host, port, timeoutMs, cancelFd));
        // context is freed only after this thread has been joined; the call runs only if it
        // still lives by then.
        PostToMainThread(context, [this, socket, done = std::move(done)] {
            // The thread has posted this as its last act; joining it here takes no time.
            if (connector_.joinable())
                connector_.join();
            if (cancelFd_ >= 0)
                ::close(std::exchange(cancelFd_, -1));
            fd_ = socket->take();
            if (done)
                done(fd_ >= 0);
        });
    });
}

void StreamConnection::cancelBackgroundConnect() {
    if (!connector_.joinable())
        return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(cancelFd_, &one, sizeof one);
    connector_.join();
    ::close(std::exchange(cancelFd_, -1));
    // Its outcome may already wait in the main thread's queue: a new context drops it.
    context_ = std::make_unique<QObject>();
}

void StreamConnection::disconnectFromHost() {
    cancelBackgroundConnect();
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
