// A PlayerCommands that records each call as a line ("TalloFFStart 4"), for tests of the link
// and the dispatch; an optional hook runs inside each call. Main thread of a test.
#pragma once

#include "player/player_commands.h"

#include <QStringList>

#include <functional>

namespace velmor::test {

// Each override appends one line to calls and then runs onCall with that same line. The numbered
// commands join their argument with one space, so TalloTrackSelect(3) records "TalloTrackSelect
// 3".
class RecordingCommands : public PlayerCommands {
public:
    // Lines are kept in call order, duplicates included, and this class never clears them.
    QStringList calls;
    // Runs after the line is appended, so a hook that reads calls sees its own call last. An empty
    // function is skipped.
    std::function<void(const QString& call)> onCall;

    void TalloPlay() override { record("TalloPlay"); }
    void TalloStop() override { record("TalloStop"); }
    void TalloPause() override { record("TalloPause"); }
    void TalloNext() override { record("TalloNext"); }
    void TalloPrev() override { record("TalloPrev"); }
    void TalloRepeatOff() override { record("TalloRepeatOff"); }
    void TalloRepeatOne() override { record("TalloRepeatOne"); }
    void TalloRepeatAll() override { record("TalloRepeatAll"); }
    void TalloShuffleOn() override { record("TalloShuffleOn"); }
    void TalloShuffleOff() override { record("TalloShuffleOff"); }
    void TalloFFStart(int speed) override { record("TalloFFStart", speed); }
    void TalloFRStart(int speed) override { record("TalloFRStart", speed); }
    void TalloTrackSelect(int position) override { record("TalloTrackSelect", position); }
    void TalloPlayListNext() override { record("TalloPlayListNext"); }
    void TalloPlayListPrev() override { record("TalloPlayListPrev"); }
    void TalloPlayListSelect(int list) override { record("TalloPlayListSelect", list); }
    void TalloSourceNext() override { record("TalloSourceNext"); }
    void TalloSourcePrev() override { record("TalloSourcePrev"); }
    void TalloSourceSelect(int source) override { record("TalloSourceSelect", source); }
    void TalloGetStatus() override { record("TalloGetStatus"); }
    void TalloHaltStream() override { record("TalloHaltStream"); }
    void TalloResumeStream() override { record("TalloResumeStream"); }
    // The text follows a single space even when empty, which gives "StationResult " with a
    // trailing space.
    void StationResult(const QString& text) override { record("StationResult " + text); }
    void TalloPowerOff() override { record("TalloPowerOff"); }
    void TalloPowerOn() override { record("TalloPowerOn"); }
    void EnumTracks(int start) override { record("EnumTracks", start); }
    void EnumPlaylists(int start) override { record("EnumPlaylists", start); }
    void EnumSources(int start) override { record("EnumSources", start); }
    void DoStop() override { record("DoStop"); }

private:
    // The append comes before the hook so the list is complete even if the hook throws or
    // reenters.
    void record(const QString& call) {
        calls << call;
        if (onCall)
            onCall(call);
    }
    // QString::number writes base-10 digits with a minus sign for negatives, so EnumTracks(-1)
    // records "EnumTracks -1".
    void record(const QString& call, int number) { record(call + ' ' + QString::number(number)); }
};

} // namespace velmor::test
