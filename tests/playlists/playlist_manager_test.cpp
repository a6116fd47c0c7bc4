/*
 * Checks the playlist manager, TForm13, over a small library and a settings store that points it
 * at a temporary playlist folder. Each test makes a manager, loads the folder's playlists and
 * inspects the combined index. There the automatic playlists come first in bit order, and the user
 * playlists follow sorted by name without regard to case. Creating, renaming and deleting go
 * through to the files, and write failures surface as EPlaylistWriteError. A FIFO guard keeps a
 * load that blocks on a pipe from hanging the run.
 */
#include "playlists/playlist.h"
#include "playlists/playlist_file.h"
#include "playlists/playlist_manager.h"

#include "base/settings_access.h"
#include "library_builder.h"
#include "support/temp_tree.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace velmor;
using namespace velmor::test;

namespace {

class PlaylistManagerTest : public VelmorEnvTest {
protected:
    void SetUp() override {
        VelmorEnvTest::SetUp();
        // store_ is made before the settings are written through a second store. The manager reads
        // them through store_, as FolderAndAutomaticPlaylistSettings checks.
        store_ = std::make_unique<SettingsStore>();
        lib_ = makeLibrary(tree_.path("music"), 3, 2);
        folder_ = tree_.makeFolder("lists");
        SettingsStore store;
        WritePlaylistFolder(store, folder_);
        WriteAutoPlaylists(store, 2 | 8); // Random Albums, Random Tracks
    }
    QString track(int album, int n) const {
        return tree_.path(QString("music/Album %1/%2.mp3").arg(album).arg(n));
    }
    std::unique_ptr<TForm13> makeManager() {
        auto manager = std::make_unique<TForm13>(*store_, *lib_);
        // Each change notice bumps changes_, so tests can count how often the manager announced a
        // change.
        manager->FPlaylistChange = [this](TForm13*) { ++changes_; };
        return manager;
    }
    QStringList names(const TForm13& m) {
        QStringList out;
        for (int i = 0; i < m.GetPlaylistCount(); ++i)
            out << m.GetPlaylistName(i);
        return out;
    }
    std::unique_ptr<TPlayList> queueOf(const QString& name, std::initializer_list<int> albums) {
        // A fresh list, not read from any file, holding track 1 of each album named.
        auto list = CreateUserList(name, true, lib_->TrackList);
        for (int a : albums)
            list->Add(lib_->TrackList.at(lib_->TrackList.IndexOfTrackPath(track(a, 1))));
        return list;
    }

    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<TMusicLists> lib_;
    QString folder_;
    int changes_ = 0;
};

TEST_F(PlaylistManagerTest, CombinedIndexPutsAutomaticPlaylistsFirst) {
    tree_.writeFile("lists/Zed.m3u", track(0, 1).toUtf8() + "\r\n");
    tree_.writeFile("lists/alpha.m3u", track(1, 1).toUtf8() + "\r\n" + track(1, 2).toUtf8());
    tree_.writeFile("lists/notes.txt", "not a playlist");
    // Neither the .txt file nor the playlist in a subfolder is loaded.
    tree_.writeFile("lists/sub/deep.m3u", track(0, 1).toUtf8());
    auto m = makeManager();
    EXPECT_FALSE(m->PlaylistsLoaded);
    m->LoadPlaylists();
    EXPECT_TRUE(m->PlaylistsLoaded);
    EXPECT_EQ(changes_, 1);
    // Automatic playlists come first, then user playlists in case-blind order, so alpha comes
    // before Zed.
    EXPECT_EQ(names(*m), (QStringList{"Random Albums", "Random Tracks", "alpha", "Zed"}));
    EXPECT_EQ(m->GetPlaylist(2)->lPlayListName, "alpha");
    // Index 4 is one past the last, so it gives null, as -1 does.
    EXPECT_EQ(m->GetPlaylist(4), nullptr);
    EXPECT_EQ(m->GetPlaylist(-1), nullptr);
    EXPECT_EQ(m->GetPlaylistTrackCount(2), 2);
    EXPECT_EQ(m->GetPlaylistTrackCount(9), 0);
    EXPECT_EQ(m->GetPlaylistName(9), "");
    EXPECT_EQ(m->IndexOfPlaylist("RANDOM TRACKS"), 1);
    EXPECT_EQ(m->IndexOfPlaylist("ALPHA"), 2);
    EXPECT_EQ(m->IndexOfPlaylist("nothing"), -1);
    // Only user playlists are searched, for the first whose name sorts at or after the letter. So
    // b gives Zed at 3 and a gives alpha at 2, though Random Albums also sorts after a.
    EXPECT_EQ(m->IndexOfChar(QChar('b')), 3);
    EXPECT_EQ(m->IndexOfChar(QChar('a')), 2);
    EXPECT_EQ(m->IndexOfChar(QChar('~')), 3) << "past every name: the last user playlist";

    // An automatic playlist is filled when asked for, not for its count.
    EXPECT_EQ(m->GetPlaylistTrackCount(0), 0);
    EXPECT_EQ(m->GetPlaylist(0)->Count(), 6);
    EXPECT_EQ(m->GetPlaylistTrackCount(0), 6);
}

TEST_F(PlaylistManagerTest, UnreadableOrMissingFoldersStillEndTheLoad) {
    tree_.writeFile("lists/good.m3u", track(0, 1).toUtf8());
    // A folder named like a playlist must be skipped without stopping the load.
    QDir().mkpath(folder_ + "/bad.m3u"); // a folder by that name cannot be read as a file
    tree_.writeFile("lists/locked.m3u", track(0, 1).toUtf8());
    QFile::setPermissions(folder_ + "/locked.m3u", QFileDevice::Permissions());
    auto m = makeManager();
    m->LoadPlaylists();
    EXPECT_TRUE(m->PlaylistsLoaded);
    EXPECT_TRUE(names(*m).contains("good"));
    EXPECT_FALSE(names(*m).contains("bad"));

    // Loading from a folder that does not exist clears the user playlists and leaves only the
    // automatic ones.
    m->SetPlaylistFolderPath(tree_.path("no such folder"));
    m->LoadPlaylists();
    EXPECT_EQ(names(*m), (QStringList{"Random Albums", "Random Tracks"}));
}

// Opens the FIFOs for writing, and closes them, if the test has not ended within the bound: a
// reader blocked on one then sees its end, and the test fails instead of hanging.
class FifoRelease {
public:
    explicit FifoRelease(QStringList fifos) : fifos_(std::move(fifos)) {
        // The thread holds mutex_ except while waiting, and waits up to 10 s for finish. A test
        // that ends in time leaves it with nothing to do.
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (ended_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; }))
                return;
            fired_ = true;
            while (!done_) {
                for (const QString& fifo : fifos_) {
                    const int fd =
                        ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0)
                        ::close(fd);
                }
                // Tries again every 50 ms, since a reader may open the FIFO again or not have
                // opened it yet.
                ended_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; });
            }
        });
    }
    // True when a reader had to be released.
    bool finish() {
        {
            const std::lock_guard lock(mutex_);
            // Set under the lock so the thread's wait sees it. fired_ is read only after join,
            // when the thread no longer writes it.
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
        return fired_;
    }

private:
    QStringList fifos_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};

