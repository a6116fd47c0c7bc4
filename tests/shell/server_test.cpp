// The real velmor binary, end to end: start-up, second starts handing files over, the hidden
// start, the orderly shutdown on a signal, libraries of none, one and three folders, and a
// damaged database file. Each test has its own data folder, settings and hand-over socket.
#include "server_process.h"
#include "support/temp_tree.h"
#include "support/tool_runner.h"

#include "base/settings_access.h"
#include "base/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace velmor;
using namespace velmor::test;

namespace {

class ServerTest : public VelmorEnvTest {
protected:
    void SetUp() override {
        VelmorEnvTest::SetUp();
        oldSink_ = qgetenv("VELMOR_AUDIO_SINK");
        qputenv("VELMOR_AUDIO_SINK", "fakesink sync=true");
    }
    void TearDown() override {
        qputenv("VELMOR_AUDIO_SINK", oldSink_);
        VelmorEnvTest::TearDown();
    }

    // A folder of real MP3 files named name1.mp3 ... nameN.mp3.
    QString musicFolder(const QString& relative, int count, const QString& name = "track") {
        const QString folder = tree_.makeFolder(relative);
        static const char* const kMedia[] = {"cbr_stereo_tags.mp3", "cbr_320_32k.mp3",
                                             "cbr_no_xing.mp3"};
        for (int i = 0; i < count; ++i) {
            const QString target = QStringLiteral("%1/%2%3.mp3").arg(folder, name).arg(i + 1);
            EXPECT_TRUE(QFile::copy(QString(VELMOR_STREAM_MEDIA "/") + kMedia[i % 3], target));
        }
        return folder;
    }

    void addToLibrary(const QString& folder) {
        const ToolRun run = runTool({"library", "add", folder});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    }

    QStringList databaseFiles() const {
        return QDir(home_ + "/Libraries").entryList({"*.xml"}, QDir::Files, QDir::Name);
    }

    QStringList savedQueue(const QString& player) const {
        QFile file(home_ + u'/' + player + ".m3u");
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split("\r\n", Qt::SkipEmptyParts);
    }

    void writeSettingString(const QString& name, const QString& value) {
        SettingsStore store(settingsFile_);
        ASSERT_TRUE(store.OpenKey(kSettingsRoot, true));
        store.WriteString(name, value);
        store.CloseKey();
    }

    QByteArray oldSink_;
};

TEST_F(ServerTest, StartsAndStopsInOrderOnASignalWithoutSavingTheLibrary) {
    addToLibrary(musicFolder("music/a", 2));
    const QStringList files = databaseFiles();
    ASSERT_EQ(files.size(), 1);
    const QString database = home_ + "/Libraries/" + files[0];
    const QByteArray databaseBefore = TempTree::readFile(database);
    const QDateTime writtenBefore = QFileInfo(database).lastModified();

    ServerProcess server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitForLog("Library loaded: 1 folder, 2 tracks"));
    ASSERT_TRUE(server.waitForLog("Player \"PC\": Local PC Player Running"));

    // Another data folder is another installation: its server runs beside this one.
    {
        const QByteArray home = qgetenv("VELMOR_HOME");
        qputenv("VELMOR_HOME", tree_.makeFolder("other-home").toUtf8());
        ServerProcess other;
        ASSERT_TRUE(other.start());
        EXPECT_TRUE(other.waitForLog("No library folders yet"));
        EXPECT_TRUE(other.stop());
        qputenv("VELMOR_HOME", home);
    }

    ASSERT_TRUE(server.stop());
    const QStringList order = {"Shutting down: SIGTERM", "Players stopped, their queues saved",
                               "Library closed", "Internet radio stations saved", "Stopped"};
    int previous = -1;
    for (const QString& step : order) {
        const int at = server.indexOfLog(step);
        EXPECT_GT(at, previous) << step.toStdString() << "\n" << server.log().toStdString();
        previous = at;
    }
    EXPECT_TRUE(QFileInfo::exists(home_ + "/Stations.xml"));
    EXPECT_EQ(TempTree::readFile(database), databaseBefore);
    EXPECT_EQ(QFileInfo(database).lastModified(), writtenBefore);
}

TEST_F(ServerTest, ASecondSignalDuringTheShutdownChangesNothing) {
    addToLibrary(musicFolder("music/a", 2));
    ServerProcess server;
    ASSERT_TRUE(server.start({home_ + "/../music/a/track1.mp3"}));
    ASSERT_TRUE(server.waitForLog("File " + tree_.path("music/a/track1.mp3") + ": queued"));
    server.process().terminate();
    server.process().terminate();
    ASSERT_TRUE(server.waitForExit());
    EXPECT_EQ(server.log().count("Shutting down"), 1);
    EXPECT_EQ(savedQueue("PC"), QStringList{tree_.path("music/a/track1.mp3")});
}

