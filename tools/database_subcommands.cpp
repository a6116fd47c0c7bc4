// db, db-resave, views: the library database loader and save, and the sorted views of a library
// made of database files, as the server runs them: each file loads on a database worker of its
// own, whose completion arrives through the event loop.
#include "json_writer.h"
#include "subcommand.h"
#include "track_json.h"

#include "library/music_lists.h"
#include "storage/database/threaded_db_loader.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace velmor::tool {

namespace {

// A file the loader would silently read nothing from is an error here, so that a mistyped
// name does not look like an empty library.
void requireReadableFile(const QString& path) {
    // The existence check comes before the open, so the error message tells a missing file apart
    // from an unreadable one. The QFile closes the file when it goes out of scope.
    QFile file(path);
    if (!file.exists())
        throw std::runtime_error("no such file: " + path.toStdString());
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot open " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
}

// Tells the person on standard error why a load stopped early; what was read is still printed.
void reportStop(const char* command, const QString& path, const QString& reason) {
    // An empty reason means the worker did not stop early, so nothing is printed.
    if (reason.isEmpty())
        return;
    // QFile::encodeName gives the path in the local 8-bit encoding that file names use. The
    // message is written as raw bytes with fwrite.
    const QByteArray text = QByteArray("velmor-tool ") + command + ": " + QFile::encodeName(path) +
                            ": the load stopped early: " + reason.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
}

// Runs one worker per collection, all at once as the start-up load does, and waits until every
// completion has run and every worker has gone. Returns each worker's reason for stopping early.
std::vector<QString> runWorkers(const std::vector<QString>& paths,
                                const std::vector<TMusicLists*>& lists, qint32 action) {
    // Each completion writes only its own slot i, and done counts completions. The lambdas keep
    // references to these locals, which is allowed only because this function does not return
    // until every completion has run.
    std::vector<QString> reasons(paths.size());
    size_t done = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        // lists must have at least as many entries as paths, because they are paired by index.
        TThreadedDBLoader* worker = TThreadedDBLoader::Create(paths[i], lists[i]);
        worker->ActionValue = action;
        worker->FOnTerminate = [&reasons, &done, i](TThreadedDBLoader* sender) {
            reasons[i] = sender->errorText();
            ++done;
        };
        worker->start();
    }
    // With no paths this loop never runs and an empty vector is returned. Otherwise the loop
    // blocks in the event loop until every completion has raised done.
    while (done < paths.size())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The workers free themselves through the event loop once their completion has run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return reasons;
}

// Checks every file before starting any worker, so one bad name fails before any load begins. New
// collections are appended to the caller's lists, which owns them, while the workers get raw
// pointers to them. Early stops are reported only after all workers finish, in argument order.
void loadFiles(const char* command, const QStringList& paths,
               std::vector<std::unique_ptr<TMusicLists>>& lists) {
    for (const QString& path : paths)
        requireReadableFile(path);
    std::vector<TMusicLists*> targets;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        lists.push_back(std::make_unique<TMusicLists>());
        targets.push_back(lists.back().get());
    }
    const std::vector<QString> reasons =
        runWorkers({paths.begin(), paths.end()}, targets, TThreadedDBLoader::kLoadDatabase);
    for (qsizetype i = 0; i < paths.size(); ++i)
        reportStop(command, paths[i], reasons[size_t(i)]);
}

// requireArgumentCount guarantees exactly one path, so lists holds one entry and front() is valid.
// The output has AutoManage, SearchPath, the folder hashes and every track, in the order the
// loader stored them.
void runDb(const QStringList& args, QIODevice& out) {
    requireArgumentCount(args, 1);
    std::vector<std::unique_ptr<TMusicLists>> lists;
    loadFiles("db", args, lists);
    const TMusicLists& list = *lists.front();

    JsonWriter json(out);
    json.beginObject();
    json.key(u"AutoManage");
    json.writeBool(list.AutoManage);
    json.key(u"SearchPath");
    json.writeString(list.SearchPath);
    json.key(u"HashList");
    json.beginArray();
    for (const THashItem* item : list.HashList) {
        json.beginObject();
        json.key(u"FolderPath");
        json.writeString(item->FolderPath);
        json.key(u"LastKnownHash");
        json.writeString(item->LastKnownHash);
        json.endObject();
    }
    json.endArray();
    json.key(u"Tracks");
    json.beginArray();
    for (const TTrack* track : list.TrackList)
        writeTrack(json, *track);
    json.endArray();
    json.endObject();
    json.finish();
}

// Writes nothing to out. The same collection is loaded from IN and then saved to OUT by a second
// worker run. A load that stops early is only reported, but a save that stops early throws and the
// command fails.
void runDbResave(const QStringList& args, QIODevice&) {
    requireArgumentCount(args, 2);
    std::vector<std::unique_ptr<TMusicLists>> lists;
    // Only IN is passed to loadFiles, so only IN must already exist and be readable; OUT is
    // created by the save.
    loadFiles("db-resave", {args[0]}, lists);
    TMusicLists& list = *lists.front();
    const std::vector<QString> reasons =
        runWorkers({args[1]}, {&list}, TThreadedDBLoader::kSaveDatabase);
    if (!reasons.front().isEmpty())
        throw std::runtime_error(reasons.front().toStdString());
}

