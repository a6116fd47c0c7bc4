// TPlayerControl, one player's answer to its keypads: the transport and the keypad browsing of
// one link, bound to each other and to the link's dispatch. Main thread only.
//
// Made by the link at the end of its construction (TMatrixSwitcherParts::commands, see
// MakePlayerParts) and freed by it first thing in its destruction, so that nothing here outlives
// the queue, the stream or the link it drives.
#pragma once

#include "player/keypad_browser.h"
#include "player/matrix_switcher.h"
#include "player/player_commands.h"
#include "player/player_services.h"
#include "player/transport.h"
#include "remote/control_panel.h"

#include <memory>

namespace velmor {

class TPlayerControl : public PlayerCommands {
public:
    TPlayerControl(TMatrixSwitcher& link, const PlayerServices& services,
                   TransportTiming timing = {});
    ~TPlayerControl() override;
    TPlayerControl(const TPlayerControl&) = delete;
    TPlayerControl& operator=(const TPlayerControl&) = delete;

    TPlayerTransport& Transport() { return *transport_; }
    TKeypadBrowser& Browser() { return *browser_; }

    void TalloPlay() override { transport_->TalloPlay(); }
    void TalloStop() override { transport_->TalloStop(); }
    void TalloPause() override { transport_->TalloPause(); }
    void TalloNext() override { transport_->TalloNext(); }
    void TalloPrev() override { transport_->TalloPrev(); }
    void TalloRepeatOff() override { transport_->TalloRepeatOff(); }
    void TalloRepeatOne() override { transport_->TalloRepeatOne(); }
    void TalloRepeatAll() override { transport_->TalloRepeatAll(); }
    void TalloShuffleOn() override { transport_->TalloShuffleOn(); }
    void TalloShuffleOff() override { transport_->TalloShuffleOff(); }
    void TalloFFStart(int speed) override { transport_->TalloFFStart(speed); }
    void TalloFRStart(int speed) override { transport_->TalloFRStart(speed); }
    void TalloTrackSelect(int queuePosition) override {
        transport_->TalloTrackSelect(queuePosition);
    }
    void TalloHaltStream() override { transport_->TalloHaltStream(); }
    void TalloResumeStream() override { transport_->TalloResumeStream(); }
    void StationResult(const QString& text) override { transport_->StationResult(text); }
    void DoStop() override { transport_->DoStop(); }

    void TalloPlayListNext() override { browser_->TalloPlayListNext(); }
    void TalloPlayListPrev() override { browser_->TalloPlayListPrev(); }
    void TalloPlayListSelect(int listNumber) override { browser_->TalloPlayListSelect(listNumber); }
    void TalloSourceNext() override { browser_->TalloSourceNext(); }
    void TalloSourcePrev() override { browser_->TalloSourcePrev(); }
    void TalloSourceSelect(int source) override { browser_->TalloSourceSelect(source); }
    void TalloGetStatus() override { browser_->TalloGetStatus(); }
    void EnumTracks(int start) override { browser_->EnumTracks(start); }
    void EnumPlaylists(int start) override { browser_->EnumPlaylists(start); }
    void EnumSources(int start) override { browser_->EnumSources(start); }

private:
    TMatrixSwitcher& link_;
    std::unique_ptr<TPlayerTransport> transport_;
    std::unique_ptr<TKeypadBrowser> browser_;
};

// The parts every player gets: its track queue over the services' library and options, its panel
// with the cover art server (panelTiming), and its TPlayerControl, which feeds the panel. services
// must outlive every link made with these parts.
TMatrixSwitcherParts MakePlayerParts(const PlayerServices& services, TransportTiming timing = {},
                                     ControlPanelTiming panelTiming = {});

} // namespace velmor
