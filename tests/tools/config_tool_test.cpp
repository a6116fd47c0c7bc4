// velmor-tool settings and players, run as a separate process on a settings file of the test's
// own; what they write is read back with the server's settings store.
#include "base/settings_access.h"
#include "base/settings_store.h"
#include "support/temp_tree.h"
#include "support/tool_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace velmor {
namespace {

using test::runTool;
using test::ToolRun;

// Each test gets its own VELMOR_HOME and settings file from the base fixture, and every tool run
// inherits them through the environment.
class ConfigToolTest : public test::VelmorEnvTest {
protected:
    ToolRun run(const QStringList& args) {
        // VelmorEnvTest set VELMOR_HOME and VELMOR_SETTINGS in this process's environment.
        return runTool(args);
    }
    // Runs "players" with the given arguments, expects exit 0, and parses standard output as the
    // JSON table of players.
    QJsonObject players(const QStringList& args) {
        const ToolRun r = run(QStringList{"players"} + args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QJsonDocument::fromJson(r.out).object();
    }
    // Raw bytes of the settings file, compared before and after refused commands to prove that
    // nothing was written.
    QByteArray settingsBytes() const { return test::TempTree::readFile(settingsFile_); }
};

TEST_F(ConfigToolTest, SettingsSetGetDeleteAndDump) {
    const QString key = "Software\\Norvane\\Velmor";
    struct Set {
        QStringList args;
        QByteArray printed; // by "get"
    };
    // Each entry holds the "set" arguments and what "get" must print. A bare number is stored as
    // an integer, while --string forces "42" to stay text and prints it quoted.
    const Set sets[] = {
        {{"Number", "42"}, "42\n"},
        {{"Text", "42", "--string"}, "\"42\"\n"},
        {{"Word", "hello there"}, "\"hello there\"\n"},
        {{"Negative", "-7", "--integer"}, "-7\n"},
    };
    // Every value is set and read back in a separate process, so the check passes only if the file
    // round-trips.
    for (const Set& s : sets) {
        SCOPED_TRACE(s.args.join(' ').toStdString());
        const ToolRun set = run(QStringList{"settings", "set", key} + s.args);
        EXPECT_EQ(set.exitCode, 0) << set.err.toStdString();
        const ToolRun get = run({"settings", "get", key, s.args[0]});
        EXPECT_EQ(get.exitCode, 0) << get.err.toStdString();
        EXPECT_EQ(get.out, s.printed);
    }
    // What the server reads: the types survive.
    {
        // Opens the same file the tool wrote, checking that the types reach the server's own
        // reader.
        SettingsStore store(settingsFile_);
        ASSERT_TRUE(store.OpenKey(key, false));
        EXPECT_EQ(store.ReadInteger("Number"), 42);
        EXPECT_EQ(store.ReadString("Text"), "42");
        // "Text" was stored as a string, so reading it as an integer must throw rather than
        // convert.
        EXPECT_THROW(store.ReadInteger("Text"), ESettingsError);
    }
    // An existing value keeps its type.
    EXPECT_EQ(run({"settings", "set", key, "Text", "43"}).exitCode, 0);
    // Setting "43" without --string still gives a quoted string, because the existing value's type
    // wins over guessing from the text.
    EXPECT_EQ(run({"settings", "get", key, "Text"}).out, "\"43\"\n");

    // The dump nests each part of the backslash-separated key as its own "keys" level, with values
    // listed in name order.
    const ToolRun dump = run({"settings", "dump"});
    EXPECT_EQ(dump.exitCode, 0);
    EXPECT_EQ(dump.out,
              "{\"values\":{},\"keys\":{\"Software\":{\"values\":{},\"keys\":{\"Norvane\":"
              "{\"values\":{},\"keys\":{\"Velmor\":{\"values\":{\"Negative\":-7,"
              "\"Number\":42,\"Text\":\"43\",\"Word\":\"hello there\"},"
              "\"keys\":{}}}}}}}}\n");

    // A missing value exits 1, and deleting the whole key removes its values; deleting a key that
    // is already gone also exits 1.
    EXPECT_EQ(run({"settings", "delete", key, "Word"}).exitCode, 0);
    EXPECT_EQ(run({"settings", "get", key, "Word"}).exitCode, 1);
    EXPECT_EQ(run({"settings", "delete", key}).exitCode, 0);
    EXPECT_EQ(run({"settings", "get", key, "Number"}).exitCode, 1);
    EXPECT_EQ(run({"settings", "delete", key}).exitCode, 1);

    // Refusals write nothing.
    const QByteArray before = settingsBytes();
    // Each malformed command exits 2: non-numeric or out-of-range integers, conflicting type
    // flags, missing operands and an unknown subcommand.
    for (const QStringList& bad :
         {QStringList{"set", key, "N", "x", "--integer"},
          QStringList{"set", key, "N", "99999999999", "--integer"},
          QStringList{"set", key, "N", "1", "--integer", "--string"}, QStringList{"set", key, "N"},
          QStringList{"get", key}, QStringList{"frobnicate"}}) {
        SCOPED_TRACE(bad.join(' ').toStdString());
        EXPECT_EQ(run(QStringList{"settings"} + bad).exitCode, 2);
    }
    // None of the refusals above may touch the file.
    EXPECT_EQ(settingsBytes(), before);
}

// Slot ports are derived as Control plus three times the slot: with Control 20030, slot 0 gets
// 20030 and slot 1 gets 20033; after "port 30000", slot 2 gets 30006.
TEST_F(ConfigToolTest, PlayersAreAddedEditedAndRemovedThroughTheWindowsChecks) {
    ASSERT_EQ(
        run({"settings", "set", "Software\\Norvane\\Velmor\\Players", "Control", "20030"}).exitCode,
        0);
    QJsonObject table = players({"add", "Kitchen", "127.0.9.1"});
    EXPECT_EQ(table["Control"].toInt(), 20030);
    QJsonArray entries = table["Players"].toArray();
    // Slot 0 is the local "PC" player, followed by four slots for added players.
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries[0].toObject(), QJsonDocument::fromJson(R"({"Slot":0,"Name":"PC","IP":"",
        "Port":20030,"Enabled":true})")
                                         .object());
    EXPECT_EQ(entries[1].toObject(), QJsonDocument::fromJson(R"({"Slot":1,"Name":"Kitchen",
        "IP":"127.0.9.1","Port":20033,"Enabled":true})")
                                         .object());
    players({"add", "Den", "127.0.9.2"});
    players({"disable", "Kitchen"});
    table = players({"port", "30000"});
    entries = table["Players"].toArray();
    EXPECT_EQ(entries[2].toObject()["Name"].toString(), "Den");
    EXPECT_EQ(entries[2].toObject()["Port"].toInt(), 30006);
    EXPECT_FALSE(entries[1].toObject()["Enabled"].toBool());

    // What the server will load.
    {
        SettingsStore store(settingsFile_);
        // The loaded list holds only the added players, not PC; Index is the slot, so Den is 2
        // even though it comes first.
        const StoredPlayerList stored = LoadStoredPlayers(store);
        EXPECT_EQ(stored.Control, 30000);
        ASSERT_EQ(stored.Players.size(), 2);
        EXPECT_EQ(stored.Players[0].Name, "Den");
        EXPECT_EQ(stored.Players[0].Index, 2);
        EXPECT_EQ(stored.Players[1].Name, "Kitchen");
        EXPECT_EQ(stored.Players[1].IP, "127.0.9.1");
        EXPECT_FALSE(stored.Players[1].Enabled);
    }

    // Refusals: the warning on standard error, exit 2, nothing written.
    const QByteArray before = settingsBytes();
    struct Refusal {
        QStringList args;
        QByteArray err;
    };
    const Refusal refusals[] = {
        {{"add", "PC", "127.0.9.3"}, "Name is already in use\n"},
        {{"add", "kitchen", "127.0.9.3"}, "Name is already in use\n"},
        {{"add", "Unused", "127.0.9.3"}, "Please enter a name\n"},
        {{"add", "Unused", "0.0.0.0"}, "Please enter a name\n"},
        {{"add", " ", "127.0.9.3"}, "Please enter a name\n"},
        {{"add", "Loft", "256.1.1.1"}, "Not a valid IP address\n"},
        {{"add", "Loft", "1.2.3"}, "Not a valid IP address\n"},
        {{"add", "Loft", "1.2.3.4.5"}, "Not a valid IP address\n"},
        {{"add", "Loft", "0.0.0.0"}, "Please enter an IP address\n"},
        {{"add", "Loft", "127.0.9.2"}, "IP Address already assigned to another Matrix Switcher\n"},
        {{"add", "Lo\\ft", "127.0.9.3"},
         "A player's name and address may hold only letters, digits, blanks and "
         "!\"#$%&'()*+,-.\n"},
        {{"port", "65535"}, "Invalid Control Port number\n"},
        {{"port", "65522"}, "Invalid Control Port number\n"},
        {{"port", "-1"}, "Invalid Control Port number\n"},
        {{"port", "many"}, "Invalid Control Port number\n"},
        {{"remove", "Nobody"}, "No player is named \"Nobody\"\n"},
        {{"remove", "PC"}, "The PC player cannot be removed; disable it instead\n"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.args.join('|').toStdString());
        const ToolRun result = run(QStringList{"players"} + r.args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(result.out, "");
        // Every refusal must leave the file byte for byte as it was, standard output empty.
        EXPECT_EQ(settingsBytes(), before);
    }

    // Four players fill the table.
    players({"add", "Loft", "127.0.9.3"});
    players({"add", "Yard", "127.0.9.4"});
    const ToolRun full = run({"players", "add", "Shed", "127.0.9.5"});
    EXPECT_EQ(full.exitCode, 2);
    EXPECT_EQ(full.err, "All four player slots are in use\n");

    // Removing frees the slot and its key; the next player takes it.
    players({"remove", "Kitchen"});
    // Shed takes slot 1, which Kitchen freed, rather than being appended.
    table = players({"add", "Shed", "127.0.9.5"});
    EXPECT_EQ(table["Players"].toArray()[1].toObject()["Name"].toString(), "Shed");
    SettingsStore store(settingsFile_);
    // Removal deletes the player's own subkey, not just its entry in the table.
    EXPECT_FALSE(store.KeyExists(kPlayersKey + "\\Kitchen"));

    // The local player toggles under "PC".
    table = players({"disable", "PC"});
    EXPECT_FALSE(table["Players"].toArray()[0].toObject()["Enabled"].toBool());
    EXPECT_FALSE(LoadStoredPlayers(store).LocalEnabled);
}

