// A folder database's workers against each other and against its owner: a scan isolated from the
// folder's other work, the management option across hand-overs, clear and rescan with a watch,
// stopped checks, and folders removed from inside notifications. Real folders, files, threads
// and inotify.
#include "sync_fixtures.h"

#include "storage/database/database_file.h"
#include "storage/database/library_folder_manager.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace velmor {
namespace {

// Upper limit for each wait on the workers; a wait that reaches it fails its assertion.
constexpr int kWaitMs = 20000;
// Settle interval short enough for a watch to apply its recorded changes within a test.
constexpr int kShortSettleMs = 150;
// With this settle interval a watch keeps recording changes but never applies them by itself
// during a test.
constexpr int kLongSettleMs = 600000; // never ticks within a test

class FolderDatabaseTest : public test::VelmorEnvTest {
protected:
    // Adds a folder and waits until its scan and save have ended.
    TMusicDataBase* addFolder(TForm8& manager, const QString& folder) {
        // DoDBAdd reads the folder from DirSelected, so it must be set first.
        manager.DirSelected = folder;
        manager.DoDBAdd(false);
        waitIdle(manager);
        // The newest database is at the back of QRXDatabaseList. A null result means the add left
        // no database in the list.
        return manager.QRXDatabaseList.empty() ? nullptr : manager.QRXDatabaseList.back().get();
    }
    static void waitIdle(TForm8& manager) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.ManagerIsBusy(); }, kWaitMs));
    }
    // The database file read back.
    static std::unique_ptr<TMusicLists> reload(const QString& dbPath) {
        auto lists = std::make_unique<TMusicLists>();
        // Reads what was saved to disk, not the in-memory lists, so the tests can tell a save
        // apart from a change that was only applied in memory.
        loadDatabaseFile(dbPath, *lists);
        return lists;
    }
    // Returns the name of the first track whose path ends with the suffix, or an empty string when
    // no track does.
    static QString titleOf(const TTrackList& tracks, const QString& suffix) {
        for (const TTrack* track : tracks) {
            if (track->FPath().endsWith(suffix))
                return track->FTrackName();
        }
        return {};
    }
};

TEST_F(FolderDatabaseTest, AScanOwnsItsCollectionUntilItHandsOver) {
    for (int i = 0; i < 40; ++i)
        test::writeSong(tree_, QString("lib/d%1/s.mp3").arg(i));
    TForm8 manager;
    manager.SettleIntervalMs = kLongSettleMs;
    TMusicDataBase* db = addFolder(manager, tree_.path("lib"));
    ASSERT_NE(db, nullptr);

    // ClearAndRescan starts the scan and returns while it runs. The calls below therefore hit the
    // folder during the scan.
    manager.ClearAndRescan(db);
    ASSERT_TRUE(db->SearchRunning);
    // What the user, the start-up check and the watch may do to the folder meanwhile.
    manager.DoCheckForChanges();
    db->SetAutoManage(true);
    manager.SaveAllDatabases();
    manager.CombineCollectionsDontWaitForAllDBs();
    // Those calls may process events long enough for the scan to end on a busy machine.
    if (db->SearchRunning) {
        // While the scan runs, the folder's own list is empty. The scan fills a collection of its
        // own and hands it over only when it ends.
        EXPECT_EQ(db->MusicList.TrackList.Count(), 0);
        EXPECT_FALSE(db->FolderMonitorRunning); // started from the scan's tracks
    }
    waitIdle(manager);

    QSet<QString> paths;
    for (const TTrack* track : db->MusicList.TrackList)
        paths.insert(track->FPath());
    // Forty distinct paths after the hand-over show that nothing the calls above did was merged in
    // twice.
    EXPECT_EQ(db->MusicList.TrackList.Count(), 40);
    EXPECT_EQ(paths.size(), 40);
    EXPECT_EQ(manager.CombinedMusicLists.TrackList.Count(), 40);
    // The management option switched on during the scan survives the hand-over and is in the saved
    // file.
    EXPECT_TRUE(db->MusicList.AutoManage);
    EXPECT_TRUE(db->FolderMonitorRunning);
    const auto saved = reload(db->DBPath);
    EXPECT_EQ(saved->TrackList.Count(), 40);
    EXPECT_TRUE(saved->AutoManage);
}

