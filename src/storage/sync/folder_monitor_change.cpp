#include "storage/sync/folder_monitor_change.h"

#include "storage/scan/search_for_music.h"
#include "storage/scan/tag_reader.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace velmor {

namespace {

// The track list during one run of changes, indexed by exact path, so that a change costs the
// same in a library of 100,000 tracks as in one of ten. Removed tracks are only marked while the
// run goes on and leave the list together (compact), which keeps the order of the others as
// removing them one by one would; they are freed then too, so no new track can share the address
// of a marked one. Each track is in the list once (the list owns them).
class IndexedTracks {
public:
    explicit IndexedTracks(TTrackList& tracks) : tracks_(tracks) { rebuild(); }
    ~IndexedTracks() {
        try {
            compact();
        } catch (...) {
            // The marked tracks stay in the list, still owned by it.
        }
    }
    IndexedTracks(const IndexedTracks&) = delete;
    IndexedTracks& operator=(const IndexedTracks&) = delete;

    // The first track of exactly this path in list order; null if none.
    TTrack* first(const QString& path) const {
        const auto it = byPath_.constFind(path);
        return it == byPath_.constEnd() || it->empty() ? nullptr : it->front();
    }

    // Every track of exactly this path but keep.
    void removePath(const QString& path, const TTrack* keep = nullptr) {
        const auto it = byPath_.find(path);
        if (it == byPath_.end())
            return;
        std::vector<TTrack*> kept;
        for (TTrack* track : *it) {
            if (track == keep)
                kept.push_back(track);
            else
                dead_.insert(track);
        }
        if (kept.empty())
            byPath_.erase(it);
        else
            *it = std::move(kept);
    }

    void removeTrack(TTrack* track) {
        unindex(track);
        dead_.insert(track);
    }

    // Appended, so a file never has two tracks: any track of its path goes.
    void addOrReplace(std::unique_ptr<TTrack> track) {
        removePath(track->FPath());
        tracks_.AddTrack(track.get());
        TTrack* added = track.release();
        byPath_[added->FPath()].push_back(added);
        noteFolders(added->FPath());
    }

    // Any other track of the new path must have gone first.
    void rename(TTrack* track, const QString& path) {
        if (track->FPath() == path)
            return;
        unindex(track);
        track->SetPath(path);
        byPath_[path].push_back(track);
        noteFolders(path);
        tracks_.isSorted = false;
    }

    // Every track below folder + '/'.
    void removeFolder(const QString& folder) {
        if (!mayHaveTracksBelow(folder))
            return;
        const QString prefix = folder + u'/';
        for (TTrack* track : tracks_) {
            if (track->FPath().startsWith(prefix) && !dead_.contains(track))
                removeTrack(track);
        }
    }

    void renameFolder(const QString& from, const QString& to) {
        if (!mayHaveTracksBelow(from))
            return;
        const QString prefix = from + u'/';
        bool renamed = false;
        for (TTrack* track : tracks_) {
            if (track->FPath().startsWith(prefix) && !dead_.contains(track)) {
                track->SetPath(to + track->FPath().mid(from.size()));
                renamed = true;
            }
        }
        if (renamed) {
            // Rare enough to index anew rather than merge the moved tracks into the index in
            // list order.
            tracks_.isSorted = false;
            rebuild();
        }
    }

    // Runs callback with the list as the changes so far have made it. It should not change the
    // list; should it do so anyway, the index is made anew from what it left.
    void handOver(const std::function<void()>& callback) {
        if (!callback)
            return;
        compact();
        const std::vector<TTrack*> before(tracks_.begin(), tracks_.end());
        callback();
        if (!std::equal(before.cbegin(), before.cend(), tracks_.begin(), tracks_.end()))
            rebuild();
    }

    // The marked tracks leave the list and are freed.
    void compact() {
        if (dead_.isEmpty())
            return;
        std::vector<TTrack*> live;
        live.reserve(size_t(tracks_.Count()));
        for (TTrack* track : tracks_) {
            if (!dead_.contains(track))
                live.push_back(track);
        }
        // Removing keeps the order, so what was known about it still holds.
        const bool sorted = tracks_.isSorted;
        tracks_.ClearIgnoreObjects();
        for (TTrack* track : live)
            tracks_.AddTrack(track);
        tracks_.isSorted = sorted;
        if (tracks_.ownsObjects()) {
            for (const TTrack* track : std::as_const(dead_))
                delete track;
        }
        dead_.clear();
    }

private:
    void rebuild() {
        byPath_.clear();
        byPath_.reserve(tracks_.Count());
        for (TTrack* track : tracks_) {
            if (!dead_.contains(track))
                byPath_[track->FPath()].push_back(track);
        }
        folders_.clear();
        foldersKnown_ = false;
    }

