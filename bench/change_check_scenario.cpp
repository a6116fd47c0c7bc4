// Scenario: the change check of an unchanged library tree on a warm cache, for several tree
// shapes (its cost follows the number of folders, not of files), then a folder watch on the
// first tree while 100 MP3 files are copied in: how long until they are applied, and how often;
// and how long the main thread takes to apply 10,000 recorded changes to 100,000 tracks.
//
//   bench_change_check [--runs R] [--settle-ms MS] [--skip-watch] [--apply-only]
//
// The trees hold small placeholder files: the change check never reads files, only folders.
#include "support/id3_builder.h"

#include "library/music_lists.h"
#include "storage/sync/db_auto_manager.h"
#include "storage/sync/folder_monitor_change.h"
#include "storage/sync/folder_signature.h"
#include "storage/sync/wait_for_changes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using velmor::TDBAutoManager;
using velmor::TMusicLists;

// Any failure to open the file or a short write ends the whole program with status 1, so no timing
// is ever taken on a partial tree.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// files spread evenly over folders, two levels deep (artist / album).
void makeTree(const QString& root, int files, int folders) {
    // One artist folder per ten albums, at least one: 2,500 folders give 250 artists, and album f
    // lands under artist f % 250.
    const int artists = std::max(1, folders / 10);
    for (int f = 0; f < folders; ++f) {
        const QString folder = QString("%1/artist%2/album%3").arg(root).arg(f % artists).arg(f);
        QDir().mkpath(folder);
        // Each folder gets files / folders, and the first files % folders folders get one more.
        // For example, 10 files over 4 folders give 3, 3, 2, 2; 20,000 over 2,500 give 8 each.
        const int count = files / folders + (f < files % folders ? 1 : 0);
        for (int i = 0; i < count; ++i)
            writeFile(QString("%1/%2.mp3").arg(folder).arg(i, 2, 10, QChar('0')), "x");
    }
}

