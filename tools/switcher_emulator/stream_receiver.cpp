/*
 * Runs the stream port on a thread of its own with raw sockets and poll, playing out the received
 * MPEG audio against the steady clock. The main thread binds with listen, starts and stops the
 * thread, and asks for suspend and resume through a counter and a flag; a byte on the wake pipe
 * makes the loop see them. Each turn of run drains the playout buffer by the time elapsed, reads
 * only while playing with room, and feeds MpegDecoder. The thread keeps its counters in a local
 * Status and copies them under lock_ into status_ for status().
 */
#include "stream_receiver.h"

#include "mpeg_decoder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmor::emulator {

namespace {

// Small reads, as a device with little memory makes them.
constexpr int kReadSize = 1024;
// The loop looks at the clock at least this often.
constexpr qint64 kTickUs = 10000;

qint64 nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

StreamReceiver::StreamReceiver(const EmulatorOptions& options, EventLog& log)
    : options_(options), log_(log) {}

// The thread is joined before the descriptors it polls are closed.
StreamReceiver::~StreamReceiver() {
    stop();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    for (int fd : wakePipe_)
        if (fd >= 0)
            ::close(fd);
}

bool StreamReceiver::listen(QString* error, bool accepting) {
    // Non-blocking, so that wake never stalls on a full pipe and the drain loop in run ends once
    // the pipe is empty.
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.streamPort);
    const int one = 1;
    // Set on the listening socket so that the accepted connection starts with it.
    const int receiveBuffer = options_.receiveBufferBytes;
    // One chain of calls in which the first failure skips the rest. SO_RCVBUF is set before listen
    // so that accepted sockets start with the small buffer that holds the server back.
    if (listenFd_ < 0 ||
        ::inet_pton(AF_INET, options_.address.toLatin1().constData(), &address.sin_addr) != 1 ||
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0 ||
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (accepting && ::listen(listenFd_, 4) != 0)) {
        *error = QStringLiteral("stream port %1:%2: %3")
                     .arg(options_.address)
                     .arg(options_.streamPort)
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Without accepting, the socket is bound but never listens, and start then runs no thread.
    accepting_ = accepting;
    return true;
}

void StreamReceiver::start() {
    if (!accepting_)
        return;
    thread_ = std::thread([this] { run(); });
}

void StreamReceiver::stop() {
    if (!thread_.joinable())
        return;
    stopping_.store(true);
    wake();
    thread_.join();
}

void StreamReceiver::wake() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakePipe_[1], &byte, 1);
}

void StreamReceiver::suspend() {
    std::unique_lock guard(lock_);
    // Each call takes a new number, and the wait ends once the thread has recorded this number or
    // a later one in suspendsDone_. The wake makes poll return at once. With no thread, nothing is
    // waited for.
    const quint64 asked = ++suspendsAsked_;
    wake();
    if (thread_.joinable())
        suspendDone_.wait_for(guard, std::chrono::seconds(1),
                              [&] { return suspendsDone_ >= asked || stopping_.load(); });
}

void StreamReceiver::resume() {
    // A flag, not a counter: several resumes before the thread's next turn count as one.
    resumeRequested_.store(true);
    wake();
}

QJsonObject StreamReceiver::status() const {
    std::lock_guard guard(lock_);
    return QJsonObject{
        {"frames", double(status_.frames)},
        {"seconds", double(status_.audioUs) / 1e6},
        {"decodeErrors", double(status_.decodeErrors)},
        {"underruns", double(status_.underruns)},
        {"bytes", double(status_.bytes)},
        {"streamConnections", double(status_.connections)},
        {"connected", status_.connected},
        {"playing", status_.playing},
        {"bufferedMs", double(status_.bufferedUs / 1000)},
        {"sampleRate", double(status_.sampleRate)},
        {"channels", status_.channels},
    };
}

