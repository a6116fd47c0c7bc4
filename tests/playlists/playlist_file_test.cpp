/*
 * Checks reading and writing of playlist files against a small library. It covers which lines are
 * skipped, and how a line is matched to a library track whatever its letter case, relative form or
 * text encoding. It also checks that large or odd files are read whole, and what user, fresh and
 * queue lists built from files hold. Writing puts each path on its own line ending in CR LF, and
 * throws EPlaylistWriteError when the file cannot be made.
 */
#include "playlists/playlist.h"
#include "playlists/playlist_file.h"

#include "library_builder.h"
#include "support/temp_tree.h"

#include <QDir>

using namespace velmor;
using namespace velmor::test;

namespace {

class PlaylistFileTest : public VelmorEnvTest {
protected:
    void SetUp() override {
        VelmorEnvTest::SetUp();
        // Two albums of two tracks go under music, plus one track inside the playlists' own folder
        // so relative lines have something to find. The collection is sorted again after that
        // track is added.
        lib_ = makeLibrary(tree_.path("music"), 2, 2);
        // A track beside the playlists, for relative lines.
        TTrack* t = lib_->TrackList.at(lib_->TrackList.AddTrack());
        t->SetPath(tree_.path("lists/Jazz/Blü.mp3"));
        lib_->SortMusicCollection(true, QDate(2024, 1, 1));
    }
    QString track(int album, int n) const {
        return tree_.path(QString("music/Album %1/%2.mp3").arg(album).arg(n));
    }
    QStringList read(const QByteArray& contents) {
        const QString file = tree_.writeFile("lists/mine.m3u", contents);
        // Every read names the lists folder as the base, so relative lines resolve there.
        return pathsIn(ReadPlaylistFile(file, tree_.path("lists"), lib_->TrackList));
    }

