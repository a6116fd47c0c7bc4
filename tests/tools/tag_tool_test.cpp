// velmor-tool tags, scan and art, run as a separate process on real MP3 files and folders.
#include "support/temp_tree.h"
#include "support/tool_runner.h"

#include <QDate>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace velmor {
namespace {

using test::runTool;
using test::ToolRun;

// Reads a named file from the test data folder given at build time by VELMOR_TEST_DATA.
QByteArray fixture(const char* name) {
    return test::TempTree::readFile(QStringLiteral(VELMOR_TEST_DATA "/") + name);
}

// Gives the FPath of each track object in a JSON array, in order; text that is not an array gives
// an empty list.
QStringList pathsIn(const QByteArray& json) {
    QStringList paths;
    for (const QJsonValue& track : QJsonDocument::fromJson(json).array())
        paths << track.toObject().value("FPath").toString();
    return paths;
}

TEST(ToolTagsTest, PrintsTheTrackOfEachFile) {
    test::TempTree tree;
    const QString tagged = tree.writeFile("Music/v23.mp3", fixture("v23.mp3"));
    // This file is never written, so its track comes from the path alone.
    const QString missing = tree.path("Music/Jazz/05 - Blue.mp3");
    const ToolRun run = runTool({"tags", tagged, missing});
    // A file that does not exist still exits 0, with nothing on standard error.
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, "");
    const QByteArray today = QDate::currentDate().toString("yyyy-MM-dd").toUtf8();
    // The tagged file's fields come from its tags. For the missing file, the name is the file name
    // without its extension, the album is the folder, and the track number is the leading 05; the
    // other fields read Unknown, year -1 and length 0. Both dates are today, and the lc fields are
    // lowercase copies.
    EXPECT_EQ(run.out,
              "[{\"FPath\":\"" + tagged.toUtf8() +
                  "\",\"FTrackName\":\"Caf\xC3\xA9 Song\",\"FArtist\":\"Ann\","
                  "\"FAlbum\":\"Greatest (disc 2)\",\"FGenre\":\"Rock\",\"FArtID\":\"\","
                  "\"FTrackNum\":3,\"FPlayCount\":0,\"FTrackLength\":216,\"FDateAdded\":\"" +
                  today +
                  "\",\"FYear\":1999,\"FTrackIndex\":0,\"lcArtist\":\"ann\","
                  "\"lcAlbum\":\"greatest (disc 2)\",\"lcTrackName\":\"caf\xC3\xA9 song\","
                  "\"lcGenre\":\"rock\"},"
                  "{\"FPath\":\"" +
                  missing.toUtf8() +
                  "\",\"FTrackName\":\"05 - Blue\",\"FArtist\":\"Unknown\",\"FAlbum\":\"Jazz\","
                  "\"FGenre\":\"Unknown\",\"FArtID\":\"\",\"FTrackNum\":5,\"FPlayCount\":0,"
                  "\"FTrackLength\":0,\"FDateAdded\":\"" +
                  today +
                  "\",\"FYear\":-1,\"FTrackIndex\":0,\"lcArtist\":\"unknown\","
                  "\"lcAlbum\":\"jazz\",\"lcTrackName\":\"05 - blue\",\"lcGenre\":\"unknown\"}]\n");
}

TEST(ToolScanTest, PrintsTracksInScanOrder) {
    test::TempTree tree;
    // The same audio is written under three names; readme.txt is not music and must not be listed.
    for (const char* name : {"Music/b.qrx", "Music/a.mp3", "Music/s/c.mp3"})
        tree.writeFile(name, fixture("tone.mp3"));
    tree.writeFile("Music/s/readme.txt", "not music");

    const ToolRun all = runTool({"scan", tree.path("Music")});
    EXPECT_EQ(all.exitCode, 0) << all.err.toStdString();
    // b.qrx counts as a track but comes after both .mp3 files, even the one in the subfolder.
    EXPECT_EQ(pathsIn(all.out), QStringList({tree.path("Music/a.mp3"), tree.path("Music/s/c.mp3"),
                                             tree.path("Music/b.qrx")}));
    const QJsonObject first = QJsonDocument::fromJson(all.out).array().at(0).toObject();
    // The album reads Music, the folder's name, and the length is 3 s.
    EXPECT_EQ(first.value("FAlbum").toString(), "Music");
    EXPECT_EQ(first.value("FTrackLength").toInt(), 3);

    // A relative folder gives full paths all the same.
    const ToolRun folderOnly = runTool({"scan", "--folder-only", "Music"}, tree.root());
    EXPECT_EQ(folderOnly.exitCode, 0) << folderOnly.err.toStdString();
    EXPECT_EQ(pathsIn(folderOnly.out),
              QStringList({tree.path("Music/a.mp3"), tree.path("Music/b.qrx")}));

    // An empty folder is not an error: it prints an empty array.
    const ToolRun empty = runTool({"scan", tree.makeFolder("Empty")});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "[]\n");
}

