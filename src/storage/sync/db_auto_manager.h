// The automatic manager of one library folder: a full search, a change check, or a folder watch
// of its tree, applied to a collection it is lent. Create, start, stop and free it on the main
// thread. A search or check walks and reads the tree on a thread of its own (with helpers that
// only read tags, see ReadTracksInOrder) and is the only one to touch the lent collection until
// its end is reported; a watch records changes on its
// watcher's thread and applies them to the collection on the main thread, at a settle tick or
// when it is stopped. Every handler runs on the main thread. An owner that lets go of a manager,
// even from inside one of its handlers, does so with Discard, never with a plain delete there.
#pragma once

#include "base/worker_thread.h"
#include "library/music_lists.h"
#include "storage/sync/folder_signature.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace velmor {

class TTWaitForChanges;

class TDBAutoManager : public QObject {
public:
    using TScanUpdate = std::function<void(int Mode, const QString& Update)>;
    using Notification = std::function<void(TDBAutoManager* Sender)>;

    // OpMode values.
    static constexpr int kFullSearch = 0;
    static constexpr int kFolderWatch = 1;
    static constexpr int kChangeCheck = 2;

    // CurMode values, which are also the library state text indices they select.
    static constexpr int kModeAnalysing = 1;
    static constexpr int kModeWatching = 2;
    static constexpr int kModeAnalysingChanges = 3;
    static constexpr int kModeCataloguing = 4;
    static constexpr int kModeAlbumArt = 5;

    // Not started: the caller sets the handlers, then calls start(). The collection and the
    // database path are lent and must outlive this object.
    TDBAutoManager(TMusicLists& CopyOfMusicLists, const QString& FolderToMonitor, int ExecuteMode,
                   const QString& DBPath);
    // Stops a run that is still going and waits for its thread; no handler runs afterwards and
    // the collection is not touched again. Not from inside one of its own handlers: see Discard.
    ~TDBAutoManager() override;
    TDBAutoManager(const TDBAutoManager&) = delete;
    TDBAutoManager& operator=(const TDBAutoManager&) = delete;

    void start();
    // Lets go of a manager: no handler runs any more, a search or check is stopped and its
    // thread waited for, and the lent collection is not touched again once this returns. The
    // manager is freed at once, or, when one of its handlers is running (the owner is letting go
    // from inside it), as soon as control is back in the event loop.
    static void Discard(std::unique_ptr<TDBAutoManager> Manager);
    // Ends a watch: its watcher stops, changes it recorded and has not applied yet are applied
    // (FMonitorUpdate), then FOnTerminate runs. A search or check is asked to stop at the next
    // folder; FOnTerminate follows when its thread has ended. Main thread.
    void Stop();
    bool isRunning() const { return running_; }
    // After a change check: whether the tree differed from the stored signatures. A check that
    // found differences may still leave no tracks (all music was removed).
    bool changesFound() const { return changesFound_; }
    // After a search or check: it was asked to stop before it had finished, so the collection
    // holds a partial result that must not be taken over.
    bool stopped() const { return stopped_; }
    // A watch's changes recorded and not applied yet.
    int recordedChanges() const;
    // Music files read so far by a search or check, for progress shown while it runs. Any
    // thread.
    int filesRead() const { return filesRead_.load(std::memory_order_relaxed); }

    TMusicLists& lCopyOfMusicLists;
    QString lSearchPath;
    QString lDBPath;
    int OpMode;
    int CurMode;
    TScanUpdate FScanUpdate;     // progress, on the main thread
    Notification FMonitorUpdate; // a watch applied changes to the collection; main thread
    Notification FOnTerminate;   // the run ended; main thread
    // A watch may have missed changes (its event queue overflowed, or a folder could not be
    // watched): the owner should run a change check. Main thread.
    Notification FChangeCheckNeeded;
    // The watch's settle interval; tests shorten it.
    int SettleIntervalMs;
    // Threads reading tags in a search or check (at least one); set before start(). The result
    // is the same for any number.
    int ScanWorkers;

private:
    void Execute();
    void PerformSearch(const QString& HashLocation);
    void LookForChanges(THashList& LastHashList, const QString& HashLocation);
    void StartFolderMonitor(const QString& FoldersToMonitor);
    void ApplyDifferences(const THashChanges& Differences);
    void LookForArt();
    // One progress step: counted (CurMode above 3) or dots. Worker thread.
    void UpdateHashFnProgress();
    void postProgress(int mode, const QString& text);
    void threadEnded();
    void watchChangesRecorded(class TFolderMonitorChangeList& changes);
    // After applied changes: the signatures of the folders they touched, read again, so that the
    // next change check does not read those folders anew (and reset their tracks). Main thread.
    void refreshSignatures(const TFolderMonitorChangeList& changes);
    // Runs a handler unless the manager was discarded, counting it as running meanwhile.
    template <typename Handler, typename... Args> void report(Handler& handler, Args&&... args);

    int CurFolder = 0;
    QString TotalFolders;
    int DotCount = 0;

    std::unique_ptr<WorkerThread> thread_;
    std::unique_ptr<TTWaitForChanges> FolderChangeMonitor;
    bool FolderMonitorRunning = false;
    std::atomic<bool> stopRequested_{false};
    std::atomic<int> filesRead_{0};
    bool running_ = false;
    bool changesFound_ = false;
    bool stopped_ = false;    // written by the thread, read once it has ended
    bool discarded_ = false;  // main thread
    int handlersRunning_ = 0; // main thread
};

} // namespace velmor
