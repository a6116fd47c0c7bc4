/*
 * Fills the automatic playlists from the library's track, album and artist lists.
 * SetPlaylistBitField decides which kinds exist, with one empty playlist for each set bit.
 * RandomiseAndGetPlaylist empties the chosen playlist and refills it by its lAutoType, so each
 * request gives new contents. The random kinds take their indices from GetRandomIndexArray.
 */
#include "playlists/auto_playlists.h"

#include "base/random.h"
#include "playlists/playlist.h"

#include <algorithm>
#include <vector>

namespace velmor {

namespace {
// Every cap is at most the 20 slots of TRandomArray, so each index a fill reads has been drawn.
constexpr int kTopTracks = 20;
constexpr int kRandomAlbums = 10;
constexpr int kRandomArtists = 10;
constexpr int kRandomTracks = 20;
} // namespace

void TAutoPlaylists::SetPlaylistBitField(int Value) {
    Clear();
    for (int kind = 1; kind <= 4; ++kind) {
        // Bit kind-1 selects the kind: Value 5 (binary 101) makes kinds 1 and 3, in that order.
        if (Value & (1 << (kind - 1))) {
            auto list = CreateAuto(kind);
            Add(list.get());
            // The unique_ptr lets go only after Add has taken the playlist into the list.
            list.release();
        }
    }
}

TPlayList* TAutoPlaylists::GetPlaylistContents(int Index) const {
    return (Index >= 0 && Index < Count()) ? at(Index) : nullptr;
}

TPlayList* TAutoPlaylists::RandomiseAndGetPlaylist(int Index) {
    TPlayList* list = GetPlaylistContents(Index);
    if (!list)
        return nullptr;
    // The old contents go first, so a kind outside 1 to 4 comes back empty.
    list->Clear();
    switch (list->lAutoType) {
    case 1:
        fillTopTwenty(*list);
        break;
    case 2:
        fillRandomAlbums(*list);
        break;
    case 3:
        fillRandomArtists(*list);
        break;
    case 4:
        fillRandomTracks(*list);
        break;
    default:
        break;
    }
    return list;
}

TRandomArray TAutoPlaylists::GetRandomIndexArray(int upperlimit) {
    TRandomArray result;
    result.fill(-1);
    // A limit of zero or below draws nothing and leaves all 20 slots at -1.
    const int n = std::clamp(upperlimit, 0, int(result.size()));
    for (int i = 0; i < n; ++i)
        result[size_t(i)] = RandomBelow(upperlimit);
    // Replace the first repeat and look again from the start, until no entry repeats.
    for (bool repeated = true; repeated;) {
        repeated = false;
        // A pass stops at the first repeat it finds, and the outer loop ends only after a full
        // pass finds none. With draws 2, 2, 0, slot 1 is redrawn; if it becomes 0, slot 2 now
        // repeats it and is redrawn until it is 1.
        for (int i = 1; i < n && !repeated; ++i) {
            for (int j = 0; j < i; ++j) {
                if (result[size_t(i)] == result[size_t(j)]) {
                    result[size_t(i)] = RandomBelow(upperlimit);
                    repeated = true;
                    break;
                }
            }
        }
    }
    return result;
}

void TAutoPlaylists::fillTopTwenty(TPlayList& list) {
    // Sorting a copy picks the same tracks without disturbing the library's path order, which
    // every look-up by path relies on.
    std::vector<TTrack*> tracks(library_.TrackList.begin(), library_.TrackList.end());
    const auto take = std::min<size_t>(kTopTracks, tracks.size());
    std::partial_sort(
        tracks.begin(), tracks.begin() + std::ptrdiff_t(take), tracks.end(),
        [](const TTrack* a, const TTrack* b) { return a->FPlayCount > b->FPlayCount; });
    // Because the order is by play count descending, the first unplayed track ends the list: with
    // 7 played tracks the playlist gets 7 entries.
    for (size_t i = 0; i < take && tracks[i]->FPlayCount > 0; ++i)
        list.Add(tracks[i]);
}

void TAutoPlaylists::fillRandomAlbums(TPlayList& list) {
    const int albums = library_.AlbumList.Count();
    const TRandomArray chosen = GetRandomIndexArray(albums);
    for (int i = 0; i < std::min(albums, kRandomAlbums); ++i) {
        for (TTrack* track : *library_.AlbumList.at(chosen[size_t(i)]))
            list.Add(track);
    }
}

void TAutoPlaylists::fillRandomArtists(TPlayList& list) {
    const int artists = library_.ArtistList.Count();
    const TRandomArray chosen = GetRandomIndexArray(artists);
    for (int i = 0; i < std::min(artists, kRandomArtists); ++i) {
        // Each artist is walked album by album, so its tracks are added in album order.
        for (const TAlbum* album : *library_.ArtistList.at(chosen[size_t(i)])) {
            for (TTrack* track : *album)
                list.Add(track);
        }
    }
}

void TAutoPlaylists::fillRandomTracks(TPlayList& list) {
    const int tracks = library_.TrackList.Count();
    const TRandomArray chosen = GetRandomIndexArray(tracks);
    // The indices are distinct, so no track appears twice.
    for (int i = 0; i < std::min(tracks, kRandomTracks); ++i)
        list.Add(library_.TrackList.at(chosen[size_t(i)]));
}

} // namespace velmor
