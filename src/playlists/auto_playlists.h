// The automatic playlists: most played tracks, random albums, artists and tracks, filled anew
// from the combined collection on every request. Main thread.
#pragma once

#include "library/lists.h"
#include "library/music_lists.h"

#include <array>

namespace velmor {

using TRandomArray = std::array<int, 20>;

class TAutoPlaylists : public ObjectList<TPlayList> {
public:
    // The collection is the combined collection of all library folders.
    explicit TAutoPlaylists(TMusicLists& library) : ObjectList(true), library_(library) {}

    // Frees every automatic playlist, then makes an empty one of each kind 1 to 4 whose bit
    // (1, 2, 4, 8) is set, in kind order.
    void SetPlaylistBitField(int Value);
    // The playlist at Index as it is now; null outside the list.
    TPlayList* GetPlaylistContents(int Index) const;
    // Refills the playlist at Index according to its kind and returns it; null outside the list.
    TPlayList* RandomiseAndGetPlaylist(int Index);
    // The first min(upperlimit, 20) entries are distinct numbers from 0 to upperlimit - 1 in
    // random order; the rest are -1.
    static TRandomArray GetRandomIndexArray(int upperlimit);

private:
    void fillTopTwenty(TPlayList& list);
    void fillRandomAlbums(TPlayList& list);
    void fillRandomArtists(TPlayList& list);
    void fillRandomTracks(TPlayList& list);

    TMusicLists& library_;
};

} // namespace velmor