TEST_F(FolderDatabaseTest, SwitchingManagementOffWithAChangePendingKeepsItOff) {
    struct Case {
        const char* name;
        std::function<void(TMusicDataBase*)> makePending;
    };
    const std::vector<Case> cases = {
        {"a watched change not applied yet",
         [this](TMusicDataBase* db) {
             // With the long settle interval, the watch records the new song but does not apply
             // it. The wait ends once a change is recorded.
             test::writeSong(tree_, "lib/new/n.mp3");
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] { return db->DBFolderMonitor && db->DBFolderMonitor->recordedChanges() > 0; },
                 kWaitMs));
         }},
        {"a change check running",
         [this](TMusicDataBase* db) {
             test::waitForFileClockTick();
             test::writeSong(tree_, "lib/new/n.mp3");
             // The file clock tick lets this check see the new folder as changed; the check is
             // still running when management is switched off.
             db->RunAutoManagerHashCheck();
             ASSERT_TRUE(db->HashCheckRunning);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a folder that holds only a.mp3. The previous case's folder was
        // removed from the manager at its end.
        QDir(tree_.path("lib")).removeRecursively();
        test::writeSong(tree_, "lib/a.mp3");
        TForm8 manager;
        manager.SettleIntervalMs = kLongSettleMs;
        TMusicDataBase* db = addFolder(manager, tree_.path("lib"));
        ASSERT_NE(db, nullptr);
        db->SetAutoManage(true);
        waitIdle(manager);
        ASSERT_TRUE(db->FolderMonitorRunning);

        c.makePending(db);
        db->SetAutoManage(false);
        waitIdle(manager);

        // The pending change is still applied, as the combined list and the saved track count
        // show, but management stays off and the watch is stopped.
        EXPECT_FALSE(db->MusicList.AutoManage);
        EXPECT_FALSE(db->FolderMonitorRunning);
        EXPECT_EQ(test::trackPaths(manager.CombinedMusicLists.TrackList, tree_.path("lib")),
                  QStringList({"a.mp3", "new/n.mp3"}));
        const auto saved = reload(db->DBPath);
        EXPECT_FALSE(saved->AutoManage);
        EXPECT_EQ(saved->TrackList.Count(), 2);
        // Removes the folder from the manager so the next case starts with no database.
        manager.UserRemoveDBClick(db);
    }
}

TEST_F(FolderDatabaseTest, ClearAndRescanReadsNewTagsThatTheWatchThenKeeps) {
    test::writeSong(tree_, "lib/a.mp3", "old title");
    TForm8 manager;
    manager.SettleIntervalMs = kShortSettleMs;
    TMusicDataBase* db = addFolder(manager, tree_.path("lib"));
    ASSERT_NE(db, nullptr);
    db->SetAutoManage(true);
    waitIdle(manager);
    int updates = 0;
    // Each FPreventRedraw call is counted as a sign that a worker is handing its result over.
    manager.FPreventRedraw = [&](TForm8*) { ++updates; };

    // Rewritten in place, same size: a change check does not notice (the folder is unchanged).
    // The watch may, and may hand its update over while the rescan waits for it to stop; either
    // way the rescan's tracks are the ones that stay.
    test::writeSong(tree_, "lib/a.mp3", "new title");
    manager.ClearAndRescan(db);
    waitIdle(manager);
    EXPECT_EQ(titleOf(manager.CombinedMusicLists.TrackList, "/a.mp3"), "new title");
    EXPECT_EQ(titleOf(reload(db->DBPath)->TrackList, "/a.mp3"), "new title");

    // The next watched change starts from the rescanned tracks.
    updates = 0;
    test::writeSong(tree_, "lib/b.mp3");
    // Waits for both a hand-over and an idle manager. A hand-over alone may come while the save is
    // still running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return updates > 0 && !manager.ManagerIsBusy(); }, kWaitMs));
    EXPECT_EQ(test::trackPaths(manager.CombinedMusicLists.TrackList, tree_.path("lib")),
              QStringList({"a.mp3", "b.mp3"}));
    // a.mp3 still has its rescanned title, so the watch's update started from the rescan's tracks
    // and not from the older ones.
    EXPECT_EQ(titleOf(manager.CombinedMusicLists.TrackList, "/a.mp3"), "new title");
    EXPECT_EQ(titleOf(reload(db->DBPath)->TrackList, "/a.mp3"), "new title");
}

