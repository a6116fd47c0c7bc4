// The automatic manager's full search and change check on real folders of real MP3 files.
#include "sync_fixtures.h"

#include "storage/sync/db_auto_manager.h"
#include "storage/sync/folder_signature.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace velmor {
namespace {

struct Progress {
    int mode;
    QString text;
};

// Runs one worker to its end; returns its progress reports.
std::vector<Progress> runManager(TMusicLists& lists, const QString& folder, int mode,
                                 const QString& dbPath, bool* changesFound = nullptr) {
    std::vector<Progress> reports;
    bool ended = false;
    TDBAutoManager manager(lists, folder, mode, dbPath);
    manager.FScanUpdate = [&](int m, const QString& text) { reports.push_back({m, text}); };
    manager.FOnTerminate = [&](TDBAutoManager*) { ended = true; };
    manager.start();
    // QTest::qWaitFor processes events while it polls `ended` for up to 20 seconds. On timeout
    // only the expectation fails, and the reports gathered so far are still returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, 20000));
    // A worker left to run to its end must not report itself as stopped.
    // AStoppedSearchOrCheckSaysSo covers the opposite case, where Stop is called right after
    // start.
    EXPECT_FALSE(manager.stopped());
    // changesFound() is read only after the worker has ended, and only when the caller passed
    // somewhere to put it.
    if (changesFound)
        *changesFound = manager.changesFound();
    return reports;
}

class AutoManagerTest : public ::testing::Test {
protected:
    // The tree is held through a pointer so that ChangeCheckRescansOnlyWhatChanged can replace it
    // with a fresh temporary tree for each case, while the fixture and its lists stay.
    test::TempTree& tree() { return *treeHolder_; }
    // The database file lives in a second temporary tree. It stays out of the scanned folder and
    // is not lost when the scanned tree is replaced.
    QString dbPath() const { return libraries_.path("{DB}.xml"); }

    // A full search of the tree into lists_.
    std::vector<Progress> fullSearch() {
        lists_.SearchPath = tree().root();
        return runManager(lists_, tree().root(), TDBAutoManager::kFullSearch, dbPath());
    }

    // A change check on a working copy of lists_, as the folder database runs it.
    QStringList changeCheck(bool* changesFound, TMusicLists& copy) {
        // The copy starts from the full search's tracks and folder signatures. The check then
        // works against those, and lists_ itself is left untouched for the comparisons after it.
        copy.TrackList.Duplicate(lists_.TrackList);
        copy.HashList.Duplicate(lists_.HashList);
        copy.SearchPath = lists_.SearchPath;
        runManager(copy, tree().root(), TDBAutoManager::kChangeCheck, dbPath(), changesFound);
        // Paths come back relative to the root, so the cases can list short names such as
        // "Rock/a.mp3".
        return test::trackPaths(copy.TrackList, tree().root());
    }

