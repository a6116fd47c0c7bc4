// The folder watch of a managed library folder: real inotify, real files, a short settle time.
#include "sync_fixtures.h"

#include "storage/database/library_folder_manager.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace velmor {
namespace {

// Passed as SettleIntervalMs; every wait below is a multiple of it.
constexpr int kTestSettleMs = 150;

// Each test starts with lib/a.mp3 scanned into one folder database; FPreventRedraw is counted as
// one update per batch of applied changes.
class FolderWatchTest : public test::VelmorEnvTest {
protected:
    void SetUp() override {
        VelmorEnvTest::SetUp();
        test::writeSong(tree_, "lib/a.mp3");
        // Set before the folder is added.
        manager_.SettleIntervalMs = kTestSettleMs;
        manager_.FPreventRedraw = [this](TForm8*) { ++updates_; };
        manager_.DirSelected = tree_.path("lib");
        manager_.DoDBAdd(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !manager_.ManagerIsBusy(); }, 20000));
        db_ = manager_.QRXDatabaseList[0].get();
    }

    void startWatch() {
        // The watch is running as soon as SetAutoManage returns.
        db_->SetAutoManage(true);
        ASSERT_TRUE(db_->FolderMonitorRunning);
        // Waits out any work that starting the watch caused, then resets the count so only the
        // test's own file changes are counted.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !manager_.ManagerIsBusy(); }, 20000));
        updates_ = 0;
    }
    bool waitForUpdates(int count) {
        // Also waits for the manager to go idle, so the update's save has ended; with 150 ms the
        // limit is 20·150 + 5000 = 8000 ms.
        return QTest::qWaitFor([&] { return updates_ >= count && !manager_.ManagerIsBusy(); },
                               20 * kTestSettleMs + 5000);
    }
    // Bounded: the ticks that would have applied the changes pass without an update.
    bool noUpdateWithin(int ticks) {
        const int before = updates_;
        // Returns true when the count stayed the same for ticks settle intervals, for example 4 ×
        // 150 = 600 ms.
        return !QTest::qWaitFor([&] { return updates_ != before; }, ticks * kTestSettleMs);
    }
    QStringList combined() const {
        // Paths relative to lib.
        return test::trackPaths(manager_.CombinedMusicLists.TrackList, tree_.path("lib"));
    }

    TForm8 manager_;
    TMusicDataBase* db_ = nullptr;
    int updates_ = 0;
};

TEST_F(FolderWatchTest, FilesCopiedTogetherAreAppliedOnceAndSaved) {
    startWatch();
    // Three songs written together, plus a file that is not music, must end in one single update.
    for (const char* name : {"lib/b.mp3", "lib/c.mp3", "lib/d.mp3"})
        test::writeSong(tree_, name);
    // notes.txt must not turn into a track.
    tree_.writeFile("lib/notes.txt", "not music");
    ASSERT_TRUE(waitForUpdates(1));
    // Waits four more settle intervals to show that no second update follows.
    EXPECT_TRUE(noUpdateWithin(4));
    EXPECT_EQ(updates_, 1);
    EXPECT_EQ(combined(), QStringList({"a.mp3", "b.mp3", "c.mp3", "d.mp3"}));
    EXPECT_TRUE(test::TempTree::readFile(db_->DBPath).contains("d.mp3"));
    // The watch goes on after an update, from the library as it now is.
    EXPECT_TRUE(db_->FolderMonitorRunning);
    // A single removal after the first update needs a second update.
    ASSERT_TRUE(QFile::remove(tree_.path("lib/b.mp3")));
    ASSERT_TRUE(waitForUpdates(2));
    EXPECT_EQ(combined(), QStringList({"a.mp3", "c.mp3", "d.mp3"}));
}

TEST_F(FolderWatchTest, RenamingAFileChangesOnlyItsPath) {
    // A play count of 5 marks the track, so the test can tell it was moved and not read again.
    db_->MusicList.TrackList[0]->SetPlayCount(5);
    startWatch();
    ASSERT_TRUE(QFile::rename(tree_.path("lib/a.mp3"), tree_.path("lib/b.mp3")));
    ASSERT_TRUE(waitForUpdates(1));
    ASSERT_EQ(combined(), QStringList({"b.mp3"}));
    EXPECT_EQ(manager_.CombinedMusicLists.TrackList[0]->FPlayCount, 5);
    // Still the title writeSong gave the file under its old path, so the tags were not read again.
    EXPECT_EQ(manager_.CombinedMusicLists.TrackList[0]->FTrackName(), "title of lib/a.mp3");
}

