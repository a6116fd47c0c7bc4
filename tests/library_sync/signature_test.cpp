// Folder signatures, the signature walk and the comparison of two signature lists.
#include "sync_fixtures.h"

#include "storage/sync/folder_signature.h"

#include <QFile>
#include <QRegularExpression>

#include <atomic>

#include <gtest/gtest.h>

namespace velmor {
namespace {

// Maps each item's FolderPath to a path relative to root, keeping the list's order so the walk
// order can be checked: the root itself becomes ".", and mid(root.size() + 1) also drops the
// separator, so with root "/t" the path "/t/a/b" becomes "a/b".
QStringList relativePaths(const THashList& list, const QString& root) {
    QStringList paths;
    for (const THashItem* item : list)
        paths << (item->FolderPath == root ? QStringLiteral(".")
                                           : item->FolderPath.mid(root.size() + 1));
    return paths;
}

TEST(FolderSignatureTest, IsFortyUpperCaseHexDigitsAndChangesWithEntriesNotContents) {
    test::TempTree tree;
    const QString song = test::writeSong(tree, "f/a.mp3");
    const QString folder = tree.path("f");
    const QString before = GetFolderHash(folder);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{40}$").match(before).hasMatch())
        << before.toStdString();

    // Rewriting a file inside (re-tagging) leaves the folder as it was.
    test::waitForFileClockTick();
    {
        // Opening for ReadWrite and writing at position 0 overwrites the first three bytes without
        // truncating, so only the contents change and the folder keeps the same names.
        QFile file(song);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.write("ID3");
    }
    EXPECT_EQ(GetFolderHash(folder), before);

    // Each action carries a label, so a failing EXPECT_NE names the change that went unnoticed.
    struct Step {
        const char* what;
        std::function<void()> act;
    };
    const std::vector<Step> steps = {
        {"create", [&] { tree.writeFile("f/new.txt", "x"); }},
        {"rename", [&] { QFile::rename(tree.path("f/new.txt"), tree.path("f/renamed.txt")); }},
        {"delete", [&] { QFile::remove(tree.path("f/renamed.txt")); }},
        {"subfolder", [&] { tree.makeFolder("f/sub"); }},
    };
    // Each step is compared with the signature of the step before it. After the delete, the folder
    // holds the same names as at the start, yet it must still differ from the renamed state.
    QString last = before;
    for (const Step& step : steps) {
        test::waitForFileClockTick();
        step.act();
        const QString now = GetFolderHash(folder);
        EXPECT_NE(now, last) << step.what;
        last = now;
    }
}

TEST(FolderSignatureTest, UnreadableFolderGetsZerosAndWalkListsChildrenBeforeParents) {
    EXPECT_EQ(GetFolderHash("/no/such/folder/here"), QString(40, u'0'));

    test::TempTree tree;
    tree.makeFolder("a/b/c");
    tree.makeFolder("a/.hidden");
    tree.makeFolder("d");
    tree.writeFile("a/file.mp3", "x");
    // A link to a folder is not followed, so a loop cannot trap the walk.
    ASSERT_TRUE(QFile::link(tree.root(), tree.path("a/b/loop")));
    THashList last, found;
    THashChanges changes;
    int updates = 0;
    THashingFn walk(tree.root(), last, found, changes);
    // Called once per folder recorded, so the number of updates must equal the number of paths
    // found.
    walk.FOnUpdate = [&] { ++updates; };
    walk.FileSearch(tree.root(), true);

    const QStringList paths = relativePaths(found, tree.root());
    // The six folders are ".", "a", "a/b", "a/b/c", "a/.hidden" and "d". The hidden folder counts,
    // while the file and the link add nothing.
    EXPECT_EQ(paths.size(), 6);
    EXPECT_EQ(updates, 6);
    EXPECT_EQ(paths.last(), ".");
    auto before = [&](const char* child, const char* parent) {
        // The check that the child was found keeps a missing child from passing, since its -1
        // would otherwise sort before any parent's index.
        return paths.indexOf(child) >= 0 && paths.indexOf(child) < paths.indexOf(parent);
    };
    EXPECT_TRUE(before("a/b/c", "a/b"));
    EXPECT_TRUE(before("a/b", "a"));
    EXPECT_TRUE(before("a/.hidden", "a"));
    EXPECT_TRUE(before("d", "."));
    // Each stored hash must equal a fresh computation of that folder's signature.
    for (const THashItem* item : found)
        EXPECT_EQ(item->LastKnownHash, GetFolderHash(item->FolderPath));
}

TEST(FolderSignatureTest, AStopEndsTheWalkAtTheNextFolderAndSkipsTheComparison) {
    test::TempTree tree;
    // This gives 17 folders with the root, far more than the three visited before the stop.
    for (int i = 0; i < 8; ++i)
        tree.makeFolder(QString("f%1/inner").arg(i));
    // Either way of asking: the walk's own Terminate, or its owner's flag.
    for (const bool byFlag : {false, true}) {
        SCOPED_TRACE(byFlag ? "owner's flag" : "Terminate");
        THashList last, found;
        // The "gone" entry is absent from the tree, so an empty change list below proves the
        // comparison never ran.
        last.AddItem(tree.path("gone"), "1"); // would be reported deleted by a comparison
        THashChanges changes;
        std::atomic<bool> stop{false};
        THashingFn walk(tree.root(), last, found, changes);
        if (byFlag)
            walk.StopFlag = &stop;
        int visited = 0;
        walk.FOnUpdate = [&] {
            if (++visited == 3) {
                if (byFlag)
                    stop.store(true);
                else
                    walk.Terminate();
            }
        };
        walk.LookForChanges();
        // Exactly three updates means no further folder was reported once the stop was asked for.
        EXPECT_EQ(visited, 3);
        EXPECT_LT(found.Count(), 3);
        EXPECT_EQ(changes.Count(), 0);
    }
}

TEST(HashListTest, IndexOfIsAMergeCursorMovingDownOnly) {
    THashList list;
    for (const char* path : {"/m/d", "/m/b", "/m/a", "/m/c"})
        list.AddItem(path, "h");
    // IndexOf relies on ascending order: a(0), b(1), c(2), d(3).
    list.HashListAlphaSort();
    // After a reset the cursor starts at the end. The first lookup finds "/m/d" at 3 and leaves
    // the cursor one below the match, at 2.
    list.ResetSearch();
    EXPECT_EQ(list.IndexOf("/m/d"), 3);
    EXPECT_EQ(list.SearchIndex, 2);
    EXPECT_EQ(list.IndexOf("/m/bb"), -1); // moves past "/m/c", stops on "/m/b"
    EXPECT_EQ(list.SearchIndex, 1);
    EXPECT_EQ(list.IndexOf("/m/b"), 1);
    // Lookups must come in descending order. Anything above the cursor is no longer found, so
    // asking for "/m/a" a second time also fails.
    EXPECT_EQ(list.IndexOf("/m/c"), -1); // behind the cursor now
    EXPECT_EQ(list.IndexOf("/m/a"), 0);
    EXPECT_EQ(list.IndexOf("/m/a"), -1);
}

// Each case gives the previous and current (path, hash) pairs and the three expected lists in
// their expected order.
struct CompareCase {
    const char* name;
    std::vector<std::pair<QString, QString>> last, now;
    QStringList deleted, added, rescan;
};

// Worked cases: "/m/B" sorts before "/m/z" because it is compared as "/m/b". "Rock" and "rock" are
// paired by exact path, so they give one deletion and one addition. An unchanged list given in
// another order yields nothing.
TEST(CompareHashListsTest, PairsByExactPathAndSortsTheResults) {
    const std::vector<CompareCase> cases = {
        {"unchanged", {{"/m", "1"}, {"/m/a", "2"}}, {{"/m/a", "2"}, {"/m", "1"}}, {}, {}, {}},
        {"changed folders come out in descending order",
         {{"/m/a", "1"}, {"/m/b", "1"}, {"/m/c", "1"}},
         {{"/m/c", "2"}, {"/m/a", "2"}, {"/m/b", "1"}},
         {},
         {},
         {"/m/c", "/m/a"}},
        {"added and deleted in ascending order, A-Z lowered",
         {{"/m/z", "1"}, {"/m/B", "1"}, {"/m/keep", "1"}},
         {{"/m/y", "1"}, {"/m/keep", "1"}, {"/m/a", "1"}, {"/m/C", "1"}},
         {"/m/B", "/m/z"},
         {"/m/a", "/m/C", "/m/y"},
         {}},
        {"a name changed only in case is another folder",
         {{"/m/Rock", "1"}},
         {{"/m/rock", "1"}},
         {"/m/Rock"},
         {"/m/rock"},
         {}},
        {"everything new", {}, {{"/m/x", "1"}, {"/m", "1"}}, {}, {"/m", "/m/x"}, {}},
    };
    for (const CompareCase& c : cases) {
        THashList last, now;
        for (const auto& [path, hash] : c.last)
            last.AddItem(path, hash);
        for (const auto& [path, hash] : c.now)
            now.AddItem(path, hash);
        THashChanges changes;
        // The lists are filled by hand here, so no walk runs and only the comparison is tested.
        THashingFn fn("/m", last, now, changes);
        fn.CompareLastAndNewHashLists();
        EXPECT_EQ(changes.DeletedFolderList, c.deleted) << c.name;
        EXPECT_EQ(changes.AddedFolderList, c.added) << c.name;
        EXPECT_EQ(changes.RescanFolderList, c.rescan) << c.name;
        // The change count is the sum of the three lists.
        EXPECT_EQ(changes.Count(), c.deleted.size() + c.added.size() + c.rescan.size());
        // The lists it was given stay as they were.
        EXPECT_EQ(now.Count(), int(c.now.size())) << c.name;
        EXPECT_EQ(last.Count(), int(c.last.size())) << c.name;
    }
}

} // namespace
} // namespace velmor
