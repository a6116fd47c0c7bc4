/*
 * Turns play requests from the window panel (Local*), the remote servers (Remote*) and the keypads
 * (Tallo*) into exchanges with the matrix switcher link and its stream, and handles the queue's
 * events and the end of each track. The constructor points the queue's four callbacks and the
 * link's track-complete callback at this transport, and the destructor clears them again. The
 * methods share the link's InternetRadioState (0 plays files, 1 a station is stopped or being
 * looked up, 2 a station plays), its PanelState and its HoldOffsuspendCmd. Every notify and queue
 * call may end in the transport's destruction, so each method copies alive_ first and returns as
 * soon as it reads false. Starting an entry goes from UserSelectedTrack to startTrackEntry, or to
 * startRadioEntry, whose station look-up runs on its own thread and returns through
 * stationAddress, which checks tokens.
 */
#include "player/transport.h"

#include "base/main_thread_call.h"
#include "player/matrix_switcher.h"
#include "streaming/mp3_file.h"

#include <QFileInfo>
#include <QTimer>

#include <mutex>
#include <thread>

namespace velmor {

namespace {

// Command and reply texts handed to the link's Exchange in pairs, such as (kSuspend, kOK) for a
// file or (kSuspend, kRadioStop) while a station plays.
const QString kOK = QStringLiteral("OK");
const QString kRadioStop = QStringLiteral("radio stop");
const QString kSuspend = QStringLiteral("suspend");
const QString kStream = QStringLiteral("stream");

// The keypads may wind at 2 to 12; a keypad speed of 0 ends winding, and any other speed changes
// nothing. The panel buttons always wind at kPanelFastSpeed.
constexpr int kMinKeypadFastSpeed = 2;
constexpr int kMaxKeypadFastSpeed = 12;
constexpr int kPanelFastSpeed = 4;
// Within this many seconds of a track's start, "previous" steps back instead of restarting.
constexpr int kPrevStepsBackSeconds = 3;

} // namespace

// Where a station look-up posts its result: the transport's context while it lives, null after.
// The worker keeps this alive on its own, so it never touches a freed transport.
struct StationLookupTarget {
    // Taken by the look-up thread while it posts and by the destructor while it clears context, so
    // a post either comes before context goes null or does not happen.
    std::mutex lock;
    QObject* context = nullptr; // guarded by lock
};

TPlayerTransport::TPlayerTransport(TMatrixSwitcher& link, const PlayerServices& services,
                                   TransportTiming timing)
    : link_(link), services_(services), timing_(timing),
      lookupTarget_(std::make_shared<StationLookupTarget>()),
      skipTimer_(std::make_unique<QTimer>()) {
    skipTimer_->setSingleShot(true);
    // context_ is the receiver context, so Qt drops this connection once context_ is destroyed.
    QObject::connect(skipTimer_.get(), &QTimer::timeout, &context_, [this] { skipMissingFile(); });
    // Station look-ups post their results to this context until the destructor clears it.
    lookupTarget_->context = &context_;

    if (TTrackQueue* queue = link_.TrackQueue.get()) {
        queue->UserSelectedTrack = [this](TTrackHolder* item) { UserSelectedTrack(item); };
        queue->UserSelectedRepeatOne = [this](int state) { UserSelectedRepeatOne(state); };
        queue->UserSelectedShuffleState = [this](int state) { UserSelectedShuffleState(state); };
        queue->QueueChanged = [this](int count, bool fixed) { QueueChanged(count, fixed); };
    }
    // The stream argument is ignored: the end of any track goes through StreamTrackComplete.
    link_.FStreamTrackComplete = [this](TMSPlayerStream*) { StreamTrackComplete(); };
}

// Marks the transport dead first, so an operation further up the stack whose event destroyed it
// returns without touching it. It stops a pending skip, clears the look-up context under its lock
// so a late look-up posts nothing, and unhooks the callbacks so neither the queue nor the link
// calls into a freed transport.
TPlayerTransport::~TPlayerTransport() {
    *alive_ = false;
    skipTimer_->stop();
    {
        std::lock_guard guard(lookupTarget_->lock);
        lookupTarget_->context = nullptr;
    }
    if (TTrackQueue* queue = link_.TrackQueue.get()) {
        queue->UserSelectedTrack = nullptr;
        queue->UserSelectedRepeatOne = nullptr;
        queue->UserSelectedShuffleState = nullptr;
        queue->QueueChanged = nullptr;
    }
    link_.FStreamTrackComplete = nullptr;
}

// True while a missing-file skip is scheduled and has not run yet.
bool TPlayerTransport::skipPending() const {
    return skipTimer_->isActive();
}

bool TPlayerTransport::usable() const {
    // A player whose stream never opened (old firmware, stream port refused) refuses requests
    // instead of touching a stream it does not have.
    if (link_.UnitType == TMatrixSwitcher::kUnitNone ||
        link_.UnitType == TMatrixSwitcher::kUnitOldFirmware)
        return false;
    if (!link_.MSPlayerStream)
        return false;
    // A stream object that exists is still refused when the link's last connect failed.
    return link_.lastConnectResult() != TMatrixSwitcher::kStreamFailed;
}

// Reports kModeStopped without a stream, so a caller that tests for playing or paused does
// nothing.
int TPlayerTransport::streamMode() const {
    return link_.MSPlayerStream ? link_.MSPlayerStream->CurMode() : kModeStopped;
}

void TPlayerTransport::exchange(const QString& command, const QString& expected) {
    link_.Exchange(command, expected);
}

// Lines are dropped when the link has no priority queue. Most go at the default level, while
// "SN=0" and "radio" lines go at level 1.
void TPlayerTransport::queueLine(const QString& line, int level) {
    if (link_.PrioritySendQueue)
        link_.PrioritySendQueue->SendWithPriority(line, level);
}

int TPlayerTransport::panelSeconds() const {
    // Calls a copy, so a handler that replaces notices.panelCurTime while running does not destroy
    // the function being run. Without a handler the time is 0.
    const std::function<int()> copy = notices.panelCurTime;
    return copy ? copy() : 0;
}

void TPlayerTransport::startAgain() {
    // Restarts the queue's current entry. With no current entry (index -1) the queue is left with
    // none.
    if (link_.TrackQueue)
        link_.TrackQueue->GetTrackAtIndex(link_.TrackQueue->GetCurTrackIndex());
}

// ---- Core operations

void TPlayerTransport::DoPlay() {
    // Shows playing first, then acts by radio state. In state 0 it resumes a paused file, or else
    // reports the current track's length (215 s goes out as 215000 ms and 215) and resumes the
    // stream. In state 1 it restarts the current entry, so its station is looked up again. In
    // state 2 it only reports the play state.
    if (!usable())
        return;
    const std::shared_ptr<bool> alive = alive_;
    link_.PanelState = kPanelPlaying;
    notify(notices.panelState, kPanelPlaying);
    if (!*alive)
        return;
    TMSPlayerStream* stream = link_.MSPlayerStream.get();
    switch (link_.InternetRadioState) {
    case 0:
        if (stream->CurMode() == kModePaused) {
            stream->PauseToggle();
            exchange(kStream, kOK);
            queueLine(QStringLiteral("c=1"));
            notify(notices.panelState, kPanelPlaying);
        } else {
            const int length = (link_.CurrentTrack && link_.CurrentTrack->TrackHandle)
                                   ? link_.CurrentTrack->TrackHandle->FTrackLength
                                   : 0;
            notify(notices.songLength, qint64(length) * 1000, length);
            if (!*alive)
                return;
            // StreamTrackComplete sets the hold-off while it moves to the next track, so an
            // automatic advance skips this exchange.
            if (!link_.HoldOffsuspendCmd)
                exchange(kStream, kOK);
            link_.MSPlayerStream->Resume();
            queueLine(QStringLiteral("c=1"));
        }
        break;
    case 1:
        notify(notices.songLength, qint64(0), 0);
        if (!*alive)
            return;
        startAgain();
        break;
    default:
        break;
    }
    if (!*alive)
        return;
    notify(notices.playState, kPlayStatePlaying);
}

void TPlayerTransport::DoPause() {
    // In radio state 0 it pauses a playing file. In state 2 it stops the station and drops to
    // state 1. In state 1 it cancels any look-up still running. Each case reports the paused play
    // state.
    if (!usable())
        return;
    const std::shared_ptr<bool> alive = alive_;
    link_.PanelState = kPanelPaused;
    notify(notices.panelState, kPanelPaused);
    if (!*alive)
        return;
    if (link_.InternetRadioState == 0) {
        TMSPlayerStream* stream = link_.MSPlayerStream.get();
        if (stream->CurMode() == kModePlaying) {
            stream->PauseToggle();
            exchange(kSuspend, kOK);
            queueLine(QStringLiteral("c=3"));
            notify(notices.panelState, kPanelPaused);
            if (!*alive)
                return;
        }
    } else if (link_.InternetRadioState == 2) {
        exchange(kSuspend, kRadioStop);
        link_.InternetRadioState = 1;
    } else {
        lookupToken_ = 0; // a station still being looked up is not started any more
    }
    notify(notices.playState, kPlayStatePaused);
}

void TPlayerTransport::DoStop() {
    // Stops a playing station (state 2 becomes 1). Otherwise it cancels a pending look-up and then
    // either stops a running stream or, when the stream is already stopped, resets the queue
    // position and clears the panel; stopTwice relies on that second branch.
    if (!usable())
        return;
    const std::shared_ptr<bool> alive = alive_;
    link_.PanelState = kPanelStopped;
    notify(notices.panelState, kPanelStopped);
    if (!*alive)
        return;
    if (link_.InternetRadioState == 2) {
        exchange(kSuspend, kRadioStop);
        link_.InternetRadioState = 1;
    } else {
        lookupToken_ = 0;
        TMSPlayerStream* stream = link_.MSPlayerStream.get();
        if (stream->CurMode() != kModeStopped) {
            stream->Stop(); // waits for the sender, keeping events going
            if (!*alive)
                return;
            if (!link_.HoldOffsuspendCmd)
                exchange(kSuspend, kOK);
            queueLine(QStringLiteral("c=2"));
        } else {
            if (link_.TrackQueue)
                link_.TrackQueue->ResetTrackIndex();
            notify(notices.panelClear);
            if (!*alive)
                return;
        }
    }
    notify(notices.playState, kPlayStateStopped);
}

void TPlayerTransport::windExchanges() {
    // Runs before each change of wind mode: suspend, then stream.
    exchange(kSuspend, kOK);
    exchange(kStream, kOK);
}

void TPlayerTransport::DoFFStart() {
    // Only files wind (radio state 0). The speed is whatever FastSpeed holds, set by the caller or
    // left from the last wind.
    if (!usable() || link_.InternetRadioState != 0)
        return;
    const std::shared_ptr<bool> alive = alive_;
    windExchanges();
    link_.MSPlayerStream->SetCurMode(kModeFastForward);
    notify(notices.panelFastStep, link_.MSPlayerStream->FastSpeed);
    if (!*alive)
        return;
    link_.PanelState = kPanelFastForward;
    notify(notices.panelState, kPanelFastForward);
}

void TPlayerTransport::DoFRStart() {
    if (!usable() || link_.InternetRadioState != 0)
        return;
    const std::shared_ptr<bool> alive = alive_;
    windExchanges();
    link_.MSPlayerStream->SetCurMode(kModeFastRewind);
    notify(notices.panelFastStep, link_.MSPlayerStream->FastSpeed);
    if (!*alive)
        return;
    link_.PanelState = kPanelRewind;
    notify(notices.panelState, kPanelRewind);
}

void TPlayerTransport::DoFFStop() {
    if (!usable() || link_.InternetRadioState != 0)
        return;
    const std::shared_ptr<bool> alive = alive_;
    windExchanges();
    link_.MSPlayerStream->SetCurMode(kModePlaying);
    link_.PanelState = kPanelPlaying;
    notify(notices.panelState, kPanelPlaying);
    if (!*alive)
        return;
    // Back at playing, reports the panel's time in milliseconds: 83 s becomes 83000.
    const int seconds = panelSeconds();
    if (!*alive)
        return;
    notify(notices.songPosition, qint64(seconds) * 1000);
}

void TPlayerTransport::DoFRStop() {
    DoFFStop(); // the same exchanges, back to playing
}

// ---- The window panel

void TPlayerTransport::LocalPlay(QObject*) {
    // With a stopped file stream, it starts the queue's current entry, or the first entry when
    // there is none. With an empty queue it runs AppendFirstArtist when set, or else appends the
    // library's first artist. A paused stream resumes, and radio state 1 restarts the station
    // through DoPlay.
    if (!usable())
        return;
    switch (link_.InternetRadioState) {
    case 0: {
        const int mode = streamMode();
        if (mode == kModeStopped) {
            TTrackQueue* queue = link_.TrackQueue.get();
            if (!queue)
                return;
            if (queue->GetCount() > 0) {
                const int index = queue->GetCurTrackIndex();
                queue->GetTrackAtIndex(index >= 0 ? index : 0);
            } else if (AppendFirstArtist) {
                notify(AppendFirstArtist);
            } else if (services_.Library && services_.Library->ArtistList.Count() > 0) {
                queue->AddArtist(services_.Library->ArtistList[0]);
            }
        } else if (mode == kModePaused) {
            DoPlay();
        }
        break;
    }
    case 1:
        DoPlay();
        break;
    default:
        break;
    }
}

// A toggle. In state 0 it pauses playing and resumes paused, in state 1 it restarts the entry, and
// in state 2 it stops the station and shows paused without a play-state notice.
void TPlayerTransport::LocalPause(QObject*) {
    if (!usable())
        return;
    switch (link_.InternetRadioState) {
    case 0:
        if (streamMode() == kModePlaying)
            DoPause();
        else if (streamMode() == kModePaused)
            DoPlay();
        break;
    case 1:
        startAgain();
        break;
    default:
        exchange(kSuspend, kRadioStop);
        link_.InternetRadioState = 1;
        link_.PanelState = kPanelPaused;
        notify(notices.panelState, kPanelPaused);
        break;
    }
}

void TPlayerTransport::LocalStop(QObject*) {
    DoStop();
}

void TPlayerTransport::LocalFFStart(QObject*) {
    if (!usable())
        return;
    // The panel always winds at kPanelFastSpeed, overriding a speed a keypad left in FastSpeed.
    link_.MSPlayerStream->FastSpeed = kPanelFastSpeed;
    DoFFStart();
}

void TPlayerTransport::LocalFFStop(QObject*) {
    DoFFStop();
}

void TPlayerTransport::LocalFRStart(QObject*) {
    if (!usable())
        return;
    link_.MSPlayerStream->FastSpeed = kPanelFastSpeed;
    DoFRStart();
}

void TPlayerTransport::LocalFRStop(QObject*) {
    DoFRStop();
}

void TPlayerTransport::LocalNext(QObject*) {
    if (!usable() || !link_.TrackQueue)
        return;
    const std::shared_ptr<bool> alive = alive_;
    // Clears the hold-off so the start this raises sends its suspend exchange.
    link_.HoldOffsuspendCmd = false;
    // False at the end with repeat off or with an empty queue. The transport then stops twice to
    // leave no position and a clear panel.
    const bool more = link_.TrackQueue->GetNextTrack();
    if (*alive && !more)
        stopTwice();
}

void TPlayerTransport::LocalPrev(QObject*) {
    if (!usable() || !link_.TrackQueue)
        return;
    const std::shared_ptr<bool> alive = alive_;
    // Past 3 s, or with a negative time, the current entry restarts; within 0 to 3 s the queue
    // steps back. At 2 s the previous entry plays, and at 5 s the current one starts again.
    const int seconds = panelSeconds();
    // The time handler may have destroyed the transport or emptied the link's queue, so both are
    // checked again.
    if (!*alive || !link_.TrackQueue)
        return;
    if (seconds > kPrevStepsBackSeconds || seconds < 0)
        startAgain();
    else
        link_.TrackQueue->GetPrevTrack();
}

// The first stop halts a running stream, and the second finds it stopped, so it resets the queue
// position and clears the panel.
void TPlayerTransport::stopTwice() {
    const std::shared_ptr<bool> alive = alive_;
    DoStop();
    if (*alive)
        DoStop();
}

// ---- The remote servers

void TPlayerTransport::RemotePlay() {
    // Toggles between pause and play, then sends the position as it does when a remote client
    // connects.
    if (!usable())
        return;
    const std::shared_ptr<bool> alive = alive_;
    if (streamMode() == kModePlaying)
        LocalPause();
    else
        LocalPlay();
    if (*alive)
        RemoteClientConnect(QString());
}

void TPlayerTransport::RemoteStop() {
    LocalStop();
}

void TPlayerTransport::RemoteFFStart() {
    LocalFFStart();
}

void TPlayerTransport::RemoteFFStop() {
    const std::shared_ptr<bool> alive = alive_;
    LocalFFStop();
    if (*alive)
        RemoteClientConnect(QString());
}

void TPlayerTransport::RemoteFRStart() {
    LocalFRStart();
}

void TPlayerTransport::RemoteFRStop() {
    const std::shared_ptr<bool> alive = alive_;
    LocalFRStop();
    if (*alive)
        RemoteClientConnect(QString());
}

void TPlayerTransport::RemoteNext() {
    LocalNext();
}

void TPlayerTransport::RemotePrev() {
    LocalPrev();
}

// Sets the queue's state, then sends the repeat line and notice itself, which skips values outside
// 0 to 2.
void TPlayerTransport::RemoteRepeat(int Value) {
    if (!link_.TrackQueue)
        return;
    const std::shared_ptr<bool> alive = alive_;
    link_.TrackQueue->SetRepeatState(Value);
    if (*alive)
        UserSelectedRepeatOne(Value);
}

void TPlayerTransport::RemoteShuffle(int Value) {
    if (!link_.TrackQueue)
        return;
    const std::shared_ptr<bool> alive = alive_;
    link_.TrackQueue->SetShuffleState(Value);
    if (*alive)
        UserSelectedShuffleState(Value);
}

void TPlayerTransport::RemoteVolume(int) {}

void TPlayerTransport::RemoteClientReady() {}

// The client name is ignored; every client gets the panel's current position in milliseconds.
void TPlayerTransport::RemoteClientConnect(const QString&) {
    const std::shared_ptr<bool> alive = alive_;
    const int seconds = panelSeconds();
    if (*alive)
        notify(notices.songPosition, qint64(seconds) * 1000);
}

void TPlayerTransport::RemoteClientDisconnect(const QString&) {}

// ---- The keypads

void TPlayerTransport::TalloPlay() {
    LocalPlay();
}

void TPlayerTransport::TalloStop() {
    DoStop();
}

void TPlayerTransport::TalloPause() {
    if (!usable())
        return;
    if (streamMode() == kModePaused)
        DoPlay();
    else if (streamMode() == kModePlaying)
        DoPause();
}

void TPlayerTransport::TalloNext() {
    LocalNext();
}

void TPlayerTransport::TalloPrev() {
    LocalPrev();
}

namespace {
// State 0 is off, 1 one and 2 all. After the repeat notice the queue is reported as changed, which
// refreshes the views and the queue count and index.
void keypadRepeat(TTrackQueue* queue, int state, const std::function<void(int)>& repeatMode,
                  const std::shared_ptr<bool>& alive, TPlayerTransport& transport) {
    if (!queue)
        return;
    queue->SetRepeatState(state);
    if (repeatMode) {
        // Calls a copy, for the same reason as panelSeconds.
        const std::function<void(int)> copy = repeatMode;
        copy(state);
    }
    if (*alive)
        transport.QueueChanged(queue->GetCount(), queue->IsQueueAllOneSource());
}
} // namespace

void TPlayerTransport::TalloRepeatOff() {
    if (usable())
        keypadRepeat(link_.TrackQueue.get(), 0, notices.repeatMode, alive_, *this);
}

void TPlayerTransport::TalloRepeatOne() {
    if (usable())
        keypadRepeat(link_.TrackQueue.get(), 1, notices.repeatMode, alive_, *this);
}

void TPlayerTransport::TalloRepeatAll() {
    if (usable())
        keypadRepeat(link_.TrackQueue.get(), 2, notices.repeatMode, alive_, *this);
}

void TPlayerTransport::TalloShuffleOn() {
    if (!usable() || !link_.TrackQueue)
        return;
    const std::shared_ptr<bool> alive = alive_;
    link_.TrackQueue->SetShuffleState(1);
    if (*alive)
        notify(notices.shuffleMode, 1);
}

void TPlayerTransport::TalloShuffleOff() {
    if (!usable() || !link_.TrackQueue)
        return;
    const std::shared_ptr<bool> alive = alive_;
    link_.TrackQueue->SetShuffleState(0);
    if (*alive)
        notify(notices.shuffleMode, 0);
}

// Speed 0 returns to playing, and 2 to 12 sets the speed and winds. Speeds such as 1 or 13 only
// run the wind exchanges.
void TPlayerTransport::TalloFFStart(int speed) {
    if (!usable())
        return;
    windExchanges();
    if (speed == 0) {
        DoFFStop();
    } else if (speed >= kMinKeypadFastSpeed && speed <= kMaxKeypadFastSpeed) {
        link_.MSPlayerStream->FastSpeed = speed;
        DoFFStart();
    }
}

void TPlayerTransport::TalloFRStart(int speed) {
    if (!usable())
        return;
    windExchanges();
    if (speed == 0) {
        DoFRStop();
    } else if (speed >= kMinKeypadFastSpeed && speed <= kMaxKeypadFastSpeed) {
        link_.MSPlayerStream->FastSpeed = speed;
        DoFRStart();
    }
}

void TPlayerTransport::TalloTrackSelect(int queuePosition) {
    // A negative number is no position, like one past the end: it changes nothing.
    if (!usable() || !link_.TrackQueue || queuePosition < 0)
        return;
    link_.TrackQueue->GetTrackAtIndex(queuePosition);
}

void TPlayerTransport::TalloHaltStream() {
    DoPause();
}

void TPlayerTransport::TalloResumeStream() {
    if (usable() && streamMode() == kModePaused)
        DoPlay();
}

// Only " ok", with its leading space, counts as success. Any other text is shown as a failure,
// input is refused for stationFailedRefuseMs, and the station is then treated as a finished track
// so the queue moves on.
void TPlayerTransport::StationResult(const QString& text) {
    const std::shared_ptr<bool> alive = alive_;
    if (text == QLatin1String(" ok")) {
        notify(notices.panelStationResult, true, text);
        return;
    }
    notify(notices.panelStationResult, false, QStringLiteral("Internet Radio Failed: ") + text);
    if (!*alive)
        return;
    // The window refuses input for a while on its own timer; nothing waits here.
    notify(notices.refuseInput, timing_.stationFailedRefuseMs);
    if (*alive)
        StreamTrackComplete();
}

// ---- Starting an entry

void TPlayerTransport::sendTrackDetails(const TTrackHolder& entry) {
    // An entry with neither a track nor a station sends an empty name. The position line reads
    // "T=4" for index 4, or "T=-1" without a queue.
    const std::shared_ptr<bool> alive = alive_;
    QString name;
    if (entry.TrackHandle) {
        const TTrack& track = *entry.TrackHandle;
        name = track.FTrackName();
        notify(notices.textTrackInfo, name, track.FAlbum(), track.FArtist());
        if (!*alive)
            return;
        notify(notices.xmlTrackInfo, name, track.FArtist(), track.FAlbum());
    } else if (entry.RadioHandle) {
        name = entry.RadioHandle->Description;
        notify(notices.textTrackInfo, name, QString(), QString());
        if (!*alive)
            return;
        notify(notices.xmlTrackInfo, name, QString(), QString());
    }
    if (!*alive)
        return;
    const int position = link_.TrackQueue ? link_.TrackQueue->GetCurTrackIndex() : -1;
    queueLine(QStringLiteral("T=") + QString::number(position));
    queueLine(QStringLiteral("SN=0") + name, 1);
    if (link_.NetworkedPlayer && !link_.ClosingFlag)
        notify(SendNextDetails);
}

// Each start bumps startToken_ and cancels the current look-up, so a station result for an earlier
// entry is discarded. The missing-file count survives only when skipMissingFile raised this start.
void TPlayerTransport::UserSelectedTrack(TTrackHolder* NewItem) {
    if (!usable())
        return;
    const std::shared_ptr<bool> alive = alive_;
    const bool fromSkip = inSkip_;
    skipTimer_->stop();
    ++startToken_;
    lookupToken_ = 0;
    if (!fromSkip)
        missingSkips_ = 0;
    // A station line still waiting would reach the switcher after this start's exchanges and
    // play the station over it.
    if (link_.PrioritySendQueue)
        link_.PrioritySendQueue->DropWaiting(
            [](const QString& line) { return line.startsWith(QLatin1String("radio")); });

    // Null means stop: it stops and then sends a suspend.
    if (!NewItem) {
        LocalStop();
        if (!*alive)
            return;
        exchange(kSuspend, kOK);
    } else {
        // From here the entry is read through link_.CurrentTrack, not NewItem.
        link_.KeepCurrentTrack(NewItem);
        if (link_.CurrentTrack->TrackHandle) {
            // A missing file sends no details, no hold-off change and no queue index. It only
            // schedules the skip after missingFileSkipMs.
            if (!QFileInfo::exists(link_.CurrentTrack->TrackHandle->FPath())) {
                // Stepped on from the event loop, so a long run of missing files never nests.
                skipTimer_->start(timing_.missingFileSkipMs);
                return;
            }
            missingSkips_ = 0;
            bool ok = true;
            // ok stays false when the start ended early, when the transport died or the link lost
            // its stream or entry, and the last steps are then skipped.
            startTrackEntry(&ok);
            if (!ok)
                return;
        } else if (link_.CurrentTrack->RadioHandle) {
            startRadioEntry();
            if (!*alive)
                return;
        }
    }
    link_.HoldOffsuspendCmd = false;
    if (link_.TrackQueue)
        notify(notices.xmlQueueIndex, link_.TrackQueue->GetCurTrackIndex());
}

void TPlayerTransport::startTrackEntry(bool* ok) {
    const std::shared_ptr<bool> alive = alive_;
    *ok = false;
    sendTrackDetails(*link_.CurrentTrack);
    if (!*alive || !link_.CurrentTrack || !link_.MSPlayerStream)
        return;
    TMSPlayerStream* stream = link_.MSPlayerStream.get();
    switch (link_.InternetRadioState) {
    // In state 0 a file was playing. State 1 reopens the stream that startRadioEntry closed, and
    // state 2 stops the station and reopens it.
    case 0:
        if (!link_.HoldOffsuspendCmd)
            exchange(kSuspend, kOK);
        break;
    case 1:
        stream->OpenStream();
        break;
    default:
        notify(notices.panelStationClosing);
        if (!*alive)
            return;
        exchange(kSuspend, kRadioStop);
        stream->OpenStream();
        break;
    }
    if (!*alive || !link_.CurrentTrack || !link_.MSPlayerStream)
        return;
    stream = link_.MSPlayerStream.get(); // a reconnect meanwhile makes a new one
    // Set before DoPlay so DoPlay takes its file branch.
    link_.InternetRadioState = 0;
    // Played from its own copy: a handler run while the old sender ends may drop CurrentTrack.
    const std::unique_ptr<TTrackHolder> playing = link_.CurrentTrack->Clone();
    stream->PlayFile(*playing->TrackHandle);
    if (!*alive)
        return;
    DoPlay();
    if (!*alive)
        return;
    if (link_.CurrentTrack)
        notify(notices.panelShowTrack, *link_.CurrentTrack);
    if (!*alive)
        return;
    notify(notices.songPosition, qint64(0));
    *ok = *alive;
}

// Ends a playing file (closing the stream) or a playing station, marks state 1, starts the address
// look-up and shows the station at once.
void TPlayerTransport::startRadioEntry() {
    const std::shared_ptr<bool> alive = alive_;
    sendTrackDetails(*link_.CurrentTrack);
    if (!*alive || !link_.CurrentTrack || !link_.MSPlayerStream)
        return;
    switch (link_.InternetRadioState) {
    case 0:
        link_.MSPlayerStream->CloseStream();
        if (!*alive)
            return;
        exchange(kSuspend, kOK);
        break;
    case 2:
        notify(notices.panelStationClosing);
        if (!*alive)
            return;
        exchange(kSuspend, kRadioStop);
        break;
    default:
        break;
    }
    if (!link_.MSPlayerStream || !link_.CurrentTrack)
        return;
    link_.MSPlayerStream->SetCurMode(kModeStopped);
    link_.InternetRadioState = 1;

    // The playlist fetch may take seconds: it runs on a thread of its own, and its result
    // continues the start only if this is still the entry being started.
    const quint64 token = startToken_;
    lookupToken_ = token;
    const QString url = link_.CurrentTrack->RadioHandle->URL;
    const RadioLookupLimits limits = timing_.radio;
    std::shared_ptr<StationLookupTarget> target = lookupTarget_;
    // The thread touches only its copies and target. It uses this only inside the posted call,
    // which it posts only while target->context is still set under the lock.
    std::thread([this, token, url, limits, target] {
        const QString address = GetURL(url, limits);
        std::lock_guard guard(target->lock);
        if (target->context)
            PostToMainThread(target->context,
                             [this, token, address] { stationAddress(token, address); });
    }).detach();

    notify(notices.panelShowStation, *link_.CurrentTrack);
    // A station has no play count.
}

void TPlayerTransport::stationAddress(quint64 token, const QString& address) {
    // A result counts only for the latest look-up of the latest start while the state is still 1.
    // DoPause, DoStop or another start make it stale.
    if (token != lookupToken_ || token != startToken_ || link_.InternetRadioState != 1)
        return;
    lookupToken_ = 0;
    if (!usable())
        return;
    // An empty address stops and stays in state 1. Otherwise the "radio" line is queued at level 1
    // and state 2 makes DoPlay update only the panel and play state.
    if (!address.isEmpty()) {
        queueLine(QStringLiteral("radio") + address, 1);
        link_.InternetRadioState = 2;
        DoPlay();
    } else {
        link_.InternetRadioState = 1;
        DoStop();
    }
}

// Counts skips in a row. In a queue of 3 with every file missing, each entry is tried once, and
// the third skip reaches 3 and stops.
void TPlayerTransport::skipMissingFile() {
    TTrackQueue* queue = link_.TrackQueue.get();
    if (link_.ClosingFlag || !queue)
        return;
    const std::shared_ptr<bool> alive = alive_;
    ++missingSkips_;
    // One pass over the queue without an existing file ends the skipping, whatever the repeat.
    if (missingSkips_ >= queue->GetCount()) {
        missingSkips_ = 0;
        stopTwice(); // as when the queue runs out: no position, a clear panel
        return;
    }
    // Set across GetNextTrack so the start it raises keeps the count. If that start destroyed the
    // transport, nothing is reset.
    inSkip_ = true;
    const bool more = queue->GetNextTrack();
    if (!*alive)
        return;
    inSkip_ = false;
    if (!more) {
        missingSkips_ = 0;
        DoStop();
    }
}

// ---- The queue's events and the end of a track

void TPlayerTransport::UserSelectedRepeatOne(int RepeatState) {
    // Values outside 0 to 2 are ignored. Repeat state 2 sends "c=52".
    if (RepeatState < 0 || RepeatState > 2)
        return;
    const std::shared_ptr<bool> alive = alive_;
    queueLine(QStringLiteral("c=5") + QString::number(RepeatState));
    notify(notices.repeatMode, RepeatState);
}

void TPlayerTransport::UserSelectedShuffleState(int ShuffleState) {
    // 0 sends "c=7" and 1 sends "c=6". Other values send no line but still raise the notice.
    if (ShuffleState == 0)
        queueLine(QStringLiteral("c=7"));
    else if (ShuffleState == 1)
        queueLine(QStringLiteral("c=6"));
    notify(notices.shuffleMode, ShuffleState);
}

void TPlayerTransport::QueueChanged(int QueueCount, bool FixedSourceContents) {
    const std::shared_ptr<bool> alive = alive_;
    // "TT=" goes out only when the count differs from the last one sent.
    if (QueueCount != link_.PrevQueueCount) {
        queueLine(QStringLiteral("TT=") + QString::number(QueueCount));
        link_.PrevQueueCount = QueueCount;
    }
    // A queue whose contents are not all from one fixed source is marked custom.
    link_.CustomQueue = !FixedSourceContents;
    if (link_.NetworkedPlayer && !link_.ClosingFlag) {
        notify(SendNextDetails);
        if (!*alive)
            return;
    }
    notify(notices.refreshTrackViews);
    if (!*alive)
        return;
    // An emptied queue also stops playback and clears the panel.
    if (QueueCount == 0) {
        LocalStop();
        if (!*alive)
            return;
        notify(notices.panelClear);
        if (!*alive)
            return;
    }
    notify(notices.xmlQueueCount, QueueCount);
    if (!*alive)
        return;
    if (link_.TrackQueue)
        notify(notices.xmlQueueIndex, link_.TrackQueue->GetCurTrackIndex());
}

void TPlayerTransport::StreamTrackComplete() {
    // Ignored while stopped, so a stop's own end of stream does not advance the queue.
    if (!usable() || streamMode() == kModeStopped || !link_.TrackQueue)
        return;
    const std::shared_ptr<bool> alive = alive_;
    // Held while the queue moves on, so the next start skips its suspend and stream exchanges. It
    // is cleared afterwards unless the transport died.
    link_.HoldOffsuspendCmd = true;
    const bool more = link_.TrackQueue->GetNextTrack();
    if (!*alive)
        return;
    if (!more)
        stopTwice();
    if (*alive)
        link_.HoldOffsuspendCmd = false;
}

} // namespace velmor
