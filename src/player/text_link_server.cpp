/*
 * Wraps a TClient as a player link's text control server. The constructor labels it with the
 * player's name, starts its list at the source names and sets its port. bind routes client
 * commands to the transport and list menu and feeds transport notices and menu changes back, each
 * guarded by a shared flag the destructor clears. stop disables the server and nulls its command
 * hooks before the link frees the transport.
 */
#include "player/text_link_server.h"

#include "player/control_server_hooks.h"
#include "player/keypad_browser.h"
#include "player/transport.h"
#include "remote/xml_protocol.h"

#include <algorithm>
#include <climits>

namespace velmor {

TextLinkServer::TextLinkServer(TMatrixSwitcher& link, const TClient::Limits& limits)
    : link_(link), server_(std::make_unique<TClient>(limits)) {
    TClient& s = *server_;
    s.SetListLabel(link.MSName);
    s.ShowComponents = kTextShowComponents;
    s.SerPortValues(static_cast<quint16>(link.ControlPort));
    // The menu starts at the seven sources, and the queue repeats all.
    s.SetClientList(QStringList(kXmlSourceNames.begin(), kXmlSourceNames.end()));
    s.SetRepeatMode(2);
}

TextLinkServer::~TextLinkServer() {
    *alive_ = false;
}

void TextLinkServer::setListening(bool on) {
    if (!on) {
        server_->DisableServer();
        return;
    }
    server_->SerPortValues(static_cast<quint16>(link_.ControlPort));
    server_->EnableServer();
}

void TextLinkServer::stop() {
    server_->DisableServer();
    TClient& s = *server_;
    ClearTransportHooks(s);
    // Nulled so no later client event calls into the freed transport or browser.
    s.TOnMenu = nullptr;
    s.TClientReady = nullptr;
    s.TVolume = nullptr;
    s.TOnList = nullptr;
    s.TClientConnect = nullptr;
    s.TClientDisconnect = nullptr;
}

void TextLinkServer::bind(TPlayerTransport& transport, TKeypadBrowser& browser) {
    TPlayerTransport* t = &transport;
    TKeypadBrowser* b = &browser;
    TClient* s = server_.get();
    BindTransportHooks(*s, transport);
    s->TVolume = [t](int volume) { t->RemoteVolume(volume); };
    s->TOnList = [b](int line) { b->RemoteList(line); };
    s->TOnMenu = [b] { b->RemoteMenu(); };
    s->TClientReady = [t] { t->RemoteClientReady(); };
    s->TClientConnect = [t](const QString& address) { t->RemoteClientConnect(address); };
    s->TClientDisconnect = [t](const QString& address) { t->RemoteClientDisconnect(address); };

    const auto alive = alive_;
    b->RemoteListChanged = [s, alive](const QStringList& lines, const QString& label,
                                      int highlighted) {
        // The flag is read before each step that touches s, so a server freed during an earlier
        // step is left alone.
        if (!*alive)
            return;
        // A negative highlight keeps the line highlighted before.
        if (highlighted >= 0)
            s->HighlightLineNo = highlighted;
        s->SetListLabel(label);
        if (*alive)
            s->SetClientList(lines);
    };

    TransportNotices& n = transport.notices;
    chain(n.playState, alive_, [s](int state) { s->SetPlayState(state); });
    chain(n.songLength, alive_, [s](qint64 ms, int) {
        // The length in milliseconds, clamped into int: 5,000,000,000 becomes INT_MAX and a
        // negative length 0.
        s->SetSongLength(static_cast<int>(std::clamp<qint64>(ms, 0, INT_MAX)));
    });
    chain(n.songPosition, alive_, [s](qint64 ms) {
        s->SetSongPosition(static_cast<int>(std::clamp<qint64>(ms, 0, INT_MAX)));
    });
    chain(n.repeatMode, alive_, [s](int mode) { s->SetRepeatMode(mode); });
    chain(n.shuffleMode, alive_, [s](int mode) { s->SetShuffleMode(mode); });
    chain(n.textTrackInfo, alive_,
          [s, alive = alive_](const QString& track, const QString& artist, const QString& album) {
              s->SetTrack(track);
              if (*alive)
                  s->SetArtist(artist);
              if (*alive)
                  s->SetAlbum(album);
          });
}

void TextLinkServer::announce(DiscoveryResponder& responder) {
    // Withdrawing the old entry first means the name is never announced twice, as it briefly would
    // be if the new entry were made before the assignment freed the old one.
    entry_.reset();
    entry_ = std::make_unique<DiscoveryEntry>(responder, kDiscoveryNamePrefix + link_.MSName,
                                              link_.ControlPort);
}

std::unique_ptr<LinkControlServer> MakeTextLinkServer(TMatrixSwitcher& link) {
    return std::make_unique<TextLinkServer>(link);
}

} // namespace velmor