// The files of a second start reach the running server one by one, in order, and the second
// start ends only once each has been routed.
TEST_F(ServerTest, ASecondStartHandsItsFilesOverAndWaitsForEach) {
    const QString music = musicFolder("music/a", 3);
    addToLibrary(music);
    const QString playlists = tree_.makeFolder("playlists");
    writeSettingString("PlaylistFolder", playlists);
    const QString mix = tree_.writeFile(
        "playlists/Mix.m3u", (music + "/track3.mp3\r\n" + music + "/track2.mp3\r\n").toUtf8());
    const QString jazz = tree_.writeFile("elsewhere/Jazz.m3u", "http://127.0.0.1:9/jazz.mp3\r\n");
    const QString loud = tree_.writeFile("music/Loud.MP3", "not routed: capitals");

    ServerProcess server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitForLog("Library loaded: 1 folder, 3 tracks"));

    const QString track = music + "/track1.mp3";
    ASSERT_EQ(
        runSecondStart({track, tree_.path("music/a/missing.mp3"), "/systray", loud, mix, jazz}), 0);
    // Each file was routed before the second start ended.
    EXPECT_TRUE(server.hasLogLine("File " + track + ": queued on the selected player"));
    EXPECT_TRUE(server.hasLogLine("File " + loud + ": ignored"));
    EXPECT_TRUE(server.hasLogLine("File " + mix + ": playlist handed to the selected player"));
    EXPECT_TRUE(server.hasLogLine("File " + jazz + ": added as an internet radio station"));
    EXPECT_FALSE(server.hasLogLine("missing.mp3"));
    EXPECT_LT(server.indexOfLog("File " + track), server.indexOfLog("File " + mix));
    EXPECT_LT(server.indexOfLog("File " + mix), server.indexOfLog("File " + jazz));

    ASSERT_TRUE(server.stop());
    // Played from its first entry, the playlist took the queue's place.
    EXPECT_EQ(savedQueue("PC"), (QStringList{music + "/track3.mp3", music + "/track2.mp3"}));
    const QByteArray stations = TempTree::readFile(home_ + "/Stations.xml");
    EXPECT_TRUE(stations.contains("Jazz")) << stations.toStdString();
    EXPECT_TRUE(stations.contains(jazz.toUtf8())) << stations.toStdString();
}

// A music file is looked up in the library whatever its folder; only a folder apart from every
// library folder becomes a new one. A folder around library folders would have replaced them.
TEST_F(ServerTest, AHandedOverFileAddsItsFolderOnlyWhenItIsApartFromTheLibrary) {
    const QString inner = musicFolder("music/inner", 2);
    const QString nested = musicFolder("music/inner/deeper", 1, "deep");
    addToLibrary(inner);
    const QString around = musicFolder("music", 1, "around");
    const QString apart = musicFolder("apart", 1, "new");
    ASSERT_EQ(databaseFiles().size(), 1);

    ServerProcess server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitForLog("Library loaded: 1 folder, 3 tracks"));
    ASSERT_EQ(runSecondStart({around + "/around1.mp3", nested + "/deep1.mp3", apart + "/new1.mp3",
                              inner + "/track2.mp3"}),
              0);
    EXPECT_TRUE(server.hasLogLine("File " + around + "/around1.mp3: not in the library"));
    EXPECT_TRUE(server.hasLogLine("File " + nested + "/deep1.mp3: queued"));
    EXPECT_TRUE(server.hasLogLine("File " + apart + "/new1.mp3: its folder was added"));
    // The last one waited for the new folder's scan, then was queued.
    EXPECT_TRUE(server.hasLogLine("File " + inner + "/track2.mp3: queued"));
    ASSERT_TRUE(server.stop());

    EXPECT_EQ(databaseFiles().size(), 2);
    EXPECT_EQ(savedQueue("PC"), (QStringList{nested + "/deep1.mp3", inner + "/track2.mp3"}));
    ServerProcess again;
    ASSERT_TRUE(again.start());
    EXPECT_TRUE(again.waitForLog("Library loaded: 2 folders, 4 tracks"));
    EXPECT_TRUE(again.stop());
}

