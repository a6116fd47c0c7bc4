/*
 * Adapts one player link to the remote control servers. LinkRemotePlayer answers each look-up or
 * queue edit by finding the link's TPlayerControl anew and forwarding to its keypad browser,
 * falling back to -1, 0, empty or nothing while there is none. XmlLinkServer wraps a TXMLServer:
 * bind points the server's commands at the transport and chains transport notices into server
 * setters, guarded by a shared flag the destructor clears, and stop undoes the command side before
 * the transport goes.
 */
#include "player/remote_player_link.h"

#include "player/control_server_hooks.h"
#include "player/player_control.h"
#include "player/transport.h"

#include <QHostAddress>

namespace velmor {

namespace {

// Copies what remote servers show: a track's name, artist, album and FTrackIndex, or a station's
// description and id with empty artist and album; an entry with neither gives nothing.
std::optional<RemoteTrackInfo> infoOf(const TTrackHolder* entry) {
    if (!entry)
        return std::nullopt;
    if (entry->TrackHandle) {
        const TTrack& track = *entry->TrackHandle;
        return RemoteTrackInfo{track.FTrackName(), track.FArtist(), track.FAlbum(),
                               track.FTrackIndex};
    }
    if (entry->RadioHandle)
        return RemoteTrackInfo{entry->RadioHandle->Description, {}, {}, entry->RadioHandle->id};
    return std::nullopt;
}

} // namespace

TKeypadBrowser* LinkRemotePlayer::browser() const {
    // Resolved on every call rather than kept, because the control is made after this object and
    // freed before it; a commands object of any other type also yields null.
    auto* control = dynamic_cast<TPlayerControl*>(link_.commands());
    return control ? &control->Browser() : nullptr;
}

int LinkRemotePlayer::GetSourceIndex(const QString& SourceName) const {
    // Static on the browser, so it answers even while the link has no control.
    return TKeypadBrowser::GetSourceIndex(SourceName);
}

int LinkRemotePlayer::GetTovikPlaylistCount(int SourceIndex) const {
    const TKeypadBrowser* b = browser();
    return b ? b->GetTovikPlaylistCount(SourceIndex) : -1;
}

QString LinkRemotePlayer::GetTovikPlaylistName(int SourceIndex, int PlaylistIndex) const {
    const TKeypadBrowser* b = browser();
    return b ? b->GetTovikPlaylistName(SourceIndex, PlaylistIndex) : QString();
}

int LinkRemotePlayer::GetPlaylistIndex(int SourceIndex, const QString& PlaylistName) const {
    const TKeypadBrowser* b = browser();
    return b ? b->GetPlaylistIndex(SourceIndex, PlaylistName) : -1;
}

int LinkRemotePlayer::GetTovikTrackCount(int SourceIndex, int PlaylistIndex) const {
    const TKeypadBrowser* b = browser();
    return b ? b->GetTovikTrackCount(SourceIndex, PlaylistIndex) : -1;
}

std::optional<RemoteTrackInfo> LinkRemotePlayer::GetTovikTrack(int SourceIndex, int PlaylistIndex,
                                                               int TrackIndex) const {
    const TKeypadBrowser* b = browser();
    if (!b)
        return std::nullopt;
    // The holder the browser returns lives to the end of this statement, so infoOf copies its
    // fields before it is released.
    return infoOf(b->GetTovikTrack(SourceIndex, PlaylistIndex, TrackIndex).get());
}

int LinkRemotePlayer::GetQueueCount() const {
    const TKeypadBrowser* b = browser();
    return b ? b->GetQueueCount() : 0;
}

std::optional<RemoteTrackInfo> LinkRemotePlayer::GetQueueTrack(int index) const {
    const TKeypadBrowser* b = browser();
    if (!b)
        return std::nullopt;
    return infoOf(b->GetQueueTrack(index).get());
}

void LinkRemotePlayer::AddTrackByID(int ID) {
    if (TKeypadBrowser* b = browser())
        b->AddTrackByID(ID);
}

void LinkRemotePlayer::RemoveTrackID(int ID) {
    if (TKeypadBrowser* b = browser())
        b->RemoveTrackID(ID);
}

void LinkRemotePlayer::ClearQueue() {
    if (TKeypadBrowser* b = browser())
        b->ClearQueue();
}

void LinkRemotePlayer::MoveQueueTracks(int ID, int newIndex) {
    if (TKeypadBrowser* b = browser())
        b->MoveQueueTracks(ID, newIndex);
}

XmlLinkServer::XmlLinkServer(TMatrixSwitcher& link, const TXMLServer::Limits& limits)
    : link_(link), player_(link), server_(std::make_unique<TXMLServer>(player_, limits)) {
    // The queue starts repeating all; the first event says so.
    server_->SetRepeatMode(2);
}

XmlLinkServer::~XmlLinkServer() {
    *alive_ = false;
}

void XmlLinkServer::setListening(bool on) {
    if (!on) {
        server_->DisableServer();
        return;
    }
    // e.g. a control port of 5000 makes the XML server listen on 5001.
    server_->SerPortValues(static_cast<quint16>(link_.ControlPort + 1));
    server_->EnableServer();
}

void XmlLinkServer::setStreaming(bool on) {
    server_->SetStreamingState(on);
}

void XmlLinkServer::stop() {
    server_->DisableServer();
    // After this no client command reaches the transport, which the link frees next.
    ClearTransportHooks(*server_);
    server_->TXMLServerDisconnect = nullptr;
}

void XmlLinkServer::bind(TPlayerTransport& transport) {
    TPlayerTransport* t = &transport;
    TXMLServer* s = server_.get();
    // "play" and "pause" both toggle.
    BindTransportHooks(*s, transport);
    s->TXMLServerDisconnect = [t](const QString& address) { t->RemoteClientDisconnect(address); };

    TransportNotices& n = transport.notices;
    chain(n.playState, alive_, [s](int state) { s->SetPlayState(state); });
    // The XML server takes whole seconds and ignores the millisecond length.
    chain(n.songLength, alive_, [s](qint64, int seconds) { s->SetSongLength(seconds); });
    chain(n.songPosition, alive_, [s](qint64 ms) { s->SetSongPosition(static_cast<int>(ms)); });
    chain(n.repeatMode, alive_, [s](int mode) { s->SetRepeatMode(mode); });
    chain(n.shuffleMode, alive_, [s](int mode) { s->SetShuffleMode(mode); });
    chain(n.xmlTrackInfo, alive_,
          [s](const QString& track, const QString& artist, const QString& album) {
              s->SetTrack(track);
              s->SetArtist(artist);
              s->SetAlbum(album);
          });
    chain(n.xmlQueueCount, alive_, [s](int count) { s->SetQueueCount(count); });
    chain(n.xmlQueueIndex, alive_, [s](int index) { s->SetQueueIndex(index); });
}

std::unique_ptr<LinkControlServer> MakeXmlLinkServer(TMatrixSwitcher& link) {
    return std::make_unique<XmlLinkServer>(link);
}

} // namespace velmor
