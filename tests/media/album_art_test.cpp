// Cover art: pictures extracted from real tags into the art folder, and folder images.
#include "media_fixtures.h"
#include "support/id3_builder.h"

#include "storage/scan/album_art.h"
#include "storage/scan/tag_reader.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <dirent.h>

namespace velmor {
namespace {

using test::Id3v2Builder;
using test::TextEncoding;

// The sizes are given explicitly, so the embedded zero byte in kJpeg and everything after it are
// kept.
const QByteArray kPng("\x89PNG\r\n\x1A\nfake png body", 22);
const QByteArray kJpeg("\xFF\xD8\xFF\xE0 fake jpeg \xFF\x00\xFF\xD9", 19);

// Lists files only, hidden ones included, so subfolders never count as extracted pictures.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

// artFolder_ is declared after tree_ so that its initialiser runs on a constructed tree. Swapping
// the two declarations would call makeFolder on an object not yet built.
class AlbumArtTest : public ::testing::Test {
protected:
    test::TempTree tree_;
    QString artFolder_ = tree_.makeFolder("Libraries");

    // The art ID after extracting from a file made of tag and tone, starting from "before".
    QString extract(const QByteArray& tag) {
        TTrack track;
        // Every call writes to the same path, so each extraction works on a freshly written song.
        track.SetPath(test::writeMp3(tree_, "Music/Album/song.mp3", tag));
        // A preset ID makes "nothing extracted" visible as an ID that is still "before".
        track.SetArtID("before");
        // The pictures land in the folder of the given file, artFolder_, as artBytes checks.
        ExtractAlbumArt(track, artFolder_ + "/library.xml");
        return track.FArtID();
    }

