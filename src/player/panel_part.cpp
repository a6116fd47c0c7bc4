/*
 * Turns the player's entries and transport notices into panel calls. PanelOf finds the panel a
 * link was built with, PanelTrackFor builds what the panel shows of an entry, and BindPanelNotices
 * installs forwarding lambdas on the transport's notices.
 */
#include "player/panel_part.h"

namespace velmor {

TControlPanel* ControlPanelPart::PanelOf(const TMatrixSwitcher& link) {
    // The cast yields null when the link has no panel part or a part of another kind.
    auto* part = dynamic_cast<ControlPanelPart*>(link.controlPanel());
    return part ? &part->panel() : nullptr;
}

PanelTrack PanelTrackFor(const TTrackHolder& entry) {
    PanelTrack shown;
    // An entry without a track, such as a station, shows a default PanelTrack.
    if (!entry.TrackHandle)
        return shown;
    const TTrack& copy = *entry.TrackHandle;
    shown.title = copy.FTrackName();
    shown.artist = copy.FArtist();
    shown.album = copy.FAlbum();
    shown.lengthSeconds = copy.FTrackLength;
    // Looked up afresh: the entry's own handle may name a track a reload has freed.
    const TTrack* libraryTrack =
        entry.Library ? FindLibraryTrack(*entry.Library, copy.FPath()) : nullptr;
    // A track no longer in the library leaves artPath empty.
    if (libraryTrack) {
        const TAlbum* album = libraryTrack->AlbumHandle;
        shown.artPath =
            album && album->Count() > 0 ? (*album)[0]->FArtID() : libraryTrack->FArtID();
    }
    return shown;
}

void BindPanelNotices(TransportNotices& notices, TControlPanel& panel) {
    TControlPanel* p = &panel;
    notices.panelState = [p](int state) { p->SetControlState(state); };
    notices.panelClear = [p] { p->ClearControlPanel(); };
    notices.panelFastStep = [p](int step) { p->SetFastSpeed(step); };
    notices.panelCurTime = [p] { return p->curTime(); };
    notices.panelShowTrack = [p](const TTrackHolder& entry) {
        p->SetCurPlayingTrack(PanelTrackFor(entry));
    };
    notices.panelShowStation = [p](const TTrackHolder& entry) {
        // Entries without a station handle leave the panel unchanged.
        if (entry.RadioHandle)
            p->SetCurPlayingInternetRadio({entry.RadioHandle->Description}, entry.RadioHandle->URL);
    };
    notices.panelStationClosing = [p] { p->ClosingInternetRadio(); };
    notices.panelStationResult = [p](bool connected, const QString& text) {
        if (connected) {
            p->InternetRadioConnected();
            return;
        }
        // "Internet Radio Failed: timeout" is shown as "timeout"; other texts pass unchanged.
        static const QString prefix = QStringLiteral("Internet Radio Failed: ");
        p->InternetRadioConnectionFailed(text.startsWith(prefix) ? text.mid(prefix.size()) : text);
    };
}

} // namespace velmor
