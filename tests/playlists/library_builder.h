// A combined collection of made-up tracks, with its views built, for playlist tests.
#pragma once

#include "library/music_lists.h"
#include "library/text_functions.h"

#include <QDate>
#include <QStringList>

#include <memory>

namespace velmor::test {

// Tracks are "<folder>/<album>/<n>.mp3"; album i belongs to artist "Artist <i % artists>".
inline std::unique_ptr<TMusicLists> makeLibrary(const QString& folder, int albums,
                                                int tracksPerAlbum, int artists = 1000) {
    // Tracks are all added first and the collection is sorted once at the end.
    auto lists = std::make_unique<TMusicLists>();
    for (int a = 0; a < albums; ++a) {
        for (int t = 1; t <= tracksPerAlbum; ++t) {
            // AddTrack gives the new track's index, looked up at once to fill the track in.
            TTrack* track = lists->TrackList.at(lists->TrackList.AddTrack());
            track->SetPath(QString("%1/Album %2/%3.mp3").arg(folder).arg(a).arg(t));
            track->SetAlbum(QString("Album %1").arg(a));
            track->SetArtist(QString("Artist %1").arg(a % artists));
            track->SetTrackName(QString("Track %1").arg(t));
            track->FTrackNum = t;
            // The lower-case shadows are set by hand from the fields just set. Genre is never set,
            // so its shadow follows whatever FGenre holds.
            track->SetLcAlbum(LowerCaseShadow(track->FAlbum()));
            track->SetLcArtist(LowerCaseShadow(track->FArtist()));
            track->SetLcTrackName(LowerCaseShadow(track->FTrackName()));
            track->SetLcGenre(LowerCaseShadow(track->FGenre()));
        }
    }
    // Sorting after the last track leaves TrackList sorted, which tests check through isSorted.
    lists->SortMusicCollection(true, QDate(2024, 1, 1));
    return lists;
}

// Works for any list whose elements iterate as const TTrack*, giving the paths in that list's
// order.
template <typename List> QStringList pathsIn(const List& list) {
    QStringList out;
    for (const TTrack* t : list)
        out << t->FPath();
    return out;
}

} // namespace velmor::test
