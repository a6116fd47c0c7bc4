#include "streaming/ms_player_stream.h"

#include "base/main_thread_call.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>

namespace velmor {

TMSPlayerStream::TMSPlayerStream(const QString& StreamIPAddress, PlayerStreamTiming timing,
                                 quint16 streamPort)
    : timing_(timing), noticeTarget_(std::make_shared<NoticeTarget>()) {
    noticeTarget_->context = &context_;
    if (!StreamIPAddress.isEmpty()) {
        NetworkedPlayer = true;
        Mp3Stream = std::make_unique<StreamConnection>(StreamIPAddress, streamPort);
        EndOfTrack = false;
    } else {
        PCPlayer = std::make_unique<TPlayer>(timing_.player);
        PCPlayer->FStreamEndEvent = [this](TPlayer*) { PCPlayerStopped(); };
        EndOfTrack = true;
    }
}

TMSPlayerStream::~TMSPlayerStream() {
    EndOfTrack = false;
    TerminateStream();
    {
        std::lock_guard guard(noticeTarget_->lock);
        noticeTarget_->context = nullptr;
    }
    // Senders told to stop whose notices never ran: wait for them here, within the bound. One
    // that is still stuck is left to itself; freeing it would pull its state from under it.
    for (SenderEntry& s : senders_) {
        s.thread->Terminate();
        if (!s.thread->waitForEnd(timing_.senderStopTimeoutMs)) {
            qWarning("player stream: a sender for %s did not stop; leaving it behind",
                     qUtf8Printable(s.thread->filePath()));
            (void)s.thread.release();
        }
    }
    senders_.clear();
    if (PCPlayer)
        PCPlayer->FStreamEndEvent = nullptr;
}

void TMSPlayerStream::OpenStream() {
    if (NetworkedPlayer) {
        // The sender writes to the socket that is about to be replaced.
        if (StreamRunning) {
            EndOfTrack = false;
            if (!TerminateStream())
                return;
        }
        Mp3Stream->connectToHost(timing_.connectTimeoutMs);
    }
    EndOfTrack = true;
}

void TMSPlayerStream::OpenStreamInBackground(std::function<void(bool opened)> done) {
    if (!NetworkedPlayer) {
        EndOfTrack = true;
        if (done)
            done(true);
        return;
    }
    if (StreamRunning) {
        EndOfTrack = false;
        if (!TerminateStream())
            return;
    }
    Mp3Stream->connectInBackground(timing_.connectTimeoutMs,
                                   [this, done = std::move(done)](bool connected) {
                                       EndOfTrack = true;
                                       if (done)
                                           done(connected);
                                   });
}

void TMSPlayerStream::CloseStream() {
    EndOfTrack = false;
    if (!TerminateStream())
        return;
    if (NetworkedPlayer)
        Mp3Stream->disconnectFromHost();
    if (FCurMode != kModeStopped)
        Stop();
}

void TMSPlayerStream::PlayFile(const TTrack& MusicFile) {
    if (MusicFile.FPath().isEmpty())
        return;
    SetCurMode(kModeStopped);
    EndOfTrack = false;
    if (!TerminateStream())
        return;
    if (NetworkedPlayer) {
        const quint64 id = ++lastId_;
        auto notice = [this, target = noticeTarget_, id](TSendStream*) {
            std::lock_guard guard(target->lock);
            if (target->context)
                PostToMainThread(target->context, [this, id] { StreamStopped(id); });
        };
        senders_.push_back(
            {id, std::make_unique<TSendStream>(Mp3Stream->socket(), MusicFile.FPath(), notice,
                                               timing_.sendLoopPauseMs, Mp3Stream->writeTurn())});
        Stream = senders_.back().thread.get();
        streamId_ = id;
        statistics_ = Stream->statistics();
        StreamRunning = true;
        EndOfTrack = true;
        Stream->start();
    } else {
        PCPlayer->LoadFile(MusicFile);
        EndOfTrack = true;
    }
}

void TMSPlayerStream::ChangeTrack() {
    EndOfTrack = false;
    TerminateStream();
}

void TMSPlayerStream::Stop() {
    EndOfTrack = false;
    if (!TerminateStream())
        return;
    SetCurMode(kModeStopped);
}

void TMSPlayerStream::PauseToggle() {
    if (FCurMode == kModePlaying)
        SetCurMode(kModePaused);
    else if (FCurMode == kModePaused)
        SetCurMode(kModePlaying);
}

void TMSPlayerStream::Resume() {
    SetCurMode(kModePlaying);
}

void TMSPlayerStream::SetCurMode(int Value) {
    FCurMode = qint16(Value);
    if (!NetworkedPlayer) {
        switch (Value) {
        case kModeStopped:
            PCPlayer->Stop();
            break;
        case kModePaused:
            PCPlayer->Pause();
            break;
        case kModePlaying:
            PCPlayer->Play();
            break;
        case kModeFastForward:
            PCPlayer->FFStart();
            break;
        case kModeFastRewind:
            PCPlayer->FRStart();
            break;
        default:
            break;
        }
    } else if (StreamRunning && Stream) {
        Stream->handOver(FastSpeed, Value);
    }
}

void TMSPlayerStream::TrackCompleted() {
    if (EndOfTrack && FCurMode != kModeStopped && FTrackComplete)
        FTrackComplete(this);
}

void TMSPlayerStream::PCPlayerStopped() {
    EndOfTrack = true;
    TrackCompleted();
}

bool TMSPlayerStream::pending(quint64 senderId) const {
    return std::any_of(senders_.begin(), senders_.end(),
                       [senderId](const SenderEntry& s) { return s.id == senderId; });
}

void TMSPlayerStream::StreamStopped(quint64 senderId) {
    const auto found = std::find_if(senders_.begin(), senders_.end(),
                                    [senderId](const SenderEntry& s) { return s.id == senderId; });
    if (found == senders_.end())
        return;
    // The thread has issued its notice as its last step; joining it is immediate.
    std::unique_ptr<TSendStream> ended = std::move(found->thread);
    senders_.erase(found);
    ended.reset();
    // A sender replaced while TerminateStream waited for it no longer speaks for the stream.
    if (senderId != streamId_)
        return;
    StreamRunning = false;
    Stream = nullptr;
    streamId_ = 0;
    TrackCompleted();
}

bool TMSPlayerStream::TerminateStream() {
    // A handler run while the wait pumps events may have started another sender; no sender
    // runs once this returns.
    for (bool again = false; NetworkedPlayer && StreamRunning; again = true) {
        if (!Stream) {
            StreamRunning = false;
            break;
        }
        // That sender is stopped by command too: its end is no completion.
        if (again)
            EndOfTrack = false;
        if (FUserInputEnabled)
            FUserInputEnabled(false);
        const quint64 id = streamId_;
        TSendStream* sender = Stream;
        sender->Terminate();
        const std::weak_ptr<bool> alive = alive_;
        QDeadlineTimer deadline(timing_.senderStopTimeoutMs);
        // Events keep going while this waits. The end is handled here as soon as the thread
        // has ended rather than left to its queued notice: when this runs inside the handler
        // of a posted event, Qt holds events posted meanwhile back until that handler returns.
        // The sender is valid while its id is pending: only its end frees it.
        while (pending(id) && !deadline.hasExpired()) {
            if (QCoreApplication::instance()) {
                QCoreApplication::processEvents();
                if (alive.expired())
                    return false; // a handler destroyed this stream; it waited for the sender
            }
            if (pending(id) && sender->waitForEnd(timing_.eventStepMs)) {
                StreamStopped(id);
                if (alive.expired())
                    return false;
            }
        }
        if (pending(id))
            qWarning("player stream: the sender for %s did not stop within %d ms; going on "
                     "without it",
                     qUtf8Printable(sender->filePath()), timing_.senderStopTimeoutMs);
        // Only now is the connection free again; a nested call has waited for the same end.
        if (streamId_ == id) {
            StreamRunning = false;
            Stream = nullptr;
            streamId_ = 0;
        }
        if (FUserInputEnabled)
            FUserInputEnabled(true);
    }
    return true;
}

} // namespace velmor
