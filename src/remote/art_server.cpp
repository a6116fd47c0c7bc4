#include "remote/art_server.h"

#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <utility>

namespace velmor {

ArtPicture::ArtPicture(QByteArray jpeg)
    : jpeg_(std::make_shared<const QByteArray>(std::move(jpeg))) {}

void ArtPicture::set(QByteArray jpeg) {
    auto fresh = std::make_shared<const QByteArray>(std::move(jpeg));
    std::shared_ptr<const QByteArray> old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(jpeg_, std::move(fresh));
    }
    // The old picture is freed outside the lock, by whoever lets go of it last.
}

std::shared_ptr<const QByteArray> ArtPicture::get() const {
    std::lock_guard lock(mutex_);
    return jpeg_;
}

QByteArray ArtServer::ReplyHead(qint64 bodySize) {
    // The picture changes under the same address with every track: nobody may keep it.
    return QByteArrayLiteral("HTTP/1.1 200 OK\r\n"
                             "Content-Type: image/jpeg\r\n"
                             "Content-Length: ") +
           QByteArray::number(bodySize) +
           QByteArrayLiteral("\r\n"
                             "Cache-Control: no-cache\r\n"
                             "Connection: close\r\n\r\n");
}

ArtRequest ClassifyArtRequest(const QByteArray& received, int maxRequestBytes) {
    // The head ends at the first blank line; bare newlines are taken as well.
    qsizetype end = received.indexOf("\r\n\r\n");
    const qsizetype bare = received.indexOf("\n\n");
    if (end < 0 || (bare >= 0 && bare < end))
        end = bare;
    if (end < 0 || end > maxRequestBytes)
        return received.size() > maxRequestBytes ? ArtRequest::TooLarge : ArtRequest::Incomplete;
    // Only the method is looked at: any path and query get the same picture.
    return received.startsWith("GET ") ? ArtRequest::Get : ArtRequest::NotGet;
}

namespace {

const QByteArray kNotGet = QByteArrayLiteral("HTTP/1.1 405 Method Not Allowed\r\n"
                                             "Allow: GET\r\n"
                                             "Content-Length: 0\r\n"
                                             "Connection: close\r\n\r\n");
const QByteArray kTooLarge = QByteArrayLiteral("HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                               "Content-Length: 0\r\n"
                                               "Connection: close\r\n\r\n");

constexpr qsizetype kBodyPieceBytes = 64 * 1024;

// One client, on the server thread. Reads one request head, answers it, closes. Deletes itself
// (later) when the client goes or a deadline passes.
class ArtConnection : public QObject {
public:
    ArtConnection(QTcpSocket* socket, const ArtPicture& picture, const ArtServerTiming& timing,
                  int& count, QObject* parent)
        : QObject(parent), socket_(socket), picture_(picture), timing_(timing), count_(count) {
        ++count_;
        socket_->setParent(this);
        // Qt stops taking bytes from the kernel once this much waits unread.
        socket_->setReadBufferSize(timing_.maxRequestBytes + 1);
        deadline_.setSingleShot(true);
        QObject::connect(&deadline_, &QTimer::timeout, this, [this] { finish(); });
        deadline_.start(timing_.requestTimeoutMs);
        QObject::connect(socket_, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        QObject::connect(socket_, &QTcpSocket::disconnected, this, [this] { finish(); });
        QObject::connect(socket_, &QTcpSocket::errorOccurred, this, [this] { finish(); });
        onReadyRead(); // bytes may have come with the connection
    }
    ~ArtConnection() override { --count_; }

private:
    void onReadyRead() {
        if (done_)
            return;
        if (answered_) {
            socket_->readAll(); // whatever follows the request is not read
            return;
        }
        head_ += socket_->read(timing_.maxRequestBytes + 1 - head_.size());
        switch (ClassifyArtRequest(head_, timing_.maxRequestBytes)) {
        case ArtRequest::Incomplete:
            break;
        case ArtRequest::Get: {
            std::shared_ptr<const QByteArray> picture = picture_.get();
            const QByteArray head = ArtServer::ReplyHead(picture->size());
            answer(head, std::move(picture));
            break;
        }
        case ArtRequest::NotGet:
            answer(kNotGet);
            break;
        case ArtRequest::TooLarge:
            answer(kTooLarge);
            break;
        }
    }

    void answer(const QByteArray& head, std::shared_ptr<const QByteArray> body = nullptr) {
        answered_ = true;
        head_.clear();
        body_ = std::move(body);
        deadline_.start(timing_.responseTimeoutMs);
        socket_->write(head);
        QObject::connect(socket_, &QTcpSocket::bytesWritten, this, [this] { writeBody(); });
        writeBody();
    }

    // The picture goes out a piece at a time as the client takes it, so that a slow client holds
    // a piece of it, not a copy of the whole.
    void writeBody() {
        if (done_ || closing_)
            return;
        while (body_ && sent_ < body_->size() && socket_->bytesToWrite() < kBodyPieceBytes) {
            const qsizetype piece = qMin<qsizetype>(kBodyPieceBytes, body_->size() - sent_);
            socket_->write(body_->constData() + sent_, piece);
            sent_ += piece;
        }
        if (!body_ || sent_ >= body_->size()) {
            closing_ = true;
            body_.reset();
            // Closes once everything is written; disconnected then frees this.
            socket_->disconnectFromHost();
        }
    }

    void finish() {
        if (done_)
            return;
        done_ = true;
        deadline_.stop();
        socket_->abort();
        deleteLater();
    }

    QTcpSocket* socket_; // child of this
    const ArtPicture& picture_;
    const ArtServerTiming& timing_;
    int& count_;
    QTimer deadline_;
    QByteArray head_;
    std::shared_ptr<const QByteArray> body_; // the picture being sent; never changed
    qsizetype sent_ = 0;
    bool answered_ = false;
    bool closing_ = false;
    bool done_ = false;
};

} // namespace

class ArtServer::Thread : public QThread {
public:
    Thread(const ArtPicture& picture, const ArtServerTiming& timing, QHostAddress address,
           quint16 port)
        : picture_(picture), timing_(timing), address_(std::move(address)), port_(port) {}

