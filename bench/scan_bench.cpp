// Scenario: the recursive folder scan with tag reading over a generated library of tagged MP3
// files (20,000 files in 2,500 folders by default), on a warm cache. Prints files per second for
// the whole scan and how its time splits between walking the folders and reading the tags, and
// for the library folder's full search (signatures, tracks, albums and art, as the server runs
// it). Each round measures tags read on one thread and on --workers threads (default: one per
// core, at least two) back to back, so both see the same load; the two results must be equal.
//
//   bench_scan [--files N] [--folders M] [--runs R] [--workers W] [--keep DIR]
//
// The files are one short tone (tests/data/tone.mp3) under a fresh ID3v2.3 tag each, so the
// library is written in seconds; --keep writes it to DIR and leaves it there.
#include "scan_tree.h"

#include "library/music_lists.h"
#include "storage/scan/search_for_music.h"
#include "storage/sync/db_auto_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Options {
    int files = 20000;
    int folders = 2500;
    int runs = 5;
    int workers = velmor::DefaultScanWorkers();
    QString keep;
};

Options parseOptions(const QStringList& args) {
    Options options;
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        const QString& name = args[i];
        const QString& value = args[i + 1];
        if (name == "--files")
            options.files = value.toInt();
        else if (name == "--folders")
            options.folders = value.toInt();
        else if (name == "--runs")
            options.runs = value.toInt();
        else if (name == "--workers")
            options.workers = value.toInt();
        else if (name == "--keep")
            options.keep = value;
    }
    options.folders = std::max(1, options.folders);
    options.runs = std::max(1, options.runs);
    options.workers = std::max(1, options.workers);
    return options;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// CPU seconds of the whole process (every thread) so far: on a machine busy with other work the
// wall time of a scan says little, while the CPU time it costs stays put.
double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// How many cores the machine lends this process now: the wall time of a fixed busy loop on one
// thread over that on two threads each doing the same (2.0 on two idle cores; a virtual machine
// whose cores share one physical core, or a busy machine, gives less).
double parallelCapacity() {
    const auto spin = [] {
        std::atomic<unsigned long> sink{0};
        unsigned long x = 0;
        for (unsigned long i = 0; i < 200'000'000UL; ++i)
            x += i ^ (x >> 3);
        sink.store(x, std::memory_order_relaxed);
    };
    QElapsedTimer clock;
    clock.start();
    spin();
    const double one = clock.nsecsElapsed() / 1e9;
    clock.restart();
    std::thread other(spin);
    spin();
    other.join();
    const double two = clock.nsecsElapsed() / 1e9;
    return 2.0 * one / two;
}

// What a scan found, for telling two results apart: every field a user sees, in order.
QStringList describe(const velmor::TTrackList& tracks) {
    QStringList lines;
    for (const velmor::TTrack* t : tracks)
        lines << QString("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                     .arg(t->FPath(), t->FTrackName(), t->FArtist(), t->FAlbum(), t->FGenre(),
                          t->FArtID())
                     .arg(t->FTrackNum)
                     .arg(t->FYear)
                     .arg(t->FTrackLength);
    return lines;
}

struct ScanResult {
    double scan = 0, scanCpu = 0, walk = 0, read = 0;
    QStringList tracks;
};

ScanResult recursiveScan(const QString& root, int workers) {
    ScanResult result;
    QElapsedTimer clock;
    {
        velmor::TMusicLists scanned;
        velmor::TSearchForMusic scan(scanned);
        scan.Workers = workers;
        const double cpu = processCpuSeconds();
        clock.start();
        scan.ScanAll(root);
        result.scan = clock.nsecsElapsed() / 1e9;
        result.scanCpu = processCpuSeconds() - cpu;
        result.tracks = describe(scanned.TrackList);
    }
    velmor::TMusicLists walked;
    velmor::TSearchForMusic walk(walked);
    clock.restart();
    for (const QString& extension : velmor::kMusicFileExtensions)
        walk.FileSearch(root + "/", extension, true);
    result.walk = clock.nsecsElapsed() / 1e9;
    clock.restart();
    velmor::CreateTracksFromFiles(walk.FilesFound, walked, workers);
    result.read = clock.nsecsElapsed() / 1e9;
    if (describe(walked.TrackList) != result.tracks)
        result.tracks.clear();
    return result;
}

struct SearchResult {
    double seconds = 0, cpu = 0;
    QStringList tracks, hashes, progress;
};

// The full search of a new library folder, run to its end on this thread's event loop.
SearchResult fullSearch(const QString& root, const QString& dbPath, int workers) {
    SearchResult result;
    velmor::TMusicLists lists;
    lists.SearchPath = root;
    bool ended = false;
    velmor::TDBAutoManager manager(lists, root, velmor::TDBAutoManager::kFullSearch, dbPath);
    manager.ScanWorkers = workers;
    manager.FScanUpdate = [&](int mode, const QString& text) {
        result.progress << QString::number(mode) + ' ' + text;
    };
    manager.FOnTerminate = [&](velmor::TDBAutoManager*) { ended = true; };
    QElapsedTimer clock;
    const double cpu = processCpuSeconds();
    clock.start();
    manager.start();
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    result.seconds = clock.nsecsElapsed() / 1e9;
    result.cpu = processCpuSeconds() - cpu;
    result.tracks = describe(lists.TrackList);
    for (const velmor::THashItem* item : lists.HashList)
        result.hashes << item->FolderPath + '|' + item->LastKnownHash;
    return result;
}

