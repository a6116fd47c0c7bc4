// TMSPlayerStream, a player's stream: for a networked player the stream connection and one
// sender thread per track; for the "PC" player the local player. Reports the natural end of a
// track with FTrackComplete. Main thread only.
//
// Who owns the stream connection while a sender runs: the sender, from PlayFile until its end
// has been seen here. StreamRunning stays true until then, so every operation that would touch
// the connection (CloseStream, OpenStream, Stop, PlayFile), also one that runs inside the event
// processing of another's TerminateStream, first waits for that same end. A sender that does
// not end within senderStopTimeoutMs (its file or its player hangs) is given up: the stream
// goes on without it, and the sender writes only to its own duplicate of the socket, which a
// disconnect shuts down, never to a descriptor the process has reused.
#pragma once

#include "library/track.h"
#include "streaming/player.h"
#include "streaming/send_stream.h"
#include "streaming/stream_connection.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velmor {

struct PlayerStreamTiming {
    int sendLoopPauseMs = kSendLoopPauseMs;
    // TerminateStream keeps events going at least this often while it waits.
    int eventStepMs = 10;
    int connectTimeoutMs = kStreamConnectTimeoutMs;
    // The longest TerminateStream (and the destructor) waits for a sender to end.
    int senderStopTimeoutMs = 5000;
    PlayerTiming player;
};

class TMSPlayerStream {
public:
    // With an address: a networked player streaming to that address's stream port. Empty: the
    // "PC" player.
    explicit TMSPlayerStream(const QString& StreamIPAddress, PlayerStreamTiming timing = {},
                             quint16 streamPort = kStreamPort);
    ~TMSPlayerStream();
    TMSPlayerStream(const TMSPlayerStream&) = delete;
    TMSPlayerStream& operator=(const TMSPlayerStream&) = delete;

    void OpenStream();
    // OpenStream without holding the main thread while the connection is made: done runs on the
    // main thread with whether the stream is open, unless this stream is destroyed first. The
    // "PC" player is open at once.
    void OpenStreamInBackground(std::function<void(bool opened)> done);
    void CloseStream();
    void PlayFile(const TTrack& MusicFile);
    void ChangeTrack();
    void Stop();
    void PauseToggle();
    void Resume();
    int CurMode() const { return FCurMode; }
    void SetCurMode(int Value);
    void TrackCompleted();
    // Stops the running sender and waits for it (at most senderStopTimeoutMs), keeping the main
    // thread's events going so that its end notice runs meanwhile. A handler run meanwhile may
    // call any operation here, also destroy this object: then the result is false, and the
    // caller must return without touching it.
    bool TerminateStream();

    // Senders whose end has not been seen yet, the running one and any given up on.
    int sendersLeft() const { return int(senders_.size()); }

    // What the sender of the current (or last) track has written; null before the first track.
    std::shared_ptr<const SendStatistics> trackStatistics() const { return statistics_; }

    // Raised when a track has played to its end (also when its sender ended on a failed write).
    std::function<void(TMSPlayerStream* Sender)> FTrackComplete;
    // Optional: called with false before TerminateStream waits and with true after, so that
    // the window can keep user input away meanwhile.
    std::function<void(bool enabled)> FUserInputEnabled;

    std::unique_ptr<StreamConnection> Mp3Stream; // networked only
    std::unique_ptr<TPlayer> PCPlayer;           // "PC" player only
    bool StreamRunning = false;
    bool NetworkedPlayer = false;
    TSendStream* Stream = nullptr; // the running sender, or null
    qint16 FCurMode = kModeStopped;
    bool EndOfTrack = false;
    int FastSpeed = kDefaultFastSpeed;

private:
    struct SenderEntry {
        quint64 id;
        std::unique_ptr<TSendStream> thread;
    };

    // The end notice of the sender with that id, on the main thread.
    void StreamStopped(quint64 senderId);
    void PCPlayerStopped();
    bool pending(quint64 senderId) const;

    // Where sender threads post their end notices: the context while this object lives, null
    // after. A sender given up on may outlive this object and still post.
    struct NoticeTarget {
        std::mutex lock;
        QObject* context = nullptr; // guarded by lock
    };

    PlayerStreamTiming timing_;
    // End notices from sender threads arrive as queued calls on this object; the ones still
    // queued when it goes are dropped.
    QObject context_;
    std::shared_ptr<NoticeTarget> noticeTarget_;
    // Expires when this object is destroyed; TerminateStream checks it after pumping events.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Every sender whose end notice has not been handled yet; ids are never reused, so a late
    // notice cannot be taken for another sender's.
    std::vector<SenderEntry> senders_;
    quint64 streamId_ = 0; // id of Stream
    quint64 lastId_ = 0;
    std::shared_ptr<const SendStatistics> statistics_;
};

} // namespace velmor
