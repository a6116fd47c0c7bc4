// The scans read tags on several threads; what they find must not depend on how many: the same
// tracks with the same fields in the same order, the same signatures, art and progress texts.
#include "support/id3_builder.h"
#include "support/temp_tree.h"

#include "storage/scan/parallel_track_reader.h"
#include "storage/scan/search_for_music.h"
#include "storage/scan/tag_reader.h"
#include "storage/sync/db_auto_manager.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace velmor {
namespace {

// The file is read from the VELMOR_TEST_DATA folder. An empty result records a failure but the
// test carries on with the empty bytes.
QByteArray dataBytes(const char* name) {
    const QByteArray bytes = test::TempTree::readFile(QStringLiteral(VELMOR_TEST_DATA "/") + name);
    if (bytes.isEmpty())
        ADD_FAILURE() << "missing fixture " << name;
    return bytes;
}

// Every field of every track, in order; art written from a tag is named by a fresh GUID each
// time, so such a file stands for its contents.
QStringList describe(const TTrackList& tracks, const QString& artFolder = {}) {
    QStringList lines;
    for (const TTrack* t : tracks) {
        QString art = t->FArtID();
        // Only art paths below artFolder are replaced by the hex of their contents. Other art
        // paths, such as a folder picture, stay as paths.
        if (!artFolder.isEmpty() && art.startsWith(artFolder + '/'))
            art = "extracted:" + QString::fromLatin1(test::TempTree::readFile(art).toHex());
        lines << QStringList{t->FPath(),
                             t->FTrackName(),
                             t->FArtist(),
                             t->FAlbum(),
                             t->FGenre(),
                             art,
                             QString::number(t->FTrackNum),
                             QString::number(t->FYear),
                             QString::number(t->FTrackLength),
                             QString::number(t->FPlayCount),
                             QString::number(t->FRating),
                             QString::number(t->FBitRate),
                             QString::number(int(t->FVBR)),
                             QString::number(t->FDateAdded),
                             t->FGUID(),
                             t->lcArtist(),
                             t->lcAlbum(),
                             t->lcTrackName(),
                             t->lcGenre()}
                     .join('|');
    }
    return lines;
}

// Some dozens of real MP3 files of every kind the reader meets, spread over nested folders,
// with a broken file, text named like music, pictures in a tag and beside the music.
class ScanTree {
public:
    // Six album folders of six files each. Album folder f lies under "Artist f%3", so "Artist 0"
    // holds Album 0 and Album 3. The files are numbered n = folder*6 + i, from 0 to 35.
    ScanTree() {
        const QByteArray tone = dataBytes("tone.mp3");
        const char* kinds[] = {"v22.mp3",        "v23.mp3",        "v24.mp3",
                               "id3v1_only.mp3", "vbr_noxing.mp3", "vbr_xing.mp3"};
        for (int folder = 0; folder < 6; ++folder) {
            const QString album = QString("Artist %1/Album %2").arg(folder % 3).arg(folder);
            for (int i = 0; i < 6; ++i) {
                // Even i gets a built ID3v2.3 tag. TLEN is added only when n%4 is 0, and a picture
                // only for n 12, the "picture 12" checked by the full search. Odd i copies a
                // fixture chosen by n%6, under the extension "QRX" for n 5, 15, 25 and 35.
                const int n = folder * 6 + i;
                // Own tags on the tone for half of the files (some without TLEN, so the audio is
                // timed by its frames), the committed files under new names for the others.
                if (i % 2 == 0) {
                    test::Id3v2Builder tag(3);
                    tag.text("TIT2", QString("Song %1").arg(n))
                        .text("TPE1", QString("Singer %1/Other").arg(n % 4))
                        .text("TALB", QString("Record %1").arg(folder))
                        .text("TRCK", QString("%1/6").arg(i + 1))
                        .text("TCON", QString("(%1)").arg(n % 20))
                        .text("TPOS", n % 3 == 0 ? "2/2" : "1/2");
                    if (n % 4 == 0)
                        tag.text("TLEN", QString::number(61000 + n));
                    if (folder == 2 && i == 0)
                        tag.picture(3, "image/png", QByteArray("picture ") + QByteArray::number(n));
                    tree.writeFile(QString("%1/%2 Song %3.mp3").arg(album).arg(i + 1).arg(n),
                                   tag.build() + tone);
                } else {
                    tree.writeFile(QString("%1/%2 Copy %3.%4")
                                       .arg(album)
                                       .arg(i + 1)
                                       .arg(n)
                                       .arg(n % 5 == 0 ? "QRX" : "mp3"),
                                   dataBytes(kinds[n % 6]));
                }
            }
        }
        tree.writeFile("Artist 1/Album 1/folder.jpg", QByteArray(500, 'j'));
        // A file holding nothing but a ten-byte tag header. Its expected track line shows the file
        // name as title, "Unknown" as artist and the folder name as album.
        tree.writeFile("Artist 0/broken.mp3", QByteArray("ID3\x03\x00\x00\x7f\x7f\x7f\x7f", 10));
        tree.writeFile("Artist 0/notes.mp3", "not music at all\n");
        tree.writeFile("Artist 0/notes.txt", "not music either\n");
        tree.writeFile("loose.qrx", tone);
        // The two empty folders still count among the twelve folders given a hash in the full
        // search: root, three artists, six albums, Empty and Empty/Deeper.
        tree.makeFolder("Empty/Deeper");
    }

