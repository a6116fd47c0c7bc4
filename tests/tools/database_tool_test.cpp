// velmor-tool db, db-resave and views, run as a separate process on database files written in
// a temporary folder.
#include "support/temp_tree.h"
#include "support/tool_runner.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace velmor {
namespace {

using test::runTool;
using test::ToolRun;

// Fields in the order used by brace initialisation below; the track number defaults to "1".
struct Track {
    QByteArray path, title, artist, album, genre, year, dateAdded, number = "1";
};

// Writes the eleven child fields in a fixed order and inserts every value unescaped, so callers
// pass text that is already XML-escaped.
QByteArray trackXml(const Track& t) {
    return "  <Track>\n    <TrkNm>" + t.title + "</TrkNm>\n    <Arst>" + t.artist +
           "</Arst>\n    <Abm>" + t.album + "</Abm>\n    <Gnr>" + t.genre +
           "</Gnr>\n    <ArtID></ArtID>\n    <Path>" + t.path + "</Path>\n    <TrkNo>" + t.number +
           "</TrkNo>\n    <Pnt>0</Pnt>\n    <TrkLgth>200</TrkLgth>\n    <DtAdd>" + t.dateAdded +
           "</DtAdd>\n    <Yr>" + t.year + "</Yr>\n  </Track>\n";
}

// A fixed header holding an XML comment, one hash entry and the Info block, then the tracks;
// extraTracks is appended raw so tests can add malformed tracks.
QByteArray databaseXml(const QList<Track>& tracks, const QByteArray& extraTracks = {}) {
    QByteArray text = "<?xml version=\"1.0\"?>\n<!-- hooray -->\n<Hashs>\n  <HashItem>\n"
                      "    <Hash>00FF</Hash>\n    <Path>/m/a</Path>\n  </HashItem>\n</Hashs>\n"
                      "<Info>\n  <AutoManage>1</AutoManage>\n  <SearchPath>/m</SearchPath>\n"
                      "</Info>\n<Tracks>\n";
    for (const Track& t : tracks)
        text += trackXml(t);
    return text + extraTracks + "</Tracks>\n";
}

// The character references must decode to UTF-8 é, a literal ampersand and quotes. The date is
// day/month/year, so it loads as 2021-03-04.
const Track kCafe{"/m/a/01 Caf&#233;.mp3",
                  "Caf&#233; &amp; &quot;Bar&quot;",
                  "The Band",
                  "Live",
                  "Rock",
                  "1999",
                  "04/03/2021 13:05:09",
                  "7"};

TEST(ToolDbTest, PrintsWhatTheLoaderRead) {
    test::TempTree tree;
    const ToolRun run = runTool({"db", tree.writeFile("db.xml", databaseXml({kCafe}))});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, "");
    // The lc fields are lower-cased copies of artist, album, title and genre, and FTrackIndex is
    // the track's position in the file.
    EXPECT_EQ(run.out,
              "{\"AutoManage\":true,\"SearchPath\":\"/m\","
              "\"HashList\":[{\"FolderPath\":\"/m/a\",\"LastKnownHash\":\"00FF\"}],"
              "\"Tracks\":[{\"FPath\":\"/m/a/01 Caf\xC3\xA9.mp3\","
              "\"FTrackName\":\"Caf\xC3\xA9 & \\\"Bar\\\"\",\"FArtist\":\"The Band\","
              "\"FAlbum\":\"Live\",\"FGenre\":\"Rock\",\"FArtID\":\"\",\"FTrackNum\":7,"
              "\"FPlayCount\":0,\"FTrackLength\":200,\"FDateAdded\":\"2021-03-04\","
              "\"FYear\":1999,\"FTrackIndex\":0,\"lcArtist\":\"the band\",\"lcAlbum\":\"live\","
              "\"lcTrackName\":\"caf\xC3\xA9 & \\\"bar\\\"\",\"lcGenre\":\"rock\"}]}\n");
}

