// TPlayerTransport, what a player does when told to play, pause, stop, wind, skip or select: from
// its window panel (Local*), the remote control servers (Remote*), the keypads (Tallo*) and its
// own track queue. Main thread only.
//
// Ownership: the transport does not own the link, the services or anything the hooks reach. It
// must be destroyed before the link it drives, and whoever destroys the link from inside a call
// here destroys the transport with it: every step that calls out (a queue operation, a stream
// operation that keeps events going, a hook) checks a guard the transport owns before it goes
// on. The station look-up runs on a worker thread of its own that touches nothing of the player;
// its result comes back through PostToMainThread and is dropped once the transport is gone or the
// station is no longer what the player starts.
#pragma once

#include "player/player_services.h"
#include "player/track_holder.h"
#include "playlists/radio_url.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QTimer;

namespace velmor {

class TMatrixSwitcher;
struct StationLookupTarget;

struct TransportTiming {
    // A queue entry whose file is missing is skipped after this long.
    int missingFileSkipMs = 200;
    // After a failed station the window refuses input this long.
    int stationFailedRefuseMs = 1000;
    RadioLookupLimits radio;
};

// Panel states.
enum : int {
    kPanelStopped = 0,
    kPanelPaused = 1,
    kPanelPlaying = 2,
    kPanelFastForward = 3,
    kPanelRewind = 4,
};

// Play states the remote servers report.
enum : int { kPlayStateStopped = 0, kPlayStatePlaying = 1, kPlayStatePaused = 2 };

// What the transport tells the window panel, the remote servers and the window; the integration
// binds them. Unset ones are skipped. Each may destroy the player.
struct TransportNotices {
    // The panel.
    std::function<void(int state)> panelState;
    std::function<void()> panelClear;
    std::function<void(int step)> panelFastStep;
    // Seconds into the current track (the panel's CurTime); unset reads 0.
    std::function<int()> panelCurTime;
    std::function<void(const TTrackHolder& entry)> panelShowTrack;   // SetCurPlayingTrack
    std::function<void(const TTrackHolder& entry)> panelShowStation; // SetCurPlayingInternetRadio
    std::function<void()> panelStationClosing;
    // true with the station's text " ok", else false with "Internet Radio Failed: <text>".
    std::function<void(bool connected, const QString& text)> panelStationResult;

    // Both remote servers.
    std::function<void(int playState)> playState;
    // The text server gets milliseconds, the XML server seconds.
    std::function<void(qint64 textMs, int xmlSeconds)> songLength;
    std::function<void(qint64 ms)> songPosition;
    std::function<void(int mode)> repeatMode;
    std::function<void(int mode)> shuffleMode;
    // The text server: track, "artist" (the album), "album" (the artist); the XML server: track,
    // artist, album. Stations give the description and two empty texts.
    std::function<void(const QString& track, const QString& textArtist, const QString& textAlbum)>
        textTrackInfo;
    std::function<void(const QString& track, const QString& artist, const QString& album)>
        xmlTrackInfo;
    std::function<void(int count)> xmlQueueCount;
    std::function<void(int index)> xmlQueueIndex;

    // The main window.
    std::function<void()> refreshTrackViews;
    // The window refuses input for that long (events keep being processed meanwhile).
    std::function<void(int ms)> refuseInput;
};

class TPlayerTransport {
public:
    TPlayerTransport(TMatrixSwitcher& link, const PlayerServices& services,
                     TransportTiming timing = {});
    ~TPlayerTransport();
    TPlayerTransport(const TPlayerTransport&) = delete;
    TPlayerTransport& operator=(const TPlayerTransport&) = delete;

    // Core operations.
    void DoPlay();
    void DoPause();
    void DoStop();
    void DoFFStart();
    void DoFFStop();
    void DoFRStart();
    void DoFRStop();