TEST_F(FolderDatabaseTest, AfterWatchedChangesTheNextCheckFindsNothingAndKeepsPlayCounts) {
    test::writeSong(tree_, "lib/a.mp3");
    test::writeSong(tree_, "lib/sub/c.mp3");
    TForm8 manager;
    manager.SettleIntervalMs = kShortSettleMs;
    TMusicDataBase* db = addFolder(manager, tree_.path("lib"));
    ASSERT_NE(db, nullptr);
    for (TTrack* track : db->MusicList.TrackList)
        track->SetPlayCount(5);
    db->SetAutoManage(true);
    waitIdle(manager);

    test::waitForFileClockTick();
    test::writeSong(tree_, "lib/b.mp3");
    // An empty folder, a new nested folder and a renamed folder all have to be picked up by the
    // watch alone.
    tree_.makeFolder("lib/new");
    test::writeSong(tree_, "lib/new/deep/n.mp3");
    ASSERT_TRUE(QDir().rename(tree_.path("lib/sub"), tree_.path("lib/moved")));
    const QStringList expected = {"a.mp3", "b.mp3", "moved/c.mp3", "new/deep/n.mp3"};
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !manager.ManagerIsBusy() &&
                   test::trackPaths(manager.CombinedMusicLists.TrackList, tree_.path("lib")) ==
                       expected;
        },
        kWaitMs));

    int noChanges = 0;
    manager.FNoDBChanges = [&](TForm8*) { ++noChanges; };
    // After the watch has applied everything, a change check must report no changes exactly once.
    manager.DoCheckForChanges();
    waitIdle(manager);
    EXPECT_EQ(noChanges, 1);
    for (const TTrack* track : manager.CombinedMusicLists.TrackList) {
        // The untouched a.mp3 and the renamed c.mp3 must both keep the play count of 5.
        if (track->FPath().endsWith("/a.mp3") || track->FPath().endsWith("/c.mp3")) {
            EXPECT_EQ(track->FPlayCount, 5) << track->FPath().toStdString();
        }
    }
}

TEST_F(FolderDatabaseTest, RetaggedFileKeepsItsOldTagValues) {
    test::writeSong(tree_, "lib/a.mp3", "old title");
    TForm8 manager;
    TMusicDataBase* db = addFolder(manager, tree_.path("lib"));
    ASSERT_NE(db, nullptr);
    db->MusicList.TrackList[0]->SetPlayCount(4);
    // The file's bytes are kept, so the end of the test can prove that nothing was saved.
    const QByteArray savedBefore = test::TempTree::readFile(db->DBPath);
    int noChanges = 0;
    manager.FNoDBChanges = [&](TForm8*) { ++noChanges; };

    test::waitForFileClockTick();
    test::writeSong(tree_, "lib/a.mp3", "new title"); // in place, same size
    manager.DoCheckForChanges();
    waitIdle(manager);
    EXPECT_EQ(noChanges, 1);
    ASSERT_EQ(manager.CombinedMusicLists.TrackList.Count(), 1);
    // The check does not see the in-place rewrite, so the old title and the play count of 4 stay
    // as they were.
    EXPECT_EQ(manager.CombinedMusicLists.TrackList[0]->FTrackName(), "old title");
    EXPECT_EQ(manager.CombinedMusicLists.TrackList[0]->FPlayCount, 4);
    EXPECT_EQ(test::TempTree::readFile(db->DBPath), savedBefore);
}

