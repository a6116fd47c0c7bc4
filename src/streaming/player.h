// TPlayer, the local "PC" player: plays a track on this machine's audio output with the same
// operations the player stream uses for a networked player, winds by jumping the position on a
// timer, and reports when a track has played to its end. Main thread only.
#pragma once

#include "library/track.h"
#include "streaming/media_player.h"

#include <QTimer>

#include <functional>
#include <memory>

namespace velmor {

struct PlayerTiming {
    int fastStepIntervalMs = 2000; // the winding timer
    int fastForwardJumpMs = 2000;
    int rewindJumpMs = 6000;
};

class TPlayer {
public:
    explicit TPlayer(PlayerTiming timing = {});
    ~TPlayer();
    TPlayer(const TPlayer&) = delete;
    TPlayer& operator=(const TPlayer&) = delete;

    // Stops, opens the track's file, plays it from the start and learns its length. A file
    // that cannot be opened leaves the player silent.
    void LoadFile(const TTrack& Track);
    void Play();
    void Pause();
    void Stop();
    void FFStart();
    void FFStop();
    void FRStart();
    void FRStop();
    // The winding timer's tick.
    void JumpToPos();
    // The media player's notice: raises FStreamEndEvent when the track has reached its end.
    void MediaPlayerChanged();

    // Raised once each time the loaded track plays to its end.
    std::function<void(TPlayer* Sender)> FStreamEndEvent;

    std::unique_ptr<MediaPlayer> lMediaPlayer;
    QTimer FFTimer;
    int FastMode = 0;   // 0 none, 1 fast forward, 2 fast rewind
    int PlayLength = 0; // ms, as reported after the last successful open

private:
    PlayerTiming timing_;
    bool notify_ = false;    // a completion notice has been asked for
    bool endRaised_ = false; // the end of the current track has been reported
};

} // namespace velmor
