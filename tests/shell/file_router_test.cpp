// The file router in process, with the real library folder manager, playlists, radio stations and
// players (the local player on a silent sink): what each kind of file does, and the wait for a
// busy library that nests no event loop.
#include "shell/file_router.h"

#include "support/server_parts.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmor;
using Outcome = TFileRouter::Outcome;

namespace {

constexpr int kWaitMs = 30000;

class FileRouterTest : public test::ServerPartsTest {
protected:
    void SetUp() override {
        ServerPartsTest::SetUp();
        makePlayers();
        players_->LoadAllPreviousQueues();
        // As the server binds them: the playlists load with each redraw, and every
        // notification that the library is settled lets waiting files through.
        folders_->FRedrawDatabase = [this](int) {
            playlists_->LoadPlaylists();
            router_.routeWhenReady();
        };
        folders_->FNoDBChanges = [this](TForm8*) { router_.routeWhenReady(); };
        router_.attach({folders_.get(), playlists_.get(), players_.get(), radio_.get()});
        router_.FRouted = [this](const QString& file, Outcome outcome) {
            routed_.append({file, outcome});
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return radio_->loaded(); }, kWaitMs));
    }

    void releaseOwners() override { router_.close(); }

    // Adds a library folder and waits for its scan to be taken in.
    void addFolder(const QString& folder) {
        folders_->DirSelected = folder;
        folders_->DoDBAdd(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return router_.ready(); }, kWaitMs));
    }

    Outcome routeNow(const QString& file) {
        routed_.clear();
        router_.ProcessCmdFile(file);
        EXPECT_EQ(routed_.size(), 1) << file.toStdString();
        return routed_.isEmpty() ? Outcome::NotRouted : routed_.front().second;
    }

    TFileRouter router_;
    QList<QPair<QString, Outcome>> routed_;
};

TEST_F(FileRouterTest, EachKindOfFileGoesWhereItBelongs) {
    const QString music = musicFolder("music", 2);
    addFolder(music);
    tree_.writeFile("playlists/Mix.m3u", (music + "/t2.mp3\r\n" + music + "/t1.mp3\r\n").toUtf8());
    playlists_->LoadPlaylists();
    const QString elsewhere = tree_.makeFolder("elsewhere");

    const struct {
        QString file;
        Outcome outcome;
        int queued; // queue length afterwards
    } cases[] = {
        {music + "/t1.mp3", Outcome::Queued, 1},
        {music + "/T1.MP3", Outcome::Ignored, 1},
        {music + "/notes.txt", Outcome::Ignored, 1},
        {music + "/missing.mp3", Outcome::NotInLibrary, 1},
        // Played from its first entry, the playlist takes the queue's place.
        {playlistFolder_ + "/Mix.m3u", Outcome::PlaylistPlays, 2},
        {playlistFolder_ + "/Unknown.m3u", Outcome::NotRouted, 2},
        {playlistFolder_ + "/Mix.M3U", Outcome::Ignored, 2},
        {elsewhere + "/Jazz.m3u", Outcome::StationAdded, 2},
        {elsewhere + "/Talk.asx.asx", Outcome::StationAdded, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(routeNow(c.file), c.outcome) << c.file.toStdString();
        EXPECT_EQ(queue().GetCount(), c.queued) << c.file.toStdString();
    }
    EXPECT_EQ(queue().GetTrack(0)->TrackHandle->FPath(), music + "/t2.mp3");
    EXPECT_EQ(queue().GetTrack(1)->TrackHandle->FPath(), music + "/t1.mp3");
    // A station is named after the file up to its extension's first occurrence.
    TInternetRadioStationList& stations = radio_->InternetRadioStationList;
    ASSERT_EQ(stations.Count(), 2);
    EXPECT_EQ(stations[0]->Description, "Jazz");
    EXPECT_EQ(stations[0]->URL, elsewhere + "/Jazz.m3u");
    EXPECT_EQ(stations[1]->Description, "Talk");
}

TEST_F(FileRouterTest, OnlyAFolderApartFromTheLibraryIsAdded) {
    const QString inner = musicFolder("music/inner", 1);
    addFolder(inner);
    const QString around = musicFolder("music", 1);
    const QString apart = musicFolder("apart", 1);
    EXPECT_EQ(routeNow(around + "/t1.mp3"), Outcome::NotInLibrary);
    EXPECT_EQ(folders_->QRXDatabaseList.size(), 1u);
    EXPECT_EQ(folders_->CombinedMusicLists.TrackList.Count(), 1);
    EXPECT_EQ(routeNow(apart + "/t1.mp3"), Outcome::FolderAdded);
    EXPECT_EQ(folders_->QRXDatabaseList.size(), 2u);
    // Once its scan is in, the same file is found and queued.
    ASSERT_TRUE(QTest::qWaitFor([&] { return router_.ready(); }, kWaitMs));
    EXPECT_EQ(routeNow(apart + "/t1.mp3"), Outcome::Queued);
}

// A file that comes while a folder scans waits without holding the event loop, and its sender
// is answered once it has been routed.
TEST_F(FileRouterTest, AFileWaitsForABusyLibraryWithoutANestedLoop) {
    const QString first = musicFolder("first", 1);
    addFolder(first);
    folders_->DirSelected = musicFolder("second", 20);
    folders_->DoDBAdd(true);
    ASSERT_TRUE(folders_->ManagerIsBusy());

    bool answered = false;
    router_.ProcessCmdFile(first + "/t1.mp3", [&] { answered = true; });
    EXPECT_FALSE(answered);
    EXPECT_EQ(router_.waiting(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, kWaitMs));
    EXPECT_EQ(folders_->CombinedMusicLists.TrackList.Count(), 21);
    ASSERT_EQ(routed_.size(), 1);
    EXPECT_EQ(routed_[0].second, Outcome::Queued);
}

TEST_F(FileRouterTest, ClosingAnswersEveryWaitingSenderAndRoutesNothing) {
    folders_->DirSelected = musicFolder("music", 5);
    folders_->DoDBAdd(true);
    ASSERT_TRUE(folders_->ManagerIsBusy());
    int answered = 0;
    router_.ProcessCmdFile(tree_.path("music/t1.mp3"), [&] { ++answered; });
    router_.ProcessCmdFile(tree_.path("music/t2.mp3"), [&] { ++answered; });
    EXPECT_EQ(answered, 0);
    router_.close();
    EXPECT_EQ(answered, 2);
    router_.ProcessCmdFile(tree_.path("music/t3.mp3"), [&] { ++answered; });
    EXPECT_EQ(answered, 3);
    EXPECT_TRUE(routed_.isEmpty());
    EXPECT_EQ(queue().GetCount(), 0);
}

// Without a library folder nothing would ever load the playlists: a file is routed at once.
TEST_F(FileRouterTest, WithoutLibraryFoldersThereIsNothingToWaitFor) {
    ASSERT_TRUE(folders_->QRXDatabaseList.empty());
    EXPECT_TRUE(router_.ready());
    EXPECT_EQ(routeNow(musicFolder("new", 1) + "/t1.mp3"), Outcome::FolderAdded);
}

} // namespace
