#include "storage/sync/wait_for_changes.h"

#include "base/main_thread_call.h"
#include "storage/sync/platform/tree_watcher_inotify.h"

#include <QFileInfo>
#include <QPointer>
#include <QStringList>

#include <vector>

namespace velmor {

std::mutex& watcherListLock() {
    static std::mutex lock;
    return lock;
}

TTWaitForChanges::TTWaitForChanges(const QString& FolderName, int SettleIntervalMs)
    : lFolderName(FolderName), DelayTimer(new QTimer(this)) {
    while (lFolderName.size() > 1 && lFolderName.endsWith(u'/'))
        lFolderName.chop(1);
    DelayTimer->setInterval(SettleIntervalMs);
    DelayTimer->setSingleShot(true);
    connect(DelayTimer, &QTimer::timeout, this, [this] { CheckLastDirectoryChange(); });
}

TTWaitForChanges::~TTWaitForChanges() {
    stop(false);
}

bool TTWaitForChanges::start() {
    if (thread_.joinable())
        return true;
    watcher_ = std::make_unique<TreeWatcherInotify>(lFolderName);
    if (!watcher_->open()) {
        watcher_.reset();
        return false;
    }
    thread_ = std::thread([this] { threadBody(); });
    running_ = true;
    DelayTimer->start();
    return true;
}

void TTWaitForChanges::stop(bool applyRecorded) {
    running_ = false;
    DelayTimer->stop();
    if (thread_.joinable()) {
        watcher_->wakeUp();
        thread_.join();
    }
    watcher_.reset();
    if (applyRecorded && recordedCount() > 0)
        ProcessDirectoryChanges();
}

void TTWaitForChanges::threadBody() {
    std::vector<TreeEvent> events;
    while (true) {
        events.clear();
        if (!watcher_->waitForEvents(events))
            return;
        bool missed = false;
        {
            const std::lock_guard lock(watcherListLock());
            for (const TreeEvent& event : events) {
                switch (event.kind) {
                case TreeEvent::Kind::Created:
                    DirectoryChanges.AddItem(event.isFolder ? TFolderMonitorChange::kFolderCreated
                                                            : TFolderMonitorChange::kFileCreated,
                                             event.path);
                    break;
                case TreeEvent::Kind::Removed:
                    forgetOpenFiles(event.path, event.isFolder);
                    DirectoryChanges.AddItem(TFolderMonitorChange::kRemoved, event.path);
                    break;
                case TreeEvent::Kind::Renamed:
                    moveOpenFiles(event.prevPath, event.path, event.isFolder);
                    DirectoryChanges.AddItem(event.isFolder ? TFolderMonitorChange::kFolderRenamed
                                                            : TFolderMonitorChange::kFileRenamed,
                                             event.path, event.prevPath);
                    break;
                case TreeEvent::Kind::Modified:
                    openForWrite_.insert(event.path);
                    break;
                case TreeEvent::Kind::ClosedWrite:
                    openForWrite_.remove(event.path);
                    break;
                case TreeEvent::Kind::WatchLimit:
                    unwatchedFolders_.store(true);
                    missed = true;
                    break;
                case TreeEvent::Kind::Overflow:
                    // The closes of files open for writing may be among the lost notifications;
                    // held back for ever they would block every update. The change check that
                    // follows sees the files as they are.
                    openForWrite_.clear();
                    missed = true;
                    break;
                }
            }
        }
        if (missed)
            PostToMainThread(this, [this] { requestChangeCheck(); });
    }
}

void TTWaitForChanges::forgetOpenFiles(const QString& path, bool isFolder) {
    openForWrite_.remove(path);
    if (!isFolder)
        return;
    // A folder removed or moved out of the tree takes its files with it: their closes will never
    // be seen here.
    const QString prefix = path + u'/';
    openForWrite_.removeIf([&](const QString& file) { return file.startsWith(prefix); });
}

void TTWaitForChanges::moveOpenFiles(const QString& from, const QString& to, bool isFolder) {
    if (openForWrite_.remove(from))
        openForWrite_.insert(to);
    if (!isFolder)
        return;
    // Their closes will be reported under the folder's new name.
    const QString prefix = from + u'/';
    QStringList moved;
    openForWrite_.removeIf([&](const QString& file) {
        if (!file.startsWith(prefix))
            return false;
        moved.append(to + file.mid(from.size()));
        return true;
    });
    for (const QString& file : moved)
        openForWrite_.insert(file);
}

void TTWaitForChanges::requestChangeCheck() {
    // A report queued by the thread may arrive after the watch was stopped.
    if (running_ && fChangeCheckNeeded) {
        // A copy: the handler may delete this watcher, and with it fChangeCheckNeeded.
        const auto handler = fChangeCheckNeeded;
        handler();
    }
}

int TTWaitForChanges::recordedCount() {
    const std::lock_guard lock(watcherListLock());
    return DirectoryChanges.Count();
}

bool TTWaitForChanges::busyLocked() {
    bool busy = !openForWrite_.isEmpty();
    QHash<QString, qint64> sizes;
    for (const TFolderMonitorChange* change : DirectoryChanges) {
        const QFileInfo info(change->ChangePath);
        if (!info.exists() || !info.isFile())
            continue;
        sizes.insert(change->ChangePath, info.size());
        const auto before = sizesAtLastTick_.constFind(change->ChangePath);
        if (before == sizesAtLastTick_.constEnd() || before.value() != info.size())
            busy = true;
    }
    sizesAtLastTick_ = std::move(sizes);
    return busy;
}

bool TTWaitForChanges::hasBusyFiles() {
    const std::lock_guard lock(watcherListLock());
    return busyLocked();
}

void TTWaitForChanges::CheckLastDirectoryChange() {
    DelayTimer->stop();
    bool apply = false;
    {
        const std::lock_guard lock(watcherListLock());
        const int n = DirectoryChanges.Count();
        // Sizes are noted at every tick, so the next one can tell a file that still grows.
        const bool busy = busyLocked();
        if (n == 0 || n != LastCheckCount)
            LastCheckCount = n;
        else
            apply = !busy;
    }
    // The handlers may stop the watch, or delete it.
    const QPointer<TTWaitForChanges> self(this);
    if (apply)
        ProcessDirectoryChanges();
    // Folders that could not be watched are looked at by a change check at every tick instead.
    if (self && running_ && unwatchedFolders_.load())
        requestChangeCheck();
    if (self && running_)
        DelayTimer->start();
}

void TTWaitForChanges::ProcessDirectoryChanges() {
    // Taken out under the lock and applied outside it: applying scans folders and reads tags,
    // and the watcher thread must not wait for that to record what comes next.
    TFolderMonitorChangeList taken;
    {
        const std::lock_guard lock(watcherListLock());
        for (const TFolderMonitorChange* change : DirectoryChanges)
            taken.AddItem(change->ChangeType, change->ChangePath, change->PrevPath);
        DirectoryChanges.Clear();
        LastCheckCount = 0;
        sizesAtLastTick_.clear();
    }
    if (fListChanges && taken.Count() > 0) {
        // A copy: the handler may delete this watcher, and with it fListChanges.
        const auto handler = fListChanges;
        handler(taken);
    }
}

} // namespace velmor
