/*
 * Builds and copies queue entries and keeps their link back to the library. A holder owns a
 * private copy of a track or station, so it stays readable after the library changes. For tracks
 * it also keeps a raw LibraryHandle, which CheckLibaryHandle recomputes by exact path before any
 * write such as IncPlayCount.
 */
#include "player/track_holder.h"

#include <limits>

namespace velmor {

TTrack* FindLibraryTrack(TTrackList& library, const QString& path) {
    // The index found may be any of several paths that differ only in case, so both neighbours are
    // scanned for the exact one; e.g. with "/m/A.mp3" and "/m/a.mp3" listed, a look-up for the
    // second may land on the first and find it one step away.
    const int index = library.IndexOfTrackPath(path);
    if (index < 0)
        return nullptr;
    // The list compares A-Z-lowered paths, so neighbours that differ only in case compare equal
    // to the one it found; paths themselves compare exactly.
    for (int i = index; i >= 0 && library[i]->FPath().compare(path, Qt::CaseInsensitive) == 0;
         --i) {
        if (library[i]->FPath() == path)
            return library[i];
    }
    for (int i = index + 1;
         i < library.Count() && library[i]->FPath().compare(path, Qt::CaseInsensitive) == 0; ++i) {
        if (library[i]->FPath() == path)
            return library[i];
    }
    return nullptr;
}

std::unique_ptr<TTrackHolder> TTrackHolder::ForTrack(const TTrack& libraryTrack,
                                                     TTrackList* library, std::uint32_t stamp) {
    auto holder = std::make_unique<TTrackHolder>();
    holder->TrackHandle = std::make_unique<TTrack>();
    holder->TrackHandle->CopyTrack(libraryTrack);
    // Held non-const because IncPlayCount writes the library track's play count through it.
    holder->LibraryHandle = const_cast<TTrack*>(&libraryTrack);
    holder->Library = library;
    holder->TimeStampValue = stamp;
    return holder;
}

std::unique_ptr<TTrackHolder> TTrackHolder::ForRadio(const TInternetRadioStation& station,
                                                     std::uint32_t stamp) {
    auto holder = std::make_unique<TTrackHolder>();
    holder->RadioHandle = std::make_unique<TInternetRadioStation>();
    holder->RadioHandle->CopyRadio(station);
    holder->TimeStampValue = stamp;
    return holder;
}

std::unique_ptr<TTrackHolder> TTrackHolder::Clone() const {
    auto copy = std::make_unique<TTrackHolder>();
    if (TrackHandle) {
        copy->TrackHandle = std::make_unique<TTrack>();
        copy->TrackHandle->CopyTrack(*TrackHandle);
    }
    if (RadioHandle) {
        copy->RadioHandle = std::make_unique<TInternetRadioStation>();
        copy->RadioHandle->CopyRadio(*RadioHandle);
    }
    copy->AlbumName = AlbumName;
    // Shared, not copied: the clone points at the same library track, which CheckLibaryHandle must
    // still confirm before use.
    copy->LibraryHandle = LibraryHandle;
    copy->Library = Library;
    copy->TimeStampValue = TimeStampValue;
    return copy;
}

bool TTrackHolder::CheckLibaryHandle() {
    // Library paths are unique, so finding the copy's path gives the handle itself whenever it is
    // still valid, and the track that replaced it after a reload otherwise.
    LibraryHandle =
        (TrackHandle && Library) ? FindLibraryTrack(*Library, TrackHandle->FPath()) : nullptr;
    return LibraryHandle != nullptr;
}

void TTrackHolder::IncPlayCount() {
    if (!TrackHandle || !CheckLibaryHandle())
        return;
    int& count = LibraryHandle->FPlayCount;
    // Stops at INT_MAX instead of wrapping.
    if (count < std::numeric_limits<int>::max())
        ++count;
}

int TTrackHolder::ID() const {
    if (TrackHandle)
        return TrackHandle->FTrackIndex;
    // -1 for a holder with neither a track nor a station.
    return RadioHandle ? RadioHandle->id : -1;
}

QString TTrackHolder::Name() const {
    if (TrackHandle)
        return TrackHandle->FTrackName();
    return RadioHandle ? RadioHandle->Description : QString();
}

QString TTrackHolder::DisplayText() const {
    if (TrackHandle)
        return TrackHandle->FTrackName() + " - " + TrackHandle->FAlbum() + " - " +
               TrackHandle->FArtist();
    return RadioHandle ? RadioHandle->Description : QString();
}

} // namespace velmor
