// The stream connection to a networked player: a blocking POSIX TCP client whose send buffer is
// set to zero, so each write waits until the player has taken the data. Connected and
// disconnected on the main thread; a sender thread writes in between, through its own duplicate
// of the socket and taking writeTurn for each frame. A background connect runs on a thread of
// its own, which owns nothing of this object: it hands its socket over on the main thread.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace velmor {

constexpr quint16 kStreamPort = 20054;
constexpr int kStreamConnectTimeoutMs = 2000;

class StreamConnection {
public:
    StreamConnection(const QString& host, quint16 port);
    ~StreamConnection();
    StreamConnection(const StreamConnection&) = delete;
    StreamConnection& operator=(const StreamConnection&) = delete;

    // Resolves the host (IPv4) and connects within the time-out; false on failure.
    bool connectToHost(int timeoutMs = kStreamConnectTimeoutMs);
    // The same without holding the main thread: connects on a thread of its own and calls done
    // on the main thread with the outcome, unless this object is destroyed first (the attempt
    // is then cut short and its socket closed). A running attempt is cut short by the next one.
    void connectInBackground(int timeoutMs, std::function<void(bool connected)> done);
    bool connecting() const { return connector_.joinable(); }
    // Also cuts a background attempt short; its done is then never called.
    void disconnectFromHost();
    bool isConnected() const { return fd_ >= 0; }
    // The socket for the sender, -1 when not connected.
    int socket() const { return fd_; }
    QString host() const { return host_; }
    // Held by a sender around each frame it writes (see TSendStream).
    const std::shared_ptr<std::mutex>& writeTurn() const { return writeTurn_; }
    quint16 port() const { return port_; }

    // SO_SNDBUF 0 on a new socket, before it connects.
    static bool SetSocketOptions(int fd);
    // Waits until the socket takes data or wakeFd becomes readable; false for the latter. A
    // failed connection counts as writable, so that the write reports it.
    static bool waitUntilWritable(int fd, int wakeFd);
    // Writes all bytes as one write (repeated only if the kernel takes part of them); false when
    // the connection fails. Never raises SIGPIPE.
    static bool writeAll(int fd, const void* data, qint64 length);

private:
    void cancelBackgroundConnect();

    QString host_;
    quint16 port_;
    int fd_ = -1;
    std::thread connector_;
    int cancelFd_ = -1; // written to cut the background attempt short
    // Receives the attempt's outcome; replaced when an attempt is cut short, so that an outcome
    // already on its way is dropped.
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
    std::shared_ptr<std::mutex> writeTurn_ = std::make_shared<std::mutex>();
};

} // namespace velmor