// A load that stops early still prints what it read, and says why on standard error.
TEST(ToolDbTest, PrintsWhatWasReadWhenTheLoadStops) {
    struct Case {
        const char* name;
        QByteArray file;
        int tracks;
        QByteArray reason;
    };
    // An ISO-style date is rejected, so the load stops at track 2 after keeping only track 1.
    Track bad = kCafe;
    bad.dateAdded = "2021-03-04";
    const Case cases[] = {
        {"bad date", databaseXml({kCafe, bad, kCafe}), 1, "track 2: DtAdd is not a date"},
        {"short track", databaseXml({kCafe}, "  <Track>\n    <TrkNm>x</TrkNm>\n  </Track>\n"), 1,
         "track 2: has 1 fields instead of 11"},
        {"truncated", databaseXml({kCafe}).left(300), 0,
         "Line 17 : Closing tag \"Track\" not found"},
        {"binary junk", QByteArray("\x00\xff<<>\x01\n", 7).repeated(50), 0, "Line 50 : "},
    };
    test::TempTree tree;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool({"db", tree.writeFile("db.xml", c.file)});
        // A load that stops early still exits 0; only the standard error text tells it apart.
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(run.err.contains("the load stopped early: ")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.reason)) << run.err.toStdString();
        const QJsonObject db = QJsonDocument::fromJson(run.out).object();
        EXPECT_EQ(db.value("Tracks").toArray().size(), c.tracks) << run.out.toStdString();
    }
}

// A missing input exits 1 with the path in the message for all three commands, and db-resave
// creates no output.
TEST(ToolDbTest, MissingFileExitsOne) {
    test::TempTree tree;
    const QString missing = tree.path("nowhere.xml");
    for (const QStringList& args :
         {QStringList{"db", missing}, QStringList{"db-resave", missing, tree.path("out.xml")},
          QStringList{"views", missing}}) {
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.exitCode, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(missing.toUtf8())) << run.err.toStdString();
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(QFile::exists(tree.path("out.xml")));
}

// Whatever shape the input has, the output is the file exactly as the server writes it.
TEST(ToolDbResaveTest, WritesTheDatabaseAsTheServerDoes) {
    test::TempTree tree;
    const QByteArray canonical = databaseXml({kCafe});
    // Two passes strip up to four spaces of indentation, line ends become CRLF, Track children are
    // joined onto the Track line, and an extra Paths element is inserted that resave must drop.
    QByteArray compact = canonical;
    compact.replace("\n  ", "\n").replace("\n  ", "\n").replace("\n", "\r\n");
    compact.replace("<Track>\r\n", "<Track>");
    compact.replace("<Info>", "<Paths><Path>/x</Path></Paths>\r\n<Info>");
    const QString in = tree.writeFile("in.xml", compact);
    const QString out = tree.writeFile("out.xml", "old");
    const ToolRun run = runTool({"db-resave", in, out});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(test::TempTree::readFile(out), canonical);
    // No temporary file named with ".new" may be left beside the output.
    EXPECT_FALSE(QFile::exists(out + ".new"));
}

TEST(ToolDbResaveTest, FailedSaveExitsNonZeroAndKeepsTheOldFile) {
    test::TempTree tree;
    const QString in = tree.writeFile("in.xml", databaseXml({kCafe}));
    const QString out = tree.writeFile("out.xml", "old");
    // A folder holding a file at out.xml.new blocks the save's temporary path, so the save fails
    // and the old contents must survive.
    tree.writeFile("out.xml.new/blocker", "x");
    ToolRun run = runTool({"db-resave", in, out});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err, "");
    EXPECT_EQ(test::TempTree::readFile(out), "old");

    // A missing parent folder makes the save fail, and the tool must not create that folder.
    run = runTool({"db-resave", in, tree.path("none/out.xml")});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_FALSE(QDir(tree.path("none")).exists());
}

// Converts through QVariant so string and numeric values both come out as text for the
// comparisons.
QStringList names(const QJsonArray& items, const char* key) {
    QStringList out;
    for (const QJsonValue& item : items)
        out << item.toObject().value(key).toVariant().toString();
    return out;
}

QStringList trackPaths(const QJsonValue& album) {
    QStringList out;
    for (const QJsonValue& path : album.toObject().value("tracks").toArray())
        out << path.toString();
    return out;
}