    std::unique_ptr<TMusicLists> lib_;
};

TEST_F(PlaylistFileTest, SkipsCommentsBlankLinesAndLinesStartingWithASpace) {
    const QByteArray path = track(0, 1).toUtf8();
    // The #-lines and the empty line are dropped, and the line starting with a space is skipped
    // rather than trimmed. Only the one plain path comes back.
    EXPECT_EQ(
        read("#EXTM3U\r\n#EXTINF:215,Artist - Title\r\n" + path + "\r\n " + path + "\r\n\r\n"),
        QStringList{track(0, 1)});
}

TEST_F(PlaylistFileTest, LookUpRules) {
    const QString jazz = tree_.path("lists/Jazz/Blü.mp3");
    struct Case {
        const char* what;
        QByteArray contents;
        QStringList expected;
    };
    // Each case gives the file's bytes and the paths expected back. The UTF-16 cases are 24 bytes
    // after the byte-order mark: two per character of the twelve in Jazz/Blü.mp3.
    const Case cases[] = {
        {"any letter case, twice in order",
         track(1, 2).toUpper().toUtf8() + "\n" + track(0, 1).toUtf8() + "\n" + track(1, 2).toUtf8(),
         {track(1, 2), track(0, 1), track(1, 2)}},
        {"relative to the playlist's folder", "Jazz/Blü.mp3\n", {jazz}},
        {"relative with dots", "../lists/./Jazz/Blü.mp3", {jazz}},
        {"not in the library", "/elsewhere/x.mp3\nJazz/none.mp3\n", {}},
        {"lone CR line ends",
         track(0, 1).toUtf8() + "\r" + track(0, 2).toUtf8(),
         {track(0, 1), track(0, 2)}},
        {"UTF-8 mark", "\xEF\xBB\xBFJazz/Bl\xC3\xBC.mp3\r\n", {jazz}},
        {"UTF-16 little-endian",
         QByteArray("\xFF\xFE", 2) + QByteArray("J\0a\0z\0z\0/\0B\0l\0\xFC\0.\0m\0p\0003\0", 24),
         {jazz}},
        {"UTF-16 big-endian",
         QByteArray("\xFE\xFF", 2) + QByteArray("\0J\0a\0z\0z\0/\0B\0l\0\xFC\0.\0m\0p\0003", 24),
         {jazz}},
        {"single-byte without a mark", "Jazz/Bl\xFC.mp3\n", {jazz}},
        {"binary junk", QByteArray("\x00\x01\xFF\xFE\x80\n\n\x1A", 8), {}},
        {"a line far too long to be a path",
         QByteArray(100000, 'x') + "\n" + "Jazz/Blü.mp3",
         {jazz}},
    };
    // A matched line returns the library's own spelling, which is why the upper-cased line comes
    // back as track(1, 2).
    for (const Case& c : cases)
        EXPECT_EQ(read(c.contents), c.expected) << c.what;
}

TEST_F(PlaylistFileTest, LargeFilesAreReadWhole) {
    // 100,000 lines, half of them naming a track, and a line of a megabyte in the middle.
    QByteArray contents;
    const QByteArray known = track(1, 1).toUtf8();
    // Each turn adds one known and one unknown line, 100,000 lines in all, with a megabyte line
    // after turn 25000. Getting 50000 paths back means no line after the long one was lost.
    for (int i = 0; i < 50000; ++i) {
        contents += known + "\r\n/not/in/the/library/" + QByteArray::number(i) + ".mp3\r\n";
        if (i == 25000)
            contents += QByteArray(1 << 20, 'y') + "\n";
    }
    const QStringList paths = read(contents);
    EXPECT_EQ(paths.size(), 50000);
    EXPECT_EQ(paths.front(), track(1, 1));
}

TEST_F(PlaylistFileTest, UnreadableFileGivesNothing) {
    bool opened = true;
    // The file does not exist and the base folder is empty. Nothing is returned, and the flag goes
    // from its true starting value to false.
    EXPECT_TRUE(
        ReadPlaylistFile(tree_.path("lists/none.m3u"), "", lib_->TrackList, &opened).empty());
    EXPECT_FALSE(opened);
}

TEST_F(PlaylistFileTest, WritesOnePathPerLineWithCrLf) {
    TAlbum album;
    // IndexOfTrackPath finds each track in the sorted library, so the album holds the library's
    // own tracks.
    album.Add(lib_->TrackList.at(lib_->TrackList.IndexOfTrackPath(track(0, 1))));
    album.Add(
        lib_->TrackList.at(lib_->TrackList.IndexOfTrackPath(tree_.path("lists/Jazz/Blü.mp3"))));
    const QString file = tree_.path("lists/out.m3u");
    tree_.makeFolder("lists");
    WritePlaylistFile(file, album);
    // Paths are written in full, even for the track inside the lists folder.
    EXPECT_EQ(TempTree::readFile(file),
              track(0, 1).toUtf8() + "\r\n" + tree_.path("lists/Jazz/Blü.mp3").toUtf8() + "\r\n");
    // Listing hidden files too checks that writing leaves nothing but the playlist in the folder.
    EXPECT_EQ(QDir(tree_.path("lists")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"out.m3u"});
    TAlbum empty;
    // An empty album still replaces the file, leaving it with no bytes.
    WritePlaylistFile(file, empty);
    EXPECT_EQ(TempTree::readFile(file), "");
    // A missing folder makes the write throw rather than fail quietly.
    EXPECT_THROW(WritePlaylistFile(tree_.path("missing/x.m3u"), album), EPlaylistWriteError);
}

TEST_F(PlaylistFileTest, UserAndQueueLists) {
    const QString file = tree_.writeFile("lists/a.m3u.m3u", "Jazz/Blü.mp3\n");
    // With false the list is read from the file. Both names are "a" though the file is a.m3u.m3u,
    // and FullPath is the file.
    auto list = CreateUserList(file, false, lib_->TrackList);
    EXPECT_EQ(list->lPlayListName, "a");
    EXPECT_EQ(list->lcPlayListName, "a");
    EXPECT_EQ(list->FullPath, file);
    EXPECT_EQ(list->Count(), 1);

    // With true no file is read. The name is kept as given, lower-cased for its second form, and
    // FullPath stays empty.
    auto fresh = CreateUserList("Party Mix", true, lib_->TrackList);
    EXPECT_EQ(fresh->lcPlayListName, "party mix");
    EXPECT_TRUE(fresh->FullPath.isEmpty());
    EXPECT_EQ(fresh->Count(), 0);

    // A saved queue lives in the program folder; relative lines are taken against it.
    TTrack* local = lib_->TrackList.at(lib_->TrackList.AddTrack());
    local->SetPath(home_ + "/Local/x.mp3");
    tree_.writeFile("home/Kitchen.m3u", "Local/x.mp3\r\n" + track(1, 1).toUtf8() + "\r\n");
    // The queue is read from Kitchen.m3u in the home folder, and its relative first line resolves
    // against that folder. A queue has no name of its own.
    auto queue = CreateQueueList("Kitchen", lib_->TrackList);
    EXPECT_TRUE(queue->lPlayListName.isEmpty());
    EXPECT_EQ(pathsIn(*queue), (QStringList{home_ + "/Local/x.mp3", track(1, 1)}));
}

} // namespace