TEST_F(FolderDatabaseTest, AStoppedChangeCheckIsNeitherNoChangesNorApplied) {
    for (int i = 0; i < 150; ++i)
        test::writeSong(tree_, QString("lib/d%1/s.mp3").arg(i));
    TForm8 manager;
    TMusicDataBase* db = addFolder(manager, tree_.path("lib"));
    ASSERT_NE(db, nullptr);
    const QByteArray savedBefore = test::TempTree::readFile(db->DBPath);
    int noChanges = 0, preventions = 0;
    manager.FNoDBChanges = [&](TForm8*) { ++noChanges; };
    manager.FPreventRedraw = [&](TForm8*) { ++preventions; };

    test::waitForFileClockTick();
    test::writeSong(tree_, "lib/new/n.mp3");
    db->RunAutoManagerHashCheck();
    ASSERT_NE(db->DBHashCheck, nullptr);
    // Stops the check right after starting it, before it can finish its 151 folders.
    db->DBHashCheck->Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !db->HashCheckRunning; }, kWaitMs));
    waitIdle(manager);
    EXPECT_EQ(noChanges, 0);
    EXPECT_EQ(preventions, 0);
    EXPECT_EQ(db->MusicList.TrackList.Count(), 150);
    EXPECT_EQ(test::TempTree::readFile(db->DBPath), savedBefore);
    // The state text with index 2, followed by a space, is what a stopped check leaves behind.
    EXPECT_EQ(db->DBStateLabel, kLibraryStateTexts[2] + " ");

    // Its partial signatures were not kept: the next check still finds the change.
    manager.DoCheckForChanges();
    waitIdle(manager);
    EXPECT_EQ(noChanges, 0);
    // The new song is found this time, with one hand-over and 151 tracks. The stopped check kept
    // none of its partial signatures.
    EXPECT_EQ(preventions, 1);
    EXPECT_EQ(db->MusicList.TrackList.Count(), 151);
}

// Which notification removes the folder, and what sets it off.
struct RemovalCase {
    const char* name;
    // Selects which manager callback removes the folder.
    enum class Hook { Labels, PreventRedraw, Redraw, NoChanges, LoadComplete } hook;
    // For Labels, the text of this index must start DBStateLabel; other hooks ignore this field.
    int state; // Labels: the state text index that removes it
    // The number of matching notifications to let pass before the removal. These are raised before
    // the notification the case is aimed at.
    int skip;  // notifications of that kind let pass first (raised before the one meant)
    // Arms the hook (arm()) and sets the notification off.
    std::function<void(TForm8& manager, TMusicDataBase* db, const std::function<void()>& arm)>
        provoke;
};

// The manager forgets its folders without removing them, as at a restart.
void forgetAll(TForm8& manager) {
    // Drops the manager's view of every folder without going through removal, so each database
    // file stays on disk for BeginLoad to read again.
    manager.CombinedMusicLists.Clear();
    manager.CombinedMusicLists.TrackList.ClearIgnoreObjects();
    manager.QRXDatabaseList.clear();
}

