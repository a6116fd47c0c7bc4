// playlist, radio: how the server reads a playlist file against a library, and what a radio
// station's address turns into for a player.
#include "json_writer.h"
#include "subcommand.h"

#include "library/music_lists.h"
#include "playlists/playlist_file.h"
#include "playlists/radio_url.h"
#include "storage/database/database_file.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

namespace velmor::tool {

namespace {

void runPlaylist(const QStringList& args, QIODevice& out) {
    if (args.size() < 3 || args[1] != "--library")
        throw UsageError("expected FILE --library DBFILE...");
    const QString playlist = QFileInfo(args[0]).absoluteFilePath();
    if (!QFileInfo(playlist).isFile())
        throw std::runtime_error("no such file: " + playlist.toStdString());

    // The library as the server combines it: every folder's tracks in one list it does not own.
    std::vector<std::unique_ptr<TMusicLists>> folders;
    TMusicLists library(false);
    for (const QString& db : args.mid(2)) {
        if (!QFileInfo(db).isFile())
            throw std::runtime_error("no such file: " + db.toStdString());
        folders.push_back(std::make_unique<TMusicLists>());
        try {
            loadDatabaseFile(db, *folders.back());
        } catch (const std::exception&) {
            // What was read before the damage stays, as when the server loads it.
        }
        for (TTrack* track : folders.back()->TrackList)
            library.TrackList.Add(track);
    }

    bool opened = false;
    const auto tracks =
        ReadPlaylistFile(playlist, QFileInfo(playlist).path(), library.TrackList, &opened);
    if (!opened)
        throw std::runtime_error("cannot read " + playlist.toStdString());
    JsonWriter json(out);
    json.beginArray();
    for (const TTrack* track : tracks)
        json.writeString(track->FPath());
    json.endArray();
    json.finish();
}

void runRadio(const QStringList& args, QIODevice& out) {
    requireArgumentCount(args, 1);
    out.write(GetURL(args[0]).toUtf8() + '\n');
}

constexpr std::array kPlaylistSubcommands{
    Subcommand{"playlist", "FILE --library DBFILE...",
               "the library tracks a playlist file names, read against those database files",
               runPlaylist},
    Subcommand{"radio", "ADDRESS", "the endpoint text a player is sent for a radio station",
               runRadio},
};

} // namespace

std::span<const Subcommand> playlistSubcommands() {
    return kPlaylistSubcommands;
}

} // namespace velmor::tool
