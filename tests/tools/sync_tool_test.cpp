// velmor-tool signatures and changes, run as a separate process on real folder trees; the
// database file is written from what signatures printed.
#include "support/temp_tree.h"
#include "support/tool_runner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace velmor {
namespace {

using test::runTool;
using test::ToolRun;

// Turns absolute paths under root into paths relative to it, and the root itself into "."; mid
// skips the root and its separator, so with root /t, /t/a/b gives a/b. Each path is taken to start
// with root.
QStringList relative(const QJsonArray& paths, const QString& root) {
    QStringList result;
    for (const QJsonValue& v : paths)
        result << (v.toString() == root ? "." : v.toString().mid(root.size() + 1));
    return result;
}

TEST(SyncToolTest, SignaturesListsEveryFolderChildrenFirst) {
    test::TempTree tree;
    tree.makeFolder("a/b");
    tree.makeFolder("c");
    const ToolRun run = runTool({"signatures", tree.root()});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonArray items = QJsonDocument::fromJson(run.out).array();
    QJsonArray paths;
    for (const QJsonValue& item : items) {
        // Each entry carries a 40-digit uppercase hexadecimal hash next to its folder path.
        EXPECT_TRUE(QRegularExpression("^[0-9A-F]{40}$")
                        .match(item["LastKnownHash"].toString())
                        .hasMatch());
        paths.append(item["FolderPath"]);
    }
    const QStringList names = relative(paths, tree.root());
    // The four are a, a/b, c and the root itself; the root comes last and a/b before its parent a.
    ASSERT_EQ(names.size(), 4);
    EXPECT_EQ(names.last(), ".");
    EXPECT_LT(names.indexOf("a/b"), names.indexOf("a"));

    // A missing folder exits 1; no folder, or --database in place of --db, is a usage error.
    EXPECT_EQ(runTool({"signatures", tree.path("missing")}).exitCode, 1);
    EXPECT_EQ(runTool({"signatures"}).exitCode, 2);
    EXPECT_EQ(runTool({"changes", tree.root(), "--database", "x"}).exitCode, 2);
}

TEST(SyncToolTest, ChangesComparesTheTreeWithTheDatabaseSignatures) {
    test::TempTree tree, dbFolder;
    tree.makeFolder("keep");
    tree.makeFolder("gone/deeper");
    tree.makeFolder("touched");
    const ToolRun signatures = runTool({"signatures", tree.root()});
    ASSERT_EQ(signatures.exitCode, 0);
    // The database is written from the signatures just printed, so it matches the tree as it
    // stands: one HashItem per folder, SearchPath the tree's root, and no tracks.
    QByteArray xml = "<?xml version=\"1.0\"?>\n<Hashs>\n";
    for (const QJsonValue& item : QJsonDocument::fromJson(signatures.out).array())
        xml += "  <HashItem>\n    <Hash>" + item["LastKnownHash"].toString().toUtf8() +
               "</Hash>\n    <Path>" + item["FolderPath"].toString().toUtf8() +
               "</Path>\n  </HashItem>\n";
    xml += "</Hashs>\n<Info>\n  <AutoManage>0</AutoManage>\n  <SearchPath>" + tree.root().toUtf8() +
           "</SearchPath>\n</Info>\n<Tracks>\n</Tracks>\n";
    const QString db = dbFolder.writeFile("{A}.xml", xml);

    // An untouched tree reports all three lists empty.
    const ToolRun same = runTool({"changes", tree.root(), "--db", db});
    ASSERT_EQ(same.exitCode, 0) << same.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(same.out).object(),
              QJsonDocument::fromJson(
                  R"({"DeletedFolderList":[],"AddedFolderList":[],"RescanFolderList":[]})")
                  .object());

    // Waits past a file-clock tick before editing, so the edits do not share a timestamp with the
    // state the signatures saw.
    test::waitForFileClockTick();
    ASSERT_TRUE(QDir(tree.path("gone")).removeRecursively());
    tree.writeFile("touched/new.mp3", "x");
    tree.makeFolder("added/sub");
    const ToolRun run = runTool({"changes", tree.root(), "--db", db});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject result = QJsonDocument::fromJson(run.out).object();
    // Removed and new folders are listed parent first, unlike signatures; touched gained a file
    // and the root lost and gained children, so both are rescanned, touched first.
    EXPECT_EQ(relative(result["DeletedFolderList"].toArray(), tree.root()),
              QStringList({"gone", "gone/deeper"}));
    EXPECT_EQ(relative(result["AddedFolderList"].toArray(), tree.root()),
              QStringList({"added", "added/sub"}));
    EXPECT_EQ(relative(result["RescanFolderList"].toArray(), tree.root()),
              QStringList({"touched", "."}));

    // A database file that does not exist exits 1.
    EXPECT_EQ(runTool({"changes", tree.root(), "--db", dbFolder.path("none.xml")}).exitCode, 1);
}

} // namespace
} // namespace velmor
