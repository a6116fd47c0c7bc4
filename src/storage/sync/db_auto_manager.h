// The automatic manager of one library folder: a full search, a change check, or a folder watch
// of its tree, applied to a collection it is lent. Create, start, stop and delete it on the main
// thread; a search or check runs on a thread of its own, a watch on its watcher's thread.
#pragma once

#include "library/music_lists.h"
#include "storage/sync/folder_signature.h"

#include <QObject>
#include <QString>
#include <QThread>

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
    // the collection is not touched again.
    ~TDBAutoManager() override;
    TDBAutoManager(const TDBAutoManager&) = delete;
    TDBAutoManager& operator=(const TDBAutoManager&) = delete;

    void start();
    // Ends a watch: its watcher stops, changes it recorded and has not applied yet are applied
    // (FMonitorUpdate), then FOnTerminate runs. A search or check is asked to stop at the next
    // folder; FOnTerminate follows when its thread has ended. Main thread.
    void Stop();
    bool isRunning() const { return running_; }
    // After a change check: whether the tree differed from the stored signatures. A check that
    // found differences may still leave no tracks (all music was removed).
    bool changesFound() const { return changesFound_; }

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

private:
    class Thread;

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

    int CurFolder = 0;
    QString TotalFolders;
    int DotCount = 0;

    std::unique_ptr<QThread> thread_;
    std::unique_ptr<TTWaitForChanges> FolderChangeMonitor;
    bool FolderMonitorRunning = false;
    std::atomic<bool> stopRequested_{false};
    bool running_ = false;
    bool changesFound_ = false;
};

} // namespace velmor
