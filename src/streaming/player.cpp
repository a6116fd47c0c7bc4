/*
 * Drives the local media player. LoadFile stops, opens and plays a track from the start and takes
 * its length; Play, Pause and Stop cancel winding first. Winding sets FastMode and starts FFTimer,
 * whose ticks call JumpToPos to seek forward or back. The media player's notices call
 * MediaPlayerChanged, which raises FStreamEndEvent once when the position reaches PlayLength.
 */
#include "streaming/player.h"

#include <algorithm>
#include <climits>

namespace velmor {

TPlayer::TPlayer(PlayerTiming timing) : lMediaPlayer(CreateMediaPlayer()), timing_(timing) {
    lMediaPlayer->onNotice = [this] { MediaPlayerChanged(); };
    FFTimer.setInterval(timing_.fastStepIntervalMs);
    QObject::connect(&FFTimer, &QTimer::timeout, [this] { JumpToPos(); });
}

TPlayer::~TPlayer() {
    FFTimer.stop();
    Stop();
    lMediaPlayer->onNotice = nullptr;
}

void TPlayer::LoadFile(const TTrack& Track) {
    Stop();
    // Cleared before opening, so the new track's end is reported even if the previous track's end
    // already was.
    endRaised_ = false;
    if (!lMediaPlayer->open(Track.FPath()))
        return;
    lMediaPlayer->play();
    notify_ = true;
    lMediaPlayer->seek(0);
    // Clamped because the length is a qint64 in ms. A length of 0 turns end detection off, since
    // MediaPlayerChanged then skips the check.
    PlayLength = int(std::min<qint64>(lMediaPlayer->length(), INT_MAX));
}

void TPlayer::Play() {
    FastMode = 0;
    FFTimer.stop();
    lMediaPlayer->play();
}

void TPlayer::Pause() {
    FastMode = 0;
    FFTimer.stop();
    lMediaPlayer->pause();
}

void TPlayer::Stop() {
    FastMode = 0;
    FFTimer.stop();
    const MediaPlayer::Mode mode = lMediaPlayer->mode();
    if (mode == MediaPlayer::Mode::Playing || mode == MediaPlayer::Mode::Paused) {
        lMediaPlayer->stop();
        lMediaPlayer->seek(0);
    }
}

void TPlayer::FFStart() {
    FastMode = 1;
    FFTimer.start();
}

void TPlayer::FFStop() {
    FastMode = 0;
    FFTimer.stop();
}

void TPlayer::FRStart() {
    FastMode = 2;
    FFTimer.start();
}

void TPlayer::FRStop() {
    FastMode = 0;
    FFTimer.stop();
}

void TPlayer::JumpToPos() {
    const qint64 now = lMediaPlayer->position();
    if (FastMode == 1)
        lMediaPlayer->seek(now + timing_.fastForwardJumpMs);
    else if (FastMode == 2)
        // Within a jump of the start the rewind stops at the start.
        lMediaPlayer->seek(std::max<qint64>(0, now - timing_.rewindJumpMs));
}

void TPlayer::MediaPlayerChanged() {
    // Notices that arrive before the first successful LoadFile are ignored.
    if (!notify_)
        return;
    notify_ = true; // the next notice is wanted too
    if (PlayLength != 0 && lMediaPlayer->position() >= PlayLength) {
        // Pausing or seeking at the end brings further notices; the end counts once.
        if (!endRaised_) {
            endRaised_ = true;
            if (FStreamEndEvent)
                FStreamEndEvent(this);
        }
    } else {
        endRaised_ = false;
    }
}

} // namespace velmor