    // 36 generated files plus broken.mp3, notes.mp3 and loose.qrx; folder.jpg and notes.txt are
    // not tracks.
    static constexpr int kMusicFiles = 6 * 6 + 3; // the broken and text ".mp3" files count

    test::TempTree tree;
};

TEST(ParallelScanTest, RecursiveScanIsTheSameOnAnyNumberOfThreads) {
    ScanTree files;
    QStringList expected, expectedFound;
    // The single-worker run is the reference. Every other count must match both the order of
    // FilesFound and every field of every track.
    for (const int workers : {1, 2, 3, 8}) {
        SCOPED_TRACE(workers);
        TMusicLists lists;
        TSearchForMusic search(lists);
        search.Workers = workers;
        search.ScanAll(files.tree.root());
        const QStringList found = describe(lists.TrackList);
        ASSERT_EQ(found.size(), ScanTree::kMusicFiles);
        if (workers == 1) {
            expected = found;
            expectedFound = search.FilesFound;
            continue;
        }
        EXPECT_EQ(search.FilesFound, expectedFound);
        EXPECT_EQ(found, expected);
    }
    // The result is worth comparing: tags, frame timing and the fall-backs all took part.
    EXPECT_TRUE(expected.join('\n').contains("|Song 0|Singer 0|Record 0 (disc 2)|"));
    EXPECT_TRUE(expected.join('\n').contains("/Artist 0/broken.mp3|broken|Unknown|Artist 0|"));
}

// The list is extended by a path that never existed at index 5 and a folder at index 20. Then the
// file now at index 10 is deleted. found.size() equals paths.size(), so each entry, even a missing
// or non-file one, still yields a track.
TEST(ParallelScanTest, FilesThatVanishOrWereNeverThereReadAsOnOneThread) {
    ScanTree files;
    TMusicLists walked;
    TSearchForMusic walk(walked);
    for (const QString& extension : kMusicFileExtensions)
        walk.FileSearch(files.tree.root() + "/", extension, true);
    QStringList paths = walk.FilesFound;
    paths.insert(5, files.tree.path("never/there.mp3"));
    paths.insert(20, files.tree.root() + "/Artist 1"); // a folder in the list
    ASSERT_TRUE(QFile::remove(paths[10]));             // vanished after the walk
    QStringList expected;
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        TMusicLists lists;
        CreateTracksFromFiles(paths, lists, workers);
        const QStringList found = describe(lists.TrackList);
        EXPECT_EQ(found.size(), paths.size());
        if (workers == 1)
            expected = found;
        else
            EXPECT_EQ(found, expected);
    }
}

// The folders are a real album, an empty folder, a missing one, a parent, one given with a
// trailing slash, and the root. The count after each report shows that each folder adds only its
// own files: Artist 0 adds broken.mp3 and notes.mp3 (6 to 8) but not Album 3, Album 1 adds 6 (to
// 14), and the root adds loose.qrx (to 15).
TEST(ParallelScanTest, FolderScansReportEachFolderOnceItsTracksAreIn) {
    ScanTree files;
    const QStringList folders = {files.tree.path("Artist 0/Album 0"),  files.tree.path("Empty"),
                                 files.tree.path("removed meanwhile"), files.tree.path("Artist 0"),
                                 files.tree.path("Artist 1/Album 1/"), files.tree.root()};
    QStringList expected;
    for (const int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        TMusicLists lists;
        QStringList reports;
        // The callback runs with the folder's index in the list, and the list already holds that
        // folder's tracks when it is called.
        const bool done = ScanFoldersFiles(folders, lists, workers, nullptr, [&](int folder) {
            reports << QString("%1:%2").arg(folder).arg(lists.TrackList.Count());
        });
        EXPECT_TRUE(done);
        EXPECT_EQ(reports, QStringList({"0:6", "1:6", "2:6", "3:8", "4:14", "5:15"}));
        const QStringList found = describe(lists.TrackList);
        if (workers == 1)
            expected = found;
        else
            EXPECT_EQ(found, expected);
    }
}

struct SearchOutcome {
    QStringList tracks, albums, hashes, progress;
    int filesRead = 0;
};

// Runs the manager's full search on its own thread. The progress callback records "mode:text"
// lines, and the terminate callback ends the wait, which allows at most 20 s. qWaitFor keeps the
// event loop running so queued callbacks can arrive. The database's folder is passed to describe
// so that extracted art is compared by content.
SearchOutcome fullSearch(const QString& root, const QString& dbPath, int workers) {
    SearchOutcome outcome;
    TMusicLists lists;
    lists.SearchPath = root;
    bool ended = false;
    TDBAutoManager manager(lists, root, TDBAutoManager::kFullSearch, dbPath);
    manager.ScanWorkers = workers;
    manager.FScanUpdate = [&](int mode, const QString& text) {
        outcome.progress << QString::number(mode) + ':' + text;
    };
    manager.FOnTerminate = [&](TDBAutoManager*) { ended = true; };
    manager.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, 20000));
    EXPECT_FALSE(manager.stopped());
    outcome.filesRead = manager.filesRead();
    outcome.tracks = describe(lists.TrackList, QFileInfo(dbPath).path());
    for (const TAlbum* album : lists.AlbumList)
        outcome.albums << album->ArtistName + '|' + album->AlbumName + '|' +
                              QString::number(album->Count());
    for (const THashItem* item : lists.HashList)
        outcome.hashes << item->FolderPath + '|' + item->LastKnownHash;
    return outcome;
}

TEST(ParallelScanTest, FullSearchIsTheSameOnAnyNumberOfThreads) {
    ScanTree files;
    test::TempTree libraries;
    const QString dbPath = libraries.path("{DB}.xml");
    // Every run below reuses the same database path, so the art written from tags lands in the
    // same folder each time.
    const SearchOutcome one = fullSearch(files.tree.root(), dbPath, 1);
    ASSERT_EQ(one.tracks.size(), ScanTree::kMusicFiles);
    EXPECT_EQ(one.filesRead, ScanTree::kMusicFiles);
    EXPECT_FALSE(one.albums.isEmpty());
    EXPECT_EQ(one.hashes.size(), 12); // every folder, the root and the empty ones included
    EXPECT_TRUE(
        one.tracks.join('\n').contains("|extracted:" + QByteArray("picture 12").toHex() + '|'));
    EXPECT_TRUE(
        one.tracks.join('\n').contains('|' + files.tree.path("Artist 1/Album 1/folder.jpg")));
    for (const int workers : {2, 5}) {
        SCOPED_TRACE(workers);
        const SearchOutcome many = fullSearch(files.tree.root(), dbPath, workers);
        EXPECT_EQ(many.tracks, one.tracks);
        EXPECT_EQ(many.albums, one.albums);
        EXPECT_EQ(many.hashes, one.hashes);
        EXPECT_EQ(many.progress, one.progress);
        EXPECT_EQ(many.filesRead, one.filesRead);
    }
}

TEST(ParallelScanTest, AStopEndsTheReadingAtOnceAndKeepsTheOrder) {
    ScanTree files;
    TMusicLists walked;
    TSearchForMusic walk(walked);
    walk.FileSearch(files.tree.root() + "/", ".mp3", true);
    const QStringList paths = walk.FilesFound;
    ASSERT_GT(paths.size(), 20);
    for (const int workers : {1, 2, 4}) {
        SCOPED_TRACE(workers);
        std::atomic<bool> stop{false};
        std::vector<int> taken;
        // The taker gets tracks strictly by index. Setting the stop on the seventh must leave
        // exactly indices 0 to 6 handed over and a count of 7, even when helpers have already read
        // further ahead.
        const int count =
            ReadTracksInOrder(paths, workers, &stop, [&](int index, std::unique_ptr<TTrack> track) {
                EXPECT_TRUE(track);
                taken.push_back(index);
                if (taken.size() == 7)
                    stop = true;
            });
        EXPECT_EQ(count, 7);
        EXPECT_EQ(taken, std::vector<int>({0, 1, 2, 3, 4, 5, 6}));
    }
    // A stop before anything was read hands nothing over.
    std::atomic<bool> stopped{true};
    EXPECT_EQ(ReadTracksInOrder(
                  paths, 3, &stopped,
                  [](int, std::unique_ptr<TTrack>) { ADD_FAILURE() << "a track after the stop"; }),
              0);
}

TEST(ParallelScanTest, ATakerThatThrowsEndsTheReadingWithItsHelpersGone) {
    ScanTree files;
    TMusicLists walked;
    TSearchForMusic walk(walked);
    walk.FileSearch(files.tree.root() + "/", ".mp3", true);
    int calls = 0;
    // With no stop flag, the exception from the taker at index 3 must leave ReadTracksInOrder. The
    // taker has then run for indices 0 to 3 only, hence four calls.
    EXPECT_THROW(ReadTracksInOrder(walk.FilesFound, 4, nullptr,
                                   [&](int index, std::unique_ptr<TTrack>) {
                                       ++calls;
                                       if (index == 3)
                                           throw std::runtime_error("full");
                                   }),
                 std::runtime_error);
    EXPECT_EQ(calls, 4);
}

// The audio is only read when the tag gives no usable length; whatever the tag says, the track
// gets the length it got when the audio was always read.
TEST(ParallelScanTest, TheAudioIsTimedWheneverTheTagGivesNoLength) {
    test::TempTree tree;
    const QByteArray tone = dataBytes("tone.mp3");      // 3 s, with an Info frame
    const QByteArray vbr = dataBytes("vbr_noxing.mp3"); // timed by walking its frames
    // Each call overwrites the same song.mp3 with a tag holding a title and, optionally, a TLEN in
    // milliseconds, followed by the given audio.
    const auto lengthOf = [&](const QByteArray& audio, const char* tlen) {
        test::Id3v2Builder tag(3);
        tag.text("TIT2", "t");
        if (tlen)
            tag.text("TLEN", QString::fromLatin1(tlen));
        const QString path = tree.writeFile("song.mp3", tag.build() + audio);
        return CreateTrackFromFile(path)->FTrackLength;
    };
    const int vbrLength = lengthOf(vbr, nullptr);
    EXPECT_GT(vbrLength, 0);
    struct Case {
        const char* tlen;
        int seconds; // -1: the audio's own length
    };
    // TLEN is in milliseconds, and halves go to the even second, as in 1500 → 2, 2500 → 2 and 2501
    // → 3. A value that is missing, empty, non-numeric, negative or rounds to zero seconds (400,
    // 500) falls back to timing the audio. Large values are kept: 9999999 gives 10000.
    const Case cases[] = {{nullptr, -1}, {"", -1},    {"0", -1},     {"-5", -1},
                          {"abc", -1},   {"400", -1}, {"500", -1},   {"1500", 2},
                          {"2500", 2},   {"2501", 3}, {"61000", 61}, {"9999999", 10000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tlen ? c.tlen : "no TLEN");
        EXPECT_EQ(lengthOf(tone, c.tlen), c.seconds < 0 ? 3 : c.seconds);
        EXPECT_EQ(lengthOf(vbr, c.tlen), c.seconds < 0 ? vbrLength : c.seconds);
    }
}

} // namespace
} // namespace velmor