TEST_F(FolderDatabaseTest, RemovingTheFolderFromAnyNotificationIsSafe) {
    using Hook = RemovalCase::Hook;
    // Waits for the file clock to tick before writing, so a change check sees the new folder as
    // changed.
    const auto newSong = [this] {
        test::waitForFileClockTick();
        test::writeSong(tree_, "lib/new/n.mp3");
    };
    const std::vector<RemovalCase> cases = {
        // Clear and rescan itself raises the old state text and FPreventRedraw first, and may
        // process the scan's reports before it returns.
        {"scan progress", Hook::Labels, 4, 0,
         [](TForm8& m, TMusicDataBase* db, const auto& arm) {
             arm();
             m.ClearAndRescan(db);
         }},
        {"scan end", Hook::Labels, 2, 1,
         [](TForm8& m, TMusicDataBase* db, const auto& arm) {
             arm();
             m.ClearAndRescan(db);
         }},
        {"scan hand-over", Hook::PreventRedraw, 0, 1,
         [](TForm8& m, TMusicDataBase* db, const auto& arm) {
             arm();
             m.ClearAndRescan(db);
         }},
        {"change check start", Hook::Labels, 3, 0,
         [](TForm8& m, TMusicDataBase*, const auto& arm) {
             arm();
             m.DoCheckForChanges();
         }},
        {"change check without changes", Hook::NoChanges, 0, 0,
         [](TForm8& m, TMusicDataBase*, const auto& arm) {
             arm();
             m.DoCheckForChanges();
         }},
        {"change check hand-over", Hook::PreventRedraw, 0, 0,
         [&](TForm8& m, TMusicDataBase*, const auto& arm) {
             newSong();
             arm();
             m.DoCheckForChanges();
         }},
        {"change check redraw", Hook::Redraw, 0, 0,
         [&](TForm8& m, TMusicDataBase*, const auto& arm) {
             newSong();
             arm();
             m.DoCheckForChanges();
         }},
        {"watched change", Hook::PreventRedraw, 0, 0,
         [&](TForm8& m, TMusicDataBase* db, const auto& arm) {
             db->SetAutoManage(true);
             waitIdle(m);
             arm();
             newSong();
         }},
        {"watch stopped with a recorded change", Hook::PreventRedraw, 0, 0,
         [&](TForm8& m, TMusicDataBase* db, const auto& arm) {
             // The folder's own long settle interval keeps the change recorded. Switching
             // management off must then hand it over, which raises FPreventRedraw.
             db->SettleIntervalMs = kLongSettleMs;
             db->SetAutoManage(true);
             waitIdle(m);
             newSong();
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] { return db->DBFolderMonitor && db->DBFolderMonitor->recordedChanges() > 0; },
                 kWaitMs));
             arm();
             db->SetAutoManage(false);
         }},
        {"watch that cannot start asks for a check", Hook::Labels, 3, 0,
         [&](TForm8&, TMusicDataBase* db, const auto& arm) {
             // With the folder gone the watch cannot start. It asks for a check, which raises the
             // state text of index 3.
             ASSERT_TRUE(QDir(tree_.path("lib")).removeRecursively());
             arm();
             db->SetAutoManage(true);
         }},
        {"load hand-over", Hook::PreventRedraw, 0, 0,
         [](TForm8& m, TMusicDataBase*, const auto& arm) {
             // After forgetAll, BeginLoad reads the folder again from its file and hands it over.
             forgetAll(m); // not removed: the file stays
             arm();
             m.BeginLoad();
         }},
        {"load complete", Hook::LoadComplete, 0, 0,
         [](TForm8& m, TMusicDataBase*, const auto& arm) {
             forgetAll(m);
             arm();
             m.BeginLoad();
         }},
    };
    for (const RemovalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears both the music folder and the libraries folder, so no database file from an
        // earlier case is loaded again.
        QDir(tree_.path("lib")).removeRecursively();
        QDir(LibrariesFolder()).removeRecursively();
        test::writeSong(tree_, "lib/a.mp3");
        test::writeSong(tree_, "lib/sub/b.mp3");
        TForm8 manager;
        manager.SettleIntervalMs = kShortSettleMs;
        TMusicDataBase* db = addFolder(manager, tree_.path("lib"));
        ASSERT_NE(db, nullptr);
        // The path is kept because the database object no longer exists after the removal.
        const QString file = db->DBPath;

        bool armed = false, removed = false;
        int skipped = 0;
        // Does nothing until armed, removes at most once, and lets the first c.skip matching calls
        // pass. A notification raised after the list is empty is ignored.
        const auto remove = [&] {
            if (!armed || removed || manager.QRXDatabaseList.empty())
                return;
            if (skipped < c.skip) {
                ++skipped;
                return;
            }
            removed = true;
            // Removes the folder from inside the notification that is running. The checks below
            // must find no tracks left and no file written again.
            manager.UserRemoveDBClick(manager.QRXDatabaseList[0].get());
        };
        manager.FUpdateLabels = [&](TMusicDataBase* s) {
            if (c.hook == Hook::Labels && s->DBStateLabel.startsWith(kLibraryStateTexts[c.state]))
                remove();
        };
        manager.FPreventRedraw = [&](TForm8*) {
            if (c.hook == Hook::PreventRedraw)
                remove();
        };
        manager.FRedrawDatabase = [&](int) {
            if (c.hook == Hook::Redraw)
                remove();
        };
        manager.FNoDBChanges = [&](TForm8*) {
            if (c.hook == Hook::NoChanges)
                remove();
        };
        manager.FLoadComplete = [&](TForm8*) {
            if (c.hook == Hook::LoadComplete)
                remove();
        };
        // The hook is armed only once a case's setup is done. Notifications raised while setting
        // up, such as when management is switched on, do not count.
        c.provoke(manager, db, [&] { armed = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return removed; }, kWaitMs));
        waitIdle(manager);
        EXPECT_TRUE(manager.QRXDatabaseList.empty());
        EXPECT_EQ(manager.CombinedMusicLists.TrackList.Count(), 0);
        EXPECT_FALSE(QFile::exists(file)); // no save of the removed folder came after
    }
}

} // namespace
} // namespace velmor
