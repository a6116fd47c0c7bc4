// TMatrixSwitcher, one player link: for a networked player the control link to its switcher
// (greeting, exchanges, the 20 ms poll with keep-alive and dispatch, loss and reconnect), and
// for every player what belongs to it: send queue, player stream, track queue, panel and
// control servers. Main thread only.
//
// Nothing here waits on the main thread: the connect, the greeting and the exchanges are steps
// of a state machine driven by the socket's signals and single-shot timers, so a device that
// stops answering holds up its own link only. The device sees the same lines, in the same
// order, with the same time-outs as if each step had waited in place.
//
// Ownership: the link owns its socket, timers, send queue, player stream and the parts that
// later layers plug in (TMatrixSwitcherParts); it does not own its PlayerCommands. Every
// callback out of the link (a command, a hook, a part) may destroy the link: the link checks a
// guard held outside itself before it goes on.
#pragma once

#include "player/line_protocol.h"
#include "player/priority_queue.h"
#include "player/track_holder.h"
#include "player/track_queue.h"
#include "streaming/ms_player_stream.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

class QTcpSocket;
class QTimer;

namespace velmor {

class PlayerCommands;
class TMatrixSwitcher;

constexpr quint16 kControlPort = 20052;

struct MatrixSwitcherTiming {
    int pollIntervalMs = 20;
    int reconnectIntervalMs = 10000;
    int readTimeoutMs = 2000;
    int connectTimeoutMs = 2000;
    // A keep-alive goes out when the poll count exceeds this.
    int keepAlivePolls = 100;
    quint16 controlPort = kControlPort;
    quint16 streamPort = kStreamPort;
    PlayerStreamTiming stream;
};

// A piece of the player that another layer builds (track queue, panel). stop() is called right
// at the start of the link's destruction, before anything is freed: it stops the part's timers
// so that nothing it queued runs on a half-freed player.
class LinkPart {
public:
    virtual ~LinkPart() = default;
    virtual void stop() {}
    // The link's own panel state changed: connecting, its result, a lost link.
    virtual void showLinkState(int /*panelState*/) {}
};

// One of the player's control servers (text or XML) as the link drives it.
class LinkControlServer : public LinkPart {
public:
    virtual void setListening(bool on) = 0;
    // Whether the player streams (the XML server tells its clients).
    virtual void setStreaming(bool on) = 0;
};

// How the player configuration plugs in the parts of later layers; an unset factory leaves the
// part out. Each gets the link under construction, after the earlier steps have run.
struct TMatrixSwitcherParts {
    // Construction step 5: the track queue, its events bound to the link's transport.
    std::function<std::unique_ptr<TTrackQueue>(TMatrixSwitcher&)> trackQueue;
    // Step 6: the window panel with its cover-art server.
    std::function<std::unique_ptr<LinkPart>(TMatrixSwitcher&)> controlPanel;
    // Step 7: the text control server, and the discovery entry for it (called only with a base
    // port other than 0).
    std::function<std::unique_ptr<LinkControlServer>(TMatrixSwitcher&)> textServer;
    std::function<void(TMatrixSwitcher&)> registerDiscovery;
    // Step 9: the XML control server.
    std::function<std::unique_ptr<LinkControlServer>(TMatrixSwitcher&)> xmlServer;
    // Last: what answers the keypads (transport and browsing), once the rest is built. The link
    // owns it, makes it its commands and frees it first when it goes.
    std::function<std::unique_ptr<PlayerCommands>(TMatrixSwitcher&)> commands;
};

class TMatrixSwitcher {
public:
    // The results of ConnectToMS.
    enum ConnectResult {
        kNoConnection = 0,
        kStreamFailed = 1,
        kIPAMConnected = 2,
        kSwitcherConnected = 3,
        kInvalidFirmware = 4,
        kPCPlayer = 5,
    };
    enum UnitTypes : quint16 {
        kUnitNone = 0,
        kUnitIPAM = 1,
        kUnitSwitcher = 2,
        kUnitOldFirmware = 3,
        kUnitPC = 4,
    };

