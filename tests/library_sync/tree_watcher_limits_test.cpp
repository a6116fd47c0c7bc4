// The tree watcher when notifications are lost: a full event queue and the kernel's watch
// limit must both be reported, so that the library falls back to a change check, and after a
// full queue the watch must cover the tree as it now is.
#include "storage/sync/platform/tree_watcher_inotify.h"

#include "support/temp_tree.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace velmor;
using velmor::test::TempTree;

namespace {

bool hasKind(const std::vector<TreeEvent>& events, TreeEvent::Kind kind) {
    for (const TreeEvent& e : events) {
        if (e.kind == kind)
            return true;
    }
    return false;
}

int readLimit(const char* path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : -1;
}

// More creations in folder than the kernel queues before it drops events, none read meanwhile.
void overflowQueue(const QString& folder) {
    const int files = readLimit("/proc/sys/fs/inotify/max_queued_events") + 100;
    ASSERT_GT(files, 100);
    const QByteArray base = QFile::encodeName(folder);
    for (int i = 0; i < files; ++i) {
        const QByteArray path = base + "/" + QByteArray::number(i);
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
}

// Should an awaited event never come, the wake-up ends the wait instead of hanging the test.
class WakeUpLater {
public:
    explicit WakeUpLater(TreeWatcherInotify& watcher)
        : thread_([this, &watcher] {
              std::unique_lock lock(mutex_);
              cancelled_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; });
              watcher.wakeUp();
          }) {}
    ~WakeUpLater() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        cancelled_.notify_one();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cancelled_;
    bool done_ = false;
    std::thread thread_;
};

// Waits until an event satisfies found; false when the wait was ended first.
bool waitForEvent(TreeWatcherInotify& watcher, const std::function<bool(const TreeEvent&)>& found) {
    std::vector<TreeEvent> events;
    while (watcher.waitForEvents(events)) {
        for (const TreeEvent& e : events) {
            if (found(e))
                return true;
        }
        events.clear();
    }
    return false;
}

TEST(TreeWatcherLimits, AFullEventQueueIsReportedAndTheTreeWatchedAnew) {
    TempTree tree;
    const QString root = tree.makeFolder("music");
    tree.makeFolder("music/old");
    TreeWatcherInotify watcher(root);
    ASSERT_TRUE(watcher.open());
    overflowQueue(root);
    // Made while the queue is full: the watcher never hears of these.
    tree.makeFolder("music/late/deeper");
    ASSERT_TRUE(QDir().rename(tree.path("music/old"), tree.path("music/renamed")));

    const WakeUpLater guard(watcher);
    ASSERT_TRUE(waitForEvent(
        watcher, [](const TreeEvent& e) { return e.kind == TreeEvent::Kind::Overflow; }));
    // What changes inside them from now on is reported, under the paths they have now.
    for (const char* folder : {"music/late", "music/late/deeper", "music/renamed"}) {
        const QString song = tree.writeFile(QString(folder) + "/song.mp3", "x");
        EXPECT_TRUE(waitForEvent(watcher, [&](const TreeEvent& e) {
            return e.kind == TreeEvent::Kind::Created && e.path == song;
        })) << folder;
    }
}

// The child runs in a user namespace of its own, whose watch limit it may lower without
// touching the machine's.
int watchWithLimit(const QString& root, int limit) {
    ::alarm(10); // a watcher that never reports would otherwise wait for ever
    if (::unshare(CLONE_NEWUSER) != 0)
        return 77;
    if (readLimit("/proc/sys/user/max_inotify_watches") < 0)
        return 77;
    QFile setting("/proc/sys/user/max_inotify_watches");
    if (!setting.open(QIODevice::WriteOnly) || setting.write(QByteArray::number(limit)) <= 0)
        return 77;
    setting.close();
    TreeWatcherInotify watcher(root);
    if (!watcher.open())
        return 2;
    std::vector<TreeEvent> events;
    if (!watcher.waitForEvents(events))
        return 3;
    return hasKind(events, TreeEvent::Kind::WatchLimit) ? 0 : 1;
}

TEST(TreeWatcherLimits, TheWatchLimitIsReported) {
    TempTree tree;
    for (const char* folder : {"m/a/1", "m/a/2", "m/b/1", "m/b/2", "m/c"})
        tree.makeFolder(folder);
    const QString root = tree.path("m");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(watchWithLimit(root, 3));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "user namespaces are not available here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
