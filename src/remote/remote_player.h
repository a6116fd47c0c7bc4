// RemotePlayer: the player as the remote control servers see it: the browse look-ups, the queue
// by identifier and the lock around the queue's list. The link implements it in player/.
//
// Main thread only. The implementation is owned by the player link and outlives every server
// that holds a reference to it. Queue operations may raise the queue's events synchronously, and
// a handler of those may free the server that called: callers check that they still exist
// before touching their own state after such a call.
#pragma once

#include <QString>

#include <optional>

namespace velmor {

// One browse or queue entry as a client sees it. For a radio station: its description as the
// name, an empty artist and album, and the station's id.
struct RemoteTrackInfo {
    QString name;
    QString artist;
    QString album;
    int id = 0;

    friend bool operator==(const RemoteTrackInfo&, const RemoteTrackInfo&) = default;
};

class RemotePlayer {
public:
    virtual ~RemotePlayer() = default;

    // Browse look-ups: -1, empty or nothing outside their ranges.
    virtual int GetSourceIndex(const QString& SourceName) const = 0;
    virtual int GetTovikPlaylistCount(int SourceIndex) const = 0;
    virtual QString GetTovikPlaylistName(int SourceIndex, int PlaylistIndex) const = 0;
    virtual int GetPlaylistIndex(int SourceIndex, const QString& PlaylistName) const = 0;
    virtual int GetTovikTrackCount(int SourceIndex, int PlaylistIndex) const = 0;
    // Nothing when an index is out of range (an entry holding neither track nor station).
    virtual std::optional<RemoteTrackInfo> GetTovikTrack(int SourceIndex, int PlaylistIndex,
                                                         int TrackIndex) const = 0;

    // The queue by identifier.
    virtual int GetQueueCount() const = 0;
    virtual std::optional<RemoteTrackInfo> GetQueueTrack(int index) const = 0;
    virtual void AddTrackByID(int ID) = 0;
    virtual void RemoveTrackID(int ID) = 0;
    virtual void ClearQueue() = 0;
    virtual void MoveQueueTracks(int ID, int newIndex) = 0;

    // Held while a listing walks the queue, so the window does not redraw it half-way.
    virtual void LockListBox() = 0;
    virtual void UnLockListBox() = 0;
};

} // namespace velmor
