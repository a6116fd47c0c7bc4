// One server per user and data folder. The running server holds a local socket named after the
// user and a hash of its data folder (two data folders are two installations); a second start
// finds it there, asks it to restore and raise its window, and hands over the files named on its
// command line, one message each, waiting until the server has handled each one.
//
// A message is a 32-bit little-endian tag, a 32-bit little-endian byte count and that many bytes:
// tag 0 carries a file path as its bytes followed by one zero byte, tag 1 (no bytes) asks for the
// window. The server answers every message with one acknowledgement byte once it is handled.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace velmor {

// The socket's path for this user and data folder.
QString InstanceSocketPath(const QString& programFolder);

// The second start's side: blocking, needs no application object. Sends the window request and
// then each path of files in order, each after the one before has been acknowledged. Returns
// false when no server answers at socketPath (nothing was sent).
bool HandOverToRunningInstance(const QString& socketPath, const QStringList& files);

// The running server's side. Main thread; it owns its connections.
class TInstanceChannel : public QObject {
public:
    // done acknowledges the message to its sender; call it once, at any later time (after the
    // channel or the connection has gone it does nothing).
    using FileHandler = std::function<void(const QString& path, std::function<void()> done)>;

    static constexpr qint64 kMaxMessageBytes = 64 * 1024; // a path is at most 4 KiB

    explicit TInstanceChannel(QString socketPath);
    ~TInstanceChannel() override;

    // Becomes the server of this socket and listens, clearing a socket left behind by a server
    // that died. The claim is a lock on socketPath + ".lock", held while this object lives and
    // let go by the system when the process ends, so two starts at one moment cannot both win.
    // False when another server holds it (otherServer(): this process should hand over; that
    // server may take a moment to listen) or the socket cannot be made.
    bool listen();
    bool otherServer() const { return otherServer_; }
    QString socketPath() const { return socketPath_; }
    QString errorString() const { return error_; }

    std::function<void()> FRestore; // a second start asks for the window
    FileHandler FFileReceived;

private:
    struct Connection;
    void accept();
    void readFrom(Connection* connection);
    void drop(Connection* connection);

    QString socketPath_;
    QString error_;
    int lockFd_ = -1;
    bool otherServer_ = false;
    QLocalServer* server_ = nullptr;
    std::vector<std::unique_ptr<Connection>> connections_;
};

} // namespace velmor
