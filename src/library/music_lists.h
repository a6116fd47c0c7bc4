// A music collection: a track list and the views built from it (albums, artists, genres, years,
// new music), with the folder's signatures and settings. Views are built on the main thread only
// (a worker may build the album view of a collection it alone holds).
#pragma once

#include "base/event_pump.h"
#include "library/hash_list.h"
#include "library/lists.h"

#include <QDate>
#include <QString>

#include <atomic>
#include <functional>
#include <utility>

namespace velmor {

// The name without its leading article ("the ", "le ") and the article as written with its
// blank; the article is empty when the name has none.
std::pair<QString, QString> SplitArtistPrefix(const QString& name);

inline const QString kCompilationArtist = QStringLiteral("Compilation");

// Building the views lets pending events run (see PumpIntervalMs), so handlers run in the middle
// of a build. This class keeps itself sound whatever such a handler does to it:
// - SortMusicCollection: the running build stops at once and starts over when the handler has
//   returned, with the latest arguments; requests made during one build run as one.
// - Clear: the running build stops; the views stay empty.
// - A single step (CreateSortedAlbumList, ...): the running build starts over, as it rebuilds
//   that view anyway.
// - Adding or removing tracks of TrackList: the running build starts over from the tracks as they
//   are then. Sorting TrackList (a look-up by path) does not disturb it.
// - Destroying the collection: the build returns without touching it again.
// A build stopped part-way holds on to nothing: it never reads an album, artist, genre or year
// made before the handler ran, nor a track that has left TrackList. Tracks that leave TrackList
// keep their album handles, so whoever frees tracks the views refer to calls Clear first.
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
    // Called from a handler during a build, it also stops that build.
    void Clear();

    // Rebuilds every view from the track list, processing pending events along the way.
    // Called from a handler during a build, it returns at once and that build starts over.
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

    // A build lets pending events run at most this often; tests set 0 to run them at every track.
    int PumpIntervalMs = EventPump::kDefaultIntervalMs;

private:
    enum class After { Continue, Restart, Stop };

    // The build in progress. It lives on the stack of the call that started it, so that a build
    // can tell that a handler destroyed the collection under it.
    struct Run {
        explicit Run(const TTrackList& tracks) : Tracks(&tracks) {}
        const TTrackList* Tracks; // read only while the collection is alive
        unsigned long long TrackChanges = 0;
        After Next = After::Continue;
        bool Destroyed = false;
        bool FullRebuild = false;
        bool SeparateCompilations = true;
        QDate Today;
    };

    // Lets events run (when due, or at once); false when the build must return right away.
    static bool keepGoing(EventPump& pump, Run& run);
    static bool keepGoingNow(Run& run);
    // False when the build must return right away: after a handler has cut it short.
    static bool stillValid(Run& run);
    // Runs the step, or the whole rebuild, until it ends without a handler cutting it short.
    void drive(Run& run, const std::function<bool(Run&)>& step);
    void runStep(const std::function<bool(Run&)>& step);
    bool buildAll(Run& run);
    bool buildAlbums(Run& run);
    bool buildArtists(Run& run, bool SeparateCompilations);
    bool buildGenres(Run& run);
    bool buildYears(Run& run);
    void buildNewMusic(QDate today);
    // Clear without the signatures: a step cut short must not lose them.
    void clearViews();

    TAlbum* newAlbum();
    void addToGenre(TAlbum* album);
    void addToYear(TAlbum* album);

    Run* run_ = nullptr;
};

} // namespace velmor
