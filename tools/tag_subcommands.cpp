// tags, scan, art: the tag reader, the folder scans and the album art step, as the server runs
// them.
#include "json_writer.h"
#include "subcommand.h"
#include "track_json.h"

#include "library/music_lists.h"
#include "storage/scan/album_art.h"
#include "storage/scan/search_for_music.h"
#include "storage/scan/tag_reader.h"

#include <QDir>
#include <QFileInfo>

#include <array>
#include <stdexcept>

namespace velmor::tool {

namespace {

// The server keeps full paths; a relative argument is taken from the current folder.
QString fullPath(const QString& path) {
    // For example, "a/../b.mp3" run from "/home/u" becomes "/home/u/b.mp3"; cleanPath also drops
    // any trailing slash.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Only checks the path; callers pass it through fullPath first, so it is already cleaned.
void requireFolder(const QString& path) {
    if (!QFileInfo(path).isDir())
        throw std::runtime_error("no such folder: " + path.toStdString());
}

void writeTracks(QIODevice& out, const TTrackList& tracks) {
    JsonWriter json(out);
    json.beginArray();
    // Tracks are printed in list order, one writeTrack object each.
    for (const TTrack* track : tracks)
        writeTrack(json, *track);
    json.endArray();
    json.finish();
}

void runTags(const QStringList& args, QIODevice& out) {
    if (args.isEmpty())
        throw UsageError("expects at least 1 file");
    TTrackList tracks;
    for (const QString& file : args)
        tracks.AddTrack(CreateTrackFromFile(fullPath(file)).release());
    writeTracks(out, tracks);
}

void runScan(const QStringList& args, QIODevice& out) {
    QStringList rest = args;
    // The flag may appear anywhere and more than once; removeAll drops every copy, so what remains
    // must be exactly the folder.
    const bool folderOnly = rest.removeAll(QStringLiteral("--folder-only")) > 0;
    if (rest.size() != 1)
        throw UsageError("expects 1 folder");
    const QString folder = fullPath(rest[0]);
    // The folder is made full before the check, so the error names the full path.
    requireFolder(folder);
    TMusicLists lists;
    if (folderOnly) {
        // With the flag only that one folder's files are read; otherwise the full scan runs from
        // the folder.
        ScanFolderFiles(folder, lists);
    } else {
        TSearchForMusic search(lists);
        search.ScanAll(folder);
    }
    writeTracks(out, lists.TrackList);
}

void runArt(const QStringList& args, QIODevice& out) {
    QStringList rest = args;
    // The option and its value are taken out of rest, so ["--db-folder", "/art", "x.mp3"] leaves
    // artFolder "/art" and rest ["x.mp3"].
    const QString artFolder = takeOptionValue(rest, QStringLiteral("--db-folder"), "DIR");
    if (rest.size() != 1)
        throw UsageError("expects 1 file");
    const QString file = fullPath(rest[0]);
    if (!QFileInfo(file).isFile())
        throw std::runtime_error("no such file: " + file.toStdString());
    // The art folder is checked only after the file, so a bad file is reported first.
    requireFolder(artFolder);

    const auto track = CreateTrackFromFile(file);
    LookForAlbumArt(*track, fullPath(artFolder));
    JsonWriter json(out);
    json.beginObject();
    json.key(u"FArtID");
    // Only the art ID that the art step leaves on the track is printed.
    json.writeString(track->FArtID());
    json.endObject();
    json.finish();
}

constexpr std::array kTagSubcommands{
    Subcommand{"tags", "FILE...", "prints the track a scan makes of each file", runTags},
    Subcommand{"scan", "FOLDER [--folder-only]",
               "prints the tracks of the recursive (or single-folder) scan", runScan},
    Subcommand{"art", "FILE --db-folder DIR",
               "runs the album art step for a track of FILE, extracting into DIR", runArt},
};

} // namespace

std::span<const Subcommand> tagSubcommands() {
    return kTagSubcommands;
}

} // namespace velmor::tool
