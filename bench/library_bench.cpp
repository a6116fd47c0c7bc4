// Library model figures on a large library: path lookups and every track and album sort.
#include "library/lists.h"
#include "library/text_functions.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace velmor {
namespace {

constexpr int kTracks = 100000;
constexpr int kAlbums = 8000;
// These figures give 8000 / 10 = 800 artists, and 100000 / 8000 = 12.5 tracks per album: albums 0
// to 3999 get 13 tracks and albums 4000 to 7999 get 12.
constexpr int kAlbumsPerArtist = 10;

// 800 artists with 10 albums of 12 or 13 tracks each, in shuffled order. The tracks belong to
// an owning list; the benchmarks work on lists that only refer to them.
struct Library {
    Library() {
        // The fixed seed makes each run build the same play counts, dates and shuffles. Both
        // shuffles below continue this generator's sequence.
        std::mt19937 random(42);
        std::uniform_int_distribution<int> plays(0, 500);
        std::uniform_real_distribution<double> dates(40000.0, 46000.0);
        for (int i = 0; i < kTracks; ++i) {
            // Tracks are dealt round-robin over the albums. For example, i = 8005 gives album 5,
            // artist 0 and track number 2.
            const int album = i % kAlbums;
            const int artist = album / kAlbumsPerArtist;
            const int number = i / kAlbums + 1;
            TTrack* t = tracks.at(tracks.AddTrack());
            t->SetArtist(QString("Artist %1").arg(artist, 3, 10, QChar('0')));
            t->SetAlbum(QString("Album %1").arg(album, 4, 10, QChar('0')));
            t->SetTrackName(QString("Title %1").arg(i));
            // The multi-argument arg fills %1 and %2, and each later arg fills the lowest marker
            // left. For i = 8005 this gives "/music/Artist 000/Album 0005/02 Title 8005.mp3".
            t->SetPath(QString("/music/%1/%2/%3 %4.mp3")
                           .arg(t->FArtist(), t->FAlbum())
                           .arg(number, 2, 10, QChar('0'))
                           .arg(t->FTrackName()));
            t->SetLcArtist(LowerCaseShadow(t->FArtist()));
            t->SetLcAlbum(LowerCaseShadow(t->FAlbum()));
            t->SetLcTrackName(LowerCaseShadow(t->FTrackName()));
            t->FTrackNum = number;
            t->FPlayCount = plays(random);
            t->FDateAdded = dates(random);
        }
        // Only pointers are copied. The owning list keeps its insertion order, and the benchmarks
        // refill from this shuffled copy.
        shuffled.assign(tracks.begin(), tracks.end());
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        for (int a = 0; a < kAlbums; ++a) {
            TAlbum* album = albums[albums.AddAlbum()];
            album->AlbumName = QString("Album %1").arg(a, 4, 10, QChar('0'));
            album->ArtistName =
                QString("The Artist %1").arg(a / kAlbumsPerArtist, 3, 10, QChar('0'));
            // mid(4) drops the first four characters, "The ", so "The Artist 000" sorts as "Artist
            // 000".
            album->SortByName = album->ArtistName.mid(4);
        }
        // mid(6) strips "Album " and leaves the zero-padded index, for example "0005" becomes 5.
        // This relies on AddAlbum having handed out indices 0 to 7999 in the loop above.
        for (TTrack* t : tracks)
            albums[t->FAlbum().mid(6).toInt()]->Add(t);
        shuffledAlbums.assign(albums.begin(), albums.end());
        std::shuffle(shuffledAlbums.begin(), shuffledAlbums.end(), random);
        for (const TTrack* t : shuffled)
            queries.push_back(t->FPath());
    }
    TTrackList tracks;
    TAlbumList albums{true};
    std::vector<TTrack*> shuffled;
    std::vector<TAlbum*> shuffledAlbums;
    // Built from the shuffled copy, so consecutive lookups do not walk the list's own order.
    std::vector<QString> queries; // every path, in another order than the list's
};

// The function-local static builds the library once, on first use, and every benchmark then shares
// it. Each benchmark calls this before its timed loop, so construction is never part of a figure.
const Library& library() {
    static const Library lib;
    return lib;
}

// Refills a referring list in shuffled order, with the path order unknown.
void fillShuffled(TTrackList& list) {
    // The list only refers to the library's tracks, so it is emptied without touching them and can
    // be refilled on every iteration.
    list.ClearIgnoreObjects();
    for (TTrack* t : library().shuffled)
        list.Add(t);
    // This is set after the refill so the next IndexOfTrackPath treats the list as out of path
    // order, which is what the first-lookup benchmark times.
    list.isSorted = false;
}

void BM_IndexOfTrackPath_Sorted(benchmark::State& state) {
    TTrackList list(false);
    fillShuffled(list);
    // The sort runs once, before the timed loop, so each iteration times the lookup alone.
    list.SortByAlphaPath();
    const auto& queries = library().queries;
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(list.IndexOfTrackPath(queries[next]));
        // Cycles through all 100000 paths and wraps back to 0, so no single path is looked up
        // repeatedly.
        next = next + 1 == queries.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IndexOfTrackPath_Sorted);

// The first lookup after the path order was lost: the sort plus one halving search.
void BM_IndexOfTrackPath_FirstOnUnsorted(benchmark::State& state) {
    TTrackList list(false);
    const QString& query = library().queries.front();
    for (auto _ : state) {
        // The refill is untimed, and it leaves the list unsorted again. Each iteration therefore
        // measures a full sort plus one search.
        state.PauseTiming();
        fillShuffled(list);
        state.ResumeTiming();
        benchmark::DoNotOptimize(list.IndexOfTrackPath(query));
    }
}
BENCHMARK(BM_IndexOfTrackPath_FirstOnUnsorted)->Unit(benchmark::kMillisecond);

// The sort is passed as a member-function pointer, so this one body serves each TTrackList sort
// registered below.
void BM_TrackListSort(benchmark::State& state, void (TTrackList::*sort)()) {
    TTrackList list(false);
    for (auto _ : state) {
        state.PauseTiming();
        fillShuffled(list);
        state.ResumeTiming();
        (list.*sort)();
    }
    state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK_CAPTURE(BM_TrackListSort, SortByArtist, &TTrackList::SortByArtist)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrackListSort, SortByAlbum, &TTrackList::SortByAlbum)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrackListSort, SortByAlphaPath, &TTrackList::SortByAlphaPath)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrackListSort, SortMyTop20, &TTrackList::SortMyTop20)
    ->Unit(benchmark::kMillisecond);

