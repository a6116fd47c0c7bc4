// Applying recorded folder changes to a collection, change type by change type, on real files.
#include "sync_fixtures.h"

#include "storage/scan/search_for_music.h"
#include "storage/scan/tag_reader.h"
#include "storage/sync/folder_monitor_change.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace velmor {
namespace {

// A case for ApplyFolderMonitorChanges, with its name, the file changes and what it should end
// with.
struct ApplyCase {
    const char* name;
    // Changes the files, then records what the watcher would have seen (paths relative).
    std::function<void(const test::TempTree&, TFolderMonitorChangeList&)> happen;
    QStringList tracks; // afterwards, relative, sorted
    // Expected return value: false when no recorded change touched music, as in the case with only
    // a text file.
    bool applied = true;
};

// Each case runs on a fresh tree with Rock/a.mp3 and Rock Classics/c.mp3, scanned, and with play
// count 3 on every track so tracks that were read again can be told apart.
TEST(ApplyMonitorChangesTest, EachChangeTypeEndsWithTheLibraryTheFilesShow) {
    using C = TFolderMonitorChange;
    const std::vector<ApplyCase> cases = {
        {"a new song and a text file",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             // writeSong returns the path of the file it wrote, which is recorded as the created
             // file.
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
             // Removing Rock must not touch Rock Classics, although its path begins with the same
             // text.
             l.AddItem(C::kRemoved, t.path("Rock") + "/");
         },
         {"Rock Classics/c.mp3"}},
        {"a song renamed keeps its track",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             QFile::rename(t.path("Rock/a.mp3"), t.path("Rock/b.mp3"));
             // AddItem takes the new path before the old one.
             l.AddItem(C::kFileRenamed, t.path("Rock/b.mp3"), t.path("Rock/a.mp3"));
         },
         {"Rock Classics/c.mp3", "Rock/b.mp3"}},
        {"a download renamed to its music name comes in",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             test::writeSong(t, "Rock/d.mp3.part");
             QFile::rename(t.path("Rock/d.mp3.part"), t.path("Rock/d.mp3"));
             l.AddItem(C::kFileCreated, t.path("Rock/d.mp3.part"));
             // The .part file is not music and adds nothing; the rename to d.mp3 brings the file
             // in as a new track.
             l.AddItem(C::kFileRenamed, t.path("Rock/d.mp3"), t.path("Rock/d.mp3.part"));
         },
         {"Rock Classics/c.mp3", "Rock/a.mp3", "Rock/d.mp3"}},
        {"a song renamed to a name that is not music leaves",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             // Renaming to a name that is not music removes the track.
             QFile::rename(t.path("Rock/a.mp3"), t.path("Rock/a.bak"));
             l.AddItem(C::kFileRenamed, t.path("Rock/a.bak"), t.path("Rock/a.mp3"));
         },
         {"Rock Classics/c.mp3"}},
        {"a new folder whose files were also recorded one by one",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             t.makeFolder("Jazz");
             l.AddItem(C::kFolderCreated, t.path("Jazz"));
             l.AddItem(C::kFileCreated, test::writeSong(t, "Jazz/j.mp3"));
             // Not recorded, yet expected afterwards: the folder-created change reads the whole
             // folder, and j.mp3, recorded twice, still appears only once.
             test::writeSong(t, "Jazz/Live/l.mp3");
         },
         {"Jazz/Live/l.mp3", "Jazz/j.mp3", "Rock Classics/c.mp3", "Rock/a.mp3"}},
        {"a folder renamed",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             QDir().rename(t.path("Rock"), t.path("Metal"));
             // Only the tracks below Rock move to Metal; Rock Classics keeps its path.
             l.AddItem(C::kFolderRenamed, t.path("Metal"), t.path("Rock"));
         },
         {"Metal/a.mp3", "Rock Classics/c.mp3"}},
        {"tracks below a folder removed on request",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             // The files of Rock Classics still exist; their tracks leave only because of this
             // request.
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
        // Fills lists from the files now in the tree.
        TSearchForMusic(lists).ScanAll(tree.root());
        for (TTrack* track : lists.TrackList)
            track->SetPlayCount(3);
        TFolderMonitorChangeList changes;
        c.happen(tree, changes);
        EXPECT_EQ(ApplyFolderMonitorChanges(changes, lists), c.applied);
        EXPECT_EQ(test::trackPaths(lists.TrackList, tree.root()), c.tracks);
        for (const TTrack* track : lists.TrackList) {
            // Renamed tracks are the same tracks; only new files are read.
            const bool fresh = track->FPath().contains("Jazz") ||
                               track->FPath().endsWith("new.mp3") ||
                               track->FPath().endsWith("d.mp3");
            EXPECT_EQ(track->FPlayCount, fresh ? 0 : 3) << track->FPath().toStdString();
        }
    }
}

