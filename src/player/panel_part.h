// ControlPanelPart, the player's panel as a part of its link: the panel's logic and cover art
// server (remote/control_panel.h), fed by the player's transport. Main thread only.
//
// Ownership: the link owns the part and the part owns the panel. The transport's notices that
// reach the panel (BindPanelNotices) hold a plain pointer to it; the link frees its commands,
// and so the transport, before its parts.
#pragma once

#include "player/matrix_switcher.h"
#include "player/track_holder.h"
#include "player/transport.h"
#include "remote/control_panel.h"

namespace velmor {

class ControlPanelPart : public LinkPart {
public:
    ControlPanelPart(int BasePortNumber, int SlotNumber, ControlPanelTiming timing = {})
        : panel_(BasePortNumber, SlotNumber, std::move(timing)) {}
    void stop() override { panel_.stop(); }
    void showLinkState(int panelState) override { panel_.SetControlState(panelState); }
    TControlPanel& panel() { return panel_; }

    // The panel of link, or null when the link was built without one.
    static TControlPanel* PanelOf(const TMatrixSwitcher& link);

private:
    TControlPanel panel_;
};

// What the panel shows of an entry holding a track: its copy's texts and length, and, while the
// track is still the library's, the art of the first track of its album.
PanelTrack PanelTrackFor(const TTrackHolder& entry);

// Binds the transport's panel notices to panel.
void BindPanelNotices(TransportNotices& notices, TControlPanel& panel);

} // namespace velmor
