// Track queue figures on a 40,000-track queue (one large genre): appending, shuffling, restoring
// the order and clearing, beside the pairwise exchange sort and the per-removal scan for another
// entry of the same file that a straightforward queue would do.
#include "base/options.h"
#include "base/settings_store.h"
#include "player/track_queue.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace velmor {
namespace {

constexpr int kQueueTracks = 40000;

// 40,000 library tracks in 4,000 albums of 10, all in one list (the genre's tracks in album order).
struct Fixture {
    Fixture() : store(dir.filePath("settings.json")), options(store) {
        qputenv("VELMOR_HOME", dir.path().toUtf8());
        for (int i = 0; i < kQueueTracks; ++i) {
            TTrack* t = library[library.AddTrack()];
            t->SetAlbum(QString("Album %1").arg(i / 10, 4, 10, QChar('0')));
            t->SetArtist(QString("Artist %1").arg(i / 100));
            t->SetTrackName(QString("Title %1").arg(i));
            t->SetPath(
                QString("/music/%1/%2/%3.mp3").arg(t->FArtist(), t->FAlbum(), t->FTrackName()));
            t->FTrackLength = 180 + i % 120;
            t->FTrackIndex = i + 1;
            genre.Add(t);
        }
        options.StartMusicOnFirstTrackAdd = false;
    }
    std::unique_ptr<TTrackQueue> filledQueue() {
        auto queue = std::make_unique<TTrackQueue>(1, "Bench", library, options);
        queue->AddPlayList(&genre);
        return queue;
    }

    QTemporaryDir dir;
    SettingsStore store;
    TFrame2 options;
    TTrackList library;
    TPlayList genre;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_AppendGenre(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto queue = std::make_unique<TTrackQueue>(1, "Bench", f.library, f.options);
        queue->AddPlayList(&f.genre);
        benchmark::DoNotOptimize(queue->GetCount());
        state.PauseTiming();
        queue.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AppendGenre)->Unit(benchmark::kMillisecond);

void BM_Shuffle(benchmark::State& state) {
    Fixture& f = fixture();
    auto queue = f.filledQueue();
    queue->GetTrackAtIndex(20000);
    for (auto _ : state)
        queue->SetShuffleState(1);
}
BENCHMARK(BM_Shuffle)->Unit(benchmark::kMillisecond);

void BM_UnShuffle(benchmark::State& state) {
    Fixture& f = fixture();
    auto queue = f.filledQueue();
    queue->GetTrackAtIndex(20000);
    for (auto _ : state) {
        state.PauseTiming();
        queue->SetShuffleState(1);
        state.ResumeTiming();
        queue->SetShuffleState(0);
    }
}
BENCHMARK(BM_UnShuffle)->Unit(benchmark::kMillisecond);

void BM_Clear(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        auto queue = f.filledQueue();
        queue->GetTrackAtIndex(100);
        state.ResumeTiming();
        queue->Clear();
        state.PauseTiming();
        queue.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Clear)->Unit(benchmark::kMillisecond);

// Every line selected and deleted: removed from the highest position down.
void BM_RemoveAllSelected(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<int> all(kQueueTracks);
    for (int i = 0; i < kQueueTracks; ++i)
        all[size_t(i)] = i;
    for (auto _ : state) {
        state.PauseTiming();
        auto queue = f.filledQueue();
        state.ResumeTiming();
        queue->List().RemoveTracks(all);
        state.PauseTiming();
        queue.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RemoveAllSelected)->Unit(benchmark::kMillisecond);

// For comparison: the pairwise exchange sort of the stamps of a shuffled queue.
void BM_ReferenceExchangeSort(benchmark::State& state) {
    std::vector<std::uint32_t> shuffled(kQueueTracks);
    for (int i = 0; i < kQueueTracks; ++i)
        shuffled[size_t(i)] = std::uint32_t(i);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(1));
    for (auto _ : state) {
        std::vector<std::uint32_t> stamps = shuffled;
        const size_t n = stamps.size();
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = i; j < n; ++j) {
                if (stamps[j] < stamps[i])
                    std::swap(stamps[i], stamps[j]);
            }
        }
        benchmark::DoNotOptimize(stamps.data());
    }
}
BENCHMARK(BM_ReferenceExchangeSort)->Unit(benchmark::kMillisecond)->Iterations(1);

// For comparison: clearing from the last entry, each removal scanning the remaining entries for
// another one of the same file.
void BM_ReferenceClearScan(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<QString> paths;
    for (const TTrack* t : f.genre)
        paths.push_back(t->FPath());
    for (auto _ : state) {
        std::vector<QString> remaining = paths;
        int shared = 0;
        while (!remaining.empty()) {
            const QString path = remaining.back();
            remaining.pop_back();
            for (const QString& other : remaining) {
                if (other == path) {
                    ++shared;
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(shared);
    }
}
BENCHMARK(BM_ReferenceClearScan)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace velmor
