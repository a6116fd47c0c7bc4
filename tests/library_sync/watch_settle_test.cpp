// The folder watch's hold on files still being written, and its settle tick: real inotify, real
// files, a real watcher thread and a short settle time.
#include "sync_fixtures.h"

#include "storage/sync/wait_for_changes.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace velmor {
namespace {

constexpr int kTestSettleMs = 100;

class WatchSettleTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.makeFolder("lib/sub");
        watch_ = std::make_unique<TTWaitForChanges>(tree_.path("lib"), kTestSettleMs);
        watch_->fListChanges = [this](TFolderMonitorChangeList& changes) {
            ++applied_;
            for (const TFolderMonitorChange* change : changes)
                paths_ << change->ChangePath;
        };
        watch_->fChangeCheckNeeded = [this] { ++checks_; };
        ASSERT_TRUE(watch_->start());
    }

    bool waitForApplied(int count) {
        return QTest::qWaitFor([&] { return applied_ >= count; }, 40 * kTestSettleMs);
    }
    // Bounded: the ticks that would have applied the changes pass without it.
    bool notAppliedWithin(int ticks) {
        const int before = applied_;
        return !QTest::qWaitFor([&] { return applied_ != before; }, ticks * kTestSettleMs);
    }

    test::TempTree tree_;
    std::unique_ptr<TTWaitForChanges> watch_;
    int applied_ = 0;
    int checks_ = 0;
    QStringList paths_;
};

// A file is open for writing while its folder is renamed or moved out of the tree: the hold on
// it follows the folder, or ends with it, and never outlives the file's close.
TEST_F(WatchSettleTest, TheHoldOnAnOpenFileFollowsItsFolder) {
    struct Case {
        const char* name;
        const char* moveTo; // relative to the temporary tree
        bool heldWhileOpen; // the tree still holds the file, so its close is awaited
    };
    const Case cases[] = {
        {"folder renamed", "lib/moved", true},
        {"folder moved out of the tree", "outside", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = applied_;
        QFile file(tree_.path("lib/sub/slow.mp3"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'a'));
        ASSERT_TRUE(file.flush());
        ASSERT_TRUE(QDir().rename(tree_.path("lib/sub"), tree_.path(c.moveTo)));
        if (c.heldWhileOpen) {
            EXPECT_TRUE(notAppliedWithin(5));
            file.close();
            ASSERT_TRUE(waitForApplied(before + 1));
        } else {
            // Its close can no longer be seen here, so it is not waited for.
            ASSERT_TRUE(waitForApplied(before + 1));
            file.close();
        }
        // Back where it started for the next case.
        ASSERT_TRUE(QDir(tree_.path(c.moveTo)).removeRecursively());
        tree_.makeFolder("lib/sub");
        ASSERT_TRUE(waitForApplied(before + 2));
    }
}

// The close of a file open for writing is lost with a full event queue: the hold on the file
// ends there, and a change check is asked for.
TEST_F(WatchSettleTest, AFullEventQueueEndsTheHoldOnOpenFiles) {
    QFile limit("/proc/sys/fs/inotify/max_queued_events");
    ASSERT_TRUE(limit.open(QIODevice::ReadOnly));
    const int files = limit.readAll().trimmed().toInt() + 100;
    ASSERT_GT(files, 100);

    QFile file(tree_.path("lib/slow.mp3"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'a'));
    ASSERT_TRUE(file.flush());
    {
        // The watcher thread records under this lock, so it stops reading while the queue fills.
        // The flood goes to a folder watched from the start: a new one would be watched only once
        // the thread has read of it.
        const std::lock_guard hold(watcherListLock());
        const QByteArray folder = QFile::encodeName(tree_.path("lib"));
        for (int i = 0; i < files; ++i) {
            const QByteArray path = folder + "/" + QByteArray::number(i);
            const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
        file.close();
    }
    ASSERT_TRUE(waitForApplied(1));
    EXPECT_TRUE(paths_.contains(tree_.path("lib/slow.mp3")));
    // Asked for by a queued call, which may come just after the tick that applied.
    EXPECT_TRUE(QTest::qWaitFor([&] { return checks_ >= 1; }, 10 * kTestSettleMs));
}

// The handler of an update may end the watch, or delete it; the tick then starts no timer and
// touches nothing of the watcher.
TEST_F(WatchSettleTest, AnUpdateHandlerMayStopOrDeleteTheWatch) {
    auto* timer = watch_->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    watch_->fListChanges = [this](TFolderMonitorChangeList&) {
        ++applied_;
        watch_->stop(false);
    };
    tree_.writeFile("lib/one.mp3", "x");
    ASSERT_TRUE(waitForApplied(1));
    EXPECT_FALSE(timer->isActive());
    tree_.writeFile("lib/two.mp3", "x");
    EXPECT_TRUE(notAppliedWithin(4));
    EXPECT_EQ(checks_, 0);

    ASSERT_TRUE(watch_->start());
    EXPECT_TRUE(timer->isActive());
    watch_->fListChanges = [this](TFolderMonitorChangeList&) {
        ++applied_;
        watch_.reset();
    };
    tree_.writeFile("lib/three.mp3", "x");
    ASSERT_TRUE(waitForApplied(2));
    EXPECT_EQ(watch_, nullptr);
}

} // namespace
} // namespace velmor