    std::unique_ptr<test::TempTree> treeHolder_ = std::make_unique<test::TempTree>();
    test::TempTree libraries_;
    TMusicLists lists_;
};

TEST_F(AutoManagerTest, FullSearchCataloguesEveryFolderWithProgressTexts) {
    // Twelve folders, the root included.
    for (int i = 1; i <= 11; ++i)
        test::writeSong(tree(), QString("f%1/song.mp3").arg(i));
    // A 300-byte cover in f3 is expected to become the art ID of that folder's song, which is
    // checked at the end.
    tree().writeFile("f3/cover.jpg", QByteArray(300, 'j'));
    const std::vector<Progress> reports = fullSearch();

    // Eleven songs but twelve signatures: HashList holds one entry per folder, and the root has no
    // song of its own.
    EXPECT_EQ(lists_.TrackList.Count(), 11);
    EXPECT_EQ(lists_.HashList.Count(), 12);
    QStringList walk, catalogue, art;
    for (const Progress& p : reports) {
        if (p.mode == TDBAutoManager::kModeAnalysing)
            walk << p.text;
        else if (p.mode == TDBAutoManager::kModeCataloguing)
            catalogue << p.text;
        else if (p.mode == TDBAutoManager::kModeAlbumArt)
            art << p.text;
        else
            ADD_FAILURE() << "unexpected mode " << p.mode;
    }
    // The analysing text cycles from empty to five dots and starts over. Its twelve entries match
    // the twelve folders, so the cycle runs twice.
    EXPECT_EQ(walk, QStringList({"", ".", "..", "...", "....", ".....", "", ".", "..", "...",
                                 "....", "....."}));
    QStringList expected;
    // Cataloguing reports count the folders as i/12, from 1/12 up to 12/12.
    for (int i = 1; i <= 12; ++i)
        expected << QString("%1/12").arg(i);
    EXPECT_EQ(catalogue, expected);
    // Each folder's song has its own album, and art is looked for once per album.
    ASSERT_EQ(art.size(), 11);
    EXPECT_EQ(art.first(), "1/11");
    EXPECT_EQ(art.last(), "11/11");
    for (const TTrack* track : lists_.TrackList) {
        if (track->FPath().contains("/f3/")) {
            EXPECT_EQ(track->FArtID(), tree().path("f3/cover.jpg"));
        }
    }
}

struct CheckCase {
    const char* name;
    std::function<void(const test::TempTree&)> change;
    bool changed;
    // Relative paths as trackPaths returns them, in its order; an empty list means none expected.
    QStringList tracks; // relative paths after the check; none when nothing changed
};

TEST_F(AutoManagerTest, ChangeCheckRescansOnlyWhatChanged) {
    const std::vector<CheckCase> cases = {
        {"unchanged, a file re-tagged in place",
         [](const test::TempTree& t) {
             // Opened ReadWrite without Truncate, so the new tag is written over the start of the
             // existing file rather than replacing it.
             QFile file(t.path("Rock/a.mp3"));
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.write(test::Id3v2Builder(3).text("TIT2", "new title").build());
         },
         false,
         {}},
        {"a new folder with a subfolder",
         [](const test::TempTree& t) {
             test::writeSong(t, "Jazz/j.mp3");
             test::writeSong(t, "Jazz/Live/l.mp3");
         },
         true,
         {"Jazz/Live/l.mp3", "Jazz/j.mp3", "Rock Classics/c.mp3", "Rock/Sub/s.mp3", "Rock/a.mp3",
          "top.mp3"}},
        {"a folder renamed",
         [](const test::TempTree& t) {
             ASSERT_TRUE(QDir().rename(t.path("Rock/Sub"), t.path("Rock/Renamed")));
         },
         true,
         {"Rock Classics/c.mp3", "Rock/Renamed/s.mp3", "Rock/a.mp3", "top.mp3"}},
        {"a folder removed, not its sibling with a longer name",
         [](const test::TempTree& t) { ASSERT_TRUE(QDir(t.path("Rock")).removeRecursively()); },
         true,
         {"Rock Classics/c.mp3", "top.mp3"}},
        {"every song removed",
         [](const test::TempTree& t) {
             for (const char* f :
                  {"Rock/a.mp3", "Rock/Sub/s.mp3", "Rock Classics/c.mp3", "top.mp3"})
                 ASSERT_TRUE(QFile::remove(t.path(f)));
         },
         true,
         {}},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new tree and an empty track list, then builds the same four songs and a
        // full search from scratch.
        treeHolder_ = std::make_unique<test::TempTree>();
        lists_.TrackList.Clear();
        for (const char* f : {"Rock/a.mp3", "Rock/Sub/s.mp3", "Rock Classics/c.mp3", "top.mp3"})
            test::writeSong(tree(), f);
        fullSearch();
        for (TTrack* track : lists_.TrackList)
            track->SetPlayCount(7);
        // Waits for the file clock to move on, so the change gets file times later than those the
        // full search recorded.
        test::waitForFileClockTick();
        c.change(tree());

        // Starts as the opposite of the expected value, so a run that never sets it fails the
        // check below.
        bool changed = !c.changed;
        TMusicLists copy;
        const QStringList tracks = changeCheck(&changed, copy);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(tracks, c.tracks);
        // The new signatures are kept for the next check, which then finds nothing.
        THashList last, now;
        THashChanges none;
        // Computes the signatures of the tree as it is now. The copy must hold as many as there
        // are folders after the change.
        THashingFn(tree().root(), last, now, none).FileSearch(tree().root(), true);
        EXPECT_EQ(copy.HashList.Count(), now.Count());
        // Tracks of folders that were not read again keep what the library knew of them; the
        // root changed too, so its own song was read anew.
        for (const TTrack* track : copy.TrackList) {
            // Only the untouched "Rock Classics" song is checked. It must keep the play count of 7
            // given after the full search.
            if (track->FPath().endsWith("/Rock Classics/c.mp3")) {
                EXPECT_EQ(track->FPlayCount, 7) << track->FPath().toStdString();
            }
        }
    }
}

TEST_F(AutoManagerTest, DestroyingARunningSearchStopsItWithoutReporting) {
    // Two hundred folders make it likely that the search is still under way when the manager goes
    // out of scope at the end of the block below.
    for (int i = 0; i < 200; ++i)
        test::writeSong(tree(), QString("d%1/s.mp3").arg(i));
    bool ended = false;
    {
        TDBAutoManager manager(lists_, tree().root(), TDBAutoManager::kFullSearch, dbPath());
        manager.FOnTerminate = [&](TDBAutoManager*) { ended = true; };
        manager.start();
    }
    // Delivers anything the worker queued before it was destroyed. FOnTerminate must still not
    // have been called, and the list holds fewer than all 200 songs.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ended);
    EXPECT_LT(lists_.TrackList.Count(), 200);
}

TEST_F(AutoManagerTest, AStoppedSearchOrCheckSaysSo) {
    for (int i = 0; i < 200; ++i)
        test::writeSong(tree(), QString("d%1/s.mp3").arg(i));
    fullSearch();
    test::waitForFileClockTick();
    // A new song after the full search gives the change check something to find. A stopped check
    // must still report changesFound() as false.
    test::writeSong(tree(), "new/n.mp3");
    for (const int mode : {TDBAutoManager::kFullSearch, TDBAutoManager::kChangeCheck}) {
        SCOPED_TRACE(mode);
        TMusicLists copy;
        copy.HashList.Duplicate(lists_.HashList);
        copy.SearchPath = lists_.SearchPath;
        int ended = 0;
        TDBAutoManager manager(copy, tree().root(), mode, dbPath());
        // Counts calls rather than setting a flag, so a second termination report would show up as
        // ended == 2.
        manager.FOnTerminate = [&](TDBAutoManager*) { ++ended; };
        manager.start();
        manager.Stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended > 0; }, 20000));
        EXPECT_EQ(ended, 1);
        EXPECT_TRUE(manager.stopped());
        EXPECT_FALSE(manager.changesFound());
    }
}

} // namespace
} // namespace velmor