// Two databases: one album "Sky" by a single artist, and one album "Mix" whose two tracks have
// different artists.
class ToolViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        first_ = tree_.writeFile(
            "a.xml",
            databaseXml(
                {{"/a/1.mp3", "One", "The Blue", "Sky", "Rock", "1999", "10/06/2024", "1"},
                 {"/a/2.mp3", "Two", "The Blue", "Sky", "Pop", "2001", "10/06/2024", "2"}}));
        second_ = tree_.writeFile(
            "b.xml",
            databaseXml({{"/b/3.mp3", "Three", "Ann", "Mix", "Pop", "2001", "01/01/2020", "1"},
                         {"/b/4.mp3", "Four", "Bob", "Mix", "Pop", "2001", "01/01/2020", "2"}}));
    }

    // Options come first and the two database files last, the order the usage accepts.
    QJsonObject views(const QStringList& options) {
        const ToolRun run = runTool(QStringList{"views"} + options + QStringList{first_, second_});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.err, "");
        return QJsonDocument::fromJson(run.out).object();
    }

    test::TempTree tree_;
    QString first_, second_;
};

TEST_F(ToolViewsTest, CombinesTheFilesAndBuildsEveryView) {
    // today is 2024-06-15, so Sky, added 10 June 2024, counts as new and Mix, added in 2020, does
    // not.
    const QJsonObject v = views({"--today", "2024-06-15"});
    EXPECT_EQ(v.keys(),
              QStringList({"AlbumList", "ArtistList", "GenreList", "NewMusicList", "YearList"}));
    const QJsonArray albums = v.value("AlbumList").toArray();
    EXPECT_EQ(names(albums, "AlbumName"), QStringList({"Mix", "Sky"}));
    EXPECT_EQ(trackPaths(albums[0]), QStringList({"/b/3.mp3", "/b/4.mp3"}));
    // Mix is a compilation because its tracks have different artists.
    EXPECT_TRUE(albums[0].toObject().value("Compilation").toBool());
    EXPECT_EQ(trackPaths(albums[1]), QStringList({"/a/1.mp3", "/a/2.mp3"}));
    EXPECT_EQ(albums[1].toObject().value("ArtistName").toString(), "The Blue");

    // Compilations split by artist; the article goes into the prefix.
    const QJsonArray artists = v.value("ArtistList").toArray();
    // Artists sort without the leading "The ", which is moved into ArtistPrefix; artists[2] is
    // Bob, holding only his Mix track.
    EXPECT_EQ(names(artists, "FArtistName"), QStringList({"Ann", "Blue", "Bob"}));
    EXPECT_EQ(names(artists, "ArtistPrefix"), QStringList({"", "The ", ""}));
    EXPECT_EQ(trackPaths(artists[2].toObject().value("albums").toArray()[0]),
              QStringList({"/b/4.mp3"}));

    const QJsonArray genres = v.value("GenreList").toArray();
    EXPECT_EQ(names(genres, "Genre"), QStringList({"Pop", "Rock"}));
    EXPECT_EQ(names(genres[0].toObject().value("albums").toArray(), "AlbumName"),
              QStringList({"Mix", "Sky"}));
    const QJsonArray years = v.value("YearList").toArray();
    EXPECT_EQ(names(years, "Year"), QStringList({"1999", "2001"}));
    EXPECT_EQ(names(v.value("NewMusicList").toArray(), "AlbumName"), QStringList({"Sky"}));
}

TEST_F(ToolViewsTest, OptionsChangeCompilationsAndNewMusic) {
    // Turning separation off lists Mix under "Compilation", and a today in 2030 leaves nothing
    // new.
    const QJsonObject v = views({"--separate-compilations", "0", "--today", "2030-01-01"});
    EXPECT_EQ(names(v.value("ArtistList").toArray(), "FArtistName"),
              QStringList({"Blue", "Compilation"}));
    EXPECT_EQ(v.value("NewMusicList").toArray().size(), 0);
}

TEST(ToolViewsUsageTest, BadArgumentsExitTwo) {
    test::TempTree tree;
    const QString db = tree.writeFile("a.xml", databaseXml({kCafe}));
    // A day-first date, 30 February, a flag value of 2, an option missing its value, an unknown
    // option and missing files must all be refused.
    const QStringList cases[] = {
        {"views"},
        {"views", "--today", "15/06/2024", db},
        {"views", "--today", "2024-02-30", db},
        {"views", "--separate-compilations", "2", db},
        {"views", db, "--today"},
        {"views", "--sort", db},
        {"db"},
        {"db-resave", db},
    };
    for (const QStringList& args : cases) {
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.exitCode, 2) << args.join(' ').toStdString();
        // The usage message names the subcommand that was misused.
        EXPECT_TRUE(run.err.contains("usage: velmor-tool " + args[0].toUtf8()))
            << run.err.toStdString();
        EXPECT_EQ(run.out, "");
    }
}

} // namespace
} // namespace velmor
