// The tree watcher when notifications are lost: a full event queue and the kernel's watch
// limit must both be reported, so that the library falls back to a change check.
#include "storage/sync/platform/tree_watcher_inotify.h"

#include "support/temp_tree.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <fcntl.h>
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

TEST(TreeWatcherLimits, AFullEventQueueIsReported) {
    TempTree tree;
    const QString root = tree.makeFolder("music");
    TreeWatcherInotify watcher(root);
    ASSERT_TRUE(watcher.open());
    // More creations than the kernel queues before it drops events, none read meanwhile.
    const int files = readLimit("/proc/sys/fs/inotify/max_queued_events") + 100;
    ASSERT_GT(files, 100);
    const QByteArray folder = QFile::encodeName(root);
    for (int i = 0; i < files; ++i) {
        const QByteArray path = folder + "/" + QByteArray::number(i);
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Should the report never come, the wake-up ends the wait instead of hanging the test.
    std::atomic<bool> done{false};
    std::thread guard([&] {
        for (int i = 0; i < 200 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        watcher.wakeUp();
    });
    bool overflow = false;
    std::vector<TreeEvent> events;
    while (!overflow && watcher.waitForEvents(events)) {
        overflow = hasKind(events, TreeEvent::Kind::Overflow);
        events.clear();
    }
    done = true;
    guard.join();
    EXPECT_TRUE(overflow);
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
