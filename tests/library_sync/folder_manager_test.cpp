// The library folder manager and its folder databases: start-up load, adding, classifying and
// removing folders, change checks and their notifications, on real folders and files.
#include "sync_fixtures.h"

#include "base/message_sink.h"
#include "storage/database/library_folder_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace velmor {
namespace {

// Each test works on the base fixture's temporary tree (tree_) and drives a TForm8 the way the
// user interface would, through DirSelected and the Do… calls.
class FolderManagerTest : public test::VelmorEnvTest {
protected:
    void SetUp() override {
        VelmorEnvTest::SetUp();
        // Drains whatever earlier code left in the shared MessageSink, so each test's takeMessages
        // comparisons see only the warnings that test caused.
        MessageSink::instance().takeMessages();
    }

    // Adds a folder through DoDBAdd and waits until its scan and save have ended.
    void addFolder(TForm8& manager, const QString& folder) {
        manager.DirSelected = folder;
        // The false argument is the suppress flag, as the warnings test below shows, so warnings
        // still reach MessageSink; the call returns while the scan runs, which is why waitIdle
        // follows.
        manager.DoDBAdd(false);
        waitIdle(manager);
    }
    static void waitIdle(TForm8& manager) {
        // qWaitFor processes events while it polls, so the queued results of the scan and save
        // reach the manager; the wait gives up after 20 seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.ManagerIsBusy(); }, 20000));
    }
    static QStringList combined(const TForm8& manager, const QString& root) {
        // Paths relative to root, as test::trackPaths gives them; the expected lists in these
        // tests are sorted.
        return test::trackPaths(manager.CombinedMusicLists.TrackList, root);
    }
    QStringList databaseFiles() const {
        // Each saved folder database is one *.xml file in LibrariesFolder(), so counting them
        // shows which databases were written or deleted.
        return QDir(LibrariesFolder()).entryList({"*.xml"}, QDir::Files, QDir::Name);
    }
};

TEST_F(FolderManagerTest, ClassifiesFoldersAgainstTheLibraryExactly) {
    TForm8 manager;
    for (const char* folder : {"/m/Rock", "/m/Rock/Live", "/m/Pop"}) {
        // Only the database entry and its SearchPath are set: nothing is scanned or saved, so the
        // paths need not exist on disk.
        const int index = manager.AddDatabase(QString("{%1}.xml").arg(folder));
        manager.QRXDatabaseList[size_t(index)]->MusicList.SearchPath = folder;
    }
    const std::vector<std::pair<QString, int>> cases = {
        {"/m", TForm8::kContainsLibraryFolder},
        {"/m/Rock/Studio", TForm8::kInsideLibraryFolder},
        {"/m/Pop", TForm8::kIsLibraryFolder},
        {"/m/Pop/", TForm8::kIsLibraryFolder},
        // The last folder database decides: /m/Pop neither holds nor lies in /m/Rock/Live.
        {"/m/Rock/Live", TForm8::kIsLibraryFolder},
        {"/m/Rock", TForm8::kContainsLibraryFolder},
        {"/m/Rockabilly", TForm8::kNotInLibrary},
        {"/m/rock", TForm8::kNotInLibrary},
        {"/x", TForm8::kNotInLibrary},
    };
    // Worked case: for /m/Rock the first database gives "is", /m/Rock/Live gives "contains" and
    // /m/Pop gives nothing, so kContainsLibraryFolder is expected. /m/Rockabilly shows a match
    // must end at a path separator, and /m/rock shows the comparison is case sensitive.
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(manager.DBPathExists(path), expected) << path.toStdString();
}

// One scanned library folder; each case then tries to add a folder and checks the warnings and
// that no second database appears.
TEST_F(FolderManagerTest, AddingWarnsAboutMissingAndCoveredFolders) {
    test::writeSong(tree_, "lib/a.mp3");
    TForm8 manager;
    addFolder(manager, tree_.path("lib"));
    ASSERT_EQ(manager.QRXDatabaseList.size(), 1u);

    struct Case {
        QString folder;
        bool suppress;
        QStringList messages;
    };
    // A missing folder and the library folder itself or any folder inside it are refused; the
    // suppress flag silences the warning but not the refusal.
    const std::vector<Case> cases = {
        {tree_.path("missing"), false, {kSearchPathMissingWarning}},
        {tree_.path("missing"), true, {}},
        {tree_.path("lib"), false, {kFolderAlreadyInLibraryWarning}},
        {tree_.makeFolder("lib/inner"), false, {kFolderAlreadyInLibraryWarning}},
        {tree_.path("lib/inner"), true, {}},
    };
    for (const Case& c : cases) {
        manager.DirSelected = c.folder;
        manager.DoDBAdd(c.suppress);
        // takeMessages also empties the sink, so each case is checked on its own messages.
        EXPECT_EQ(MessageSink::instance().takeMessages(), c.messages) << c.folder.toStdString();
        EXPECT_EQ(manager.QRXDatabaseList.size(), 1u);
    }
    // The folder dialog refuses covered folders silently.
    manager.AddNewFolderClick(tree_.path("lib/inner"));
    manager.AddNewFolderClick({});
    // messages() only looks, unlike takeMessages, so this checks both calls above together.
    EXPECT_TRUE(MessageSink::instance().messages().isEmpty());
    EXPECT_EQ(manager.QRXDatabaseList.size(), 1u);
}

// mx is a sibling of m whose name starts with the same letter, so only a prefix that ends at a
// separator may count as "inside m".
TEST_F(FolderManagerTest, AddingAParentReplacesTheFoldersInsideItButNotSiblings) {
    test::writeSong(tree_, "m/Rock/r.mp3");
    test::writeSong(tree_, "m/Pop/p.mp3");
    test::writeSong(tree_, "mx/s.mp3");
    TForm8 manager;
    for (const char* folder : {"m/Rock", "m/Pop", "mx"})
        addFolder(manager, tree_.path(folder));
    ASSERT_EQ(databaseFiles().size(), 3);
    // Index 2 is mx, the third folder added; its saved file must outlive the replacement.
    const QString siblingFile = manager.QRXDatabaseList[2]->DBPath;

    manager.DirSelected = tree_.path("m");
    // No wait here, so the lines below see the state while the scan of m still runs.
    manager.DoDBAdd(false);
    // Until the new folder's scan hands over, the folders inside it stay, and their tracks too.
    ASSERT_EQ(manager.QRXDatabaseList.size(), 4u);
    EXPECT_TRUE(manager.QRXDatabaseList[3]->SearchRunning);
    EXPECT_EQ(combined(manager, tree_.root()),
              QStringList({"m/Pop/p.mp3", "m/Rock/r.mp3", "mx/s.mp3"}));
    EXPECT_EQ(databaseFiles().size(), 3);
    waitIdle(manager);
    // After the handover, m/Rock and m/Pop are gone; the surviving sibling keeps its place and m
    // is appended after it.
    ASSERT_EQ(manager.QRXDatabaseList.size(), 2u);
    EXPECT_EQ(manager.QRXDatabaseList[0]->MusicList.SearchPath, tree_.path("mx"));
    EXPECT_EQ(manager.QRXDatabaseList[1]->MusicList.SearchPath, tree_.path("m"));
    // The files of the replaced databases were deleted and the one for m was written: 3 − 2 + 1 =
    // 2.
    EXPECT_EQ(databaseFiles().size(), 2);
    EXPECT_TRUE(QFile::exists(siblingFile));
    EXPECT_EQ(combined(manager, tree_.root()),
              QStringList({"m/Pop/p.mp3", "m/Rock/r.mp3", "mx/s.mp3"}));
    // The same state text a finished change check leaves, as the change-check test shows.
    EXPECT_EQ(manager.QRXDatabaseList[1]->DBStateLabel, kLibraryStateTexts[2] + " ");
}

TEST_F(FolderManagerTest, StartUpLoadsEveryDatabaseAndReportsOnce) {
    {
        // With no saved databases, BeginLoad calls FOpenLibraryPage once, right away, creates
        // LibrariesFolder, and never reports a completed load, even after queued events have run.
        TForm8 empty;
        int opened = 0, loaded = 0;
        empty.FOpenLibraryPage = [&](TForm8*) { ++opened; };
        empty.FLoadComplete = [&](TForm8*) { ++loaded; };
        empty.BeginLoad();
        EXPECT_EQ(opened, 1);
        EXPECT_TRUE(QFileInfo(LibrariesFolder()).isDir());
        QCoreApplication::processEvents();
        EXPECT_EQ(loaded, 0);
    }
    {
        // This manager only saves three folder databases for the load below; it is destroyed at
        // the end of the block.
        TForm8 first;
        for (const char* folder : {"a", "b", "c"}) {
            test::writeSong(tree_, QString("%1/song.mp3").arg(folder));
            addFolder(first, tree_.path(folder));
        }
    }
    TForm8 manager;
    int loaded = 0, opened = 0;
    manager.FLoadComplete = [&](TForm8*) { ++loaded; };
    manager.FOpenLibraryPage = [&](TForm8*) { ++opened; };
    manager.BeginLoad();
    // The three files are listed at once, while their loading still runs in the background.
    ASSERT_EQ(manager.QRXDatabaseList.size(), 3u);
    EXPECT_TRUE(manager.ManagerIsBusy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded > 0; }, 20000));
    waitIdle(manager);
    // Runs events once more after going idle, so a second completion report would still be
    // counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(combined(manager, tree_.root()),
              QStringList({"a/song.mp3", "b/song.mp3", "c/song.mp3"}));
    // After loading, each database's name label shows its folder.
    for (const auto& db : manager.QRXDatabaseList)
        EXPECT_EQ(db->DBNameLabel, db->MusicList.SearchPath);
}