void StreamReceiver::run() {
    MpegDecoder decoder;
    Status local;
    int connection = -1;
    bool starved = false;  // the buffer ran dry and no audio came since
    bool hadAudio = false; // something has played since the last suspend or connection
    const qint64 capacityUs = qint64(options_.bufferMs) * 1000;
    qint64 last = nowUs();
    char buffer[kReadSize];
    quint64 suspendsDoneHere = 0;

    // At the end of the stream a frame left incomplete is an error; when the emulator drops the
    // connection itself, the rest of the frame may still be unread.
    auto closeConnection = [&](bool atEndOfStream, const char* reason) {
        decoder.finish(atEndOfStream);
        ::close(connection);
        connection = -1;
        local.connected = false;
        log_.write("stream-closed", {{"bytes", double(local.bytes)}, {"reason", reason}});
    };

    while (!stopping_.load()) {
        quint64 suspendsAsked;
        {
            std::lock_guard guard(lock_);
            suspendsAsked = suspendsAsked_;
        }
        // When a suspend and a resume are both pending in one turn, the suspend is applied first,
        // so playing ends up on. Audio still in the socket stays there for after the resume.
        if (suspendsAsked != suspendsDoneHere) {
            local.playing = false;
            local.bufferedUs = 0;
            hadAudio = false;
            starved = false;
            suspendsDoneHere = suspendsAsked;
            {
                std::lock_guard guard(lock_);
                suspendsDone_ = suspendsAsked;
                status_.playing = false;
            }
            suspendDone_.notify_all();
        }
        if (resumeRequested_.exchange(false))
            local.playing = true;

        // Play out what the wall clock says has been played since the last turn.
        const qint64 now = nowUs();
        const qint64 elapsed = now - last;
        last = now;
        if (local.playing) {
            // The buffer ran out during this interval: 4000 us held and 10000 us elapsed counts
            // one underrun. It counts once per dry spell, and not before the first audio after a
            // connection or a suspend.
            if (elapsed > local.bufferedUs && connection >= 0 && hadAudio && !starved) {
                ++local.underruns;
                starved = true;
            }
            local.bufferedUs = std::max<qint64>(0, local.bufferedUs - elapsed);
        }

        const bool room = local.bufferedUs < capacityUs;
        qint64 waitUs = kTickUs;
        // While playing with room, wake when the held audio would run out (at least 1 ms later).
        // When full, wake as the buffer drops below capacity: 305000 us held against 300000 waits
        // 6000 us.
        if (connection >= 0 && room && local.playing && hadAudio)
            waitUs = std::min(waitUs, std::max<qint64>(local.bufferedUs, 1000));
        else if (connection >= 0 && !room && local.playing)
            waitUs = std::min(waitUs, local.bufferedUs - capacityUs + 1000);

        pollfd fds[3] = {{wakePipe_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}, {-1, POLLIN, 0}};
        // A suspended device takes no audio until "stream": what the server sends meanwhile
        // waits in the socket.
        if (connection >= 0 && room && local.playing) {
            // Otherwise fds[2] stays -1, which poll ignores: the socket is left unread, and its
            // small receive buffer holds the server back.
            fds[2].fd = connection;
        } else if (connection >= 0 && !local.playing) {
            // Nothing is read, but a server that hangs up is still noticed.
            fds[2] = {connection, POLLRDHUP, 0};
        }
        // The timeout is rounded up to whole milliseconds so a wait never ends early; after EINTR
        // the loop goes round again, and any other poll error ends the thread.
        const int ready = ::poll(fds, 3, int((waitUs + 999) / 1000));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            char drain[64];
            while (::read(wakePipe_[0], drain, sizeof drain) > 0) {
            }
        }
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            // The old connection is closed as not at end of stream, so a partly read frame is not
            // counted as an error; the playing state is kept as it was.
            const int accepted = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0) {
                // The server opens a new stream connection after it lost the old one.
                if (connection >= 0)
                    closeConnection(false, "replaced");
                connection = accepted;
                decoder.restart();
                ++local.connections;
                local.connected = true;
                hadAudio = false;
                starved = false;
                log_.write("stream-connected", {{"connections", double(local.connections)}});
            }
        }
        // What poll saw on a connection just replaced belongs to the old one, not the new.
        if (fds[2].fd != connection)
            fds[2].fd = -1;
        if (ready > 0 && fds[2].fd >= 0 && !local.playing &&
            (fds[2].revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            closeConnection(false, "closed while suspended");
        } else if (ready > 0 && fds[2].fd >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            // POLLHUP and POLLERR also lead here, so recv reports the end or the error. One read
            // can push bufferedUs past capacity by the audio it decodes.
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n > 0) {
                local.bytes += n;
                const qint64 gained = decoder.feed(buffer, n);
                if (gained > 0) {
                    local.bufferedUs += gained;
                    hadAudio = true;
                    starved = false;
                }
            } else if (n == 0) {
                // The server closed the connection: bytes after the last whole frame count as a
                // decode error.
                closeConnection(true, "end of stream");
            } else if (errno != EINTR && errno != EAGAIN) {
                closeConnection(false, std::strerror(errno));
            }
        }

        local.frames = decoder.frames();
        local.audioUs = decoder.audioMicroseconds();
        local.decodeErrors = decoder.errors();
        local.sampleRate = decoder.sampleRate();
        local.channels = decoder.channels();
        std::lock_guard guard(lock_);
        status_ = local;
    }
    // The connection is closed and the final counters are published before stop's join returns.
    if (connection >= 0)
        closeConnection(false, "emulator stopped");
    local.frames = decoder.frames();
    local.audioUs = decoder.audioMicroseconds();
    local.decodeErrors = decoder.errors();
    std::lock_guard guard(lock_);
    status_ = local;
}

} // namespace velmor::emulator
