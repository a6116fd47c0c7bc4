// TClient: one player's text control server for remote displays: keeps what the displays show,
// sends a whole screen to a display that connects, pushes every change to all displays, and
// runs the displays' command lines in arrival order on a 50 ms timer.
//
// Main thread only, sockets included (see ControlConnections, which reads and queues the lines).
//
// Ownership: the server owns its connections (and through them its listening socket and queue).
// The hooks are called synchronously and any of them may destroy the server: every loop checks
// that the server is still alive after one.
#pragma once

#include "remote/control_connections.h"
#include "remote/text_protocol.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QHostAddress;

namespace velmor {

constexpr quint16 kDefaultTextServerPort = 20030;

class TClient : public QObject {
public:
    struct Limits {
        // The command timer.
        std::chrono::milliseconds commandTick{50};
        qsizetype maxLineBytes = kMaxTextLineBytes;
        // Lines of one connection waiting for the timer; past it the connection is not read
        // until the timer has run some of them, and TCP holds the display back.
        int maxQueuedPerConnection = 64;
        // Bytes a display may leave unread before it is dropped: room for a few long lists.
        // One line always fits into an empty buffer, however long.
        qint64 maxSendBacklog = 1024 * 1024;
    };

    TClient() : TClient(Limits{}) {}
    explicit TClient(const Limits& limits);
    ~TClient() override;
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    void SerPortValues(quint16 PortNo) { connections_.setPort(PortNo); }
    // Starts listening on all addresses unless already listening or the port is 0; a failure
    // leaves the server without connections.
    void EnableServer();
    // Starts listening on one address (tests use loopback and port 0, which is allowed here).
    bool EnableServer(const QHostAddress& address);
    void DisableServer();
    bool IsListening() const { return connections_.isListening(); }
    quint16 Port() const { return connections_.port(); }

    // Raised by the displays' commands; an unset hook is skipped.
    std::function<void()> TPlay, TStop, TNext, TPrev, TFFPress, TFFRelease, TFRPress, TFRRelease;
    std::function<void()> TOnMenu, TClientReady;
    std::function<void(int value)> TRepeat, TShuffle, TVolume, TOnList;
    std::function<void(const QString&address)> TClientConnect, TClientDisconnect;
    // For the server program's log: a client connected (true) or left (false), and how many are
    // connected now.
    std::function<void(const QString& address, bool connected, int clients)> FClientsChanged;

    // Each setter stores its field and sends its one line to all displays.
    void SetTrack(const QString& Value);
    void SetArtist(const QString& Value);
    void SetAlbum(const QString& Value);
    void SetListLabel(const QString& Value);
    void SetButtonState(int Value);
    void SetRepeatMode(int Value);
    void SetShuffleMode(int Value);
    void SetPlayState(int Value);
    void SetSongPosition(int Milliseconds);
    void SetSongLength(int Milliseconds);
    void SetVolume(int Value);
    // "ClearList", a "SetListItem| " line per line, then the button state 4095.
    void SetClientList(const QStringList& Value);
    void HighlightLine(int LineNo);
    void RaiseMessage(const QString& Msg);

    // Stored only: the link sets them directly.
    int HighlightLineNo = 0;
    int ShowComponents = 0;

    const TextScreenState& Screen() const { return screen_; }
    const QStringList& ClientList() const { return FClientList; }
    int ListBoxItemNo() const { return FListBoxItemNo; }
    int ClientCount() const { return connections_.clientCount(); }
    const QString& ConnectedIP() const { return connections_.connectedIP(); }
    const QString& DisconnectedIP() const { return connections_.disconnectedIP(); }
    // Lines waiting for the timer, of all connections.
    qsizetype QueuedCommands() const { return connections_.queued(); }

    void SendToAll(const QString& cmd);
    // Runs one line from a display.
    void ExecuteCmd(const QString& line);

private:
    // Sends the whole screen to a new display; false when the server was destroyed meanwhile.
    bool SendInitialScreen(quint64 id);
    // False when the server was destroyed while sending.
    bool SendTo(quint64 id, const QString& cmd);
    void SendTrackText();
    void SendMode();
    void SendTrackInfo();

    TextScreenState screen_;
    QStringList FClientList;
    int FListBoxItemNo = 0;
    ControlConnections connections_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmor
