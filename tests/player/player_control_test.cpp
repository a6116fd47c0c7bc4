#include "player/player_control.h"

#include "base/settings_access.h"
#include "base/settings_store.h"
#include "player/player_configuration.h"
#include "support/switcher_emulator.h"
#include "support/temp_tree.h"

#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace velmor;
using velmor::test::SwitcherEmulator;

namespace {

constexpr int kWaitMs = 20000;

// The whole chain a keypad reaches: players loaded from the settings, each with its queue and
// its control, a library of real MP3 files, and the switcher emulator decoding what it is sent.
class PlayerControlTest : public test::VelmorEnvTest {
protected:
    void SetUp() override {
        VelmorEnvTest::SetUp();
        // The local player of slot 0 plays silently in real time.
        oldSink_ = qgetenv("VELMOR_AUDIO_SINK");
        qputenv("VELMOR_AUDIO_SINK", "fakesink sync=true");
        store_ = std::make_unique<SettingsStore>(settingsFile_);
        options_ = std::make_unique<TFrame2>(*store_);
        int number = 1;
        for (const char* file : {"cbr_stereo_tags.mp3", "cbr_320_32k.mp3", "cbr_no_xing.mp3"}) {
            TTrack* track = library_.TrackList[library_.TrackList.AddTrack()];
            track->SetPath(QString(VELMOR_STREAM_MEDIA "/") + file);
            track->SetTrackName(QString("Song %1").arg(number));
            track->SetArtist("Band");
            track->SetAlbum("Album");
            track->FTrackNum = number++;
        }
        library_.SortMusicCollection(true);
        playlists_ = std::make_unique<TForm13>(*store_, library_);
        radio_ = std::make_unique<TInternetRadioListBox>();
        services_ = {&library_, playlists_.get(), radio_.get(), options_.get()};
        ASSERT_TRUE(emulator_.start());
        ASSERT_TRUE(store_->OpenKey(kPlayersKey, true));
        store_->WriteInteger("Control", 0); // no control servers in this test
        store_->CloseKey();
        ASSERT_TRUE(store_->OpenKey(kPlayersKey + "\\Kitchen", true));
        store_->WriteString("IP", emulator_.address());
        store_->WriteInteger("Index", 1);
        store_->CloseKey();
    }

    void TearDown() override {
        qputenv("VELMOR_AUDIO_SINK", oldSink_);
        VelmorEnvTest::TearDown();
    }

    QByteArray oldSink_;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<TFrame2> options_;
    TMusicLists library_;
    std::unique_ptr<TForm13> playlists_;
    std::unique_ptr<TInternetRadioListBox> radio_;
    PlayerServices services_;
    SwitcherEmulator emulator_;
};

TEST_F(PlayerControlTest, KeypadLinesPlayAndStepThroughTheLibrary) {
    MatrixSwitcherTiming timing;
    timing.reconnectIntervalMs = 200;
    TPlayerConfiguration players(*store_, TPlayerConfiguration::Links::Live,
                                 MakePlayerParts(services_), timing);
    players.LoadMSFromReg();
    TMatrixSwitcher* kitchen = players.slot(1).MatrixSwitcher.get();
    ASSERT_NE(kitchen, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return kitchen->lastConnectResult() == 3; }, kWaitMs));
    ASSERT_TRUE(kitchen->TrackQueue);

    // Play on an empty queue appends the first artist and starts its first track.
    emulator_.sendKeypadLine("c=1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return kitchen->TrackQueue->GetCount() == 3; }, kWaitMs));
    ASSERT_TRUE(emulator_.waitForReceived("SN=0Song 1", kWaitMs));
    QJsonObject status = emulator_.waitForStatus(
        [](const QJsonObject& s) { return s["frames"].toInt() > 20; }, kWaitMs);
    EXPECT_GT(status["frames"].toInt(), 20);

    // The next track streams after its "suspend"/"stream".
    const int framesBefore = emulator_.status()["frames"].toInt();
    emulator_.sendKeypadLine("c=4");
    ASSERT_TRUE(emulator_.waitForReceived("SN=0Song 2", kWaitMs));
    EXPECT_EQ(kitchen->TrackQueue->GetCurTrackIndex(), 1);
    ASSERT_TRUE(kitchen->CurrentTrack);
    EXPECT_EQ(kitchen->CurrentTrack->Name(), "Song 2");
    status = emulator_.waitForStatus(
        [&](const QJsonObject& s) { return s["frames"].toInt() > framesBefore + 20; }, kWaitMs);
    EXPECT_GT(status["frames"].toInt(), framesBefore + 20);
    EXPECT_EQ(status["decodeErrors"].toInt(), 0);
    const QStringList received = emulator_.receivedLines();
    EXPECT_GE(received.count("suspend"), 2);
    EXPECT_GE(received.count("stream"), 2);

    // Browsing answers through the same control: the status and an enumeration.
    emulator_.sendKeypadLine("GS=?");
    ASSERT_TRUE(emulator_.waitForReceived("T=1", kWaitMs));
    emulator_.sendKeypadLine("c=2");
    ASSERT_TRUE(emulator_.waitForReceived("c=2", kWaitMs));
}

} // namespace

namespace {

// The desktop's appends reach a slot's player through the configuration; a slot without a
// player asks whether to configure one and adds nothing.
TEST_F(PlayerControlTest, TheDesktopsAppendsGoToTheChosenPlayer) {
    TPlayerConfiguration players(*store_, TPlayerConfiguration::Links::Live,
                                 MakePlayerParts(services_));
    players.LoadMSFromReg();
    TMatrixSwitcher* kitchen = players.slot(1).MatrixSwitcher.get();
    ASSERT_NE(kitchen, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return kitchen->lastConnectResult() == 3; }, kWaitMs));

    ASSERT_GT(library_.AlbumList.Count(), 0);
    EXPECT_TRUE(players.AddAlbum(1, library_.AlbumList[0], -1));
    EXPECT_EQ(kitchen->TrackQueue->GetCount(), 3);
    EXPECT_TRUE(players.AddTrack(1, library_.TrackList[0]));
    EXPECT_EQ(kitchen->TrackQueue->GetCount(), 4);
    EXPECT_EQ(kitchen->TrackQueue->GetTrack(3)->TrackHandle->FPath(),
              library_.TrackList[0]->FPath());

    QStringList asked;
    players.FAskConfigure = [&](const QString& question) {
        asked << question;
        return false;
    };
    EXPECT_FALSE(players.AddAlbum(3, library_.AlbumList[0], -1));
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(kitchen->TrackQueue->GetCount(), 4);
}

} // namespace