// Returns false once more than timeoutMs has passed without done() becoming true. Events are
// processed for at most 10 ms per pass, so callbacks that set the flag can run on this thread.
bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Times runs + 1 change checks of root, each against the same recorded hash list, and returns the
// median of the last runs. The folder count is reported through folders.
double medianCheckSeconds(const QString& root, int runs, int* folders) {
    TMusicLists lists;
    lists.SearchPath = root;
    {
        velmor::THashList last;
        velmor::THashChanges none;
        // Only lists.HashList is kept after this block; every timed check starts from a duplicate
        // of it.
        velmor::THashingFn(root, last, lists.HashList, none).FileSearch(root, true);
    }
    *folders = lists.HashList.Count();
    std::vector<double> seconds;
    for (int r = 0; r < runs + 1; ++r) {
        TMusicLists copy;
        // Each run gets its own copy, so nothing a run does to its list reaches the baseline of
        // the next run.
        copy.HashList.Duplicate(lists.HashList);
        copy.SearchPath = root;
        bool ended = false;
        TDBAutoManager check(copy, root, TDBAutoManager::kChangeCheck, root + "/db.xml");
        // waitFor polls ended for up to 10 minutes; the time includes the thread start and the
        // callback delivery.
        check.FOnTerminate = [&](TDBAutoManager*) { ended = true; };
        QElapsedTimer timer;
        timer.start();
        check.start();
        waitFor([&] { return ended; }, 600000);
        const double s = double(timer.nsecsElapsed()) / 1e9;
        // The tree is unchanged, so any change found is reported, but that run's time is still
        // kept.
        if (check.changesFound())
            std::fprintf(stderr, "unexpected changes found\n");
        if (r > 0) // the first run warms the cache
            seconds.push_back(s);
    }
    // With the timed runs sorted, index size / 2 is the middle; for 5 runs that is index 2.
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

// 10,000 recorded changes applied to a library of 100,000 tracks on the main thread: 4,000 new
// files (real MP3s, whose tags are read), 3,000 removed and 3,000 renamed, interleaved as a big
// copy-and-tidy session records them.
double applySeconds(const QString& root, const QByteArray& audio, int* tracksAfter) {
    // kTracks / kChanges is 10, so change k touches track 10k. Each track is touched at most once.
    constexpr int kTracks = 100000, kChanges = 10000;
    TMusicLists lists;
    for (int i = 0; i < kTracks; ++i) {
        const int index = lists.TrackList.AddTrack();
        // Track i is artist(i % 1000)/album(i / 10)/(i % 10): for example, i = 12345 gives
        // artist345/album1234/05.mp3, ten tracks to an album.
        lists.TrackList[index]->SetPath(QString("%1/artist%2/album%3/%4.mp3")
                                            .arg(root)
                                            .arg(i % 1000)
                                            .arg(i / 10)
                                            .arg(i % 10, 2, 10, QChar('0')));
    }
    velmor::TFolderMonitorChangeList changes;
    using C = velmor::TFolderMonitorChange;
    for (int k = 0; k < kChanges; ++k) {
        const QString existing = lists.TrackList[k * (kTracks / kChanges)]->FPath();
        // k % 10 sets the mix and interleaving: 0 to 3 create (4,000), 4 to 6 remove (3,000) and 7
        // to 9 rename (3,000). The track count goes from 100,000 + 4,000 - 3,000 to 101,000, which
        // main checks.
        switch (k % 10) {
        case 0:
        case 1:
        case 2:
        case 3: {
            // Forty values of k share a folder, but only 4 in each 10 create a file, so each
            // folder gets 16 files, named by k % 40 (00 to 03, 10 to 13, and so on).
            const QString folder = QString("%1/new/album%2").arg(root).arg(k / 40);
            QDir().mkpath(folder);
            const QString file = QString("%1/%2.mp3").arg(folder).arg(k % 40, 2, 10, QChar('0'));
            // An ID3v2.3 tag titled "new" in front of the real audio, so applying the change has
            // tags to read.
            writeFile(file, velmor::test::Id3v2Builder(3).text("TIT2", "new").build() + audio);
            changes.AddItem(C::kFileCreated, file);
            break;
        }
        case 4:
        case 5:
        case 6:
            changes.AddItem(C::kRemoved, existing);
            break;
        default:
            // The renamed path is passed first and the track's current path second.
            changes.AddItem(C::kFileRenamed, existing + ".renamed.mp3", existing);
            break;
        }
    }
    QElapsedTimer timer;
    timer.start();
    // Only the apply itself is timed; building the track list and writing the new files come
    // before the timer starts.
    velmor::ApplyFolderMonitorChanges(changes, lists);
    const double s = double(timer.nsecsElapsed()) / 1e9;
    *tracksAfter = lists.TrackList.Count();
    return s;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int runs = 5;
    int settleMs = velmor::kSettleIntervalMs;
    bool watch = true;
    bool applyOnly = false;
    const QStringList args = app.arguments();
    // Unknown arguments, and a flag missing its value, are ignored. A value that is not a number
    // becomes 0.
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == "--runs" && i + 1 < args.size())
            runs = args[++i].toInt();
        else if (args[i] == "--settle-ms" && i + 1 < args.size())
            settleMs = args[++i].toInt();
        else if (args[i] == "--skip-watch")
            watch = false;
        else if (args[i] == "--apply-only")
            applyOnly = true;
    }

    {
        // The apply measurement runs before the others, even with --skip-watch; its scratch folder
        // is deleted when the block ends.
        QTemporaryDir scratch;
        QFile tone(QStringLiteral(VELMOR_TEST_DATA "/tone.mp3"));
        tone.open(QIODevice::ReadOnly);
        int after = 0;
        const double s = applySeconds(scratch.path() + "/lib", tone.readAll(), &after);
        std::printf("10,000 recorded changes applied to 100,000 tracks: %.3f s, %d tracks after "
                    "(expected 101000)\n",
                    s, after);
        std::fflush(stdout);
        if (applyOnly)
            return after == 101000 ? 0 : 1;
    }

    struct Shape {
        int files, folders;
    };
    // The first two shapes differ only in files, and the first and third only in folders.
    const Shape shapes[] = {{20000, 2500}, {80000, 2500}, {20000, 10000}};
    std::printf("change check of an unchanged tree, warm cache, median of %d runs\n", runs);
    QTemporaryDir first;
    for (const Shape& shape : shapes) {
        QTemporaryDir scratch;
        // Only the first tree is built in first, which outlives the loop so the watch can reuse
        // it; the other scratch folders are deleted after each pass.
        const QString root = (&shape == &shapes[0] ? first.path() : scratch.path()) + "/lib";
        makeTree(root, shape.files, shape.folders);
        int folders = 0;
        // The printed folder count is the hash list's count, not shape.folders.
        const double s = medianCheckSeconds(root, runs, &folders);
        std::printf("  %6d files in %6d folders: %.4f s (target <= 0.15 s for 20,000/2,500)\n",
                    shape.files, folders, s);
        std::fflush(stdout);
    }
    if (!watch)
        return 0;

    // The watch: 100 real MP3 files copied into a new album folder of the first tree.
    const QString root = first.path() + "/lib";
    QFile tone(QStringLiteral(VELMOR_TEST_DATA "/tone.mp3"));
    tone.open(QIODevice::ReadOnly);
    const QByteArray audio = tone.readAll();
    TMusicLists lists;
    lists.SearchPath = root;
    int updates = 0, added = 0;
    qint64 lastCopyMs = 0, appliedMs = 0;
    QElapsedTimer clock;
    clock.start();
    // lists starts with no tracks, so the track count read in FMonitorUpdate is taken as the
    // number added.
    TDBAutoManager watcher(lists, root, TDBAutoManager::kFolderWatch, root + "/db.xml");
    watcher.SettleIntervalMs = settleMs;
    watcher.FMonitorUpdate = [&](TDBAutoManager*) {
        ++updates;
        added = lists.TrackList.Count();
        // Each update overwrites appliedMs, so with several updates the printed delay is that of
        // the last one.
        appliedMs = clock.elapsed();
    };
    watcher.start();
    const QString album = root + "/new artist/new album";
    QDir().mkpath(album);
    for (int i = 0; i < 100; ++i) {
        const QByteArray tag = velmor::test::Id3v2Builder(3)
                                   .text("TIT2", QString("song %1").arg(i))
                                   .text("TALB", "new album")
                                   .build();
        writeFile(QString("%1/%2.mp3").arg(album).arg(i, 3, 10, QChar('0')), tag + audio);
    }
    // The delay to the update is measured from here, after all 100 writes.
    lastCopyMs = clock.elapsed();
    // Waits for the first update for up to three settle periods plus 10 s.
    waitFor([&] { return updates > 0; }, 3 * settleMs + 10000);
    // Two more ticks show whether anything is applied a second time.
    waitFor([] { return false; }, 2 * settleMs);
    watcher.Stop();
    std::printf("watch, 100 files copied in: %d update(s), %d tracks added, applied %.1f s after "
                "the last copy (settle %.1f s; target: once, within %.1f s)\n",
                updates, added, double(appliedMs - lastCopyMs) / 1000.0, settleMs / 1000.0,
                2 * settleMs / 1000.0);
    // Passes only with exactly one update that leaves 100 tracks.
    return updates == 1 && added == 100 ? 0 : 1;
}
