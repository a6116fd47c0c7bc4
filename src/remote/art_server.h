// The cover art web server of one player: answers every GET with the picture its panel holds now.
// ArtPicture may be used from any thread; ArtServer is created, asked and destroyed on one thread
// (the main thread) and serves on a thread of its own.
//
// Ownership: the panel and the server share the ArtPicture; the server owns its thread, the
// listening socket and every connection, and frees them all on that thread before its destructor
// returns. A request never waits for the main thread: it takes the picture under the picture's
// lock, and the main thread takes the same lock only to swap in a new picture, so a client gets
// either the old picture or the new one, whole.
#pragma once

#include <QByteArray>
#include <QHostAddress>

#include <memory>
#include <mutex>

namespace velmor {

// The JPEG file the server hands out. Any thread.
class ArtPicture {
public:
    explicit ArtPicture(QByteArray jpeg = {});
    void set(QByteArray jpeg);
    // The bytes held now; they stay valid and unchanged for as long as the caller keeps them.
    std::shared_ptr<const QByteArray> get() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const QByteArray> jpeg_; // guarded by mutex_
};

// Bounds on what one client may hold: a request head must arrive within requestTimeoutMs and
// within maxRequestBytes, the reply must be taken within responseTimeoutMs, and no more than
// maxConnections are served at once (further ones are closed at once).
struct ArtServerTiming {
    int requestTimeoutMs = 10000;
    int responseTimeoutMs = 60000;
    int maxRequestBytes = 8192;
    int maxConnections = 32;
};

// What the bytes a client sent so far ask for: nothing yet (the head is not complete), the
// picture (a GET, whatever its path), something not served, or more than maxRequestBytes of head.
enum class ArtRequest { Incomplete, Get, NotGet, TooLarge };
ArtRequest ClassifyArtRequest(const QByteArray& received, int maxRequestBytes);

class ArtServer {
public:
    explicit ArtServer(std::shared_ptr<const ArtPicture> picture, ArtServerTiming timing = {});
    // Closes the listening socket and every connection, and ends the thread.
    ~ArtServer();
    ArtServer(const ArtServer&) = delete;
    ArtServer& operator=(const ArtServer&) = delete;

    // Starts the server thread listening on address:port (0: any free port); returns whether it
    // listens. Waits only for the thread to have tried. Call once.
    bool listen(const QHostAddress& address, quint16 port);
    bool isListening() const;
    quint16 serverPort() const;

    // The reply head for a picture of bodySize bytes; shared with the tests.
    static QByteArray ReplyHead(qint64 bodySize);

private:
    class Thread;
    std::shared_ptr<const ArtPicture> picture_;
    ArtServerTiming timing_;
    std::unique_ptr<Thread> thread_;
};

} // namespace velmor
