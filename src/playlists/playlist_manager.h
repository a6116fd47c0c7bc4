// The playlist manager: the user playlists of the playlist folder and the automatic playlists,
// offered as one numbered list (automatic ones first, then user playlists by name). Main thread.
#pragma once

#include "base/settings_store.h"
#include "library/lists.h"
#include "library/music_lists.h"
#include "playlists/auto_playlists.h"

#include <QChar>
#include <QString>

#include <functional>
#include <memory>

namespace velmor {

class TForm13 {
public:
    // Reads the playlist folder and the automatic playlist setting; the user playlists come
    // with the first LoadPlaylists. library is the combined collection of all library folders.
    TForm13(SettingsStore& store, TMusicLists& library);

    // Rebuilds the user playlists from the playlist folder's regular files (links followed);
    // FIFOs, devices and files that cannot be read are skipped. Sets PlaylistsLoaded.
    void LoadPlaylists();

    int GetPlaylistCount() const;
    // Null outside the list. An automatic playlist is refilled on every call.
    TPlayList* GetPlaylist(int Index);
    int GetPlaylistTrackCount(int PlaylistIndex) const;
    // "" outside the list.
    QString GetPlaylistName(int index) const;
    // Compares A-Z-lowered names, automatic playlists first; the last match of the first group
    // with a match, or -1.
    int IndexOfPlaylist(const QString& LowerCasePlaylistName) const;
    // First-letter jump over the user playlists, as a combined index.
    int IndexOfChar(QChar FirstChar) const;

    // Whether a name can be a user playlist's: its file "<name>.m3u" must lie in the playlist
    // folder.
    static bool IsUsableName(const QString& name);
    // Takes the playlist, replaces a user playlist of the same name (and its file), writes its
    // file and raises FPlaylistChange. Throws EPlaylistWriteError when the file cannot be
    // written; the playlist then stays in the list and the replaced playlist's file is kept.
    void CreatePlaylist(std::unique_ptr<TPlayList> NewPlaylist);
    // Writes "<playlist folder>/<name>.m3u" and clears hasChanges. Throws EPlaylistWriteError.
    void SavePlaylistToFile(TPlayList& NewPlaylist);
    // A user playlist: deletes its file and the playlist. An automatic one: nothing.
    void DeletePlaylist(int Index);
    // A user playlist gets a new name and its file is moved to match; the caller then runs
    // LoadPlaylists.
    void RenamePlaylist(int Index, const QString& NewName);

    QString GetPlaylistFolderPath() const { return playlistFolder_; }
    // The folder chosen on the configuration page; SavePlaylistPathToReg stores it.
    void SetPlaylistFolderPath(const QString& folder) { playlistFolder_ = folder; }
    void SavePlaylistPathToReg();
    // The automatic playlist check boxes changed: store the bit set and apply it.
    void SetAutoPlaylists(int bits);

    TPlayListList PlayListFileList;
    TAutoPlaylists AutoPlaylistList;
    int fAutoPlaylists = 0;
    bool PlaylistsLoaded = false;
    std::function<void(TForm13* sender)> FPlaylistChange;

private:
    void raiseChange();
    int autoCount() const { return AutoPlaylistList.Count(); }

    SettingsStore& store_;
    TMusicLists& library_;
    QString playlistFolder_;
};

// The name entry of a playlist: at most 100 characters; a typed character stays when it is a
// control character 8 to 31, one of the characters 32 to 46 (space to full stop), a digit or a
// letter A-Z/a-z; any other becomes a space.
constexpr qsizetype kMaxPlaylistNameLength = 100;
QString FilterPlaylistNameInput(const QString& typed);
// True when confirming this name must first ask "Overwrite existing playlist".
bool PlaylistNameNeedsOverwrite(const TForm13& manager, const QString& name);

} // namespace velmor
