// TextLinkServer: the link's text control server for remote displays (its TextControlServer),
// bound to the link's transport and list menu both ways, and its announcement in the process's
// discovery responder. Main thread only.
//
// Ownership: the link owns the TextLinkServer, which owns its TClient and its DiscoveryEntry, so
// the announcement is withdrawn when the player is freed. The transport and the browsing belong
// to the link's TPlayerControl, made after the server and freed before it: stop() unbinds the
// server's commands before the link frees the control, and the notices bound into the transport
// check that the server still lives.
#pragma once

#include "player/matrix_switcher.h"
#include "remote/discovery.h"
#include "remote/text_control_server.h"

#include <memory>

namespace velmor {

class TKeypadBrowser;
class TPlayerTransport;

class TextLinkServer : public LinkControlServer {
public:
    explicit TextLinkServer(TMatrixSwitcher& link, const TClient::Limits& limits = {});
    ~TextLinkServer() override;

    // On: listens on the link's control port (base port + 3 x slot), unless that is 0.
    void setListening(bool on) override;
    void setStreaming(bool) override {}
    void stop() override;
    // The server's commands drive transport and the list menu, and transport's notices reach the
    // displays. Both must stay alive until stop().
    void bind(TPlayerTransport& transport, TKeypadBrowser& browser);
    // Announces "QRX Server " + the player's name with the server's port; again replaces it.
    void announce(DiscoveryResponder& responder);

    TClient& server() { return *server_; }

private:
    TMatrixSwitcher& link_;
    std::unique_ptr<TClient> server_;
    std::unique_ptr<DiscoveryEntry> entry_;
    // Expires with this object: the transport's notices check it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The link's text control server, as TMatrixSwitcherParts::textServer makes it.
std::unique_ptr<LinkControlServer> MakeTextLinkServer(TMatrixSwitcher& link);

} // namespace velmor
