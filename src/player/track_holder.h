// TTrackHolder, one entry of a player's track queue: its own copy of a track or station and the
// library track it came from. Main thread only.
#pragma once

#include "library/lists.h"
#include "library/radio_stations.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace velmor {

// The library track whose FPath is exactly path (the list's own look-up ignores A-Z case); null
// when there is none. May sort the list by path, as every look-up by path does.
TTrack* FindLibraryTrack(TTrackList& library, const QString& path);

// Exactly one of TrackHandle and RadioHandle is set in an entry of a queue. The holder owns both
// copies. LibraryHandle is not owned and may point at a freed track once the library has been
// reloaded: read it only right after CheckLibaryHandle returned true. The library list itself
// must outlive the holder (the combined collection outlives every player).
class TTrackHolder {
public:
    TTrackHolder() = default;
    TTrackHolder(const TTrackHolder&) = delete;
    TTrackHolder& operator=(const TTrackHolder&) = delete;

    // An entry for a library track: a fresh copy of it, referring back to it.
    static std::unique_ptr<TTrackHolder> ForTrack(const TTrack& libraryTrack, TTrackList* library,
                                                  std::uint32_t stamp);
    // An entry for a station: a fresh copy of it.
    static std::unique_ptr<TTrackHolder> ForRadio(const TInternetRadioStation& station,
                                                  std::uint32_t stamp);

    // A copy with copies of its own: what plays stays readable after the queue drops the entry.
    std::unique_ptr<TTrackHolder> Clone() const;

    // Whether the copy's file is still a library track; points LibraryHandle at that track, or
    // at nothing. Never reads the old LibraryHandle, which a reload may have freed.
    bool CheckLibaryHandle();
    // Counts a play on the library track (not on the copy); nothing for a station or a track the
    // library no longer has.
    void IncPlayCount();

    // The entry's number for keypads and panels: the copy's FTrackIndex or the station's id.
    int ID() const;
    // The copy's track name or the station's description.
    QString Name() const;
    // What the queue's list shows: "name - album - artist", or the station's description.
    QString DisplayText() const;
    bool IsRadio() const { return RadioHandle != nullptr; }

    std::unique_ptr<TTrack> TrackHandle;
    QString AlbumName; // kept for the window; the queue neither sets nor reads it
    TTrack* LibraryHandle = nullptr;
    std::unique_ptr<TInternetRadioStation> RadioHandle;
    std::uint32_t TimeStampValue = 0;
    TTrackList* Library = nullptr; // where CheckLibaryHandle looks; not owned
};

} // namespace velmor
