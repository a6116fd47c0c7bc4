// Library database figures on a library of 100,000 tracks in 10 folder database files: loading
// them on one worker each, building the views of the combined collection, the memory that takes
// per track, and saving them again. A timed scenario rather than a microbenchmark, since the
// load's figure includes the threads and the delivery of completions on the main thread.
//
// Usage: bench_library_db [--keep DIR] [--rounds N]   (Release build; N rebuilds of the views,
// 5 by default, of which the median and the fastest are shown)
#include "base/memory_policy.h"
#include "library/music_lists.h"
#include "library/text_functions.h"
#include "storage/database/database_file.h"
#include "storage/database/threaded_db_loader.h"

#include "name_generator.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velmor {
namespace {

using bench::Generator;

constexpr int kFolders = 10;
constexpr int kTracks = 100000;
constexpr int kAlbums = 8000;
constexpr int kArtists = 3000;
constexpr int kGenres = 40;
constexpr int kFirstYear = 1960;
constexpr int kYears = 60;

const QDate kToday(2024, 6, 15);

struct Album {
    QString name, artist, genre, art;
    int year, folder;
    bool compilation;
};

// Writes the 10 database files of the library into folder.
void generateLibrary(const QString& folder) {
    Generator g(42);
    std::vector<QString> artists;
    for (int i = 0; i < kArtists; ++i) {
        QString name = g.words(g.between(6, 24), true);
        if (g.between(0, 6) == 0)
            name = "The " + name;
        artists.push_back(name);
    }
    std::vector<QString> genres;
    for (int i = 0; i < kGenres; ++i)
        genres.push_back(g.words(g.between(4, 12), false));

    std::vector<std::unique_ptr<TMusicLists>> lists;
    for (int f = 0; f < kFolders; ++f) {
        lists.push_back(std::make_unique<TMusicLists>());
        lists.back()->SearchPath = QString("/srv/music/collection-%1").arg(f);
        lists.back()->AutoManage = true;
    }
    std::vector<Album> albums;
    for (int a = 0; a < kAlbums; ++a) {
        Album album;
        album.name = g.words(g.between(12, 30), true);
        album.artist = artists[size_t(g.between(0, kArtists - 1))];
        album.genre = genres[size_t(g.between(0, kGenres - 1))];
        album.year = kFirstYear + g.between(0, kYears - 1);
        album.folder = a % kFolders;
        album.compilation = g.between(0, 19) == 0;
        album.art = QString("/srv/music/collection-%1/%2/%3/folder.jpg")
                        .arg(album.folder)
                        .arg(album.artist, album.name);
        albums.push_back(album);
        TMusicLists& list = *lists[size_t(album.folder)];
        list.HashList.AddItem(QString("/srv/music/collection-%1/%2/%3")
                                  .arg(album.folder)
                                  .arg(album.artist, album.name),
                              QString("%1").arg(a * 7919, 40, 16, QChar('0')).toUpper());
    }
    const double today = dateToDays(kToday);
    for (int i = 0; i < kTracks; ++i) {
        const Album& album = albums[size_t(i % kAlbums)];
        const int number = i / kAlbums + 1;
        TMusicLists& list = *lists[size_t(album.folder)];
        TTrack* t = list.TrackList.at(list.TrackList.AddTrack());
        t->SetTrackName(g.words(g.between(10, 40), true));
        t->SetArtist(album.compilation ? artists[size_t(g.between(0, kArtists - 1))]
                                       : album.artist);
        t->SetAlbum(album.name);
        t->SetGenre(album.genre);
        t->SetArtID(album.art);
        t->SetPath(QString("/srv/music/collection-%1/%2/%3/%4 %5.mp3")
                       .arg(album.folder)
                       .arg(album.artist, album.name)
                       .arg(number, 2, 10, QChar('0'))
                       .arg(t->FTrackName()));
        t->FTrackNum = number;
        t->FPlayCount = g.between(0, 40);
        t->FTrackLength = g.between(90, 600);
        t->FYear = album.year;
        t->FDateAdded = today - g.between(0, 5 * 365);
    }
    for (int f = 0; f < kFolders; ++f)
        saveDatabaseFile(QString("%1/%2.xml").arg(folder).arg(f), *lists[size_t(f)]);
}

long residentKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return -1;
}

// Starts one worker per collection with the action and returns the milliseconds until the last
// completion has run on the main thread.
double runWorkers(const QString& folder, std::vector<std::unique_ptr<TMusicLists>>& lists,
                  qint32 action) {
    QEventLoop loop;
    int done = 0;
    QElapsedTimer clock;
    clock.start();
    for (int f = 0; f < kFolders; ++f) {
        TThreadedDBLoader* worker = TThreadedDBLoader::Create(
            QString("%1/%2.xml").arg(folder).arg(f), lists[size_t(f)].get());
        worker->ActionValue = action;
        worker->FOnTerminate = [&](TThreadedDBLoader* sender) {
            if (!sender->errorText().isEmpty())
                std::fprintf(stderr, "worker failed: %s\n", qPrintable(sender->errorText()));
            if (++done == kFolders)
                loop.quit();
        };
        worker->start();
    }
    loop.exec();
    const double ms = double(clock.nsecsElapsed()) / 1.0e6;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ms;
}

