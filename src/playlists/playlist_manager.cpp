#include "playlists/playlist_manager.h"

#include "base/settings_access.h"
#include "library/text_functions.h"
#include "playlists/playlist.h"
#include "playlists/playlist_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <fcntl.h>

namespace velmor {

namespace {

constexpr auto kPlaylistExtension = ".m3u";

// A name becomes a file name in the playlist folder: it must stay a plain name there.
bool isSafeFileName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != "." && name != ".." &&
           !name.contains(QChar(0));
}

} // namespace

bool TForm13::IsUsableName(const QString& name) {
    return isSafeFileName(name);
}

TForm13::TForm13(SettingsStore& store, TMusicLists& library)
    : AutoPlaylistList(library), store_(store), library_(library) {
    playlistFolder_ = ReadPlaylistFolder(store_);
    fAutoPlaylists = ReadAutoPlaylists(store_);
    AutoPlaylistList.SetPlaylistBitField(fAutoPlaylists);
}

void TForm13::LoadPlaylists() {
    PlayListFileList.Clear();
    if (!playlistFolder_.isEmpty()) {
        // The folder's own files only; the extension matches without regard to case, as the
        // files' old home did.
        const QFileInfoList files =
            QDir(playlistFolder_)
                .entryInfoList({QString("*") + kPlaylistExtension}, QDir::Files | QDir::Hidden,
                               QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& file : files) {
            // isFile follows a symbolic link: a link to a playlist is read, a link to a FIFO or
            // a device is not (reading it could wait for ever).
            if (!file.isFile())
                continue;
            bool opened = false;
            auto list = CreateUserList(file.filePath(), false, library_.TrackList, &opened);
            if (opened) { // an unreadable file is skipped; the load goes on
                PlayListFileList.Add(list.get());
                list.release();
            }
        }
    }
    PlayListFileList.SortPlayLists();
    raiseChange();
    PlaylistsLoaded = true;
}

int TForm13::GetPlaylistCount() const {
    return autoCount() + PlayListFileList.Count();
}

TPlayList* TForm13::GetPlaylist(int Index) {
    if (Index < 0 || Index >= GetPlaylistCount())
        return nullptr;
    if (Index < autoCount())
        return AutoPlaylistList.RandomiseAndGetPlaylist(Index);
    return PlayListFileList.at(Index - autoCount());
}

int TForm13::GetPlaylistTrackCount(int PlaylistIndex) const {
    if (PlaylistIndex < 0 || PlaylistIndex >= GetPlaylistCount())
        return 0;
    if (PlaylistIndex < autoCount())
        return AutoPlaylistList.GetPlaylistContents(PlaylistIndex)->Count();
    return PlayListFileList.at(PlaylistIndex - autoCount())->Count();
}

QString TForm13::GetPlaylistName(int index) const {
    if (index < 0 || index >= GetPlaylistCount())
        return {};
    if (index < autoCount())
        return AutoPlaylistList.at(index)->lPlayListName;
    return PlayListFileList.at(index - autoCount())->lPlayListName;
}

int TForm13::IndexOfPlaylist(const QString& LowerCasePlaylistName) const {
    const QString wanted = LowerCaseShadow(LowerCasePlaylistName);
    int found = -1;
    for (int i = 0; i < autoCount(); ++i) {
        if (AutoPlaylistList.at(i)->lcPlayListName == wanted)
            found = i;
    }
    if (found >= 0)
        return found;
    for (int i = 0; i < PlayListFileList.Count(); ++i) {
        if (PlayListFileList.at(i)->lcPlayListName == wanted)
            found = autoCount() + i;
    }
    return found;
}

int TForm13::IndexOfChar(QChar FirstChar) const {
    const int users = PlayListFileList.Count();
    if (users == 0)
        return autoCount();
    int i = 0;
    while (i < users - 1) {
        const QString& name = PlayListFileList.at(i)->lcPlayListName;
        if (!name.isEmpty() && name.at(0) >= FirstChar)
            break;
        ++i;
    }
    return autoCount() + i;
}

void TForm13::CreatePlaylist(std::unique_ptr<TPlayList> NewPlaylist) {
    const int existing = PlayListFileList.IndexOf(NewPlaylist->lPlayListName);
    QString replacedFile;
    if (existing >= 0) {
        // The old file stays until the new one is written: on a full disk the user keeps the
        // old playlist rather than losing both.
        TPlayList* replaced = PlayListFileList.at(existing);
        replacedFile = replaced->FullPath;
        PlayListFileList.removeObject(replaced);
    }
    TPlayList* added = NewPlaylist.get();
    PlayListFileList.Add(added);
    NewPlaylist.release();
    PlayListFileList.SortPlayLists();
    SavePlaylistToFile(*added);
    // A name that differs only in case, or a file from another folder, is another file.
    if (!replacedFile.isEmpty() && replacedFile != added->FullPath)
        QFile::remove(replacedFile);
    raiseChange();
}

void TForm13::SavePlaylistToFile(TPlayList& NewPlaylist) {
    if (!isSafeFileName(NewPlaylist.lPlayListName))
        throw EPlaylistWriteError("not a usable playlist name: " +
                                  NewPlaylist.lPlayListName.toStdString());
    const QString path = playlistFolder_ + "/" + NewPlaylist.lPlayListName + kPlaylistExtension;
    WritePlaylistFile(path, NewPlaylist);
    // The playlist now has a file: deleting or renaming it before the next load must reach it.
    NewPlaylist.FullPath = path;
    NewPlaylist.hasChanges = false;
}

void TForm13::DeletePlaylist(int Index) {
    const int user = Index - autoCount();
    if (Index < autoCount() || user >= PlayListFileList.Count())
        return;
    PlayListFileList.Delete(user); // deletes the file too; a failure is ignored
}

void TForm13::RenamePlaylist(int Index, const QString& NewName) {
    const int user = Index - autoCount();
    if (Index < autoCount() || user >= PlayListFileList.Count())
        return;
    TPlayList* list = PlayListFileList.at(user);
    list->lPlayListName = NewName;
    if (isSafeFileName(NewName) && !list->FullPath.isEmpty()) {
        const QString target =
            QFileInfo(list->FullPath).path() + "/" + NewName + kPlaylistExtension;
        // Never over another playlist's file: a failed move is ignored, a lost playlist is not.
        ::renameat2(AT_FDCWD, QFile::encodeName(list->FullPath).constData(), AT_FDCWD,
                    QFile::encodeName(target).constData(), RENAME_NOREPLACE);
    }
    PlayListFileList.SortPlayLists();
    raiseChange();
}

void TForm13::SavePlaylistPathToReg() {
    WritePlaylistFolder(store_, playlistFolder_);
}

void TForm13::SetAutoPlaylists(int bits) {
    WriteAutoPlaylists(store_, bits);
    fAutoPlaylists = bits;
    AutoPlaylistList.SetPlaylistBitField(bits);
    raiseChange();
}

void TForm13::raiseChange() {
    if (FPlaylistChange)
        FPlaylistChange(this);
}

QString FilterPlaylistNameInput(const QString& typed) {
    QString out = typed.left(kMaxPlaylistNameLength);
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        const bool kept = (u >= 8 && u <= 46) || (u >= u'0' && u <= u'9') ||
                          (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
        if (!kept)
            c = QLatin1Char(' ');
    }
    return out;
}

bool PlaylistNameNeedsOverwrite(const TForm13& manager, const QString& name) {
    return manager.PlayListFileList.IndexOf(name) >= 0;
}

} // namespace velmor