TEST_F(ConfigToolTest, LibraryFoldersAreAddedScannedListedAndRemoved) {
    const QString data = VELMOR_TEST_DATA;
    // Three sample files end up spread over music/a, music/b and music/b/c, giving four folders
    // with the root and three tracks.
    const QString music = tree_.makeFolder("music");
    for (const auto& [file, target] :
         {std::pair{"v23.mp3", "music/a/v23.mp3"}, std::pair{"v24.mp3", "music/b/v24.mp3"},
          std::pair{"tone.mp3", "music/b/c/tone.mp3"}})
        tree_.writeFile(target, test::TempTree::readFile(data + "/" + file));

    const ToolRun add = run({"library", "add", music});
    ASSERT_EQ(add.exitCode, 0) << add.err.toStdString();
    // With standard error not a terminal the tool prints no progress line at all; the terminal
    // case is tested separately.
    EXPECT_EQ(add.err, ""); // no terminal: no progress line
    const QJsonObject added = QJsonDocument::fromJson(add.out).object();
    EXPECT_EQ(added["Folder"].toString(), music);
    EXPECT_EQ(added["Tracks"].toInt(), 3);
    EXPECT_EQ(added["Folders"].toInt(), 4); // music, a, b, b/c
    EXPECT_TRUE(added["AutoManage"].toBool());
    EXPECT_EQ(added["State"].toString(), "Library Creation Complete");
    EXPECT_GE(added["Seconds"].toDouble(), 0.0);
    EXPECT_GT(added["FilesPerSecond"].toDouble(), 0.0);
    const QString database = added["Database"].toString();
    // The library database is created under the test's own VELMOR_HOME, in a Libraries folder,
    // with a name that starts with a brace.
    EXPECT_TRUE(database.startsWith(home_ + "/Libraries/{")) << database.toStdString();
    EXPECT_TRUE(QFileInfo::exists(database));

    // The database file holds the scan: the server's loader reads it.
    const ToolRun db = run({"db", database});
    ASSERT_EQ(db.exitCode, 0);
    const QJsonObject stored = QJsonDocument::fromJson(db.out).object();
    EXPECT_TRUE(stored["AutoManage"].toBool());
    EXPECT_EQ(stored["SearchPath"].toString(), music);
    EXPECT_EQ(stored["Tracks"].toArray().size(), 3);

    const ToolRun list = run({"library", "list"});
    ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
    const QJsonArray folders = QJsonDocument::fromJson(list.out).array();
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders[0].toObject()["Folder"].toString(), music);
    EXPECT_EQ(folders[0].toObject()["Tracks"].toInt(), 3);

    // Refused as the window refuses them, with its warnings; nothing added.
    struct Refusal {
        QString folder;
        QByteArray err;
    };
    // A subfolder of a library folder counts as already present, and a plain file counts as a path
    // that does not exist.
    const Refusal refusals[] = {
        {music, "This folder already exists in this collection\n"},
        {music + "/b", "This folder already exists in this collection\n"},
        {tree_.path("missing"), "Selected Search Path does not exist\n"},
        {tree_.writeFile("file.txt", "x"), "Selected Search Path does not exist\n"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.folder.toStdString());
        const ToolRun refused = run({"library", "add", r.folder});
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_EQ(refused.err, r.err);
    }
    // After the refusals the Libraries folder still holds only the one database.
    EXPECT_EQ(QDir(home_ + "/Libraries").entryList({"*.xml"}).size(), 1);

    const ToolRun notThere = run({"library", "remove", tree_.path("elsewhere")});
    EXPECT_EQ(notThere.exitCode, 2);
    // The trailing slash must not stop the path from matching the folder that was added.
    const ToolRun remove = run({"library", "remove", music + "/"});
    EXPECT_EQ(remove.exitCode, 0) << remove.err.toStdString();
    // Removing a folder deletes its database file, but the music files under it stay.
    EXPECT_FALSE(QFileInfo::exists(database));
    EXPECT_EQ(run({"library", "list"}).out, "[]\n");
    EXPECT_TRUE(QFileInfo::exists(music + "/b/c/tone.mp3")); // the music itself stays
}

// On a terminal the scan's state, with the files read so far, is rewritten in place on standard
// error, then its figures.
TEST_F(ConfigToolTest, LibraryAddShowsTheScanOnATerminal) {
    // script(1) runs the tool on a pseudo-terminal: -q silences its own messages, -e passes on the
    // child's exit code, -c gives the command, and /dev/null discards the typescript file.
    const QString script = QStandardPaths::findExecutable("script");
    if (script.isEmpty())
        GTEST_SKIP() << "no script(1) to give the tool a terminal";
    const QString music = tree_.makeFolder("music");
    tree_.writeFile("music/a/tone.mp3",
                    test::TempTree::readFile(QString(VELMOR_TEST_DATA) + "/tone.mp3"));
    tree_.writeFile("music/b/v23.mp3",
                    test::TempTree::readFile(QString(VELMOR_TEST_DATA) + "/v23.mp3"));
    QProcess process;
    // The tool's standard output goes to /dev/null, so what script captures is only what the tool
    // writes to the terminal on standard error.
    process.start(script,
                  {"-qec", QString("'%1' library add '%2' >/dev/null").arg(VELMOR_TOOL_PATH, music),
                   "/dev/null"});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0);
    const QByteArray shown = process.readAllStandardOutput();
    // Carriage return followed by the erase-to-end-of-line escape is how each state rewrites the
    // previous line in place.
    EXPECT_TRUE(shown.contains("\r\x1b[KCataloguing Folders 1/3")) << shown.toStdString();
    // While the art step runs after the files were read, the line counts them.
    EXPECT_TRUE(shown.contains(" 2 files, ")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(" files/s, ")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("\r\x1b[KLibrary Creation Complete")) << shown.toStdString();
    // The summary counts two files and three folders: music, a and b.
    EXPECT_TRUE(shown.contains("\n2 files, 3 folders in ")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(" files/s)")) << shown.toStdString();
}

} // namespace
} // namespace velmor
