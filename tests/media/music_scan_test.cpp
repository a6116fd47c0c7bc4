// The folder scans on real folders: which files are taken, in which order, and what the
// collection receives.
#include "media_fixtures.h"
#include "support/id3_builder.h"

#include "storage/scan/search_for_music.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace velmor {
namespace {

// Paths are made relative by dropping the root and one separator, so the root must be given
// without a trailing slash.
QStringList pathsOf(const TMusicLists& lists, const QString& root) {
    QStringList paths;
    for (const TTrack* track : lists.TrackList)
        paths << track->FPath().mid(root.size() + 1);
    return paths;
}

// A tagged file, so each track can be told from its path and its title alike.
void writeSong(const test::TempTree& tree, const QString& relative) {
    // The title names the file, so a track that read the wrong file shows it.
    test::writeMp3(tree, relative,
                   test::Id3v2Builder(3).text("TIT2", "title of " + relative).build());
}

// Every .mp3 in the whole tree comes before any .qrx. Within each extension, a folder's own files
// come before those of its subfolders.
TEST(MusicScanTest, AllMp3FilesComeBeforeAnyQrxFileAndFoldersBeforeSubfolders) {
    test::TempTree tree;
    writeSong(tree, "b.qrx");
    writeSong(tree, "a.mp3");
    writeSong(tree, "s/c.mp3");
    writeSong(tree, "s/t/e.qrx");
    writeSong(tree, "s/t/d.mp3");
    TMusicLists lists;
    TSearchForMusic search(lists);
    search.ScanAll(tree.root());
    EXPECT_EQ(pathsOf(lists, tree.root()),
              QStringList({"a.mp3", "s/c.mp3", "s/t/d.mp3", "b.qrx", "s/t/e.qrx"}));
    EXPECT_EQ(search.FilesFound.size(), 5);
    // Each track's title matches its own path, so tags were read from the right file.
    for (const TTrack* track : lists.TrackList)
        EXPECT_EQ(track->FTrackName(), "title of " + track->FPath().mid(tree.root().size() + 1));
}

TEST(MusicScanTest, SubfoldersAreWalkedDepthFirst) {
    test::TempTree tree;
    for (const char* top : {"x", "y", "z"}) {
        writeSong(tree, QString("%1/own.mp3").arg(top));
        writeSong(tree, QString("%1/deep/er/low.mp3").arg(top));
    }
    TMusicLists lists;
    TSearchForMusic search(lists);
    search.ScanAll(tree.root() + "/"); // a trailing separator changes nothing
    const QStringList paths = pathsOf(lists, tree.root());
    ASSERT_EQ(paths.size(), 6);
    // Each top folder's files come together, its own file first.
    for (qsizetype i = 0; i < paths.size(); i += 2) {
        // The top folder is taken from each pair's first path, so the order of x, y and z is not
        // checked, only that each stays together.
        const QString top = paths[i].section('/', 0, 0);
        EXPECT_EQ(paths[i], top + "/own.mp3");
        EXPECT_EQ(paths[i + 1], top + "/deep/er/low.mp3");
    }
}

// Extensions match in any case, and dot files and dot folders are taken. A folder named like a
// music file is entered but not taken. Links to folders are not followed, links to files are
// taken, and broken links, pipes and near-miss names are skipped.
TEST(MusicScanTest, TakesMusicFilesOnlyWithoutFollowingFolderLinks) {
    test::TempTree tree;
    const QString root = tree.makeFolder("music");
    for (const char* name : {"music/Song.MP3", "music/tune.mp3", "music/x.Qrx", "music/.hidden.mp3",
                             "music/dir.mp3/inner.mp3", "music/.hid/h.mp3", "music/tune.mp3.bak",
                             "music/tune.mp4", "music/mp3", "elsewhere/e.mp3"})
        writeSong(tree, name);
    // Not an MP3 inside: still a music file by its name, and still a track.
    tree.writeFile("music/zeros.mp3", QByteArray(300, '\0'));
    // A failed ASSERT inside this lambda only returns from the lambda, so the test goes on.
    const auto link = [&](const QString& target, const QString& name) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                            QFile::encodeName(tree.path(name)).constData()),
                  0);
    };
    link(tree.path("elsewhere"), "music/linked");
    link(tree.path("elsewhere"), "music/linked.mp3");
    link(tree.path("music/tune.mp3"), "music/alias.mp3");
    link(tree.path("nowhere.mp3"), "music/broken.mp3");
    // Reading a pipe would block the scan for good.
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree.path("music/pipe.mp3")).constData(), 0644), 0);

    TMusicLists lists;
    TSearchForMusic search(lists);
    search.ScanAll(root);
    const QStringList paths = pathsOf(lists, root);
    const std::set<QString> expected{"Song.MP3",          "tune.mp3",   ".hidden.mp3", "zeros.mp3",
                                     "dir.mp3/inner.mp3", ".hid/h.mp3", "alias.mp3",   "x.Qrx"};
    // Comparing as sets ignores the order among the .mp3 files, and the size check catches any
    // file taken twice.
    EXPECT_EQ(std::set<QString>(paths.begin(), paths.end()), expected);
    EXPECT_EQ(paths.size(), qsizetype(expected.size()));
    // The one .qrx file must come last.
    EXPECT_EQ(paths.last(), "x.Qrx");
}

