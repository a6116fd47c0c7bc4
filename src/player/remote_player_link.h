// The remote control servers' view of one player link: LinkRemotePlayer answers their look-ups
// and queue edits through the link's keypad browsing, and XmlLinkServer is the link's XML
// control server, bound to the link's transport both ways. Main thread only.
//
// Ownership: the link owns the XmlLinkServer (its XMLTovikServer), which owns its TXMLServer and
// its LinkRemotePlayer. The browsing and the transport belong to the link's TPlayerControl, made
// after the server and freed before it: the look-ups find the control through the link at each
// call (nothing once it is gone), and stop() unbinds the server's commands before the link frees
// the control.
#pragma once

#include "player/matrix_switcher.h"
#include "remote/remote_player.h"
#include "remote/xml_control_server.h"

#include <memory>

namespace velmor {

class TKeypadBrowser;
class TPlayerTransport;

class LinkRemotePlayer : public RemotePlayer {
public:
    explicit LinkRemotePlayer(TMatrixSwitcher& link) : link_(link) {}

    int GetSourceIndex(const QString& SourceName) const override;
    int GetTovikPlaylistCount(int SourceIndex) const override;
    QString GetTovikPlaylistName(int SourceIndex, int PlaylistIndex) const override;
    int GetPlaylistIndex(int SourceIndex, const QString& PlaylistName) const override;
    int GetTovikTrackCount(int SourceIndex, int PlaylistIndex) const override;
    std::optional<RemoteTrackInfo> GetTovikTrack(int SourceIndex, int PlaylistIndex,
                                                 int TrackIndex) const override;
    int GetQueueCount() const override;
    std::optional<RemoteTrackInfo> GetQueueTrack(int index) const override;
    void AddTrackByID(int ID) override;
    void RemoveTrackID(int ID) override;
    void ClearQueue() override;
    void MoveQueueTracks(int ID, int newIndex) override;
    // The queue's list box belongs to the window layer, which shows the queue from the main
    // thread only; a listing built here in one go cannot see it half-drawn. Nothing to hold.
    void LockListBox() override {}
    void UnLockListBox() override {}

private:
    // The link's browsing, or null while the link has no control.
    TKeypadBrowser* browser() const;

    TMatrixSwitcher& link_;
};

class XmlLinkServer : public LinkControlServer {
public:
    explicit XmlLinkServer(TMatrixSwitcher& link, const TXMLServer::Limits& limits = {});
    ~XmlLinkServer() override;

    // On: listens on the link's control port + 1 (base port + 3 x slot + 1).
    void setListening(bool on) override;
    void setStreaming(bool on) override;
    void stop() override;
    // The server's commands drive transport, and transport's notices reach the server. The
    // transport must stay alive until stop().
    void bind(TPlayerTransport& transport);

    TXMLServer& server() { return *server_; }

private:
    TMatrixSwitcher& link_;
    LinkRemotePlayer player_;
    std::unique_ptr<TXMLServer> server_;
    // Expires with this object: the transport's notices check it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The link's XML control server, as TMatrixSwitcherParts::xmlServer makes it.
std::unique_ptr<LinkControlServer> MakeXmlLinkServer(TMatrixSwitcher& link);

} // namespace velmor