TEST_F(PlaylistManagerTest, OnlyRegularFilesAreReadAsPlaylists) {
    tree_.writeFile("lists/good.m3u", track(0, 1).toUtf8() + "\r\n");
    const QString target = tree_.writeFile("elsewhere/target.m3u", track(1, 1).toUtf8() + "\r\n");
    // The link to a regular file elsewhere must be followed. The FIFO itself, and the links to a
    // FIFO, to /dev/zero and to nothing, must all be skipped.
    ASSERT_TRUE(QFile::link(target, folder_ + "/linked.m3u"));
    const QString fifo = tree_.path("pipe");
    const QString namedFifo = folder_ + "/named pipe.m3u";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(namedFifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(fifo, folder_ + "/pipe.m3u"));
    ASSERT_TRUE(QFile::link("/dev/zero", folder_ + "/zeros.m3u"));
    ASSERT_TRUE(QFile::link(tree_.path("nowhere"), folder_ + "/dangling.m3u"));

    auto m = makeManager();
    // Made before the load, so a reader stuck on either FIFO is released after 10 s.
    FifoRelease release({fifo, namedFifo});
    m->LoadPlaylists();
    // finish gives true only if the release had to fire, which means the load opened a FIFO and
    // waited.
    EXPECT_FALSE(release.finish()) << "the load waited on a FIFO";
    EXPECT_EQ(names(*m), (QStringList{"Random Albums", "Random Tracks", "good", "linked"}));
    // Index 3 is linked, after good, and it holds the target's one track.
    EXPECT_EQ(m->GetPlaylistTrackCount(3), 1) << "a link to a playlist is followed";

    // Reading one directly is refused the same way, without waiting for a writer.
    bool opened = true;
    FifoRelease again({fifo});
    // The link to the FIFO is refused without waiting for a writer, and opened comes back false.
    EXPECT_TRUE(ReadPlaylistFile(folder_ + "/pipe.m3u", folder_, lib_->TrackList, &opened).empty());
    EXPECT_FALSE(again.finish());
    EXPECT_FALSE(opened);
}