    void unindex(TTrack* track) {
        const auto it = byPath_.find(track->FPath());
        if (it == byPath_.end())
            return;
        const auto entry = std::find(it->begin(), it->end(), track);
        if (entry != it->end())
            it->erase(entry);
        if (it->empty())
            byPath_.erase(it);
    }

    // A track's path starts with folder + '/' exactly when folder is one of the path's cuts at a
    // '/'; every cut of every track is noted, so a removed file costs no pass over the library.
    // Tracks that leave are not taken out: a folder noted in vain only costs a pass.
    bool mayHaveTracksBelow(const QString& folder) {
        if (!foldersKnown_) {
            for (const TTrack* track : tracks_) {
                if (!dead_.contains(track))
                    noteFoldersOf(track->FPath());
            }
            foldersKnown_ = true;
        }
        return folders_.contains(folder);
    }
    void noteFolders(const QString& path) {
        if (foldersKnown_)
            noteFoldersOf(path);
    }
    void noteFoldersOf(QString path) {
        // A folder noted before has its own folders noted already.
        for (qsizetype cut = path.lastIndexOf(u'/'); cut >= 0; cut = path.lastIndexOf(u'/')) {
            path.truncate(cut);
            if (folders_.contains(path))
                return;
            folders_.insert(path);
        }
    }

    TTrackList& tracks_;
    QHash<QString, std::vector<TTrack*>> byPath_; // tracks not marked, in list order
    QSet<const TTrack*> dead_;                    // marked, still in the list
    QSet<QString> folders_;
    bool foldersKnown_ = false;
};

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
    IndexedTracks tracks(Target.TrackList);
    bool applied = false;
    for (const TFolderMonitorChange* change : Changes) {
        try {
            switch (change->ChangeType) {
            case TFolderMonitorChange::kFileCreated:
                if (IsMusicFileName(change->ChangePath) && isPlainFile(change->ChangePath)) {
                    tracks.addOrReplace(CreateTrackFromFile(change->ChangePath));
                    applied = true;
                }
                break;
            case TFolderMonitorChange::kRemoved: {
                QString path = change->ChangePath;
                if (path.endsWith(u'/'))
                    path.chop(1);
                tracks.removeFolder(path);
                tracks.removePath(path);
                applied = true;
                break;
            }
            case TFolderMonitorChange::kFileRenamed: {
                TTrack* track = tracks.first(change->PrevPath);
                if (!IsMusicFileName(change->ChangePath)) {
                    if (track)
                        tracks.removeTrack(track);
                } else if (track) {
                    tracks.removePath(change->ChangePath, track);
                    tracks.rename(track, change->ChangePath);
                } else if (isPlainFile(change->ChangePath)) {
                    tracks.addOrReplace(CreateTrackFromFile(change->ChangePath));
                }
                applied = true;
                break;
            }
            case TFolderMonitorChange::kFolderCreated: {
                TMusicLists found;
                TSearchForMusic search(found);
                search.ScanAll(change->ChangePath);
                tracks.handOver(Progress);
                for (const TTrack* track : found.TrackList) {
                    auto copy = std::make_unique<TTrack>();
                    copy->CopyTrack(*track);
                    tracks.addOrReplace(std::move(copy));
                }
                applied = true;
                break;
            }
            case TFolderMonitorChange::kRemoveFolderTracks:
                tracks.removeFolder(change->ChangePath);
                tracks.handOver(Progress);
                applied = true;
                break;
            case TFolderMonitorChange::kFolderRenamed:
                tracks.renameFolder(change->PrevPath, change->ChangePath);
                applied = true;
                break;
            default:
                break;
            }
        } catch (...) {
            // A change whose track cannot be made or found changes nothing.
        }
    }
    tracks.compact();
    return applied;
}

} // namespace velmor