TEST_F(FolderWatchTest, NewFoldersAndRenamedFoldersAreFollowed) {
    startWatch();
    // A new folder with a file and a subfolder of its own; all of it must arrive in one update.
    tree_.makeFolder("lib/new");
    test::writeSong(tree_, "lib/new/x.mp3");
    test::writeSong(tree_, "lib/new/deep/y.mp3");
    ASSERT_TRUE(waitForUpdates(1));
    EXPECT_EQ(combined(), QStringList({"a.mp3", "new/deep/y.mp3", "new/x.mp3"}));
    // Renaming the folder changes the paths of the tracks below it.
    ASSERT_TRUE(QDir().rename(tree_.path("lib/new"), tree_.path("lib/moved")));
    ASSERT_TRUE(waitForUpdates(2));
    EXPECT_EQ(combined(), QStringList({"a.mp3", "moved/deep/y.mp3", "moved/x.mp3"}));
    // The moved folder is still watched under its new name.
    test::writeSong(tree_, "lib/moved/deep/z.mp3");
    ASSERT_TRUE(waitForUpdates(3));
    EXPECT_TRUE(combined().contains("moved/deep/z.mp3"));
}

// Leaving the watched tree counts as a removal and entering it as a creation, including what the
// entering folder holds.
TEST_F(FolderWatchTest, EntriesMovedInAndOutOfTheTreeCountAsCreatedAndRemoved) {
    test::writeSong(tree_, "elsewhere/album/e.mp3");
    startWatch();
    ASSERT_TRUE(QFile::rename(tree_.path("lib/a.mp3"), tree_.path("gone.mp3")));
    ASSERT_TRUE(QDir().rename(tree_.path("elsewhere/album"), tree_.path("lib/album")));
    ASSERT_TRUE(waitForUpdates(1));
    EXPECT_EQ(combined(), QStringList({"album/e.mp3"}));
}

TEST_F(FolderWatchTest, AFileStillBeingWrittenDelaysTheUpdate) {
    startWatch();
    const QByteArray song = test::Id3v2Builder(3).text("TIT2", "slow").build() + test::toneAudio();
    // Ensures that each half written below is non-empty.
    ASSERT_GT(song.size(), 100);
    QFile file(tree_.path("lib/slow.mp3"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(song.left(song.size() / 2));
    // Half the file reaches the disk, and the watch must wait for the rest.
    ASSERT_TRUE(file.flush());
    // Five settle intervals (750 ms) pass without an update while the file is still growing.
    EXPECT_TRUE(noUpdateWithin(5));
    file.write(song.mid(song.size() / 2));
    file.close();
    ASSERT_TRUE(waitForUpdates(1));
    // The two writes give one update, not two.
    EXPECT_EQ(updates_, 1);
    EXPECT_EQ(combined(), QStringList({"a.mp3", "slow.mp3"}));
    // Read once the copy was complete.
    for (const TTrack* track : manager_.CombinedMusicLists.TrackList) {
        if (track->FPath().endsWith("slow.mp3")) {
            EXPECT_EQ(track->FTrackName(), "slow");
            // A track length above zero shows that the complete audio was read.
            EXPECT_GT(track->FTrackLength, 0);
        }
    }
}

TEST_F(FolderWatchTest, SwitchingTheOptionOffEndsTheWatch) {
    startWatch();
    // Switching off ends the watch within the call.
    db_->SetAutoManage(false);
    EXPECT_FALSE(db_->FolderMonitorRunning);
    test::writeSong(tree_, "lib/late.mp3");
    // A song written after that never arrives, even after four settle intervals.
    EXPECT_TRUE(noUpdateWithin(4));
    EXPECT_EQ(combined(), QStringList({"a.mp3"}));
}

} // namespace
} // namespace velmor
