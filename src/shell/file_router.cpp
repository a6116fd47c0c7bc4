#include "shell/file_router.h"

#include "player/player_configuration.h"
#include "playlists/playlist_manager.h"
#include "playlists/radio_station_list.h"
#include "playlists/radio_url.h"
#include "storage/database/library_folder_manager.h"
#include "storage/scan/search_for_music.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace velmor {

namespace {

// The text from the last "." of the file name to its end; empty without a dot.
QString extensionOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot < 0 ? QString() : fileName.mid(dot);
}

QString folderOf(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absolutePath());
}

} // namespace

TFileRouter::TFileRouter() {
    poll_.setInterval(kPollIntervalMs);
    QObject::connect(&poll_, &QTimer::timeout, [this] { routeWhenReady(); });
}

TFileRouter::~TFileRouter() {
    *alive_ = false;
    close();
}

void TFileRouter::attach(const Managers& managers) {
    managers_ = managers;
}

void TFileRouter::close() {
    closed_ = true;
    poll_.stop();
    managers_ = {};
    std::deque<Waiting> released;
    released.swap(waiting_);
    for (Waiting& entry : released) {
        if (entry.done)
            entry.done();
    }
}

bool TFileRouter::ready() const {
    if (closed_ || !managers_.Folders || !managers_.Playlists || !managers_.Players ||
        !managers_.Radio)
        return false;
    if (managers_.Folders->ManagerIsBusy() || !managers_.Radio->loaded())
        return false;
    // Without a library folder nothing would ever load the playlists; there is no library
    // to wait for either.
    return managers_.Playlists->PlaylistsLoaded || managers_.Folders->QRXDatabaseList.empty();
}

void TFileRouter::ProcessCmdFile(const QString& FileName, Done done) {
    if (closed_) {
        if (done)
            done();
        return;
    }
    waiting_.push_back({FileName, std::move(done)});
    routeWhenReady();
}

void TFileRouter::routeWhenReady() {
    // A file routed from inside the routing of another (a handler that hands over) waits for
    // the outer loop, which keeps the order.
    if (routing_)
        return;
    const std::shared_ptr<bool> alive = alive_;
    routing_ = true;
    while (!waiting_.empty() && ready()) {
        Waiting entry = std::move(waiting_.front());
        waiting_.pop_front();
        const Outcome outcome = route(entry.file);
        if (!*alive)
            return;
        if (FRouted)
            FRouted(entry.file, outcome);
        if (entry.done)
            entry.done();
        if (!*alive)
            return;
    }
    routing_ = false;
    if (waiting_.empty() || closed_)
        poll_.stop();
    else if (!poll_.isActive())
        poll_.start();
}

TFileRouter::Outcome TFileRouter::route(const QString& FileName) {
    const QString extension = extensionOf(QFileInfo(FileName).fileName());
    // Matched exactly: an extension in capitals is none of these.
    const auto listed = [&extension](const auto& table) {
        return std::find(table.begin(), table.end(), extension) != table.end();
    };
    if (listed(kMusicFileExtensions))
        return routeMusicFile(FileName);
    if (listed(kPlaylistFileExtensions))
        return routePlaylistFile(FileName, extension);
    return Outcome::Ignored;
}

TFileRouter::Outcome TFileRouter::routeMusicFile(const QString& FileName) {
    TForm8* folders = managers_.Folders;
    const QString folder = folderOf(FileName);
    // A folder that holds library folders would replace them (their play counts with them) and
    // one inside a library folder is already covered: only a folder apart from the library is
    // added. Paths compare exactly, as the file system does.
    bool added = false;
    if (folders->DBPathExists(folder) == TForm8::kNotInLibrary && QFileInfo(folder).isDir()) {
        folders->DirSelected = folder;
        const size_t before = folders->QRXDatabaseList.size();
        folders->DoDBAdd(true);
        // Adding may process events, and the server may have closed meanwhile.
        if (closed_)
            return Outcome::NotRouted;
        added = folders->QRXDatabaseList.size() > before;
    }
    TTrackList& tracks = folders->CombinedMusicLists.TrackList;
    const int index = tracks.IndexOfTrackPath(QDir::cleanPath(FileName));
    if (index < 0 || index >= tracks.Count())
        return added ? Outcome::FolderAdded : Outcome::NotInLibrary;
    TTrack* track = tracks[index];
    if (TAlbum* album = track->AlbumHandle) {
        const int position = album->IndexOf(track);
        if (position >= 0)
            track = (*album)[position];
    }
    TPlayerConfiguration* players = managers_.Players;
    return players->AddTrack(players->GetSelectedMS(), track) ? Outcome::Queued
                                                              : Outcome::NotRouted;
}

TFileRouter::Outcome TFileRouter::routePlaylistFile(const QString& FileName,
                                                    const QString& extension) {
    TForm13* playlists = managers_.Playlists;
    const QString playlistFolder = playlists->GetPlaylistFolderPath();
    if (playlistFolder.isEmpty())
        return Outcome::NotRouted;
    const QString path = QDir::cleanPath(FileName);
    if (folderOf(path) != QDir::cleanPath(playlistFolder)) {
        const QString name = QFileInfo(path).fileName();
        const int added = managers_.Radio->AddItem(name.left(name.indexOf(extension)), path);
        return added >= 0 ? Outcome::StationAdded : Outcome::NotRouted;
    }
    const int index = playlists->PlayListFileList.IndexOfPath(path);
    if (index < 0)
        return Outcome::NotRouted;
    const TPlayList* playlist = playlists->GetPlaylist(index + playlists->AutoPlaylistList.Count());
    TPlayerConfiguration* players = managers_.Players;
    return playlist && players->AddPlaylist(players->GetSelectedMS(), playlist, 0)
               ? Outcome::PlaylistPlays
               : Outcome::NotRouted;
}

} // namespace velmor
