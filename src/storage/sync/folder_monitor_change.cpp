#include "storage/sync/folder_monitor_change.h"

#include "storage/scan/search_for_music.h"
#include "storage/scan/tag_reader.h"

#include <QFileInfo>

#include <memory>

namespace velmor {

namespace {

int indexOfExactPath(const TTrackList& tracks, const QString& path) {
    for (int i = 0; i < tracks.Count(); ++i) {
        if (tracks[i]->FPath == path)
            return i;
    }
    return -1;
}

void removeExactPath(TTrackList& tracks, const QString& path) {
    for (int i = tracks.Count() - 1; i >= 0; --i) {
        if (tracks[i]->FPath == path)
            tracks.Delete(i);
    }
}

// Replaces the track of the same path, if any, so a file never has two tracks.
void addOrReplace(TTrackList& tracks, std::unique_ptr<TTrack> track) {
    removeExactPath(tracks, track->FPath);
    tracks.AddTrack(track.get());
    track.release();
}

bool isPlainFile(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

} // namespace

int TFolderMonitorChangeList::AddItem(int ChangeTypeVar, const QString& ChangePathVar,
                                      const QString& PrevPathVar) {
    auto change = std::make_unique<TFolderMonitorChange>(
        TFolderMonitorChange{ChangeTypeVar, ChangePathVar, PrevPathVar});
    const int index = Add(change.get());
    change.release();
    return index;
}

bool ApplyFolderMonitorChanges(const TFolderMonitorChangeList& Changes, TMusicLists& Target,
                               const std::function<void()>& Progress) {
    TTrackList& tracks = Target.TrackList;
    bool applied = false;
    for (const TFolderMonitorChange* change : Changes) {
        try {
            switch (change->ChangeType) {
            case TFolderMonitorChange::kFileCreated:
                if (IsMusicFileName(change->ChangePath) && isPlainFile(change->ChangePath)) {
                    addOrReplace(tracks, CreateTrackFromFile(change->ChangePath));
                    applied = true;
                }
                break;
            case TFolderMonitorChange::kRemoved: {
                QString path = change->ChangePath;
                if (path.endsWith(u'/'))
                    path.chop(1);
                tracks.RemoveFolder(path + u'/');
                removeExactPath(tracks, path);
                applied = true;
                break;
            }
            case TFolderMonitorChange::kFileRenamed: {
                const int index = indexOfExactPath(tracks, change->PrevPath);
                if (!IsMusicFileName(change->ChangePath)) {
                    if (index >= 0)
                        tracks.Delete(index);
                } else if (index >= 0) {
                    TTrack* track = tracks[index];
                    removeExactPath(tracks, change->ChangePath);
                    track->SetPath(change->ChangePath);
                } else if (isPlainFile(change->ChangePath)) {
                    addOrReplace(tracks, CreateTrackFromFile(change->ChangePath));
                }
                applied = true;
                break;
            }
            case TFolderMonitorChange::kFolderCreated: {
                TMusicLists found;
                TSearchForMusic search(found);
                search.ScanAll(change->ChangePath);
                if (Progress)
                    Progress();
                for (const TTrack* track : found.TrackList) {
                    auto copy = std::make_unique<TTrack>();
                    copy->CopyTrack(*track);
                    addOrReplace(tracks, std::move(copy));
                }
                applied = true;
                break;
            }
            case TFolderMonitorChange::kRemoveFolderTracks:
                tracks.RemoveFolder(change->ChangePath + u'/');
                if (Progress)
                    Progress();
                applied = true;
                break;
            case TFolderMonitorChange::kFolderRenamed: {
                const QString prefix = change->PrevPath + u'/';
                for (TTrack* track : tracks) {
                    if (track->FPath.startsWith(prefix))
                        track->SetPath(change->ChangePath +
                                       track->FPath.mid(change->PrevPath.size()));
                }
                applied = true;
                break;
            }
            default:
                break;
            }
        } catch (...) {
            // A change whose track cannot be made or found changes nothing.
        }
    }
    return applied;
}

} // namespace velmor