    // The extracted file's name has the GUID form; returns its bytes.
    QByteArray artBytes(const QString& artID, const QString& extension) {
        // The whole ID must match: the art folder, a slash, a braced upper-case GUID, a dot and
        // the extension exactly as given, so "PNG" and "JPG" keep their case. Escaping guards
        // against regex characters in the temporary path.
        const QRegularExpression form(QRegularExpression::anchoredPattern(
            QRegularExpression::escape(artFolder_) +
            "/\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}\\." +
            QRegularExpression::escape(extension)));
        EXPECT_TRUE(form.match(artID).hasMatch()) << artID.toStdString();
        // The art ID is the picture's full path, so it is read directly.
        return test::TempTree::readFile(artID);
    }
};

TEST_F(AlbumArtTest, ExtractsTheFrontCoverOfTheFixtures) {
    struct Case {
        const char* fixture;
        const char* extension; // nullptr: nothing is extracted
        const char* signature;
    };
    const Case cases[] = {
        // Back cover (PNG) first, then the front cover.
        {"v23.mp3", "jpeg", "\xFF\xD8\xFF"},
        {"v22.mp3", "PNG", "\x89PNG"},
        // Version 2.4 tags are not searched.
        {"v24.mp3", nullptr, nullptr},
        {"tone.mp3", nullptr, nullptr},
        {"id3v1_only.mp3", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        // The fixture's own bytes are kept to show the picture is copied verbatim from it.
        const QByteArray fixture = test::dataBytes(c.fixture);
        TTrack track;
        track.SetPath(test::dataFile(c.fixture));
        track.SetArtID("before");
        // Listings taken before and after show whether exactly one new file appeared or none did.
        const QStringList filesBefore = filesIn(artFolder_);
        ExtractAlbumArt(track, artFolder_ + "/library.xml");
        const QStringList filesAfter = filesIn(artFolder_);
        if (!c.extension) {
            EXPECT_EQ(track.FArtID(), "before");
            EXPECT_EQ(filesAfter, filesBefore);
            continue;
        }
        EXPECT_EQ(filesAfter.size(), filesBefore.size() + 1);
        const QByteArray picture = artBytes(track.FArtID(), c.extension);
        EXPECT_TRUE(picture.startsWith(c.signature));
        EXPECT_TRUE(fixture.contains(picture)); // the frame's bytes, unchanged
        // Rules out a trivially small slice that would match anywhere.
        EXPECT_GT(picture.size(), 60);
    }
}

TEST_F(AlbumArtTest, WritesPicturesOfTypesOtherAndFrontCover) {
    struct Case {
        const char* name;
        QByteArray tag;
        QByteArray picture; // empty: nothing written
        QString extension;
        int files = 1;
    };
    // The builder's output minus its 10-byte header, with a zero byte inserted after every 0xFF.
    // Once the tag flag is set, the reader must remove these zero bytes again to get back kJpeg.
    const QByteArray unsynchronisedBody = [] {
        const QByteArray body = Id3v2Builder(3).picture(3, "image/jpeg", kJpeg).build().mid(10);
        QByteArray encoded;
        for (const char c : body) {
            encoded += c;
            if (quint8(c) == 0xFF)
                encoded += '\0';
        }
        return encoded;
    }();
    // A hand-built APIC body for the grouped-frame case. Its explicit length keeps the zero bytes,
    // and kPng is appended as the picture.
    QByteArray groupedData("\x07\x00image/png\x00\x03\x00", 14);
    groupedData += kPng;
    // Outcomes: types 0 and 3 are written, but 4 is not. With two usable pictures both are written
    // and the ID names the last. With no MIME type or no subtype, the extension follows the
    // picture bytes, while "jpg" is used as it stands. Zero filler before a picture, compressed
    // frames, compressed version 2.2 tags and version 2.4 tags yield nothing.
    const Case cases[] = {
        {"type 0", Id3v2Builder(3).picture(0, "image/png", kPng).build(), kPng, "png"},
        {"type 3", Id3v2Builder(3).picture(3, "image/jpeg", kJpeg).build(), kJpeg, "jpeg"},
        {"type 4", Id3v2Builder(3).picture(4, "image/png", kPng).build(), {}, {}, 0},
        {"the last one wins",
         Id3v2Builder(3).picture(3, "image/jpeg", kJpeg).picture(0, "image/png", kPng).build(),
         kPng, "png", 2},
        {"no MIME type", Id3v2Builder(3).picture(3, "", kPng).build(), kPng, "png"},
        {"no subtype", Id3v2Builder(3).picture(3, "image/", kJpeg).build(), kJpeg, "jpeg"},
        {"short MIME", Id3v2Builder(3).picture(3, "jpg", kJpeg).build(), kJpeg, "jpg"},
        // Zero bytes of a UTF-16 description that straddle two characters do not end it.
        {"UTF-16 description",
         Id3v2Builder(3)
             .picture(3, "image/png", kPng, TextEncoding::Utf16, QString::fromUtf16(u"\u0100A"))
             .build(),
         kPng, "png"},
        {"UTF-8 description",
         Id3v2Builder(3).picture(3, "image/png", kPng, TextEncoding::Utf8, "front").build(), kPng,
         "png"},
        {"grouped frame", Id3v2Builder(3).frame("APIC", groupedData, 0x20).build(), kPng, "png"},
        {"compressed frame",
         Id3v2Builder(3).picture(3, "image/png", kPng, TextEncoding::Latin1, {}, 0x80).build(),
         {},
         {},
         0},
        {"extended header",
         Id3v2Builder(3)
             .flags(0x40)
             .raw(QByteArray("\0\0\0\x06\0\0\0\0\0\0", 10))
             .picture(3, "image/png", kPng)
             .build(),
         kPng, "png"},
        {"unsynchronised tag", Id3v2Builder(3).flags(0x80).raw(unsynchronisedBody).build(), kJpeg,
         "jpeg"},
        {"frame past the end of the tag",
         Id3v2Builder(3)
             .picture(3, "image/png", kPng)
             .frame("APIC", "\0x\0\3\0abc", 0, 100000)
             .build(),
         kPng, "png"},
        {"a header claiming 256 MB",
         Id3v2Builder(3).picture(3, "image/png", kPng).claimSize(0x0FFFFFFF).build(), kPng, "png"},
        {"after the zero filler",
         Id3v2Builder(3).padding(12).picture(3, "image/png", kPng).build(),
         {},
         {},
         0},
        {"PIC", Id3v2Builder(2).picture(0, "JPG", kJpeg).build(), kJpeg, "JPG"},
        {"compressed version 2.2 tag",
         Id3v2Builder(2).flags(0x40).picture(3, "JPG", kJpeg).build(),
         {},
         {},
         0},
        {"version 2.4", Id3v2Builder(4).picture(3, "image/png", kPng).build(), {}, {}, 0},
        {"description without an end",
         Id3v2Builder(3).frame("APIC", "\0image/png\0\3abc").build(),
         {},
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for every case, so the file count belongs to that case alone.
        QDir(artFolder_).removeRecursively();
        QDir().mkpath(artFolder_);
        const QString artID = extract(c.tag);
        EXPECT_EQ(filesIn(artFolder_).size(), c.files);
        if (c.picture.isEmpty()) {
            // Nothing written also means the ID is left untouched.
            EXPECT_EQ(artID, "before");
            continue;
        }
        EXPECT_EQ(artBytes(artID, c.extension), c.picture);
    }
}

TEST_F(AlbumArtTest, ANameFilesCannotHaveClearsTheArt) {
    // A MIME type of "-->" marks a link; a format with ":" cannot be a file name either.
    for (const QByteArray& tag : {Id3v2Builder(3).picture(3, "-->", "http://x/a.jpg").build(),
                                  Id3v2Builder(2).picture(3, "J:G", kJpeg).build(),
                                  Id3v2Builder(2).picture(3, "a/b", kJpeg).build()}) {
        // An unusable name clears the ID to "" instead of leaving "before".
        EXPECT_EQ(extract(tag), "");
        EXPECT_TRUE(filesIn(artFolder_).isEmpty());
    }
    // One written picture is not undone by a later unusable one.
    const QString artID = extract(
        Id3v2Builder(3).picture(3, "image/png", kPng).picture(3, "-->", "http://x").build());
    // The png written first keeps the ID, even though the later frame cannot be used.
    EXPECT_EQ(artBytes(artID, "png"), kPng);
}

TEST_F(AlbumArtTest, AFailedWriteLeavesNoArtSoTheFolderImageIsUsed) {
    TTrack track;
    track.SetPath(test::writeMp3(tree_, "Music/Album/song.mp3",
                                 Id3v2Builder(3).picture(3, "image/png", kPng).build()));
    // An empty ID marks the track as lacking art, which lets the art step run.
    track.SetArtID("");
    const QString cover = tree_.writeFile("Music/Album/cover.jpg", "jpeg bytes");
    // The art folder does not exist, so writing the extracted picture fails and the folder's image
    // is used instead.
    LookForAlbumArt(track, tree_.path("no-such-folder"));
    EXPECT_EQ(track.FArtID(), cover);
}

TEST_F(AlbumArtTest, TheArtStepRunsOnlyForTracksWithoutArt) {
    TTrack track;
    track.SetPath(test::writeMp3(tree_, "Music/Album/song.mp3",
                                 Id3v2Builder(3).picture(3, "image/png", kPng).build()));
    track.SetArtID("");
    LookForAlbumArt(track, artFolder_);
    const QString first = track.FArtID();
    EXPECT_EQ(artBytes(first, "png"), kPng);
    // The ID is already set, so the second call extracts nothing and the file count stays at one.
    LookForAlbumArt(track, artFolder_);
    EXPECT_EQ(track.FArtID(), first);
    EXPECT_EQ(filesIn(artFolder_).size(), 1);

    // Version 2.4: no extraction, the folder's image instead.
    TTrack v24;
    v24.SetPath(tree_.writeFile("Other/v24.mp3", test::dataBytes("v24.mp3")));
    v24.SetArtID("");
    const QString folderImage = tree_.writeFile("Other/folder.png", "png bytes");
    LookForAlbumArt(v24, artFolder_);
    EXPECT_EQ(v24.FArtID(), folderImage);
    // The version 2.4 track added no extracted file.
    EXPECT_EQ(filesIn(artFolder_).size(), 1);
}

// The order in which the file system lists a folder.
QStringList listingOrder(const QString& folder) {
    // Raw readdir order, "." and ".." included, used to predict which of several equal-sized
    // images wins.
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    // When the folder cannot be opened, the loop does not run and the list stays empty.
    while (const dirent* entry = dir ? ::readdir(dir) : nullptr)
        names << QFile::decodeName(entry->d_name);
    if (dir)
        ::closedir(dir);
    return names;
}

TEST_F(AlbumArtTest, FolderArtIsTheLargestImageFile) {
    struct File {
        const char* name;
        int size;
    };
    struct Case {
        std::vector<File> files;
        const char* art; // nullptr: none
    };
    // Larger non-image files, zero-byte images and "d.jpg.txt" never win. Extensions match in any
    // case, as with "back.PNG" and "b.Gif".
    const Case cases[] = {
        {{{"cover.jpg", 40000}, {"back.PNG", 90000}, {"song.mp3", 200000}}, "back.PNG"},
        {{{"notes.txt", 10}}, nullptr},
        {{{"empty.jpg", 0}, {"empty.gif", 0}}, nullptr},
        {{{"a.jpeg", 5}, {"b.Gif", 7}, {"c.bmp", 6}, {"d.jpg.txt", 100}, {".hidden.png", 3}},
         "b.Gif"},
    };
    for (const Case& c : cases) {
        test::TempTree tree;
        for (const File& f : c.files)
            tree.writeFile(QString("Album/") + f.name, QByteArray(f.size, 'x'));
        // A folder named like an image, with a bigger image inside, shows that folders are skipped
        // and the search does not descend.
        tree.makeFolder("Album/folder.jpg"); // folders never count
        tree.writeFile("Album/folder.jpg/huge.jpg", QByteArray(500000, 'x'));
        TTrack track;
        track.SetPath(tree.path("Album/song.mp3"));
        track.SetArtID("unchanged");
        // Returns true exactly when an image was chosen, and otherwise leaves the ID as it was.
        EXPECT_EQ(FindFolderArt(track), c.art != nullptr);
        EXPECT_EQ(track.FArtID(), c.art ? tree.path(QString("Album/") + c.art) : "unchanged");
    }

    // Equal sizes: the first one the folder lists.
    test::TempTree tree;
    for (const char* name : {"x.jpg", "y.png", "z.gif"})
        tree.writeFile(QString("Album/") + name, "same");
    TTrack track;
    track.SetPath(tree.path("Album/song.mp3"));
    ASSERT_TRUE(FindFolderArt(track));
    const QStringList order = listingOrder(tree.path("Album"));
    const auto first =
        std::find_if(order.begin(), order.end(), [](const QString& n) { return n.size() == 5; });
    ASSERT_NE(first, order.end());
    EXPECT_EQ(track.FArtID(), tree.path("Album/" + *first));
}

} // namespace
} // namespace velmor