    // The window panel's buttons (Sender is unused, kept for the panel's calls).
    void LocalPlay(QObject* Sender = nullptr);
    void LocalPause(QObject* Sender = nullptr);
    void LocalStop(QObject* Sender = nullptr);
    void LocalFFStart(QObject* Sender = nullptr);
    void LocalFFStop(QObject* Sender = nullptr);
    void LocalFRStart(QObject* Sender = nullptr);
    void LocalFRStop(QObject* Sender = nullptr);
    void LocalNext(QObject* Sender = nullptr);
    void LocalPrev(QObject* Sender = nullptr);

    // The remote control servers.
    void RemotePlay();
    void RemoteStop();
    void RemoteFFStart();
    void RemoteFFStop();
    void RemoteFRStart();
    void RemoteFRStop();
    void RemoteNext();
    void RemotePrev();
    void RemoteRepeat(int Value);
    void RemoteShuffle(int Value);
    void RemoteVolume(int Value);
    void RemoteClientReady();
    void RemoteClientConnect(const QString& IP);
    void RemoteClientDisconnect(const QString& IP);

    // The keypads (the same signatures as PlayerCommands).
    void TalloPlay();
    void TalloStop();
    void TalloPause();
    void TalloNext();
    void TalloPrev();
    void TalloRepeatOff();
    void TalloRepeatOne();
    void TalloRepeatAll();
    void TalloShuffleOn();
    void TalloShuffleOff();
    void TalloFFStart(int speed);
    void TalloFRStart(int speed);
    void TalloTrackSelect(int queuePosition);
    void TalloHaltStream();
    void TalloResumeStream();
    void TalloPowerOff() {}
    void TalloPowerOn() {}
    // "radio:" and the device's text.
    void StationResult(const QString& text);

    // The queue's events and the stream's end of track (bound by the constructor).
    void UserSelectedTrack(TTrackHolder* NewItem);
    void UserSelectedRepeatOne(int RepeatState);
    void UserSelectedShuffleState(int ShuffleState);
    void QueueChanged(int QueueCount, bool FixedSourceContents);
    void StreamTrackComplete();

    // Into the browsing code: the names around the current entry and the lists' windows.
    std::function<void()> SendNextDetails;
    // Appends the library's first artist to the empty queue and plays it (the browse append
    // with play-from index -1). Unset: the queue's own AddArtist with the first artist.
    std::function<void()> AppendFirstArtist;
    TransportNotices notices;

    // Whether a missing-file skip or a station look-up is waiting.
    bool skipPending() const;
    bool stationLookupPending() const { return lookupToken_ != 0; }

private:
    // False when requests must change nothing: no unit, firmware too old, or no usable stream.
    bool usable() const;
    int streamMode() const;
    void exchange(const QString& command, const QString& expected);
    void queueLine(const QString& line, int level = 0);
    void sendTrackDetails(const TTrackHolder& entry);
    void startTrackEntry(bool* ok);
    void startRadioEntry();
    void stationAddress(quint64 token, const QString& address);
    void skipMissingFile();
    void stopTwice();
    void windExchanges();
    void startAgain(); // GetTrackAtIndex with the current position
    int panelSeconds() const;

    // Runs a copy: the hook may free the transport, and with it the hook itself.
    template <typename F, typename... Args> static void notify(const F& hook, Args&&... args) {
        if (!hook)
            return;
        const F copy = hook;
        copy(std::forward<Args>(args)...);
    }

    TMatrixSwitcher& link_;
    PlayerServices services_;
    TransportTiming timing_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<StationLookupTarget> lookupTarget_;
    QObject context_; // receiver of the skip timer and of the station look-up's result
    std::unique_ptr<QTimer> skipTimer_;
    // Missing entries skipped in a row; at the queue's count the pass is over.
    int missingSkips_ = 0;
    bool inSkip_ = false;
    // Each track start gets a new number; a station result for an older one is stale.
    quint64 startToken_ = 0;
    quint64 lookupToken_ = 0;
};

} // namespace velmor
