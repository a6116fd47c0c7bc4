// A music collection: a track list and the views built from it (albums, artists, genres, years,
// new music), with the folder's signatures and settings. Views are built on the main thread only.
#pragma once

#include "library/hash_list.h"
#include "library/lists.h"

#include <QDate>
#include <QString>

#include <atomic>
#include <utility>

namespace velmor {

// The name without its leading article ("the ", "le ") and the article as written with its
// blank; the article is empty when the name has none.
std::pair<QString, QString> SplitArtistPrefix(const QString& name);

inline const QString kCompilationArtist = QStringLiteral("Compilation");

class TMusicLists {
public:
    // The track list owns its tracks unless ownsTracks is false (the combined collection only
    // refers to the tracks of the folder databases).
    explicit TMusicLists(bool ownsTracks = true);
    ~TMusicLists();
    TMusicLists(const TMusicLists&) = delete;
    TMusicLists& operator=(const TMusicLists&) = delete;

    // Empties the views and the signatures, freeing every album, artist, genre and year built
    // for the views. The track list stays as it is; its tracks stop pointing at freed albums.
    void Clear();

    // Rebuilds every view from the track list, processing pending events along the way.
    void SortMusicCollection(bool SeparateCompilations, QDate today = QDate::currentDate());

    void CreateSortedAlbumList();
    void CreateSortedArtistList(bool SeparateCompilations);
    void CreateSortedGenreList();
    void SortYearList();
    // Albums whose first track was added after the same day one calendar month before today.
    void SortNewMusicList(QDate today = QDate::currentDate());
    void SortTrackPathsAlphabetically() { TrackList.SortByAlphaPath(); }
    // Playlists are kept sorted by the playlist manager.
    void SortPlayListList() {}

    TTrackList TrackList;
    TAlbumList tempAlbumList{true}; // owns every album built for the views
    TAlbumList AlbumList;
    TAlbumList ArtistAlbumList;
    TArtistList ArtistList;
    TGenreList GenreList;
    TAlbumList GenreAlbumList;
    TYearList YearList;
    TAlbumList YearAlbumList;
    TNewMusicList NewMusicList;
    THashList HashList;
    bool AutoManage = false;
    QString SearchPath;

    // Saves of this collection started and not yet finished. Saves read the collection from a
    // worker, so whoever changes it waits until this is 0; only the main thread starts saves.
    std::atomic<int> SavesRunning{0};

private:
    TAlbum* newAlbum();
    void addToGenre(TAlbum* album);
    void addToYear(TAlbum* album);
};

} // namespace velmor