// Iterating an album yields its tracks, and each track is written only as its path.
void writeAlbum(JsonWriter& json, const TAlbum& album) {
    json.beginObject();
    json.key(u"AlbumName");
    json.writeString(album.AlbumName);
    json.key(u"ArtistName");
    json.writeString(album.ArtistName);
    json.key(u"Compilation");
    json.writeBool(album.Compilation);
    json.key(u"tracks");
    json.beginArray();
    for (const TTrack* track : album)
        json.writeString(track->FPath());
    json.endArray();
    json.endObject();
}

// A template, so that AlbumList and the artist, genre and year entries can share one writer, since
// each of them iterates as albums.
template <typename List> void writeAlbums(JsonWriter& json, const List& albums) {
    json.beginArray();
    for (const TAlbum* album : albums)
        writeAlbum(json, *album);
    json.endArray();
}

// Without --today the views depend on the day the command runs.
struct ViewsOptions {
    bool separateCompilations = true;
    QDate today = QDate::currentDate();
    QStringList files;
};

// Options and file names may be mixed, and each option takes the next argument as its value. For
// example, "a.db --separate-compilations 0 b.db" gives the files a.db and b.db with compilations
// not separated. When an option repeats, its last value wins.
ViewsOptions viewsOptions(const QStringList& args) {
    ViewsOptions options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == u"--separate-compilations" || arg == u"--today") {
            // An option given as the last argument has no value after it.
            if (i + 1 == args.size())
                throw UsageError(arg.toStdString() + " needs a value");
            const QString& value = args[++i];
            if (arg == u"--today") {
                // A malformed or impossible date makes fromString return an invalid QDate, which
                // is rejected below.
                options.today = QDate::fromString(value, u"yyyy-MM-dd");
                if (!options.today.isValid())
                    throw UsageError("--today expects YYYY-MM-DD, not \"" + value.toStdString() +
                                     "\"");
            } else if (value == u"0" || value == u"1") {
                options.separateCompilations = value == u"1";
            } else {
                throw UsageError("--separate-compilations expects 0 or 1, not \"" +
                                 value.toStdString() + "\"");
            }
        } else if (arg.startsWith(u"--")) {
            throw UsageError("unknown option " + arg.toStdString());
        } else {
            // Any argument that does not start with "--", including one like "-x", is taken as a
            // file name.
            options.files << arg;
        }
    }
    if (options.files.isEmpty())
        throw UsageError("expects at least 1 database file");
    return options;
}

void runViews(const QStringList& args, QIODevice& out) {
    const ViewsOptions options = viewsOptions(args);
    std::vector<std::unique_ptr<TMusicLists>> lists;
    loadFiles("views", options.files, lists);
    // As the library folder manager combines its folders: a collection that only refers to the
    // folders' tracks, in folder order.
    TMusicLists combined(false);
    // lists is declared before combined, so combined is destroyed first and never refers to tracks
    // that have been freed. Tracks are added file by file, each file's tracks in its own order.
    for (const auto& list : lists) {
        for (TTrack* track : list->TrackList)
            combined.TrackList.AddTrack(track);
    }
    // This call builds all five lists written below. The date is passed in rather than read inside
    // the call, which is why --today can make the output repeatable.
    combined.SortMusicCollection(options.separateCompilations, options.today);

    JsonWriter json(out);
    json.beginObject();
    json.key(u"AlbumList");
    writeAlbums(json, combined.AlbumList);
    json.key(u"ArtistList");
    json.beginArray();
    for (const TArtist* artist : combined.ArtistList) {
        json.beginObject();
        json.key(u"FArtistName");
        json.writeString(artist->FArtistName);
        json.key(u"ArtistPrefix");
        json.writeString(artist->ArtistPrefix);
        json.key(u"albums");
        writeAlbums(json, *artist);
        json.endObject();
    }
    json.endArray();
    json.key(u"GenreList");
    json.beginArray();
    for (const TGenre* genre : combined.GenreList) {
        json.beginObject();
        json.key(u"Genre");
        json.writeString(genre->Genre);
        json.key(u"albums");
        writeAlbums(json, *genre);
        json.endObject();
    }
    json.endArray();
    json.key(u"YearList");
    json.beginArray();
    for (const TYear* year : combined.YearList) {
        json.beginObject();
        json.key(u"Year");
        // The cast selects the qint64 overload of writeNumber.
        json.writeNumber(qint64(year->Year));
        json.key(u"albums");
        writeAlbums(json, *year);
        json.endObject();
    }
    json.endArray();
    json.key(u"NewMusicList");
    writeAlbums(json, combined.NewMusicList);
    json.endObject();
    json.finish();
}

// Each entry holds the name, the argument text for the usage line, the summary and the function to
// run.
constexpr std::array kDatabaseSubcommands{
    Subcommand{"db", "FILE", "loads a library database file and prints what the loader read",
               runDb},
    Subcommand{"db-resave", "IN OUT", "loads database IN and saves it to OUT", runDbResave},
    Subcommand{"views", "[--separate-compilations 0|1] [--today YYYY-MM-DD] DBFILE...",
               "builds the sorted views of the library made of the database files", runViews},
};

} // namespace

std::span<const Subcommand> databaseSubcommands() {
    return kDatabaseSubcommands;
}

} // namespace velmor::tool