// The command line's files are routed once the library has loaded, before the saved queues:
// the file stands first, the queue saved last time follows it.
TEST_F(ServerTest, CommandLineFilesGoBeforeTheSavedQueue) {
    const QString music = musicFolder("music/a", 2);
    addToLibrary(music);
    tree_.writeFile("home/PC.m3u", (music + "/track2.mp3\r\n").toUtf8());
    ServerProcess server;
    ASSERT_TRUE(server.start({music + "/track1.mp3"}));
    ASSERT_TRUE(server.waitForLog("File " + music + "/track1.mp3: queued"));
    ASSERT_TRUE(server.stop());
    EXPECT_EQ(savedQueue("PC"), (QStringList{music + "/track1.mp3", music + "/track2.mp3"}));
}

TEST_F(ServerTest, StartsWithNoneOneOrThreeLibraryFolders) {
    // None: nothing to wait for, so a handed-over file is routed at once and adds its folder.
    {
        ServerProcess server;
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.waitForLog("No library folders yet"));
        const QString folder = musicFolder("first", 1);
        ASSERT_EQ(runSecondStart({folder + "/track1.mp3"}), 0);
        EXPECT_TRUE(server.hasLogLine("File " + folder + "/track1.mp3: its folder was added"));
        EXPECT_TRUE(server.waitForLog("Library updated: 1 track"));
        ASSERT_TRUE(server.stop());
    }
    ASSERT_EQ(databaseFiles().size(), 1);
    {
        ServerProcess server;
        ASSERT_TRUE(server.start());
        EXPECT_TRUE(server.waitForLog("Library loaded: 1 folder, 1 track"));
        ASSERT_TRUE(server.stop());
    }
    addToLibrary(musicFolder("second", 2));
    addToLibrary(musicFolder("third", 3));
    ServerProcess server;
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(server.waitForLog("Library loaded: 3 folders, 6 tracks"));
    EXPECT_EQ(server.log().count("Library loaded"), 1);
    ASSERT_TRUE(server.stop());
}

TEST_F(ServerTest, ADamagedDatabaseFileIsKeptAsideAndTheOthersLoad) {
    addToLibrary(musicFolder("good", 2));
    const QStringList before = databaseFiles();
    addToLibrary(musicFolder("bad", 3));
    QStringList files = databaseFiles();
    for (const QString& file : before)
        files.removeAll(file);
    ASSERT_EQ(files.size(), 1);
    const QString damaged = home_ + "/Libraries/" + files[0];
    QByteArray bytes = TempTree::readFile(damaged);
    bytes.truncate(bytes.indexOf("</Track>") + 8); // the first track whole, then nothing
    tree_.writeFile(damaged.mid(tree_.root().size() + 1), bytes);

    ServerProcess server;
    ASSERT_TRUE(server.start());
    // The document does not parse, so nothing of it was read; the other folder loads whole.
    ASSERT_TRUE(server.waitForLog("Library loaded: 2 folders, 2 tracks"));
    EXPECT_TRUE(server.waitForLog("Library database " + damaged + " could not be read whole"));
    EXPECT_EQ(TempTree::readFile(damaged + ".corrupt"), bytes);
    ASSERT_TRUE(server.stop());
    EXPECT_EQ(TempTree::readFile(damaged + ".corrupt"), bytes);
}

// A hidden start never shows the window, so the placement saved last time is not applied and
// the window's own placement is what the close stores; a start with a window keeps it.
TEST_F(ServerTest, AHiddenStartDoesNotApplyTheSavedPlacement) {
    {
        SettingsStore store(settingsFile_);
        ASSERT_TRUE(store.OpenKey(kSettingsRoot, true));
        store.WriteInteger("Left", 40);
        store.WriteInteger("Top", 30);
        store.WriteInteger("Width", 700);
        store.WriteInteger("Height", 500);
        store.CloseKey();
    }
    const auto stored = [this](const char* name) {
        SettingsStore store(settingsFile_);
        EXPECT_TRUE(store.OpenKey(kSettingsRoot, false));
        return store.ReadInteger(name);
    };
    for (const bool hidden : {false, true}) {
        ServerProcess server;
        ASSERT_TRUE(server.start(hidden ? QStringList{"/systray"} : QStringList{}));
        ASSERT_TRUE(server.waitForLog("Player \"PC\": Local PC Player Running"));
        ASSERT_TRUE(server.stop());
        EXPECT_EQ(stored("Width") == 700 && stored("Height") == 500, !hidden)
            << (hidden ? "hidden" : "shown") << ": " << stored("Width") << "x" << stored("Height");
    }
}

} // namespace