TEST_F(FolderManagerTest, ChangeCheckSavesOnlyWhenSomethingChanged) {
    test::writeSong(tree_, "lib/a.mp3");
    test::writeSong(tree_, "lib/sub/b.mp3");
    TForm8 manager;
    addFolder(manager, tree_.path("lib"));
    TMusicDataBase& db = *manager.QRXDatabaseList[0];
    // The first scan saved a non-empty file; it serves as proof that later saves happen or not.
    const QByteArray savedBefore = test::TempTree::readFile(db.DBPath);
    ASSERT_FALSE(savedBefore.isEmpty());
    int noChanges = 0, redraws = 0, preventions = 0;
    manager.FNoDBChanges = [&](TForm8*) { ++noChanges; };
    // The three callbacks count how the manager reports a check: no changes, redraw of a database,
    // and prevented redraw around an update.
    manager.FRedrawDatabase = [&](int) { ++redraws; };
    manager.FPreventRedraw = [&](TForm8*) { ++preventions; };
    QStringList states;
    manager.FUpdateLabels = [&](TMusicDataBase* s) { states << s->DBStateLabel; };

    // Let the file clock move on before the check.
    test::waitForFileClockTick();
    // The check cannot be seen writing anything unless it saves, because a save would recreate
    // this file.
    QFile::remove(db.DBPath); // a save would write it again
    manager.DoCheckForChanges();
    waitIdle(manager);
    EXPECT_EQ(noChanges, 1);
    EXPECT_EQ(preventions, 0);
    EXPECT_FALSE(QFile::exists(db.DBPath));
    // During the check the state label first shows state text 3, and when it ends, state text 2.
    EXPECT_EQ(states.first(), kLibraryStateTexts[3] + " ");
    EXPECT_EQ(states.last(), kLibraryStateTexts[2] + " ");

    // One file added and one removed, so the check must update, redraw and save.
    test::writeSong(tree_, "lib/sub/c.mp3");
    ASSERT_TRUE(QFile::remove(tree_.path("lib/a.mp3")));
    manager.DoCheckForChanges();
    waitIdle(manager);
    EXPECT_EQ(noChanges, 1);
    EXPECT_EQ(preventions, 1);
    EXPECT_GE(redraws, 1);
    EXPECT_EQ(combined(manager, tree_.root()), QStringList({"lib/sub/b.mp3", "lib/sub/c.mp3"}));
    EXPECT_TRUE(test::TempTree::readFile(db.DBPath).contains("lib/sub/c.mp3"));

    // Removing the last music is a change too, not "nothing changed".
    test::waitForFileClockTick();
    // Every music file is gone now; the check must still treat this as a change and save an empty
    // library.
    ASSERT_TRUE(QDir(tree_.path("lib/sub")).removeRecursively());
    manager.DoCheckForChanges();
    waitIdle(manager);
    EXPECT_EQ(noChanges, 1);
    EXPECT_TRUE(manager.CombinedMusicLists.TrackList.Count() == 0);
    EXPECT_FALSE(test::TempTree::readFile(db.DBPath).contains(".mp3"));
}

