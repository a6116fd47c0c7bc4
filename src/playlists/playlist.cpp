/*
 * Builds TPlayList objects: empty named user lists, lists read from a playlist file against the
 * library, automatic lists named after their kind, and saved queues from the program folder. Names
 * are set through setName so that the lowercase copy used for look-ups stays in step.
 */
#include "playlists/playlist.h"

#include "base/program_folder.h"
#include "library/text_functions.h"
#include "playlists/playlist_file.h"

#include <QFileInfo>

namespace velmor {

namespace {

void setName(TPlayList& list, const QString& name) {
    list.lPlayListName = name;
    list.lcPlayListName = LowerCaseShadow(name);
}

void appendTracks(TPlayList& list, const std::vector<TTrack*>& tracks) {
    for (TTrack* track : tracks)
        list.Add(track);
}

} // namespace

QString AutoPlaylistName(int AutoType) {
    switch (AutoType) {
    case 1:
        return QStringLiteral("My Top 20");
    case 2:
        return QStringLiteral("Random Albums");
    case 3:
        return QStringLiteral("Random Artists");
    case 4:
        return QStringLiteral("Random Tracks");
    default:
        return {};
    }
}

std::unique_ptr<TPlayList> CreateUserList(const QString& NewName, bool CreateNew,
                                          TTrackList& library, bool* opened) {
    auto list = std::make_unique<TPlayList>();
    // A new list reads no file, so *opened is true and FullPath is not set.
    if (CreateNew) {
        if (opened)
            *opened = true;
        setName(*list, NewName);
        return list;
    }
    const QFileInfo info(NewName);
    const QString fileName = info.fileName();
    // The extension starts at the last dot, but the name is cut at its first occurrence:
    // "a.m3u.m3u" becomes "a", and ".m3u" becomes an empty name.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot >= 0 ? fileName.mid(dot) : QString();
    setName(*list, extension.isEmpty() ? fileName : fileName.left(fileName.indexOf(extension)));
    // FullPath is set even when the file cannot be read.
    list->FullPath = NewName;
    appendTracks(*list, ReadPlaylistFile(NewName, info.path(), library, opened));
    return list;
}

std::unique_ptr<TPlayList> CreateAuto(int AutoType) {
    auto list = std::make_unique<TPlayList>();
    list->lAutoType = AutoType;
    setName(*list, AutoPlaylistName(AutoType));
    return list;
}

std::unique_ptr<TPlayList> CreateQueueList(const QString& QueueName, TTrackList& library) {
    auto list = std::make_unique<TPlayList>();
    const QString folder = ProgramFolder();
    list->FullPath = folder + "/" + QueueName + ".m3u";
    // No opened flag is passed, so an unreadable queue file gives an empty list.
    appendTracks(*list, ReadPlaylistFile(list->FullPath, folder, library));
    return list;
}

} // namespace velmor
