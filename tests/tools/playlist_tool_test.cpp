// velmor-tool playlist and radio, run as a separate process on files in a temporary folder.
#include "support/temp_tree.h"
#include "support/tool_runner.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace velmor {
namespace {

using test::runTool;
using test::TempTree;
using test::ToolRun;

// Builds a library database text with one Track per path; every other track field holds the same
// filler and the Hashs list is empty, so only the Path values matter to the tests.
QByteArray database(const QStringList& paths) {
    QByteArray text = "<?xml version=\"1.0\"?>\n<!-- hooray -->\n<Hashs>\n</Hashs>\n<Info>\n"
                      "  <AutoManage>0</AutoManage>\n  <SearchPath>/m</SearchPath>\n</Info>\n"
                      "<Tracks>\n";
    for (const QString& path : paths)
        text += "  <Track>\n    <TrkNm>t</TrkNm>\n    <Arst>a</Arst>\n    <Abm>b</Abm>\n"
                "    <Gnr>g</Gnr>\n    <ArtID></ArtID>\n    <Path>" +
                path.toUtf8() +
                "</Path>\n    <TrkNo>1</TrkNo>\n    <Pnt>0</Pnt>\n    <TrkLgth>1</TrkLgth>\n"
                "    <DtAdd>01/02/2024</DtAdd>\n    <Yr>2000</Yr>\n  </Track>\n";
    return text + "</Tracks>\n";
}

TEST(PlaylistToolTest, ReadsAPlaylistAgainstTheCombinedLibrary) {
    TempTree tree;
    const QString lists = tree.makeFolder("lists");
    const QString one = tree.writeFile("db1.xml", database({"/m/a.mp3", "/m/b.mp3"}));
    const QString two = tree.writeFile("db2.xml", database({lists + "/Jazz/Blue.mp3"}));
    // CRLF endings: /M/A.mp3 differs from a library path only in case, Jazz/Blue.mp3 is relative
    // to the playlist's folder, /m/none.mp3 is in neither library, and /m/b.mp3 is named twice,
    // once after a blank.
    const QString playlist = tree.writeFile(
        "lists/mine.m3u", "#EXTM3U\r\n/M/A.mp3\r\nJazz/Blue.mp3\r\n/m/none.mp3\r\n /m/b.mp3\r\n"
                          "/m/b.mp3\r\n");
    // Every argument after --library is a database file, and both are searched as one library.
    const ToolRun run = runTool({"playlist", playlist, "--library", one, two});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The library's own spelling is printed, /m/none.mp3 is dropped, and /m/b.mp3 appears only
    // once.
    EXPECT_EQ(QJsonDocument::fromJson(run.out).array(),
              QJsonArray({"/m/a.mp3", lists + "/Jazz/Blue.mp3", "/m/b.mp3"}));

    // Without --library the call is a usage error; a missing playlist or database file exits 1.
    EXPECT_EQ(runTool({"playlist", playlist}).exitCode, 2);
    EXPECT_EQ(runTool({"playlist", tree.path("none.m3u"), "--library", one}).exitCode, 1);
    EXPECT_EQ(runTool({"playlist", playlist, "--library", tree.path("none.xml")}).exitCode, 1);
}

TEST(RadioToolTest, PrintsTheEndpointText) {
    TempTree tree;
    const QString comments = tree.writeFile("comments.m3u", "#EXTM3U\n#EXTINF:-1,x\n");
    const QString station = tree.writeFile("jazz.m3u", "#EXTM3U\n\nhttp://127.0.0.1:8000/\n");
    struct Case {
        QString address;
        QByteArray printed;
    };
    // The printed line is host:port, a blank, then the path: a URL without a port gets 80, a bare
    // host:port gets an empty path, a playlist file gives the address past its blank line, and a
    // file of only comment lines prints just the newline.
    const Case cases[] = {
        {"http://127.0.0.1/live", "127.0.0.1:80 /live\n"},
        {"127.0.0.1:8000", "127.0.0.1:8000 \n"},
        {station, "127.0.0.1:8000 /\n"},
        {comments, "\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool({"radio", c.address});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, c.printed) << c.address.toStdString();
    }
    EXPECT_EQ(runTool({"radio"}).exitCode, 2);
}

} // namespace
} // namespace velmor