    TMatrixSwitcher(const QString& Name, const QString& Address, int Port, int SlotNumber,
                    TMatrixSwitcherParts parts = {}, MatrixSwitcherTiming timing = {});
    ~TMatrixSwitcher();
    TMatrixSwitcher(const TMatrixSwitcher&) = delete;
    TMatrixSwitcher& operator=(const TMatrixSwitcher&) = delete;

    // Starts connecting and identifying. The "PC" player finishes at once; a networked one
    // finishes later, on the main thread, and then raises FConnectFinished with the result.
    // Ignored while an attempt runs. Returns the result when it is known now, else -1.
    int ConnectToMS();
    // The result of the last finished attempt, -1 before the first.
    int lastConnectResult() const { return lastConnectResult_; }
    bool connecting() const { return phase_ == Phase::Connecting || phase_ == Phase::Greeting; }

    // Writes command at once and reads one reply line, compared with expected; done (optional)
    // gets the outcome. Exchanges run one after another; while one waits, the poll neither
    // dispatches, pings nor sends, and a keypad line that arrives is taken as the reply. The
    // "PC" player succeeds at once; a link that is not connected fails at once.
    void Exchange(const QString& command, const QString& expected,
                  std::function<void(bool ok)> done = {});
    // The line writer (also the send queue's Sender): networked and connected only.
    void WriteLine(const QString& command);

    void setCommands(PlayerCommands* commands) { commands_ = commands; }
    PlayerCommands* commands() const { return commands_; }
    LinkPart* controlPanel() const { return controlPanel_.get(); }
    LinkControlServer* xmlControlServer() const { return XMLTovikServer.get(); }
    LinkControlServer* textControlServer() const { return TextControlServer.get(); }
    bool controlLinkConnected() const;
    const MatrixSwitcherTiming& timing() const { return timing_; }

    // Hooks, set by the owner right after creation; unset ones are skipped. Each may destroy
    // the link.
    std::function<void(TMatrixSwitcher*, int result)> FConnectFinished;
    std::function<void(TMatrixSwitcher*)> FStateChanged; // StateLabel or PanelState changed
    std::function<void(TMSPlayerStream*)> FStreamTrackComplete;
    // Every line the poll takes from the device, before it is dispatched.
    std::function<void(TMatrixSwitcher*, const QString& line)> FLineReceived;

    // Fields read and written by the transport and browsing code.
    std::unique_ptr<TMSPlayerStream> MSPlayerStream; // null until the first connection
    std::unique_ptr<TPriorityQueue> PrioritySendQueue;
    std::unique_ptr<TTrackQueue> TrackQueue; // null when no factory made one
    // What the player plays: its own copy of the entry last started, so that removing or
    // clearing queue entries never frees what the status and the panel report.
    std::unique_ptr<TTrackHolder> CurrentTrack;
    // Keeps a copy of entry (still owned by the queue) as CurrentTrack; null forgets it.
    void KeepCurrentTrack(const TTrackHolder* entry) {
        CurrentTrack = entry ? entry->Clone() : nullptr;
    }
    int FirmwareVersion = 0;
    bool NetworkedPlayer = false;
    bool OpenTextControlServer = false;
    int RemoteListSelection[5] = {};
    quint16 RemoteListDepth = 0;
    QStringList RemoteListLines;
    quint16 CyclePingCount = 0;
    bool CustomQueue = false;
    int CurSourceIndex = 0;
    QString SourcePrevPrevName, SourcePrevName, SourceCurName, SourceNextName, SourceNextNextName;
    int CurPlaylistIndex = 0;
    int CurPlayListCount = 0;
    QString PlaylistPrevPrevName, PlaylistPrevName, PlaylistCurName, PlaylistNextName,
        PlaylistNextNextName;
    QString PrevSourcePrevPrevName, PrevSourcePrevName, PrevSourceCurName, PrevSourceNextName,
        PrevSourceNextNextName, PrevPlaylistPrevPrevName, PrevPlaylistPrevName, PrevPlaylistCurName,
        PrevPlaylistNextName, PrevPlaylistNextNextName;
    int PrevQueueCount = 0;
    bool HoldOffsuspendCmd = false;
    int InternetRadioState = 0;
    bool ClosingFlag = false;
    QString MSName;
    QString IPAddress;
    int ControlPort = 0;
    int SlotNumber = 0;
    quint16 UnitType = kUnitNone;
    QString StateLabel;
    int PanelState = 0;

