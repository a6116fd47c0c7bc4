// The server's managers in process, built as the server builds them, for the tests of the layers
// above the players: the settings store and options, the library folders, the playlists, the
// stations and the player configuration (the local player on a silent sink). Header only: the
// test programs that use it link the layers it names; VELMOR_STREAM_MEDIA names the folder of
// the streaming fixtures.
#pragma once

#include "base/options.h"
#include "base/settings_access.h"
#include "base/settings_store.h"
#include "player/player_configuration.h"
#include "player/player_control.h"
#include "playlists/playlist_manager.h"
#include "playlists/radio_station_list.h"
#include "storage/database/library_folder_manager.h"
#include "support/temp_tree.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace velmor::test {

class ServerPartsTest : public VelmorEnvTest {
protected:
    static constexpr int kPartsWaitMs = 30000;

    // Settings (a playlist folder of the test's own, no music started by itself), options,
    // library folders, playlists and stations; the players come with makePlayers().
    void SetUp() override {
        VelmorEnvTest::SetUp();
        oldSink_ = qgetenv("VELMOR_AUDIO_SINK");
        qputenv("VELMOR_AUDIO_SINK", "fakesink sync=true");
        store_ = std::make_unique<SettingsStore>(settingsFile_);
        playlistFolder_ = tree_.makeFolder("playlists");
        ASSERT_TRUE(store_->OpenKey(kSettingsRoot, true));
        store_->WriteString("PlaylistFolder", playlistFolder_);
        store_->WriteBool("StartMusicNow", false);
        store_->CloseKey();
        options_ = std::make_unique<TFrame2>(*store_);
        options_->LoadSettings();
        folders_ = std::make_unique<TForm8>();
        playlists_ = std::make_unique<TForm13>(*store_, folders_->CombinedMusicLists);
        radio_ = std::make_unique<TInternetRadioListBox>();
        services_ = {&folders_->CombinedMusicLists, playlists_.get(), radio_.get(), options_.get()};
    }

    // The owner's part first, then the managers in the server's order.
    void TearDown() override {
        releaseOwners();
        players_.reset();
        playlists_.reset();
        folders_.reset();
        radio_.reset();
        qputenv("VELMOR_AUDIO_SINK", oldSink_);
        VelmorEnvTest::TearDown();
    }

    // What the test built over the managers goes before them.
    virtual void releaseOwners() {}

    // The players from the settings as they are now.
    void makePlayers() {
        players_ = std::make_unique<TPlayerConfiguration>(
            *store_, TPlayerConfiguration::Links::Live, MakePlayerParts(services_));
        players_->LoadMSFromReg();
    }

    // A folder of count copies of a short MP3 without tags, t1.mp3 ... .
    QString musicFolder(const QString& relative, int count) {
        const QString folder = tree_.makeFolder(relative);
        for (int i = 1; i <= count; ++i)
            EXPECT_TRUE(QFile::copy(VELMOR_STREAM_MEDIA "/cbr_no_xing.mp3",
                                    QStringLiteral("%1/t%2.mp3").arg(folder).arg(i)));
        return folder;
    }

    // Adds a library folder and waits until its scan is in the library (tracks: how many the
    // library then holds; below 0: any).
    void addFolder(const QString& folder, int tracks) {
        folders_->DirSelected = folder;
        folders_->DoDBAdd(true);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const int count = folders_->CombinedMusicLists.TrackList.Count();
                return !folders_->ManagerIsBusy() && (tracks < 0 ? count > 0 : count == tracks);
            },
            kPartsWaitMs));
    }

    TTrackQueue& queue(int slot = 0) { return *players_->slot(slot).MatrixSwitcher->TrackQueue; }

    QByteArray oldSink_;
    QString playlistFolder_;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<TFrame2> options_;
    std::unique_ptr<TForm8> folders_;
    std::unique_ptr<TForm13> playlists_;
    std::unique_ptr<TInternetRadioListBox> radio_;
    PlayerServices services_;
    std::unique_ptr<TPlayerConfiguration> players_;
};

} // namespace velmor::test
