// Albums, artists, genres, years, playlists and the library's lists; main thread or a worker's own.
#pragma once

#include "library/object_list.h"
#include "library/track.h"

#include <QChar>
#include <QString>

#include <cstdint>
#include <vector>

namespace velmor {

// Owns its tracks unless made with ownsObjects false (a collection that only refers to the
// tracks of others is); that choice never changes afterwards. isSorted is true while the list is
// known to be in path order.
class TTrackList : public ObjectList<TTrack> {
public:
    explicit TTrackList(bool ownsObjects = true) : ObjectList(ownsObjects) {}

    // Appends a new track; the result is its index. Only an owning list makes tracks: on one
    // that refers to the tracks of others nobody would free it, so that throws std::logic_error.
    int AddTrack();
    // Appends the given track; the result is its index.
    int AddTrack(TTrack* Track);
    void Insert(int Index, TTrack* Obj) override;
    // Removes every entry without freeing any.
    void ClearIgnoreObjects() { detachAll(); }
    // Replaces the contents by fresh copies of the source's tracks, which the list owns. A list
    // that does not own its tracks could not free the copies: it throws std::logic_error and
    // keeps what it holds.
    void Duplicate(const TTrackList& FromTrackList);

    // Halving search in path order, A-Z lowered; sorts first when the order is not known.
    int IndexOfTrackPath(const QString& TrackPath);
    // First track whose FTrackIndex is ID, in list order; null if none.
    TTrack* IndexOfID(int ID) const;
    int IndexOfGUID(const QString& GUID) const;
    void IncrementTrackPlayCount(const QString& TrackPath);
    void RemoveTrack(const QString& TrackPath);
    // Removes every track whose path begins with FolderPath (plain, case-sensitive text prefix:
    // callers pass the folder followed by the separator).
    void RemoveFolder(const QString& FolderPath);

    void SortByArtist();
    void SortByAlbum();
    // Also gives for each track, in the new order, a number for its lcAlbum: equal for equal
    // texts and ordered as the texts are.
    void SortByAlbum(std::vector<std::uint32_t>* albumRanks);
    void SortByAlphaPath();
    void SortMyTop20();

    bool isSorted = false;
};

// An ordered list of tracks it does not own.
class TAlbum : public ObjectList<TTrack> {
public:
    TAlbum() : ObjectList(false) {}

    int IndexOfTrack(const QString& TrackPath) const;
    int IndexOf(const TTrack* Track) const { return indexOfObject(Track); }
    // By artist followed directly by album text, then in the order of SortTrackNumbers.
    void SortSelectionList();
    // By track number with unnumbered tracks first, those by title.
    void SortTrackNumbers();
    // Collapses runs of the same track object to one entry.
    void RemoveDuplicates();

    bool Compilation = false; // first: it fits in the list's padding (thousands of albums)
    QString AlbumName;
    QString SortByName; // artist sort key set by the artist view
    QString ArtistName; // "Compilation" for a compilation grouped as one album
};

// Album sorts that read an album's first track put empty albums first. A view refers to albums
// owned elsewhere; one list per collection is made owning and frees its albums.
class TAlbumList : public ObjectList<TAlbum> {
public:
    explicit TAlbumList(bool ownsObjects = false) : ObjectList(ownsObjects) {}

    // Appends a new empty album; the result is its index. Only the owning list makes albums: a
    // view would leave the new album to nobody, so there it throws std::logic_error.
    int AddAlbum();
    int IndexOfAlbum(const QString& AlbumName) const;
    // Removes the first entry that is this album; the owning list also frees it, so the caller
    // must not use the album afterwards. Returns whether it was in the list.
    bool RemoveAlbum(const TAlbum* Album) { return removeObject(Album); }
    // Each removes every entry without freeing any album.
    void ClearAlbumList() { detachAll(); }
    void ClearArtistAlbumList() { detachAll(); }
    void ClearGenreList() { detachAll(); }
    void ClearYearList() { detachAll(); }
    void ClearIgnoreObjects() { detachAll(); }
    // First-letter jump for a sorted list; never beyond the last album.
    int IndexOfChar(QChar FindChar) const;