// Paths relative to root, in list order.
QStringList orderedPaths(const TTrackList& tracks, const QString& root) {
    // Unlike test::trackPaths these paths are not sorted, so list order can be compared.
    QStringList paths;
    for (const TTrack* track : tracks)
        paths << track->FPath().mid(root.size() + 1);
    return paths;
}

struct OrderCase {
    const char* name;
    // Records the changes; may also change the files (paths relative).
    std::function<void(const test::TempTree&, TFolderMonitorChangeList&)> happen;
    QStringList tracks;   // afterwards, in list order
    // One entry per call, made before any meddle of that call; empty means Progress is never
    // called.
    QStringList progress; // what Progress saw each time it ran, in list order, joined by ","
    // Progress does more than look (which it should not); empty: it only looks.
    std::function<void(TTrackList&)> meddle = {};
};

// Only the tracks that changed move: a fresh track goes to the end, a removed one leaves a gap
// that closes, a renamed one keeps its place. Progress sees the list as the changes so far left
// it.
TEST(ApplyMonitorChangesTest, KeepsTheOrderOfTheTrackList) {
    using C = TFolderMonitorChange;
    // Rock/a.mp3 appears twice, at index 0 and 5; both tracks are read from the same file.
    const QStringList start = {"Rock/a.mp3",          "Jazz/j.mp3", "Rock/b.mp3",
                               "Rock Classics/c.mp3", "Pop/p.mp3",  "Rock/a.mp3"};
    const std::vector<OrderCase> cases = {
        {"a file written again goes to the end, once",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             // Both Rock/a.mp3 tracks and Rock/b.mp3 leave their places; new tracks are appended
             // in the order of the changes, and a only once.
             l.AddItem(C::kFileCreated, t.path("Rock/b.mp3"));
             l.AddItem(C::kFileCreated, t.path("Rock/a.mp3"));
         },
         {"Jazz/j.mp3", "Rock Classics/c.mp3", "Pop/p.mp3", "Rock/b.mp3", "Rock/a.mp3"},
         {}},
        {"removed files and folders leave gaps that close",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             l.AddItem(C::kRemoved, t.path("Rock/b.mp3"));
             l.AddItem(C::kRemoved, t.path("Jazz"));
             // The folder is removed without a trailing slash, and a path with no track has no
             // effect.
             l.AddItem(C::kRemoved, t.path("Pop/none.mp3"));
         },
         {"Rock/a.mp3", "Rock Classics/c.mp3", "Pop/p.mp3", "Rock/a.mp3"},
         {}},
        {"renames keep their places; one over another track replaces it",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             l.AddItem(C::kFileRenamed, t.path("Pop/q.mp3"), t.path("Pop/p.mp3"));
             // The first Rock/a.mp3 becomes Rock/b.mp3 in place and the old Rock/b.mp3 at index 2
             // leaves; the next rename then moves the remaining a at index 5 to b.txt, which is
             // not music, so it leaves too.
             l.AddItem(C::kFileRenamed, t.path("Rock/b.mp3"), t.path("Rock/a.mp3"));
             l.AddItem(C::kFileRenamed, t.path("Rock/b.txt"), t.path("Rock/a.mp3"));
         },
         {"Rock/b.mp3", "Jazz/j.mp3", "Rock Classics/c.mp3", "Pop/q.mp3"},
         {}},
        {"a folder renamed, then a file in it removed and one renamed",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             l.AddItem(C::kFolderRenamed, t.path("Metal"), t.path("Rock"));
             l.AddItem(C::kRemoved, t.path("Metal/b.mp3"));
             // After the folder rename both a tracks are Metal/a.mp3; only the first becomes z.mp3
             // in place, the one at the end keeps its name; removing Rock then finds nothing.
             l.AddItem(C::kFileRenamed, t.path("Metal/z.mp3"), t.path("Metal/a.mp3"));
             l.AddItem(C::kRemoved, t.path("Rock"));
         },
         {"Metal/z.mp3", "Jazz/j.mp3", "Rock Classics/c.mp3", "Pop/p.mp3", "Metal/a.mp3"},
         {}},
        {"files come, go and come again",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             for (const char* name : {"New/n1.mp3", "New/n2.mp3", "New/n3.mp3", "New/n1.mp3"})
                 l.AddItem(C::kFileCreated, test::writeSong(t, name));
             // The order is n2, n3, n1, since n1's second creation moves it to the end; n2 leaves
             // and n3 is renamed n5 in place, giving n5 before n1.
             l.AddItem(C::kRemoved, t.path("New/n2.mp3"));
             l.AddItem(C::kFileRenamed, t.path("New/n5.mp3"), t.path("New/n3.mp3"));
             l.AddItem(C::kRemoved, t.path("Rock/a.mp3"));
         },
         {"Jazz/j.mp3", "Rock/b.mp3", "Rock Classics/c.mp3", "Pop/p.mp3", "New/n5.mp3",
          "New/n1.mp3"},
         {}},
        {"Progress sees the list as the changes so far left it",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             // The first Progress entry shows the list once both a tracks left and before New was
             // read; the second shows it with every change applied.
             l.AddItem(C::kRemoved, t.path("Rock/a.mp3"));
             test::writeSong(t, "New/x.mp3");
             l.AddItem(C::kFolderCreated, t.path("New"));
             l.AddItem(C::kFileCreated, t.path("Rock/b.mp3"));
             l.AddItem(C::kRemoveFolderTracks, t.path("Jazz"));
         },
         {"Rock Classics/c.mp3", "Pop/p.mp3", "New/x.mp3", "Rock/b.mp3"},
         {"Jazz/j.mp3,Rock/b.mp3,Rock Classics/c.mp3,Pop/p.mp3",
          "Rock Classics/c.mp3,Pop/p.mp3,New/x.mp3,Rock/b.mp3"}},
        {"a Progress that changes the list anyway: later changes see what it left",
         [](const test::TempTree& t, TFolderMonitorChangeList& l) {
             test::writeSong(t, "New/x.mp3");
             l.AddItem(C::kFolderCreated, t.path("New"));
             // After the meddle no Rock/a.mp3 is left, so this rename changes nothing.
             l.AddItem(C::kFileRenamed, t.path("Rock/z.mp3"), t.path("Rock/a.mp3"));
             l.AddItem(C::kFileCreated, t.path("Rock/b.mp3"));
         },
         {"Jazz/j.mp3", "Rock Classics/c.mp3", "Pop/p.mp3", "New/x.mp3", "Rock/b.mp3"},
         {"Rock/a.mp3,Jazz/j.mp3,Rock/b.mp3,Rock Classics/c.mp3,Pop/p.mp3,Rock/a.mp3"},
         [](TTrackList& tracks) {
             // Deletes index 5 before index 0: deleting 0 first would shift the second Rock/a.mp3
             // to index 4 and leave index 5 out of range for five tracks.
             tracks.Delete(5);
             tracks.Delete(0);
         }},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempTree tree;
        TMusicLists lists;
        for (const QString& path : start) {
            const QString file = tree.path(path);
            // A path listed twice is written only once, but each entry still gets its own track.
            if (!QFile::exists(file))
                test::writeSong(tree, path);
            // Tracks are added in start order and not by a scan, so the order and the duplicate
            // are exactly as listed.
            lists.TrackList.AddTrack(CreateTrackFromFile(file).release());
        }
        TFolderMonitorChangeList changes;
        c.happen(tree, changes);
        QStringList seen;
        // Records the list as comma-joined relative paths each time Progress runs, then applies
        // the case's meddle, if any.
        ApplyFolderMonitorChanges(changes, lists, [&] {
            seen << orderedPaths(lists.TrackList, tree.root()).join(',');
            if (c.meddle)
                c.meddle(lists.TrackList);
        });
        EXPECT_EQ(orderedPaths(lists.TrackList, tree.root()), c.tracks);
        EXPECT_EQ(seen, c.progress);
    }
}

} // namespace
} // namespace velmor