    // Waits until run() has tried to listen.
    void waitStarted() {
        std::unique_lock lock(mutex_);
        started_cv_.wait(lock, [this] { return started_; });
    }
    bool listening() const {
        std::lock_guard lock(mutex_);
        return listening_;
    }
    quint16 port() const {
        std::lock_guard lock(mutex_);
        return listening_ ? port_ : 0;
    }

protected:
    void run() override {
        // Everything below lives on this thread and is freed here, connections first.
        int count = 0; // open connections
        QObject connections;
        QTcpServer server;
        server.setMaxPendingConnections(timing_.maxConnections);
        const bool ok = server.listen(address_, port_);
        {
            std::lock_guard lock(mutex_);
            listening_ = ok;
            if (ok)
                port_ = server.serverPort();
            started_ = true;
        }
        started_cv_.notify_all();
        if (!ok)
            return;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                if (count >= timing_.maxConnections) {
                    socket->abort();
                    delete socket;
                    continue;
                }
                new ArtConnection(socket, picture_, timing_, count, &connections);
            }
        });
        exec();
        server.close();
        // Connections still open go now, on their own thread, while count is still alive.
        const auto children = connections.children();
        for (QObject* child : children)
            delete child;
    }

private:
    const ArtPicture& picture_;
    const ArtServerTiming& timing_;
    const QHostAddress address_;
    mutable std::mutex mutex_;
    std::condition_variable started_cv_;
    quint16 port_;           // guarded by mutex_ once run() started
    bool listening_ = false; // guarded by mutex_
    bool started_ = false;   // guarded by mutex_
};

ArtServer::ArtServer(std::shared_ptr<const ArtPicture> picture, ArtServerTiming timing)
    : picture_(std::move(picture)), timing_(timing) {}

ArtServer::~ArtServer() {
    if (thread_) {
        thread_->quit();
        thread_->wait();
    }
}

bool ArtServer::listen(const QHostAddress& address, quint16 port) {
    if (thread_ || !picture_)
        return false;
    thread_ = std::make_unique<Thread>(*picture_, timing_, address, port);
    thread_->start();
    thread_->waitStarted();
    return thread_->listening();
}

bool ArtServer::isListening() const {
    return thread_ && thread_->listening();
}

quint16 ArtServer::serverPort() const {
    return thread_ ? thread_->port() : 0;
}

} // namespace velmor