// Found tracks are appended after the existing ones, and subfolders are never entered.
TEST(MusicScanTest, SingleFolderScanTakesOnlyTheFolderItself) {
    test::TempTree tree;
    writeSong(tree, "f/b.qrx");
    writeSong(tree, "f/a.mp3");
    writeSong(tree, "f/Sub/c.mp3");
    writeSong(tree, "only-subfolders/Sub/d.mp3");

    TMusicLists target;
    target.TrackList.at(target.TrackList.AddTrack())->SetPath("/already/there.mp3");
    int progress = 0;
    for (const QString& folder : {tree.path("f"), tree.path("f/")})
        ScanFolderFiles(folder, target, [&] { ++progress; });
    ScanFolderFiles(tree.path("only-subfolders"), target, [&] { ++progress; });
    // Three calls, three ticks, the folder with only subfolders included.
    EXPECT_EQ(progress, 3);

    QStringList paths;
    for (const TTrack* track : target.TrackList)
        paths << track->FPath();
    // Scanning a folder again appends its files again with no merging, and with or without the
    // trailing slash the paths come out the same.
    EXPECT_EQ(paths, QStringList({"/already/there.mp3", tree.path("f/a.mp3"), tree.path("f/b.qrx"),
                                  tree.path("f/a.mp3"), tree.path("f/b.qrx")}));
    // Index 1 is the first track scanned, after the one already there.
    EXPECT_EQ(target.TrackList[1]->FTrackName(), "title of f/a.mp3");
}

// An empty, music-free or missing folder, or an empty path, adds nothing through either scan. A
// fresh search object is used each time.
TEST(MusicScanTest, FoldersWithoutMusicLeaveTheCollectionAsItWas) {
    test::TempTree tree;
    tree.writeFile("empty-ish/notes.txt", "no music");
    tree.makeFolder("empty");
    TMusicLists lists;
    lists.TrackList.at(lists.TrackList.AddTrack())->SetPath("/kept.mp3");
    for (const QString& folder :
         {tree.path("empty"), tree.path("empty-ish"), tree.path("missing"), QString()}) {
        TSearchForMusic search(lists);
        search.ScanAll(folder);
        ScanFolderFiles(folder, lists);
    }
    ASSERT_EQ(lists.TrackList.Count(), 1);
    EXPECT_EQ(lists.TrackList[0]->FPath(), "/kept.mp3");
}

TEST(MusicScanTest, AStoppedWalkEntersNoFurtherFolder) {
    test::TempTree tree;
    writeSong(tree, "a.mp3");
    writeSong(tree, "s/b.mp3");
    TMusicLists lists;
    TSearchForMusic search(lists);
    // Without recursion only the top folder's own file is found.
    search.FileSearch(tree.root() + "/", ".mp3", false);
    EXPECT_EQ(search.FilesFound, QStringList{tree.path("a.mp3")});
    search.Terminate();
    // After Terminate, a recursive search finds nothing new, and FilesFound keeps what the first
    // search found.
    search.FileSearch(tree.root() + "/", ".mp3", true);
    EXPECT_EQ(search.FilesFound, QStringList{tree.path("a.mp3")});
    // What was found before the stop is still converted.
    CreateTracksFromFiles(search.FilesFound, lists);
    EXPECT_EQ(pathsOf(lists, tree.root()), QStringList{"a.mp3"});
    search.SetSearchPath(tree.root());
    search.Execute();
    // Execute after the stop adds no track, so the count stays at the one converted above.
    EXPECT_EQ(lists.TrackList.Count(), 1);
}

// Missing files, folders and empty paths are dropped, and the surviving tracks keep their relative
// order.
TEST(MusicScanTest, RemoveNonExistantTracksKeepsTheOrderOfTheRest) {
    test::TempTree tree;
    const QString kept1 = tree.writeFile("one.mp3", "x");
    const QString kept2 = tree.writeFile("two.mp3", "x");
    TMusicLists lists;
    for (const QString& path : {tree.path("gone.mp3"), kept1, tree.makeFolder("dir.mp3"),
                                tree.path("gone2.mp3"), kept2, QString()})
        lists.TrackList.at(lists.TrackList.AddTrack())->SetPath(path);
    TSearchForMusic(lists).RemoveNonExistantTracks();
    QStringList paths;
    for (const TTrack* track : lists.TrackList)
        paths << track->FPath();
    EXPECT_EQ(paths, QStringList({kept1, kept2}));
}

// Only the extension counts, in any case: ".mp3" alone is a music name, while a bare "mp3", a
// longer extension and the empty name are not.
TEST(MusicScanTest, MusicFileNames) {
    for (const char* name : {"a.mp3", "A.MP3", "b.qrx", "c.QrX", ".mp3"})
        EXPECT_TRUE(IsMusicFileName(QString(name))) << name;
    for (const char* name : {"a.mp3.bak", "a.mp4", "mp3", "a.m3u", ""})
        EXPECT_FALSE(IsMusicFileName(QString(name))) << name;
}

} // namespace
} // namespace velmor