TEST(ToolArtTest, EmbeddedPictureFirstThenFolderArt) {
    test::TempTree tree;
    const QString dbFolder = tree.makeFolder("Libraries");
    const QString tagged = tree.writeFile("A/v23.mp3", fixture("v23.mp3"));
    tree.writeFile("A/folder.png", QByteArray(5000, 'x')); // loses to the embedded picture

    // The embedded picture is saved into the --db-folder as a {…}.jpeg file and its path returned;
    // the saved bytes must appear inside the fixture itself.
    const ToolRun embedded = runTool({"art", tagged, "--db-folder", dbFolder});
    EXPECT_EQ(embedded.exitCode, 0) << embedded.err.toStdString();
    const QString artID = QJsonDocument::fromJson(embedded.out).object().value("FArtID").toString();
    EXPECT_TRUE(artID.startsWith(dbFolder + "/{")) << artID.toStdString();
    EXPECT_TRUE(artID.endsWith("}.jpeg")) << artID.toStdString();
    const QByteArray picture = test::TempTree::readFile(artID);
    EXPECT_TRUE(picture.startsWith("\xFF\xD8\xFF"));
    EXPECT_TRUE(fixture("v23.mp3").contains(picture));

    // Version 2.4 tags are not searched: the folder's image.
    const QString v24 = tree.writeFile("B/v24.mp3", fixture("v24.mp3"));
    const QString folderImage = tree.writeFile("B/Cover.JPG", QByteArray(100, 'x'));
    // Options may come before the file. The folder image is matched despite its upper-case name
    // and is returned at its own path, not copied.
    const ToolRun folder = runTool({"art", "--db-folder", dbFolder, v24});
    EXPECT_EQ(folder.exitCode, 0) << folder.err.toStdString();
    EXPECT_EQ(folder.out, "{\"FArtID\":\"" + folderImage.toUtf8() + "\"}\n");

    const QString plain = tree.writeFile("C/tone.mp3", fixture("tone.mp3"));
    const ToolRun none = runTool({"art", plain, "--db-folder", dbFolder});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, "{\"FArtID\":\"\"}\n");
    // Only the embedded picture was written to the database folder; the folder-image and no-art
    // runs added nothing.
    EXPECT_EQ(QDir(dbFolder).entryList(QDir::Files).size(), 1);
}

TEST(ToolTagsTest, BadUsageExitsTwoMissingInputExitsOne) {
    test::TempTree tree;
    const QString file = tree.writeFile("a.mp3", fixture("tone.mp3"));
    const QString folder = tree.makeFolder("db");
    struct Case {
        QStringList args;
        int exitCode;
    };
    // Missing arguments, a second folder for scan, or --db-folder without its value are usage
    // errors (2); a missing file, folder or database folder exits 1.
    const Case cases[] = {
        {{"tags"}, 2},
        {{"scan"}, 2},
        {{"scan", folder, folder}, 2},
        {{"art", file}, 2},
        {{"art", file, "--db-folder"}, 2},
        {{"art", "--db-folder", folder}, 2},
        {{"scan", tree.path("missing")}, 1},
        {{"art", tree.path("missing.mp3"), "--db-folder", folder}, 1},
        {{"art", file, "--db-folder", tree.path("missing")}, 1},
    };
    // Every failure explains itself on standard error and prints nothing on standard output.
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        EXPECT_FALSE(run.err.isEmpty());
        EXPECT_EQ(run.out, "");
    }
}

} // namespace
} // namespace velmor