int run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    QString folder = temp.path();
    const QStringList args = app.arguments();
    int rounds = 5;
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--keep") {
            folder = args[i + 1];
            QDir().mkpath(folder);
        } else if (args[i] == "--rounds") {
            rounds = std::max(1, args[i + 1].toInt());
        }
    }

    // The files are made in a child process, so that nothing the generator allocated and
    // freed is still counted in this process's resident memory.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        generateLibrary(folder);
        std::fflush(nullptr);
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || status != 0) {
        std::fprintf(stderr, "cannot generate the library\n");
        return 1;
    }
    qint64 fileBytes = 0;
    for (int f = 0; f < kFolders; ++f)
        fileBytes += QFile(QString("%1/%2.xml").arg(folder).arg(f)).size();

    const long before = residentKiB();
    std::vector<std::unique_ptr<TMusicLists>> lists;
    for (int f = 0; f < kFolders; ++f)
        lists.push_back(std::make_unique<TMusicLists>());
    const double loadMs = runWorkers(folder, lists, TThreadedDBLoader::kLoadDatabase);
    int loaded = 0;
    for (const auto& list : lists)
        loaded += list->TrackList.Count();

    // The views are built as at start-up: over the folders' tracks freshly combined, folder by
    // folder. Several rounds, as a busy machine makes single timings noisy.
    TMusicLists combined(false);
    std::vector<double> viewsMs;
    long after = 0;
    double trimMs = 0;
    for (int round = 0; round < rounds; ++round) {
        combined.Clear();
        combined.TrackList.ClearIgnoreObjects();
        for (const auto& list : lists)
            for (TTrack* t : list->TrackList)
                combined.TrackList.AddTrack(t);
        QElapsedTimer clock;
        clock.start();
        combined.SortMusicCollection(true, kToday);
        viewsMs.push_back(double(clock.nsecsElapsed()) / 1.0e6);
        if (round == 0) {
            // As the server does once the views of a changed library are rebuilt.
            clock.restart();
            ReturnFreeMemoryToTheSystem();
            trimMs = double(clock.nsecsElapsed()) / 1.0e6;
            after = residentKiB();
        }
    }
    std::sort(viewsMs.begin(), viewsMs.end());

    // A folder database takes over a loaded or checked track list, and hands the change check a
    // working copy, by copying every track.
    std::vector<double> copyMs;
    for (int round = 0; round < rounds; ++round) {
        TTrackList copy;
        QElapsedTimer clock;
        clock.start();
        copy.Duplicate(combined.TrackList);
        copyMs.push_back(double(clock.nsecsElapsed()) / 1.0e6);
    }
    std::sort(copyMs.begin(), copyMs.end());

    const double saveMs = runWorkers(folder, lists, TThreadedDBLoader::kSaveDatabase);

    std::printf("tracks loaded            %d of %d (%d files, %.1f MB)\n", loaded, kTracks,
                kFolders, double(fileBytes) / 1.0e6);
    std::printf("albums / artists / genres / years  %d / %d / %d / %d\n",
                combined.AlbumList.Count(), combined.ArtistList.Count(), combined.GenreList.Count(),
                combined.YearList.Count());
    std::printf("(a) load, 10 workers     %8.1f ms   (target <= 1000 ms)\n", loadMs);
    std::printf("(b) save, 10 workers     %8.1f ms   (target <= 1000 ms)\n", saveMs);
    std::printf("(c) SortMusicCollection  %8.1f ms   (target <= 250 ms; median of %d rounds, "
                "fastest %.1f ms)\n",
                viewsMs[viewsMs.size() / 2], rounds, viewsMs.front());
    std::printf("(e) copy of every track  %8.1f ms   (median; fastest %.1f ms)\n",
                copyMs[copyMs.size() / 2], copyMs.front());
    std::printf("(d) resident per track   %8.1f B    (target <= 400 B; %ld -> %ld KiB; %.1f ms to "
                "give free pages back)\n",
                double(after - before) * 1024.0 / kTracks, before, after, trimMs);
    return loaded == kTracks ? 0 : 1;
}

} // namespace
} // namespace velmor

int main(int argc, char** argv) {
    // The heap behaves as in the server, so the memory per track is the server's.
    velmor::ReturnLargeBlocksToTheSystem();
    return velmor::run(argc, argv);
}
