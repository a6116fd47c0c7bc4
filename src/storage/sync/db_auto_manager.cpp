/*
 * Keeps one library folder's collection up to date in one of three modes: a full search or a
 * change check on a worker thread, or a folder watch driven by its watcher. A search or check
 * hashes folders into signatures, removes the tracks of deleted and changed folders, reads the
 * tags of rescanned and added folders, rebuilds the album list and then looks for album art.
 * Progress is posted to the main thread. Every handler goes through report, which skips it after
 * Discard and counts it as running so that Discard can put off freeing.
 */
#include "storage/sync/db_auto_manager.h"

#include "base/main_thread_call.h"
#include "storage/scan/album_art.h"
#include "storage/scan/search_for_music.h"
#include "storage/sync/folder_monitor_change.h"
#include "storage/sync/wait_for_changes.h"

#include <QFileInfo>
#include <QPointer>
#include <QStringList>

#include <utility>

namespace velmor {

// CurMode starts one above the mode: a full search (0) shows kModeAnalysing, a watch (1)
// kModeWatching, and a change check (2) kModeAnalysingChanges.
TDBAutoManager::TDBAutoManager(TMusicLists& CopyOfMusicLists, const QString& FolderToMonitor,
                               int ExecuteMode, const QString& DBPath)
    : lCopyOfMusicLists(CopyOfMusicLists), lSearchPath(FolderToMonitor), lDBPath(DBPath),
      OpMode(ExecuteMode), CurMode(ExecuteMode + 1), SettleIntervalMs(kSettleIntervalMs),
      ScanWorkers(DefaultScanWorkers()),
      thread_(std::make_unique<WorkerThread>([this] { Execute(); })) {
    // Trailing slashes are cut so that later folder + '/' tests match; "/music//" becomes
    // "/music", while a lone "/" is kept.
    while (lSearchPath.size() > 1 && lSearchPath.endsWith(u'/'))
        lSearchPath.chop(1);
    // The receiver lives on the creating (main) thread, so the end is reported there.
    connect(
        thread_.get(), &QThread::finished, this, [this] { threadEnded(); }, Qt::QueuedConnection);
}

template <typename Handler, typename... Args>
void TDBAutoManager::report(Handler& handler, Args&&... args) {
    if (discarded_ || !handler)
        return;
    // A handler may free this object; the guard keeps the count from being touched in freed
    // memory.
    const QPointer<TDBAutoManager> self(this);
    ++handlersRunning_;
    handler(std::forward<Args>(args)...);
    if (self)
        --handlersRunning_;
}

TDBAutoManager::~TDBAutoManager() {
    // The stop flag goes up before the join so that a running search ends at its next check
    // instead of finishing.
    stopRequested_.store(true);
    thread_->join();
    FolderChangeMonitor.reset();
}

void TDBAutoManager::start() {
    if (running_)
        return;
    running_ = true;
    // A watch has no thread of its own; its watcher does the work.
    if (OpMode == kFolderWatch) {
        StartFolderMonitor(lSearchPath);
        return;
    }
    thread_->start();
}

void TDBAutoManager::Discard(std::unique_ptr<TDBAutoManager> Manager) {
    if (!Manager)
        return;
    // Set before the join, so progress already posted to the main thread finds it and runs no
    // handler.
    Manager->discarded_ = true;
    Manager->stopRequested_.store(true);
    // The thread may be writing the collection; the owner frees it once this returns.
    Manager->thread_->join();
    // Freeing it inside its own handler would pull the handler's caller (the watcher's tick,
    // the thread's end) from under it.
    if (Manager->handlersRunning_ > 0)
        Manager.release()->deleteLater();
}

int TDBAutoManager::recordedChanges() const {
    return FolderChangeMonitor ? FolderChangeMonitor->recordedCount() : 0;
}

void TDBAutoManager::Stop() {
    stopRequested_.store(true);
    if (OpMode != kFolderWatch || !FolderMonitorRunning)
        return;
    FolderMonitorRunning = false;
    const QPointer<TDBAutoManager> self(this);
    // Stopping may apply the watcher's recorded changes and run FMonitorUpdate, whose handler may
    // free this object.
    FolderChangeMonitor->stop(true);
    if (!self)
        return;
    running_ = false;
    report(FOnTerminate, this);
}

void TDBAutoManager::Execute() {
    try {
        switch (OpMode) {
        case kFullSearch:
            PerformSearch(lSearchPath);
            break;
        case kChangeCheck:
            LookForChanges(lCopyOfMusicLists.HashList, lSearchPath);
            break;
        default:
            break;
        }
    } catch (...) {
        // The run simply ends; its end is still reported.
    }
    // The flag is read only once the thread has ended, when the owner checks it.
    stopped_ = stopRequested_.load();
}

void TDBAutoManager::threadEnded() {
    // The end arrives queued; joining first makes the thread's writes visible here.
    thread_->join();
    running_ = false;
    report(FOnTerminate, this);
}

void TDBAutoManager::PerformSearch(const QString& HashLocation) {
    // The previous list is empty, so HashList is filled anew from the whole tree.
    lCopyOfMusicLists.HashList.Clear();
    THashList last;
    THashChanges differences;
    THashingFn hashFn(HashLocation, last, lCopyOfMusicLists.HashList, differences);
    hashFn.FOnUpdate = [this] { UpdateHashFnProgress(); };
    hashFn.StopFlag = &stopRequested_;
    hashFn.LookForChanges();
    // A stopped search applies nothing; the owner learns it from stopped().
    if (stopRequested_.load())
        return;
    CurMode = kModeCataloguing;
    ApplyDifferences(differences);
}

void TDBAutoManager::LookForChanges(THashList& LastHashList, const QString& HashLocation) {
    THashList last;
    // The stored signatures are copied out because HashList is refilled with the new ones during
    // the walk.
    last.Duplicate(LastHashList);
    LastHashList.Clear();
    THashChanges differences;
    {
        THashingFn hashFn(HashLocation, last, LastHashList, differences);
        hashFn.FOnUpdate = [this] { UpdateHashFnProgress(); };
        hashFn.StopFlag = &stopRequested_;
        hashFn.LookForChanges();
    }
    if (stopRequested_.load())
        return;
    // With no differences the track list is emptied and nothing is read.
    changesFound_ = differences.Count() > 0;
    if (!changesFound_) {
        lCopyOfMusicLists.TrackList.Clear();
        return;
    }
    ApplyDifferences(differences);
}

void TDBAutoManager::ApplyDifferences(const THashChanges& Differences) {
    // The total for the "n/total" progress text.
    TotalFolders = QString::number(Differences.Count());
    CurFolder = 0;
    TTrackList& tracks = lCopyOfMusicLists.TrackList;
    for (const QString& folder : Differences.DeletedFolderList) {
        if (stopRequested_.load())
            return;
        // The trailing '/' keeps a sibling such as "/m/A2" from going with "/m/A".
        tracks.RemoveFolder(folder + u'/');
        UpdateHashFnProgress();
    }
    for (const QString& folder : Differences.RescanFolderList) {
        if (stopRequested_.load())
            return;
        // Walking backwards, a Delete shifts no index still to be visited.
        for (int i = tracks.Count() - 1; i >= 0; --i) {
            const QString& path = tracks[i]->FPath();
            // Only files directly in the folder: for folder "/m/A", "/m/A/x.mp3" has its last '/'
            // at 4, equal to the size, and goes, while "/m/A/B/y.mp3" (last '/' at 6) stays.
            if (path.lastIndexOf(u'/') == folder.size() && path.startsWith(folder))
                tracks.Delete(i);
        }
        UpdateHashFnProgress();
    }
    int before = tracks.Count();
    const bool scanned = ScanFoldersFiles(
        Differences.RescanFolderList + Differences.AddedFolderList, lCopyOfMusicLists, ScanWorkers,
        &stopRequested_, [this, &tracks, &before](int) {
            UpdateHashFnProgress();
            // Adds the tracks gained since the previous call: with before at 100 and 130 tracks
            // now, 30 are added and before becomes 130.
            filesRead_.fetch_add(tracks.Count() - before, std::memory_order_relaxed);
            before = tracks.Count();
        });
    if (!scanned)
        return;
    // Views of an earlier run may still refer to tracks freed since; the signatures stay.
    THashList signatures;
    // The new signatures are saved before Clear and put back after it, so they survive the reset.
    signatures.Duplicate(lCopyOfMusicLists.HashList);
    lCopyOfMusicLists.Clear();
    lCopyOfMusicLists.HashList.Duplicate(signatures);
    lCopyOfMusicLists.CreateSortedAlbumList();
    CurMode = kModeAlbumArt;
    LookForArt();
}

void TDBAutoManager::LookForArt() {
    const TAlbumList& albums = lCopyOfMusicLists.AlbumList;
    TotalFolders = QString::number(albums.Count());
    CurFolder = 0;
    const QString artFolder = ArtFolderOf(lDBPath);
    // The art is looked for through each album's first track; an album with no tracks still counts
    // one progress step.
    for (const TAlbum* album : albums) {
        if (stopRequested_.load())
            return;
        UpdateHashFnProgress();
        if (album->Count() == 0)
            continue;
        try {
            LookForAlbumArt(*album->at(0), artFolder);
        } catch (...) {
            // No art for this album.
        }
    }
}

void TDBAutoManager::UpdateHashFnProgress() {
    // Cataloguing and album art show a counter such as "3/12"; earlier modes show zero to five
    // dots, cycling 0, 1, …, 5, 0.
    if (CurMode > kModeAnalysingChanges) {
        ++CurFolder;
        postProgress(CurMode, QString::number(CurFolder) + u'/' + TotalFolders);
    } else {
        postProgress(CurMode, QString(DotCount, u'.'));
        DotCount = DotCount >= 5 ? 0 : DotCount + 1;
    }
}

void TDBAutoManager::postProgress(int mode, const QString& text) {
    // Not waited for: the main thread may itself be waiting for this worker to end.
    PostToMainThread(this, [this, mode, text] { report(FScanUpdate, mode, text); });
}

void TDBAutoManager::StartFolderMonitor(const QString& FoldersToMonitor) {
    // The watcher applies recorded changes once they have settled for SettleIntervalMs.
    FolderChangeMonitor = std::make_unique<TTWaitForChanges>(FoldersToMonitor, SettleIntervalMs);
    FolderChangeMonitor->fListChanges = [this](TFolderMonitorChangeList& changes) {
        watchChangesRecorded(changes);
    };
    FolderChangeMonitor->fChangeCheckNeeded = [this] { report(FChangeCheckNeeded, this); };
    FolderMonitorRunning = FolderChangeMonitor->start();
    if (!FolderMonitorRunning) {
        // Nothing can be watched; the owner learns it from the end and a change check.
        PostToMainThread(this, [this] {
            running_ = false;
            const QPointer<TDBAutoManager> self(this);
            report(FChangeCheckNeeded, this);
            // FChangeCheckNeeded may free the manager, so FOnTerminate runs only if it still
            // exists.
            if (self)
                report(FOnTerminate, this);
        });
    }
}

void TDBAutoManager::watchChangesRecorded(TFolderMonitorChangeList& changes) {
    if (discarded_)
        return; // the collection may be gone
    CurMode = kModeWatching;
    // Progress is posted, not run here: a handler run in the middle of applying could free the
    // collection being changed.
    const bool applied = ApplyFolderMonitorChanges(changes, lCopyOfMusicLists, [this] {
        postProgress(CurMode, QString(DotCount, u'.'));
        DotCount = DotCount >= 5 ? 0 : DotCount + 1;
    });
    // When nothing was applied, the signatures and the owner are left as they are.
    if (!applied)
        return;
    refreshSignatures(changes);
    report(FMonitorUpdate, this);
}

void TDBAutoManager::refreshSignatures(const TFolderMonitorChangeList& changes) {
    THashList& signatures = lCopyOfMusicLists.HashList;
    // The parent of "/m/A/x.mp3" is "/m/A".
    const auto parentOf = [](const QString& path) { return path.left(path.lastIndexOf(u'/')); };
    const auto dropTree = [&signatures](const QString& folder) {
        const QString inside = folder + u'/';
        for (int i = signatures.Count() - 1; i >= 0; --i) {
            const QString& path = signatures[i]->FolderPath;
            if (path == folder || path.startsWith(inside))
                signatures.Delete(i);
        }
    };
    QStringList touched, added;
    for (const TFolderMonitorChange* change : changes) {
        // The folder holding each changed path must be hashed again; a moved item also touches its
        // old parent.
        touched << parentOf(change->ChangePath);
        if (!change->PrevPath.isEmpty()) {
            touched << parentOf(change->PrevPath);
            // A moved or removed item's old tree loses all its signatures; a kept or added folder
            // gets fresh ones below.
            dropTree(change->PrevPath);
        }
        if (change->ChangeType == TFolderMonitorChange::kRemoved)
            dropTree(change->ChangePath);
        if (change->ChangeType == TFolderMonitorChange::kFolderCreated ||
            change->ChangeType == TFolderMonitorChange::kFolderRenamed)
            added << change->ChangePath;
    }
    // A new folder's whole tree, as a full walk would list it.
    for (const QString& folder : added) {
        // Any older signatures of the tree go first, so that the walk adds none twice.
        dropTree(folder);
        if (!QFileInfo(folder).isDir())
            continue;
        THashList none;
        THashChanges ignored;
        THashingFn(folder, none, signatures, ignored).FileSearch(folder, true);
    }
    touched.removeDuplicates();
    for (const QString& folder : touched) {
        // Parents outside the watched tree, such as the parent of the root itself, are skipped.
        if (folder != lSearchPath && !folder.startsWith(lSearchPath + u'/'))
            continue;
        int index = -1;
        for (int i = 0; i < signatures.Count() && index < 0; ++i) {
            if (signatures[i]->FolderPath == folder)
                index = i;
        }
        // A touched folder that no longer exists loses its signature; one that exists gets its
        // hash updated, or is added with it.
        if (!QFileInfo(folder).isDir()) {
            if (index >= 0)
                signatures.Delete(index);
        } else if (index >= 0) {
            signatures[index]->LastKnownHash = GetFolderHash(folder);
        } else {
            signatures.AddItem(folder, GetFolderHash(folder));
        }
    }
}

} // namespace velmor