    void SortAlbumAlphabetically();
    void SortAlphabeticallyByArtistAndAlbum();
    void SortAlphabeticallyByArtistAndSlbumIgnorePrefix();
    void SortAlphabeticallyByArtist();
    void SortAlphabeticallyByArtistDontIgnorePrefix();
    void SortByDate();
};

class TArtistList;

// An ordered list of albums (not owned) by one artist.
class TArtist : public ObjectList<TAlbum> {
public:
    explicit TArtist(TArtistList* ArtistListHandle)
        : ObjectList(false), ArtistList(ArtistListHandle) {}

    int IndexOf(const QString& AlbumName) const;
    int IndexOfAlbum(const TAlbum* Album) const { return indexOfObject(Album); }
    // Removes the album; an artist left without albums is removed from its list, which frees
    // it. Returns true when that happened: the artist must not be used afterwards.
    bool RemoveAlbum(const TAlbum* Album);
    void SortAlbums();
    // Albums find their artist through the artist view's lists, so there is nothing to assign.
    void AssignArtistHandles() {}
    void SetArtistName(const QString& name);

    TArtistList* ArtistList;
    QString FArtistName;  // without its prefix word; set through SetArtistName
    QString lcArtistName; // shadow of FArtistName
    QString ArtistPrefix; // the prefix word cut off, with its trailing blank, as written
};

class TArtistList : public ObjectList<TArtist> {
public:
    TArtistList() : ObjectList(true) {}

    // Appends a new artist belonging to this list; the result is its index.
    int AddArtist();
    int IndexOfArtist(const QString& ArtistName) const;
    // First-letter jump for a sorted list; Count when every name sorts below FindChar.
    int IndexOfChar(QChar FindChar) const;
    // Removes and frees the artist. Returns whether it was in the list.
    bool RemoveArtist(const TArtist* Artist) { return removeObject(Artist); }
    void SortArtistsAlphabetically();
};

class TGenreList;

// An ordered list of albums (not owned) of one genre.
class TGenre : public ObjectList<TAlbum> {
public:
    explicit TGenre(TGenreList* GenreListHandle) : ObjectList(false), GenreList(GenreListHandle) {}

    // As TArtist::RemoveAlbum: true when the genre left its list and was freed.
    bool RemoveAlbum(const TAlbum* Album);
    void SortGenreItemsAlphabetically();

    TGenreList* GenreList;
    QString Genre;
};

class TGenreList : public ObjectList<TGenre> {
public:
    TGenreList() : ObjectList(true) {}

    int IndexOfName(const QString& GenreName) const;
    // First-letter jump for a sorted list; never beyond the last genre.
    int IndexOfChar(QChar FindChar) const;
    void AlphabeticalGenreSort();
};

// An ordered list of albums (not owned) of one release year; stays when it becomes empty.
class TYear : public ObjectList<TAlbum> {
public:
    TYear() : ObjectList(false) {}

    void RemoveAlbum(const TAlbum* Album) { removeObject(Album); }
    void SortAlbumsAlphabetically();

    int Year = 0;
};

class TYearList : public ObjectList<TYear> {
public:
    TYearList() : ObjectList(true) {}

    int IndexOfYear(int YearNumber) const;
    void AlphabeticalYearSort();
};

// The recently added albums; refers to albums of an album list.
class TNewMusicList : public ObjectList<TAlbum> {
public:
    TNewMusicList() : ObjectList(false) {}

    int IndexOfNewMusic(const QString& NewMusicName) const;
    // The list is rebuilt from the album view on every change, never edited album by album.
    void RemoveAlbum(const TAlbum*) {}
    void SortByDate();
};

// A playlist: the album's list holds its tracks in playlist order, possibly more than once.
class TPlayList : public TAlbum {
public:
    QString lPlayListName;  // name shown to users
    QString lcPlayListName; // its shadow: the key for sorting and finding
    int lAutoType = 0;      // 0 user playlist or queue list, 1 to 4 automatic playlists
    QString FullPath;       // the file it was read from; empty when made in memory
    bool hasChanges = false;
};

// Owns its playlists; deleting one also deletes its file.
class TPlayListList : public ObjectList<TPlayList> {
public:
    TPlayListList() : ObjectList(true) {}

    // Compares A-Z-lowered names.
    int IndexOf(const QString& PlayListName) const;
    // Compares A-Z-lowered paths.
    int IndexOfPath(const QString& PlayListPath) const;
    // First-letter jump for a sorted list; never beyond the last playlist.
    int IndexOfChar(QChar FindChar) const;
    // Deletes the playlist's file (a failure is ignored), then deletes and frees the playlist.
    void Delete(int Index) override;
    void SortPlayLists();
};

} // namespace velmor