    // The state texts.
    static constexpr const char* kTextAttempting = "Attempting Connection";
    static constexpr const char* kTextNoConnection = "No Network Connection";
    static constexpr const char* kTextIPAM = "IPAM Unit Connected";
    static constexpr const char* kTextSwitcher = "Matrix Switcher Connected";
    static constexpr const char* kTextInvalidFirmware = "Invalid Firmware";
    static constexpr const char* kTextPCPlayer = "Local PC Player Running";

    // The panel state for a result of ConnectToMS.
    static int PanelStateFor(int result);
    static QString StateLabelFor(int result);

private:
    enum class Phase { Idle, Connecting, Greeting, Up, Lost };
    using ReplyHandler = std::function<void(bool ok, const QString& reply)>;
    struct PendingExchange {
        QString command;
        QString expected;
        std::function<void(bool)> done;
    };

    void onConnected();
    void onConnectFailed();
    void onOIReply(bool ok, const QString& reply);
    void onQRXReply(bool ok, const QString& reply);
    void onVEReply(bool ok, const QString& reply);
    // Replaces the player stream and opens it in the background; done gets the outcome on the
    // main thread, never once the link was destroyed (closing the old stream processes events).
    void makePlayerStream(std::function<void(bool opened)> done);
    void finishConnect(int result);

    // Waits for one reply line (the rules of ReplyLineRule, readTimeoutMs per line).
    void awaitReply(ReplyHandler handler);
    void takeReplyLines();
    void endReply(bool ok, const QString& reply);
    void startNextExchange();
    void failExchanges();

    void writeRaw(const QByteArray& bytes);
    void fillReader();
    // The 20 ms poll: on while the link is up.
    void startPolling();
    void stopPolling();
    void poll();
    void finishPoll();
    void loseLink();
    void onReconnectTimer();
    void setState(const QString& label, int panelState);

    MatrixSwitcherTiming timing_;
    TMatrixSwitcherParts parts_;
    PlayerCommands* commands_ = nullptr;
    // Expires when destruction starts; code that resumes after calling out checks it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QObject context_; // receiver of the socket's and timers' signals

    std::unique_ptr<QTcpSocket> TCPCmdSocket;
    std::unique_ptr<QTimer> ReconnectTimer;
    std::unique_ptr<QTimer> connectTimer_;
    std::unique_ptr<QTimer> replyTimer_;
    ControlLineReader reader_;

    std::unique_ptr<LinkPart> controlPanel_;
    std::unique_ptr<PlayerCommands> ownCommands_; // from parts_.commands
    std::unique_ptr<LinkControlServer> TextControlServer;
    std::unique_ptr<LinkControlServer> XMLTovikServer;

    Phase phase_ = Phase::Idle;
    bool reconnectAttempt_ = false;
    int lastConnectResult_ = -1;
    ReplyHandler replyHandler_; // set while a reply line is awaited
    ReplyLineRule replyRule_;
    // Keypad lines passed over while the greeting waits for its replies.
    static constexpr int kMaxGreetingLinesSkipped = 16;
    int greetingLinesSkipped_ = 0;
    std::deque<PendingExchange> exchanges_; // the front one is in flight while replyHandler_ is
    bool exchangeInFlight_ = false;
    bool pollRunning_ = false;
    bool inPoll_ = false;       // a command handler of the poll runs
    bool pollOnFinish_ = false; // the greeting got through: poll once the attempt ends
    // A command handler started an exchange: the poll's keep-alive and send steps wait for it.
    bool pollResumePending_ = false;
};

} // namespace velmor
