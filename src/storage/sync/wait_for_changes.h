// The watcher of one folder tree: records created, removed and renamed entries from the file
// system's notifications and hands them over once they have settled. Create, start, stop and
// delete it on the main thread, where its settle timer ticks; it waits for notifications on a
// thread of its own.
#pragma once

#include "storage/sync/folder_monitor_change.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace velmor {

class TreeWatcherInotify;

// Recorded changes are applied once their number has stayed the same from one tick to the next
// and no changed file is busy.
inline constexpr int kSettleIntervalMs = 20000;

// The lock shared by all watchers around their recorded change lists.
std::mutex& watcherListLock();

class TTWaitForChanges : public QObject {
public:
    explicit TTWaitForChanges(const QString& FolderName, int SettleIntervalMs = kSettleIntervalMs);
    // Stops the watcher thread; recorded changes are dropped, not applied. The handlers below may
    // stop or delete the watcher while they run.
    ~TTWaitForChanges() override;
    TTWaitForChanges(const TTWaitForChanges&) = delete;
    TTWaitForChanges& operator=(const TTWaitForChanges&) = delete;

    // Watches the tree and starts the thread and the settle timer. False when the root cannot
    // be watched at all.
    bool start();
    // Ends the thread, which may be waiting for a notification; with applyRecorded, changes
    // still recorded are applied. Returns once the thread has ended.
    void stop(bool applyRecorded);

    // The settle timer's tick.
    void CheckLastDirectoryChange();
    // fListChanges on the recorded changes, then clears them. Takes the shared lock.
    void ProcessDirectoryChanges();

    // Whether a recorded or written file is still being written: a write not yet closed, or a
    // size that changed since the previous tick. Takes the shared lock.
    bool hasBusyFiles();
    int recordedCount();

    QString lFolderName;
    int NotifyFilter = 11; // file names, folder names and sizes, for the whole tree
    int LastCheckCount = 0;
    std::function<void(TFolderMonitorChangeList& Changes)> fListChanges; // main thread
    std::function<void()> fChangeCheckNeeded; // main thread; changes may have been missed

private:
    void threadBody();
    void requestChangeCheck();
    bool busyLocked();
    // Keep openForWrite_ in step with removed and renamed entries; under watcherListLock().
    void forgetOpenFiles(const QString& path, bool isFolder);
    void moveOpenFiles(const QString& from, const QString& to, bool isFolder);

    QTimer* DelayTimer;
    TFolderMonitorChangeList DirectoryChanges; // under watcherListLock()
    QSet<QString> openForWrite_;               // under watcherListLock()
    QHash<QString, qint64> sizesAtLastTick_;   // main thread
    std::unique_ptr<TreeWatcherInotify> watcher_;
    std::thread thread_;
    std::atomic<bool> unwatchedFolders_{false};
    bool running_ = false; // main thread: between start() and stop(); the timer only ticks then
};

} // namespace velmor
