// Scenario: the recursive folder scan with tag reading over a generated library of tagged MP3
// files (20,000 files in 2,500 folders by default), on a warm cache. Prints files per second for
// the whole scan and how its time splits between walking the folders and reading the tags.
//
//   bench_scan [--files N] [--folders M] [--runs R] [--keep DIR]
//
// The files are one short tone (tests/data/tone.mp3) under a fresh ID3v2.3 tag each, so the
// library is written in seconds; --keep writes it to DIR and leaves it there.
#include "scan_tree.h"

#include "library/music_lists.h"
#include "storage/scan/search_for_music.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

namespace {

struct Options {
    int files = 20000;
    int folders = 2500;
    int runs = 5;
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
        else if (name == "--keep")
            options.keep = value;
    }
    options.folders = std::max(1, options.folders);
    options.runs = std::max(1, options.runs);
    return options;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

    std::vector<double> walkSeconds, readSeconds, scanSeconds;
    for (int run = 0; run <= options.runs; ++run) {
        double scanTime = 0, walkTime = 0, readTime = 0;
        int scannedTracks = 0, walkedTracks = 0;
        {
            velmor::TMusicLists scanned;
            velmor::TSearchForMusic scan(scanned);
            clock.restart();
            scan.ScanAll(root);
            scanTime = clock.nsecsElapsed() / 1e9;
            scannedTracks = scanned.TrackList.Count();
        }
        {
            velmor::TMusicLists walked;
            velmor::TSearchForMusic walk(walked);
            clock.restart();
            for (const QString& extension : velmor::kMusicFileExtensions)
                walk.FileSearch(root + "/", extension, true);
            walkTime = clock.nsecsElapsed() / 1e9;
            clock.restart();
            velmor::CreateTracksFromFiles(walk.FilesFound, walked);
            readTime = clock.nsecsElapsed() / 1e9;
            walkedTracks = walked.TrackList.Count();
        }
        if (scannedTracks != options.files || walkedTracks != options.files) {
            std::fprintf(stderr, "found %d and %d tracks, expected %d\n", scannedTracks,
                         walkedTracks, options.files);
            return 1;
        }
        if (run == 0)
            continue; // the first round only warms the cache
        walkSeconds.push_back(walkTime);
        readSeconds.push_back(readTime);
        scanSeconds.push_back(scanTime);
    }

    const double walk = median(walkSeconds), read = median(readSeconds), scan = median(scanSeconds);
    std::printf("recursive scan (median of %d runs, warm cache):\n", options.runs);
    std::printf("  whole scan     %8.3f s  %9.0f files/s\n", scan, options.files / scan);
    std::printf("  walking        %8.3f s  %9.0f files/s  (%4.1f %% of walk + read)\n", walk,
                options.files / walk, 100.0 * walk / (walk + read));
    std::printf("  reading tags   %8.3f s  %9.0f files/s  (%4.1f %% of walk + read)\n", read,
                options.files / read, 100.0 * read / (walk + read));
    return 0;
}
