// Feeds arbitrary bytes to the playlist reader over a small library.
#include "library/music_lists.h"
#include "playlists/playlist_file.h"

#include <cstddef>
#include <cstdint>

using namespace velmor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TMusicLists* library = [] {
        auto* lists = new TMusicLists();
        for (const char* path : {"/m/a.mp3", "/m/b/c.mp3", "/lists/x.mp3", "/m/\xc3\xa9.mp3"}) {
            TTrack* t = lists->TrackList.at(lists->TrackList.AddTrack());
            t->SetPath(QString::fromUtf8(path));
        }
        return lists;
    }();
    const auto tracks =
        ReadPlaylistBytes(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)),
                          "/lists", library->TrackList);
    // Every result is a track of the library.
    for (TTrack* t : tracks) {
        if (library->TrackList.IndexOfTrackPath(t->FPath()) < 0)
            __builtin_trap();
    }
    return 0;
}
