// Change notifications for a whole folder tree through inotify: one watch per folder, renames
// paired by cookie, new folders watched (with their subfolders) before they are reported.
// Open and read it from one thread; wakeUp may be called from any thread.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <vector>

namespace velmor {

struct TreeEvent {
    enum class Kind {
        Created,     // path
        Removed,     // path (also an entry moved out of the tree)
        Renamed,     // prevPath to path, both inside the tree
        Modified,    // a file was written
        ClosedWrite, // a file open for writing was closed
        Overflow,    // notifications were lost; the tree has been watched anew
        WatchLimit,  // a folder could not be watched (the kernel's watch limit)
    };
    Kind kind;
    bool isFolder = false;
    QString path;
    QString prevPath;
};

class TreeWatcherInotify {
public:
    explicit TreeWatcherInotify(const QString& root);
    ~TreeWatcherInotify();
    TreeWatcherInotify(const TreeWatcherInotify&) = delete;
    TreeWatcherInotify& operator=(const TreeWatcherInotify&) = delete;

    // Watches every folder of the tree; false when the root itself cannot be watched. A folder
    // below it that cannot be watched is reported as a WatchLimit event by the next wait.
    bool open();
    // Blocks until there are events (appended to out) or wakeUp was called (returns false).
    bool waitForEvents(std::vector<TreeEvent>& out);
    void wakeUp();

    // How long an unpaired "moved from" waits for its "moved to" before it counts as removed.
    static constexpr int kRenamePairWaitMs = 50;

private:
    void watchTree(const QByteArray& folder);
    // Walks the whole tree again after lost notifications.
    void rewatchTree();
    void forgetTree(const QByteArray& folder);
    void renameTree(const QByteArray& from, const QByteArray& to);
    // False when the wake-up came.
    bool readAvailable(std::vector<TreeEvent>& out, int timeoutMs, bool* gotAny);

    QByteArray root_;
    int inotifyFd_ = -1;
    int wakeFd_ = -1;
    QHash<int, QByteArray> folders_; // watch descriptor to folder path
    bool watchFailed_ = false;
    struct PendingMove {
        quint32 cookie = 0;
        QByteArray path;
        bool isFolder = false;
        bool active = false;
    } pending_;
};

} // namespace velmor
