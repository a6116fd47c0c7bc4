// What a player link's incoming lines ask of the player: one call per keypad command, plus the
// station result and the stop on a lost link. The transport and browsing code implements it; the
// link only parses and calls. Main thread only; a call may destroy the link that made it (the
// link checks for that before it goes on).
#pragma once

#include <QString>

namespace velmor {

class PlayerCommands {
public:
    virtual ~PlayerCommands() = default;

    virtual void TalloPlay() = 0;
    virtual void TalloStop() = 0;
    virtual void TalloPause() = 0;
    virtual void TalloNext() = 0;
    virtual void TalloPrev() = 0;
    virtual void TalloRepeatOff() = 0;
    virtual void TalloRepeatOne() = 0;
    virtual void TalloRepeatAll() = 0;
    virtual void TalloShuffleOn() = 0;
    virtual void TalloShuffleOff() = 0;
    virtual void TalloFFStart(int speed) = 0;
    virtual void TalloFRStart(int speed) = 0;
    virtual void TalloTrackSelect(int queuePosition) = 0;
    virtual void TalloPlayListNext() = 0;
    virtual void TalloPlayListPrev() = 0;
    virtual void TalloPlayListSelect(int listNumber) = 0;
    virtual void TalloSourceNext() = 0;
    virtual void TalloSourcePrev() = 0;
    virtual void TalloSourceSelect(int source) = 0;
    virtual void TalloGetStatus() = 0;
    virtual void TalloHaltStream() = 0;
    virtual void TalloResumeStream() = 0;
    // "radio:" and the device's text about the station it was told to play.
    virtual void StationResult(const QString& text) = 0;
    // The keypad's power lines change nothing; they are here so that the table is complete.
    virtual void TalloPowerOff() {}
    virtual void TalloPowerOn() {}
    virtual void EnumTracks(int start) = 0;
    virtual void EnumPlaylists(int start) = 0;
    virtual void EnumSources(int start) = 0;

    // The control link was lost: playback stops.
    virtual void DoStop() = 0;
};

} // namespace velmor