TEST_F(FolderManagerTest, RemovingAFolderDropsItsTracksAndFile) {
    test::writeSong(tree_, "a/x.mp3");
    test::writeSong(tree_, "b/y.mp3");
    TForm8 manager;
    addFolder(manager, tree_.path("a"));
    addFolder(manager, tree_.path("b"));
    const QString file = manager.QRXDatabaseList[0]->DBPath;
    // Removal happens within the call: no wait is needed before checking tracks and files.
    manager.UserRemoveDBClick(manager.QRXDatabaseList[0].get());
    EXPECT_EQ(combined(manager, tree_.root()), QStringList({"b/y.mp3"}));
    EXPECT_FALSE(QFile::exists(file));
    // Only the database file for b is left.
    EXPECT_EQ(databaseFiles().size(), 1);
}

TEST_F(FolderManagerTest, DestroyingTheManagerStopsRunningScansAndChecks) {
    // Each song has an album and a cover of its own: a scan that ran to its end would leave 150
    // pictures beside the database files.
    for (int i = 0; i < 150; ++i) {
        // The tags give each song its own album and cover picture.
        test::writeMp3(tree_, QString("big/%1/s.mp3").arg(i),
                       test::Id3v2Builder(3)
                           .text("TALB", QString("album %1").arg(i))
                           .picture(3, "image/jpeg", "cover")
                           .build());
    }
    test::writeSong(tree_, "small/s.mp3");
    // Counts the threads of this process from /proc/self/task, so this test needs Linux.
    const auto threads = [] {
        return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    };
    const auto pictures = [] {
        // Every file in LibrariesFolder that is not a database file counts as a saved picture.
        QStringList files = QDir(LibrariesFolder()).entryList(QDir::Files);
        files.removeIf([](const QString& name) { return name.endsWith(".xml"); });
        return files.size();
    };
    qsizetype before = 0;
    QString bigFile, smallFile;
    QByteArray smallSaved;
    {
        TForm8 manager;
        addFolder(manager, tree_.path("small"));
        smallFile = manager.QRXDatabaseList[0]->DBPath;
        smallSaved = test::TempTree::readFile(smallFile);
        // Measured after the small folder's scan ended, so the baseline holds no scan threads.
        before = threads();
        manager.DirSelected = tree_.path("big");
        manager.DoDBAdd(false);
        // Both calls return at once: the big folder starts scanning and the small one starts a
        // change check.
        manager.DoCheckForChanges();
        ASSERT_EQ(manager.QRXDatabaseList.size(), 2u);
        bigFile = manager.QRXDatabaseList[1]->DBPath;
        // The change check runs on the small database at index 0, the scan on the big one at index
        // 1.
        EXPECT_TRUE(manager.QRXDatabaseList[0]->HashCheckRunning);
        EXPECT_TRUE(manager.QRXDatabaseList[1]->SearchRunning);
    }
    // Nothing may report into the freed manager; no worker thread is left.
    EXPECT_TRUE(QTest::qWaitFor([&] { return threads() <= before; }, 5000));
    // The scan was stopped, not waited for, and saved nothing; the small folder's file is the
    // one its own scan saved.
    EXPECT_LT(pictures(), 150);
    EXPECT_FALSE(QFile::exists(bigFile));
    // Byte for byte the file the small folder's scan wrote before.
    EXPECT_EQ(test::TempTree::readFile(smallFile), smallSaved);
}

} // namespace
} // namespace velmor