TEST_F(PlaylistManagerTest, AReplacementThatCannotBeWrittenKeepsTheOldFile) {
    const QByteArray old = track(0, 1).toUtf8() + "\r\n";
    tree_.writeFile("lists/Party.m3u", old);
    auto m = makeManager();
    m->LoadPlaylists();
    // "PARTY.m3u" cannot be written: a folder that is not empty holds the name.
    tree_.writeFile("lists/PARTY.m3u/keep", "x");
    // The new list still takes the old one's place in the index, since names compare without
    // regard to case, while Party.m3u on disk is untouched.
    EXPECT_THROW(m->CreatePlaylist(queueOf("PARTY", {1})), EPlaylistWriteError);
    EXPECT_EQ(TempTree::readFile(folder_ + "/Party.m3u"), old) << "the old playlist survives";
    EXPECT_EQ(names(*m), (QStringList{"Random Albums", "Random Tracks", "PARTY"}));

    // Under the same name the new file simply replaces the old one.
    QDir(folder_ + "/PARTY.m3u").removeRecursively();
    m->LoadPlaylists();
    // Once the folder is gone and the lists are reloaded, Party under its own spelling is written
    // straight over Party.m3u.
    m->CreatePlaylist(queueOf("Party", {2}));
    EXPECT_EQ(TempTree::readFile(folder_ + "/Party.m3u"), track(2, 1).toUtf8() + "\r\n");
    m->LoadPlaylists();
    EXPECT_EQ(names(*m), (QStringList{"Random Albums", "Random Tracks", "Party"}));
}

TEST_F(PlaylistManagerTest, CreatePlaylistReplacesOneOfTheSameNameAndItsFile) {
    tree_.writeFile("lists/Party.m3u", track(0, 1).toUtf8() + "\r\n");
    auto m = makeManager();
    m->LoadPlaylists();
    changes_ = 0;
    // PARTY matches Party without regard to case. The old entry and its file are replaced, the new
    // file taking the new spelling, with one change notice.
    m->CreatePlaylist(queueOf("PARTY", {1, 2}));
    EXPECT_EQ(changes_, 1);
    EXPECT_EQ(names(*m), (QStringList{"Random Albums", "Random Tracks", "PARTY"}));
    EXPECT_FALSE(QFile::exists(folder_ + "/Party.m3u"));
    EXPECT_EQ(TempTree::readFile(folder_ + "/PARTY.m3u"),
              track(1, 1).toUtf8() + "\r\n" + track(2, 1).toUtf8() + "\r\n");

    // Deleting it before any reload removes its file too.
    m->DeletePlaylist(2);
    EXPECT_FALSE(QFile::exists(folder_ + "/PARTY.m3u"));
    m->LoadPlaylists();
    EXPECT_EQ(m->GetPlaylistCount(), 2);
}