void BM_AlbumListSort(benchmark::State& state, void (TAlbumList::*sort)()) {
    TAlbumList list;
    for (auto _ : state) {
        state.PauseTiming();
        list.ClearIgnoreObjects();
        for (TAlbum* a : library().shuffledAlbums)
            list.Add(a);
        state.ResumeTiming();
        (list.*sort)();
    }
    // One item per album sorted, so the rate is albums per second across all the registered sorts.
    state.SetItemsProcessed(state.iterations() * kAlbums);
}
BENCHMARK_CAPTURE(BM_AlbumListSort, SortAlbumAlphabetically, &TAlbumList::SortAlbumAlphabetically)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AlbumListSort, SortAlphabeticallyByArtistAndAlbum,
                  &TAlbumList::SortAlphabeticallyByArtistAndAlbum)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AlbumListSort, SortAlphabeticallyByArtistAndSlbumIgnorePrefix,
                  &TAlbumList::SortAlphabeticallyByArtistAndSlbumIgnorePrefix)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AlbumListSort, SortAlphabeticallyByArtist,
                  &TAlbumList::SortAlphabeticallyByArtist)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AlbumListSort, SortAlphabeticallyByArtistDontIgnorePrefix,
                  &TAlbumList::SortAlphabeticallyByArtistDontIgnorePrefix)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AlbumListSort, SortByDate, &TAlbumList::SortByDate)
    ->Unit(benchmark::kMicrosecond);

// Sorting the tracks of every album, as a rebuild of the views does; each album starts shuffled.
void BM_AlbumTrackSorts(benchmark::State& state, void (TAlbum::*sort)()) {
    // A separate fixed seed gives each album the same starting order in every run. The orders are
    // shuffled once, and every iteration restores them.
    std::mt19937 random(7);
    std::vector<std::vector<TTrack*>> orders;
    // These are working albums, so sorting never reorders the tracks held by the shared library's
    // albums.
    std::vector<std::unique_ptr<TAlbum>> work;
    for (const TAlbum* a : library().albums) {
        orders.emplace_back(a->begin(), a->end());
        std::shuffle(orders.back().begin(), orders.back().end(), random);
        work.push_back(std::make_unique<TAlbum>());
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < work.size(); ++i) {
            work[i]->Clear();
            for (TTrack* t : orders[i])
                work[i]->Add(t);
        }
        state.ResumeTiming();
        for (const auto& a : work)
            (a.get()->*sort)();
    }
    // All albums together hold every track once, so the items per iteration are kTracks.
    state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK_CAPTURE(BM_AlbumTrackSorts, SortTrackNumbers, &TAlbum::SortTrackNumbers)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AlbumTrackSorts, SortSelectionList, &TAlbum::SortSelectionList)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace velmor