struct Figures {
    std::vector<double> scan, scanCpu, walk, read, search, searchCpu;
};

void printFigures(const char* title, const Figures& f, int files) {
    const auto [scanMin, scanMax] = std::minmax_element(f.scan.begin(), f.scan.end());
    const auto [searchMin, searchMax] = std::minmax_element(f.search.begin(), f.search.end());
    const double walk = median(f.walk), read = median(f.read);
    std::printf("%s\n", title);
    std::printf("  whole scan     %8.3f s  %9.0f files/s  (runs %.0f to %.0f)\n", median(f.scan),
                files / median(f.scan), files / *scanMax, files / *scanMin);
    std::printf("  walking        %8.3f s  %9.0f files/s  (%4.1f %% of walk + read)\n", walk,
                files / walk, 100.0 * walk / (walk + read));
    std::printf("  reading tags   %8.3f s  %9.0f files/s  (%4.1f %% of walk + read)\n", read,
                files / read, 100.0 * read / (walk + read));
    std::printf("  full search    %8.3f s  %9.0f files/s  (runs %.0f to %.0f)\n", median(f.search),
                files / median(f.search), files / *searchMax, files / *searchMin);
    std::printf("  CPU time       %8.3f s for the whole scan, %.3f s for the full search\n",
                median(f.scanCpu), median(f.searchCpu));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(app.arguments());

    std::unique_ptr<QTemporaryDir> temporary;
    QString root = options.keep;
    if (root.isEmpty()) {
        temporary = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/velmor-scan-bench-XXXXXX");
        root = temporary->path();
    }
    QElapsedTimer clock;
    clock.start();
    try {
        velmor::bench::generateScanTree(root, options.files, options.folders,
                                        QStringLiteral(VELMOR_TEST_DATA "/tone.mp3"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("generated %d files in %d folders in %.1f s (%s)\n", options.files, options.folders,
                clock.elapsed() / 1000.0, qPrintable(root));
    // The full search writes its art beside the database, outside the music.
    QTemporaryDir libraries(QDir::tempPath() + "/velmor-scan-bench-db-XXXXXX");
    const QString dbPath = libraries.path() + "/{BENCH}.xml";

    const std::vector<int> workerCounts =
        options.workers == 1 ? std::vector<int>{1} : std::vector<int>{1, options.workers};
    std::vector<Figures> figures(workerCounts.size());
    const double capacityBefore = parallelCapacity();
    QStringList expectedTracks;
    SearchResult expectedSearch;
    for (int run = 0; run <= options.runs; ++run) {
        for (size_t w = 0; w < workerCounts.size(); ++w) {
            const ScanResult scan = recursiveScan(root, workerCounts[w]);
            const SearchResult search = fullSearch(root, dbPath, workerCounts[w]);
            if (scan.tracks.size() != options.files || search.tracks.size() != options.files) {
                std::fprintf(stderr, "found %d and %d tracks, expected %d\n",
                             int(scan.tracks.size()), int(search.tracks.size()), options.files);
                return 1;
            }
            if (run == 0 && w == 0) {
                expectedTracks = scan.tracks;
                expectedSearch = search;
            }
            if (scan.tracks != expectedTracks || search.tracks != expectedSearch.tracks ||
                search.hashes != expectedSearch.hashes ||
                search.progress != expectedSearch.progress) {
                std::fprintf(stderr, "the result with %d workers differs from one worker's\n",
                             workerCounts[w]);
                return 1;
            }
            if (run == 0)
                continue; // the first round only warms the cache
            figures[w].scan.push_back(scan.scan);
            figures[w].scanCpu.push_back(scan.scanCpu);
            figures[w].searchCpu.push_back(search.cpu);
            figures[w].walk.push_back(scan.walk);
            figures[w].read.push_back(scan.read);
            figures[w].search.push_back(search.seconds);
        }
    }

    std::printf("median of %d runs, warm cache; results of every worker count equal\n",
                options.runs);
    std::printf("cores lent to this process (two busy threads against one): %.2f before, %.2f "
                "after\n",
                capacityBefore, parallelCapacity());
    for (size_t w = 0; w < workerCounts.size(); ++w) {
        const QByteArray title = QString("tags read on %1 thread%2:")
                                     .arg(workerCounts[w])
                                     .arg(workerCounts[w] == 1 ? "" : "s")
                                     .toUtf8();
        printFigures(title.constData(), figures[w], options.files);
    }
    if (workerCounts.size() == 2) {
        std::printf("speed-up with %d threads: whole scan %.2fx, full search %.2fx\n",
                    workerCounts[1], median(figures[0].scan) / median(figures[1].scan),
                    median(figures[0].search) / median(figures[1].search));
    }
    return 0;
}
