// TXMLServer: one player's XML control server for touch panels: accepts connections, cuts their
// messages, runs them as commands against the player in arrival order on a 50 ms timer, replies,
// and pushes the player's state as an event whenever it changes, plus a keepalive.
//
// Main thread only, sockets included. The commands must run on the main thread anyway, and the
// only work a connection thread would do is read and queue, which ControlConnections does there
// with non-blocking sockets.
//
// Ownership: the server owns its connections (and through them its listening socket and queue).
// The player
// (RemotePlayer) belongs to the link and outlives the server. The transport hooks are called
// synchronously, and any of them (or a player call) may destroy the server: every loop checks
// that the server is still alive after such a call.
#pragma once

#include "remote/control_connections.h"
#include "remote/remote_player.h"
#include "remote/xml_protocol.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace velmor {

constexpr quint16 kDefaultXmlServerPort = 20031;

class TXMLServer : public QObject {
public:
    struct Limits {
        // The command timer.
        std::chrono::milliseconds commandTick{50};
        // A keepalive goes out once the tick count exceeds this (about every 5 s).
        int keepAliveAfterTicks = 99;
        qint64 crFallbackMs = kXmlCrFallbackMs;
        qsizetype maxMessageBytes = kMaxXmlMessageBytes;
        // Messages of one connection waiting for the timer; past it the connection is not read
        // until the timer has run some of them, and TCP holds the client back.
        int maxQueuedPerConnection = 64;
        // Bytes a client may leave unread before it is dropped: room for a few long listings
        // to a slow panel. One message always fits into an empty buffer, however long.
        qint64 maxSendBacklog = 4 * 1024 * 1024;
    };

    explicit TXMLServer(RemotePlayer& Matrix) : TXMLServer(Matrix, Limits{}) {}
    TXMLServer(RemotePlayer& Matrix, const Limits& limits);
    ~TXMLServer() override;
    TXMLServer(const TXMLServer&) = delete;
    TXMLServer& operator=(const TXMLServer&) = delete;

    void SerPortValues(quint16 PortNo) { connections_.setPort(PortNo); }
    // Starts listening on all addresses unless already listening; a failure leaves the server
    // without connections.
    void EnableServer();
    // Starts listening on one address (tests use loopback and port 0).
    bool EnableServer(const QHostAddress& address);
    void DisableServer();
    bool IsListening() const { return connections_.isListening(); }
    // The listening port, else the one set.
    quint16 Port() const { return connections_.port(); }

    // Transport hooks, raised by the commands; an unset hook is skipped.
    std::function<void()> TPlay, TStop, TNext, TPrev, TFFPress, TFFRelease, TFRPress, TFRRelease;
    std::function<void(int mode)> TRepeat, TShuffle;
    std::function<void(const QString& address)> TXMLServerDisconnect;
    // For the server program's log: a client connected (true) or left (false), and how many are
    // connected now.
    std::function<void(const QString& address, bool connected, int clients)> FClientsChanged;

    // Written by the link. The stored-only ones send nothing; the others push an event when the
    // state text changes. Modes and play states outside their tables are ignored.
    void SetTrack(const QString& Value) { state_.track = Value; }
    void SetArtist(const QString& Value) { state_.artist = Value; }
    void SetAlbum(const QString& Value) { state_.album = Value; }
    void SetVolume(int Value) { FVolume = Value; }
    void SetRepeatMode(int Value);
    void SetShuffleMode(int Value);
    void SetPlayState(int Value);
    void SetSongLength(int Seconds);
    void SetSongPosition(int Milliseconds);
    void SetStreamingState(bool Value);
    void SetQueueCount(int newCount);
    void SetQueueIndex(int newIndex);

    const XmlPlayerState& State() const { return state_; }
    int Volume() const { return FVolume; }
    const QString& LastEvent() const { return LastEvent_; }
    int ClientCount() const { return connections_.clientCount(); }
    const QString& ConnectedIP() const { return connections_.connectedIP(); }
    const QString& DisconnectedIP() const { return connections_.disconnectedIP(); }
    // Messages waiting for the timer, of all connections.
    qsizetype QueuedCommands() const { return connections_.queued(); }

    // Builds the event and pushes it to every client when it differs from the last one.
    void SendEvent();
    void SendToAll(const QString& cmd);
    // Runs one message and returns the replies for the connection it came from, in order.
    QStringList ExecuteCmd(const QString& M);

private:
    // Runs one queued message and answers its connection.
    void RunMessage(quint64 id, const QString& M);
    // The keepalive, after each tick's batch.
    void TickDone();
    // False when the server was destroyed while sending.
    bool SendTo(quint64 id, const QString& cmd);
    QStringList ExecuteRequest(const XmlRequest& request);

    RemotePlayer& Matrix_;
    Limits limits_;
    XmlPlayerState state_;
    int FVolume = 0;
    QString LastEvent_;
    int PingClientCount = 0;
    ControlConnections connections_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmor
