/*
 * Builds one player's control from its link and services, and the parts factory that gives every
 * link its queue, panel, servers and control. The constructor wires the transport and the browser
 * to each other through raw pointers, then registers the control with the link. The destructor
 * undoes this in reverse order, so no dispatch or hook reaches a freed object.
 */
#include "player/player_control.h"

#include "player/panel_part.h"
#include "player/remote_player_link.h"
#include "player/text_link_server.h"

namespace velmor {

TPlayerControl::TPlayerControl(TMatrixSwitcher& link, const PlayerServices& services,
                               TransportTiming timing)
    : link_(link), transport_(std::make_unique<TPlayerTransport>(link, services, timing)),
      browser_(std::make_unique<TKeypadBrowser>(link, services)) {
    TPlayerTransport* transport = transport_.get();
    TKeypadBrowser* browser = browser_.get();
    // The hooks capture raw pointers; these hold because both objects live as long as this
    // control, which frees them only in its destructor, in a fixed order.
    transport->SendNextDetails = [browser, &link] { browser->SendNextDetails(&link); };
    transport->AppendFirstArtist = [browser, services] {
        if (services.Library && services.Library->ArtistList.Count() > 0)
            browser->AddArtist(services.Library->ArtistList[0], -1);
    };
    browser->DoStop = [transport] { transport->DoStop(); };
    browser->ShuffleNotice = [transport](int state) { transport->UserSelectedShuffleState(state); };
    browser->RepeatNotice = [transport](int state) { transport->UserSelectedRepeatOne(state); };
    // The link frees this control before its panel, so the notices never outlive the panel.
    if (TControlPanel* panel = ControlPanelPart::PanelOf(link))
        BindPanelNotices(transport->notices, *panel);
    // Registered last, so the link never dispatches to a half-wired control.
    link.setCommands(this);
}

TPlayerControl::~TPlayerControl() {
    // Unregistered first, so the link stops dispatching here before either part is freed.
    link_.setCommands(nullptr);
    // The browser's hooks reach the transport: it goes first.
    browser_.reset();
    transport_.reset();
}

TMatrixSwitcherParts MakePlayerParts(const PlayerServices& services, TransportTiming timing,
                                     ControlPanelTiming panelTiming) {
    TMatrixSwitcherParts parts;
    parts.trackQueue = [services](TMatrixSwitcher& link) -> std::unique_ptr<TTrackQueue> {
        // Without a library or options there is no queue, and the commands factory below then
        // makes no control either.
        if (!services.Library || !services.Options)
            return nullptr;
        return std::make_unique<TTrackQueue>(link.SlotNumber, link.MSName,
                                             services.Library->TrackList, *services.Options);
    };
    parts.controlPanel = [panelTiming](TMatrixSwitcher& link) -> std::unique_ptr<LinkPart> {
        // The link's control port is its text server's: base port + 3 x slot.
        const int basePort = link.ControlPort - 3 * link.SlotNumber;
        return std::make_unique<ControlPanelPart>(basePort, link.SlotNumber, panelTiming);
    };
    parts.textServer = MakeTextLinkServer;
    parts.registerDiscovery = [services](TMatrixSwitcher& link) {
        if (!services.Discovery)
            return;
        if (auto* text = dynamic_cast<TextLinkServer*>(link.textControlServer()))
            text->announce(*services.Discovery);
    };
    parts.xmlServer = MakeXmlLinkServer;
    parts.commands = [services, timing](TMatrixSwitcher& link) -> std::unique_ptr<PlayerCommands> {
        if (!link.TrackQueue)
            return nullptr; // the transport and the browsing work on the queue
        auto control = std::make_unique<TPlayerControl>(link, services, timing);
        // Each server is bound only when the link holds that server type; the text server gets
        // both the transport and the browser, the XML server only the transport.
        if (auto* xml = dynamic_cast<XmlLinkServer*>(link.xmlControlServer()))
            xml->bind(control->Transport());
        if (auto* text = dynamic_cast<TextLinkServer*>(link.textControlServer()))
            text->bind(control->Transport(), control->Browser());
        return control;
    };
    return parts;
}

} // namespace velmor
