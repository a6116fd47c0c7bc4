#include "library/music_lists.h"

#include "base/event_pump.h"
#include "library/text_functions.h"

#include <QHash>

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

namespace velmor {

namespace {

const QString kArtistPrefixes[] = {QStringLiteral("the "), QStringLiteral("le ")};

// Splits tracks into groups of equal key, the groups in the order of their first track.
// Within a group the tracks come from the last to the first, as moving them out of a working
// list from its end gives; the callers sort each group afterwards. Linear, so that a huge
// compilation of many artists or genres does not take quadratic time.
template <typename Key>
std::vector<std::vector<TTrack*>> groupTracks(const TAlbum& album, Key key) {
    std::vector<std::vector<TTrack*>> groups;
    QHash<QString, size_t> groupOf;
    for (TTrack* track : album) {
        const QString& k = key(*track);
        const auto it = groupOf.constFind(k);
        if (it == groupOf.constEnd()) {
            groupOf.insert(k, groups.size());
            groups.push_back({track});
        } else {
            groups[*it].push_back(track);
        }
    }
    for (auto& group : groups)
        std::reverse(group.begin(), group.end());
    return groups;
}

constexpr size_t kTrackFetchAhead = 16;

bool allTracksShare(const TAlbum& album, bool (*same)(const TTrack&, const TTrack&)) {
    const TTrack& first = *album.at(0);
    for (const TTrack* track : album) {
        if (!same(first, *track))
            return false;
    }
    return true;
}

} // namespace

std::pair<QString, QString> SplitArtistPrefix(const QString& name) {
    QString result = name;
    QString prefix;
    const QString shadow = LowerCaseShadow(name);
    for (const QString& article : kArtistPrefixes) {
        if (shadow.startsWith(article)) {
            const qsizetype blank = name.indexOf(QLatin1Char(' '));
            result = name.mid(blank + 1);
            prefix = name.left(blank + 1);
        }
    }
    return {result, prefix};
}

TMusicLists::TMusicLists(bool ownsTracks) : TrackList(ownsTracks) {}

TMusicLists::~TMusicLists() {
    if (run_ != nullptr)
        run_->Destroyed = true;
    clearViews();
    TrackList.Clear();
}

TAlbum* TMusicLists::newAlbum() {
    auto album = std::make_unique<TAlbum>();
    TAlbum* raw = album.get();
    tempAlbumList.Add(raw);
    album.release();
    return raw;
}

void TMusicLists::Clear() {
    if (run_ != nullptr)
        run_->Next = After::Stop;
    HashList.Clear();
    clearViews();
}

void TMusicLists::clearViews() {
    // The tracks may outlive this collection's views (a combined collection only refers to
    // them), so their album handles must not keep pointing at albums freed below.
    if (tempAlbumList.Count() > 0) {
        const std::unordered_set<const TAlbum*> owned(tempAlbumList.begin(), tempAlbumList.end());
        for (TTrack* track : TrackList) {
            if (owned.count(track->AlbumHandle))
                track->AlbumHandle = nullptr;
        }
    }
    NewMusicList.Clear();
    YearAlbumList.ClearYearList();
    YearList.Clear();
    GenreAlbumList.ClearGenreList();
    GenreList.Clear();
    ArtistAlbumList.ClearArtistAlbumList();
    ArtistList.Clear();
    AlbumList.ClearAlbumList();
    tempAlbumList.Clear();
}

bool TMusicLists::keepGoing(EventPump& pump, Run& run) {
    pump();
    return stillValid(run);
}

bool TMusicLists::keepGoingNow(Run& run) {
    EventPump::processNow();
    return stillValid(run);
}

bool TMusicLists::stillValid(Run& run) {
    // Nothing of the collection may be read once a handler has destroyed it.
    if (run.Destroyed)
        return false;
    if (run.Next == After::Continue && run.Tracks->membershipChanges() != run.TrackChanges)
        run.Next = After::Restart;
    return run.Next == After::Continue;
}

void TMusicLists::drive(Run& run, const std::function<bool(Run&)>& step) {
    run_ = &run;
    // Whatever ends this call, the collection must not keep pointing at this stack frame.
    struct Release {
        TMusicLists* self;
        Run& run;
        ~Release() {
            if (!run.Destroyed)
                self->run_ = nullptr;
        }
    } release{this, run};
    for (;;) {
        run.Next = After::Continue;
        run.TrackChanges = TrackList.membershipChanges();
        const bool done = run.FullRebuild ? buildAll(run) : step(run);
        if (run.Destroyed || done || run.Next == After::Stop)
            return;
        if (!run.FullRebuild) {
            // A single step cut short leaves nothing half built; nobody asked for all views.
            clearViews();
            return;
        }
    }
}

void TMusicLists::runStep(const std::function<bool(Run&)>& step) {
    if (run_ != nullptr) {
        // A handler inside a build: that build remakes this view anyway, from the start.
        run_->Next = After::Restart;
        return;
    }
    Run run(TrackList);
    drive(run, step);
}

void TMusicLists::SortMusicCollection(bool SeparateCompilations, QDate today) {
    if (run_ != nullptr) {
        // A handler inside a build: the build starts over once the handler has returned.
        run_->Next = After::Restart;
        run_->FullRebuild = true;
        run_->SeparateCompilations = SeparateCompilations;
        run_->Today = today;
        return;
    }
    Run run(TrackList);
    run.FullRebuild = true;
    run.SeparateCompilations = SeparateCompilations;
    run.Today = today;
    drive(run, {});
}

bool TMusicLists::buildAll(Run& run) {
    HashList.Clear(); // as Clear does
    clearViews();
    if (!keepGoingNow(run) || !buildAlbums(run) || !keepGoingNow(run))
        return false;
    if (!buildArtists(run, run.SeparateCompilations) || !keepGoingNow(run))
        return false;
    if (!buildGenres(run) || !keepGoingNow(run) || !buildYears(run) || !keepGoingNow(run))
        return false;
    buildNewMusic(run.Today);
    if (!keepGoingNow(run))
        return false;
    AlbumList.SortAlbumAlphabetically();
    if (!keepGoingNow(run))
        return false;
    SortTrackPathsAlphabetically();
    return true;
}

void TMusicLists::CreateSortedAlbumList() {
    runStep([this](Run& run) { return buildAlbums(run); });
}

void TMusicLists::CreateSortedArtistList(bool SeparateCompilations) {
    runStep(
        [this, SeparateCompilations](Run& run) { return buildArtists(run, SeparateCompilations); });
}

void TMusicLists::CreateSortedGenreList() {
    runStep([this](Run& run) { return buildGenres(run); });
}

void TMusicLists::SortYearList() {
    runStep([this](Run& run) { return buildYears(run); });
}

void TMusicLists::SortNewMusicList(QDate today) {
    runStep([this, today](Run&) {
        buildNewMusic(today);
        return true;
    });
}

bool TMusicLists::buildAlbums(Run& run) {
    EventPump pump(PumpIntervalMs);
    std::vector<std::uint32_t> albumRanks;
    TrackList.SortByAlbum(&albumRanks);
    // A handler may look a track up by path, which sorts the list by path under this walk.
    const std::vector<TTrack*> byAlbum(TrackList.begin(), TrackList.end());
    TAlbum* current = nullptr;
    const QString* firstArtist = nullptr;
    for (size_t i = 0; i < byAlbum.size(); ++i) {
        // The tracks lie all over memory: ask for them (and then for their artists) ahead.
        if (i + kTrackFetchAhead < byAlbum.size())
            prefetchTrack(byAlbum[i + kTrackFetchAhead]);
        if (i + kTrackFetchAhead / 2 < byAlbum.size())
            __builtin_prefetch(byAlbum[i + kTrackFetchAhead / 2]->FArtist().constData());
        TTrack* track = byAlbum[i];
        // Equal ranks are equal album titles (lower-cased).
        if (i == 0 || albumRanks[i] != albumRanks[i - 1]) {
            current = newAlbum();
            // Exactly as many places as the album has tracks: a library holds thousands of albums.
            size_t end = i + 1;
            while (end < byAlbum.size() && albumRanks[end] == albumRanks[i])
                ++end;
            current->Reserve(int(end - i));
            current->AlbumName = track->FAlbum();
            current->ArtistName = track->FArtist();
            AlbumList.Add(current);
            firstArtist = &track->FArtist();
        } else if (!current->Compilation && track->FArtist() != *firstArtist) {
            // Whichever track comes first by number, the album mixes artists.
            current->Compilation = true;
        }
        current->Add(track);
        track->AlbumHandle = current;
        if (!keepGoing(pump, run))
            return false;
    }
    for (int i = AlbumList.Count() - 1; i >= 0; --i)
        AlbumList.at(i)->SortTrackNumbers();
    return true;
}

bool TMusicLists::buildArtists(Run& run, bool SeparateCompilations) {
    EventPump pump(PumpIntervalMs);
    AlbumList.SortAlphabeticallyByArtist();
    for (TAlbum* album : AlbumList) {
        album->SortTrackNumbers();
        if (!album->Compilation || !SeparateCompilations) {
            TAlbum* copy = newAlbum();
            copy->Reserve(album->Count());
            for (TTrack* track : *album)
                copy->Add(track);
            copy->Compilation = album->Compilation;
            copy->AlbumName = album->at(0)->FAlbum();
            copy->ArtistName = album->Compilation ? kCompilationArtist : album->at(0)->FArtist();
            ArtistAlbumList.Add(copy);
        } else {
            // One cover for the whole compilation: the last art any of its tracks has.
            QString art;
            for (int t = album->Count() - 1; t >= 0; --t) {
                if (!album->at(t)->FArtID().isEmpty()) {
                    art = album->at(t)->FArtID();
                    break;
                }
            }
            const auto groups =
                groupTracks(*album, [](const TTrack& t) -> const QString& { return t.lcArtist(); });
            for (const auto& group : groups) {
                TAlbum* split = newAlbum();
                split->Reserve(int(group.size()));
                split->AlbumName = group.back()->FAlbum();
                for (TTrack* track : group) {
                    split->Add(track);
                    track->SetArtID(art);
                }
                // The group's first track in album order was moved last: its artist is kept.
                split->ArtistName = group.back()->FArtist();
                split->SortTrackNumbers();
                ArtistAlbumList.Add(split);
            }
        }
        if (!keepGoing(pump, run))
            return false;
    }

    ArtistAlbumList.SortAlphabeticallyByArtistAndAlbum();
    TArtist* artist = nullptr;
    const TTrack* previousFirst = nullptr;
    for (TAlbum* album : ArtistAlbumList) {
        const TTrack* first = album->at(0);
        if (!previousFirst || first->lcArtist() != previousFirst->lcArtist()) {
            artist = ArtistList.at(ArtistList.AddArtist());
            const auto [name, prefix] = SplitArtistPrefix(album->ArtistName);
            artist->SetArtistName(name);
            artist->ArtistPrefix = prefix;
        }
        album->SortByName = artist->lcArtistName;
        artist->Add(album);
        previousFirst = first;
        if (!keepGoing(pump, run))
            return false;
    }
    ArtistList.SortArtistsAlphabetically();
    ArtistAlbumList.SortAlphabeticallyByArtistAndSlbumIgnorePrefix();
    for (TArtist* a : ArtistList)
        a->SortAlbums();
    return true;
}

void TMusicLists::addToGenre(TAlbum* album) {
    const QString& unsortedFirst = album->at(0)->FGenre();
    if (unsortedFirst.size() == 1 && unsortedFirst.at(0).unicode() == 0)
        return;
    album->SortTrackNumbers();
    // The genre is named after the first track by number, which may differ in letter case.
    const QString genre = album->at(0)->FGenre();
    int index = GenreList.IndexOfName(genre);
    if (index < 0) {
        auto created = std::make_unique<TGenre>(&GenreList);
        created->Genre = genre;
        index = GenreList.Add(created.get());
        created.release();
    }
    GenreList.at(index)->Add(album);
}

bool TMusicLists::buildGenres(Run& run) {
    EventPump pump(PumpIntervalMs);
    const int albumCount = AlbumList.Count();
    for (int i = 0; i < albumCount; ++i) {
        TAlbum* album = AlbumList.at(i);
        if (allTracksShare(*album, [](const TTrack& a, const TTrack& b) {
                return a.lcGenre() == b.lcGenre();
            })) {
            addToGenre(album);
        } else {
            const auto groups =
                groupTracks(*album, [](const TTrack& t) -> const QString& { return t.lcGenre(); });
            for (const auto& group : groups) {
                TAlbum* split = newAlbum();
                split->Reserve(int(group.size()));
                split->AlbumName = group.back()->FAlbum();
                split->ArtistName = album->Compilation ? kCompilationArtist : album->ArtistName;
                for (TTrack* track : group) {
                    split->Add(track);
                    if (!keepGoing(pump, run))
                        return false;
                }
                addToGenre(split);
            }
        }
        if (!keepGoing(pump, run))
            return false;
    }
    GenreList.AlphabeticalGenreSort();
    for (TGenre* genre : GenreList) {
        genre->SortGenreItemsAlphabetically();
        for (TAlbum* album : *genre)
            GenreAlbumList.Add(album);
    }
    return true;
}

void TMusicLists::addToYear(TAlbum* album) {
    const int year = album->at(0)->FYear;
    if (year <= 1000)
        return;
    int index = YearList.IndexOfYear(year);
    if (index < 0) {
        auto created = std::make_unique<TYear>();
        created->Year = year;
        index = YearList.Add(created.get());
        created.release();
    }
    YearList.at(index)->Add(album);
}

bool TMusicLists::buildYears(Run& run) {
    EventPump pump(PumpIntervalMs);
    const int albumCount = AlbumList.Count();
    for (int i = 0; i < albumCount; ++i) {
        TAlbum* album = AlbumList.at(i);
        if (allTracksShare(*album,
                           [](const TTrack& a, const TTrack& b) { return a.FYear == b.FYear; })) {
            addToYear(album);
        } else {
            // One album per year, in the order the years first appear, tracks in album order.
            std::vector<int> years;
            for (const TTrack* track : *album) {
                if (std::find(years.begin(), years.end(), track->FYear) == years.end())
                    years.push_back(track->FYear);
            }
            for (const int year : years) {
                TAlbum* split = newAlbum();
                split->AlbumName = album->AlbumName;
                split->ArtistName = album->ArtistName;
                split->Compilation = album->Compilation;
                for (TTrack* track : *album) {
                    if (track->FYear == year)
                        split->Add(track);
                }
                addToYear(split);
            }
        }
        if (!keepGoing(pump, run))
            return false;
    }
    YearList.AlphabeticalYearSort();
    for (TYear* year : YearList) {
        year->SortAlbumsAlphabetically();
        for (TAlbum* album : *year)
            YearAlbumList.Add(album);
    }
    return true;
}

void TMusicLists::buildNewMusic(QDate today) {
    NewMusicList.Clear();
    const double cutOff = dateToDays(today.addMonths(-1));
    for (TAlbum* album : AlbumList) {
        if (album->at(0)->FDateAdded > cutOff)
            NewMusicList.Add(album);
    }
    NewMusicList.SortByDate();
}

} // namespace velmor