TEST_F(PlaylistManagerTest, WriteFailuresReachTheCallerAndUnsafeNamesAreRefused) {
    auto m = makeManager();
    m->LoadPlaylists();
    // Names that are empty, dot-dot or hold a slash are refused with the same exception and no
    // change notice. Nothing is written above the folder.
    for (const QString& name : {QString("../escape"), QString(""), QString(".."), QString("a/b")}) {
        changes_ = 0;
        EXPECT_THROW(m->CreatePlaylist(queueOf(name, {0})), EPlaylistWriteError)
            << name.toStdString();
        EXPECT_EQ(changes_, 0);
    }
    EXPECT_FALSE(QFile::exists(tree_.path("escape.m3u")));
    // With the folder gone the write throws, yet the playlist has already joined the index.
    m->SetPlaylistFolderPath(tree_.path("gone"));
    EXPECT_THROW(m->CreatePlaylist(queueOf("Kept", {0})), EPlaylistWriteError);
    EXPECT_TRUE(names(*m).contains("Kept")) << "the playlist stays in the list";
}

TEST_F(PlaylistManagerTest, RenameMovesTheFileButNeverOverAnother) {
    tree_.writeFile("lists/one.m3u", track(0, 1).toUtf8() + "\r\n");
    tree_.writeFile("lists/two.m3u", track(1, 1).toUtf8() + "\r\n");
    auto m = makeManager();
    m->LoadPlaylists();
    // RenamePlaylist renames the file, so after a reload one shows up as uno, sorted after two.
    m->RenamePlaylist(2, "uno");
    m->LoadPlaylists();
    EXPECT_EQ(names(*m), (QStringList{"Random Albums", "Random Tracks", "two", "uno"}));

    m->RenamePlaylist(3, "two"); // "uno" onto the existing "two": refused
    m->LoadPlaylists();
    EXPECT_EQ(names(*m), (QStringList{"Random Albums", "Random Tracks", "two", "uno"}));
    // two.m3u keeps its own contents, so the refused rename wrote nothing over it.
    EXPECT_EQ(TempTree::readFile(folder_ + "/two.m3u"), track(1, 1).toUtf8() + "\r\n");

    m->RenamePlaylist(0, "auto"); // automatic playlists keep their names
    // Deleting index 1, also automatic, does nothing either: all four entries stay.
    m->DeletePlaylist(1);
    EXPECT_EQ(m->GetPlaylistName(0), "Random Albums");
    EXPECT_EQ(m->GetPlaylistCount(), 4);
}

TEST_F(PlaylistManagerTest, FolderAndAutomaticPlaylistSettings) {
    auto m = makeManager();
    EXPECT_EQ(m->GetPlaylistFolderPath(), folder_);
    // 10 is 2 | 8, the bits SetUp wrote.
    EXPECT_EQ(m->fAutoPlaylists, 10);
    m->SetAutoPlaylists(1 | 4);
    // Setting the bits changes the combined index at once, without a load.
    EXPECT_EQ(names(*m), (QStringList{"My Top 20", "Random Artists"}));
    m->SetPlaylistFolderPath("/somewhere/else");
    // Saves the folder, which a new manager reads back from the same store.
    m->SavePlaylistPathToReg();
    auto again = makeManager();
    EXPECT_EQ(again->GetPlaylistFolderPath(), "/somewhere/else");
    // 1 | 4 is 5 as set; the new manager reads back 4.
    EXPECT_EQ(again->fAutoPlaylists, 4) << "bit 1 is masked off when read";
}

// Each case pairs typed text with what the filter keeps. Slash, colon and backslash become spaces,
// as do é, ? and character 7. Common punctuation, * and tab stay, and 150 characters are cut to
// 100.
TEST(PlaylistNameEntry, KeepsPlainCharactersAndBlanksTheRest) {
    struct Case {
        QString typed, kept;
    };
    const Case cases[] = {
        {"My List 2", "My List 2"},
        {"a/b:c\\d", "a b c d"},
        {"Rock & Roll (Live!) #1, 50% - v2.0", "Rock & Roll (Live!) #1, 50% - v2.0"},
        {QString::fromUtf8("Café?*"), "Caf  *"},
        {QString(150, QChar('x')), QString(100, QChar('x'))},
        {QString("tab\there"), QString("tab\there")},
        {QString(QChar(7)), " "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FilterPlaylistNameInput(c.typed), c.kept) << c.typed.toStdString();
}

} // namespace
