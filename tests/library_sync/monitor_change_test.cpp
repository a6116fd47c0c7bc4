// Applying recorded folder changes to a collection, change type by change type, on real files.
#include "sync_fixtures.h"

#include "storage/scan/search_for_music.h"
#include "storage/sync/folder_monitor_change.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace velmor {
namespace {

struct ApplyCase {
    const char* name;
    // Changes the files, then records what the watcher would have seen (paths relative).
    std::function<void(const test::TempTree&, TFolderMonitorChangeList&)> happen;
    QStringList tracks; // afterwards, relative, sorted
    bool applied = true;
};

TEST(ApplyMonitorChangesTest, EachChangeTypeEndsWithTheLibraryTheFilesShow) {
    using C = TFolderMonitorChange;
    const std::vector<ApplyCase> cases = {
        {"a new song and a text file",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             l.AddItem(C::kFileCreated, test::writeSong(t, "Rock/new.mp3"));
             l.AddItem(C::kFileCreated, t.writeFile("Rock/notes.txt", "x"));
         },
         {"Rock Classics/c.mp3", "Rock/a.mp3", "Rock/new.mp3"}},
        {"only a text file",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             l.AddItem(C::kFileCreated, t.writeFile("Rock/notes.txt", "x"));
         },
         {"Rock Classics/c.mp3", "Rock/a.mp3"},
         false},
        {"a folder removed, not its sibling with a longer name",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             QDir(t.path("Rock")).removeRecursively();
             l.AddItem(C::kRemoved, t.path("Rock") + "/");
         },
         {"Rock Classics/c.mp3"}},
        {"a song renamed keeps its track",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             QFile::rename(t.path("Rock/a.mp3"), t.path("Rock/b.mp3"));
             l.AddItem(C::kFileRenamed, t.path("Rock/b.mp3"), t.path("Rock/a.mp3"));
         },
         {"Rock Classics/c.mp3", "Rock/b.mp3"}},
        {"a download renamed to its music name comes in",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             test::writeSong(t, "Rock/d.mp3.part");
             QFile::rename(t.path("Rock/d.mp3.part"), t.path("Rock/d.mp3"));
             l.AddItem(C::kFileCreated, t.path("Rock/d.mp3.part"));
             l.AddItem(C::kFileRenamed, t.path("Rock/d.mp3"), t.path("Rock/d.mp3.part"));
         },
         {"Rock Classics/c.mp3", "Rock/a.mp3", "Rock/d.mp3"}},
        {"a song renamed to a name that is not music leaves",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             QFile::rename(t.path("Rock/a.mp3"), t.path("Rock/a.bak"));
             l.AddItem(C::kFileRenamed, t.path("Rock/a.bak"), t.path("Rock/a.mp3"));
         },
         {"Rock Classics/c.mp3"}},
        {"a new folder whose files were also recorded one by one",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             t.makeFolder("Jazz");
             l.AddItem(C::kFolderCreated, t.path("Jazz"));
             l.AddItem(C::kFileCreated, test::writeSong(t, "Jazz/j.mp3"));
             test::writeSong(t, "Jazz/Live/l.mp3");
         },
         {"Jazz/Live/l.mp3", "Jazz/j.mp3", "Rock Classics/c.mp3", "Rock/a.mp3"}},
        {"a folder renamed",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             QDir().rename(t.path("Rock"), t.path("Metal"));
             l.AddItem(C::kFolderRenamed, t.path("Metal"), t.path("Rock"));
         },
         {"Metal/a.mp3", "Rock Classics/c.mp3"}},
        {"tracks below a folder removed on request",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             l.AddItem(C::kRemoveFolderTracks, t.path("Rock Classics"));
         },
         {"Rock/a.mp3"}},
    };
    for (const ApplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempTree tree;
        test::writeSong(tree, "Rock/a.mp3");
        test::writeSong(tree, "Rock Classics/c.mp3");
        TMusicLists lists;
        TSearchForMusic(lists).ScanAll(tree.root());
        for (TTrack* track : lists.TrackList)
            track->SetPlayCount(3);
        TFolderMonitorChangeList changes;
        c.happen(tree, changes);
        EXPECT_EQ(ApplyFolderMonitorChanges(changes, lists), c.applied);
        EXPECT_EQ(test::trackPaths(lists.TrackList, tree.root()), c.tracks);
        for (const TTrack* track : lists.TrackList) {
            // Renamed tracks are the same tracks; only new files are read.
            const bool fresh = track->FPath.contains("Jazz") || track->FPath.endsWith("new.mp3") ||
                               track->FPath.endsWith("d.mp3");
            EXPECT_EQ(track->FPlayCount, fresh ? 0 : 3) << track->FPath.toStdString();
        }
    }
}

} // namespace
} // namespace velmor
