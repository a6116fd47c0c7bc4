// The fixture of the control servers' link tests: settings with a base port and a player
// "Kitchen" in slot 1 on the switcher emulator, a library of two tracks from the stream media,
// and the services a player configuration needs. Main thread only.
#pragma once

#include "base/settings_access.h"
#include "base/settings_store.h"
#include "player/player_services.h"
#include "support/switcher_emulator.h"
#include "support/temp_tree.h"

#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>

namespace velmor::test {

class LinkedPlayerTest : public VelmorEnvTest {
protected:
    // nameFormat takes the track number. The base port is chosen so that base + portOffset (the
    // server under test) was free a moment ago. discovery, if any, goes into the services.
    void setUpPlayer(const QString& nameFormat, const QString& artist, int portOffset,
                     DiscoveryResponder* discovery = nullptr) {
        store_ = std::make_unique<SettingsStore>(settingsFile_);
        options_ = std::make_unique<TFrame2>(*store_);
        int number = 1;
        for (const char* file : {"cbr_stereo_tags.mp3", "cbr_320_32k.mp3"}) {
            TTrack* track = library_.TrackList[library_.TrackList.AddTrack()];
            track->SetPath(QString(VELMOR_STREAM_MEDIA "/") + file);
            track->SetTrackName(nameFormat.arg(number));
            track->SetArtist(artist);
            track->SetAlbum("Album");
            track->FTrackNum = number++;
        }
        library_.SortMusicCollection(true);
        playlists_ = std::make_unique<TForm13>(*store_, library_);
        radio_ = std::make_unique<TInternetRadioListBox>();
        services_ = {&library_, playlists_.get(), radio_.get(), options_.get(), discovery};
        ASSERT_TRUE(emulator_.start());
        basePort_ = freeBasePort(portOffset);
        ASSERT_GT(basePort_, 0);
        ASSERT_TRUE(store_->OpenKey(kPlayersKey, true));
        store_->WriteInteger("Control", basePort_);
        store_->CloseKey();
        ASSERT_TRUE(store_->OpenKey(kPlayersKey + "\\Kitchen", true));
        store_->WriteString("IP", emulator_.address());
        store_->WriteInteger("Index", 1);
        store_->CloseKey();
    }

    static int freeBasePort(int portOffset) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0) || probe.serverPort() <= portOffset)
            return 0;
        return probe.serverPort() - portOffset;
    }

    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<TFrame2> options_;
    TMusicLists library_;
    std::unique_ptr<TForm13> playlists_;
    std::unique_ptr<TInternetRadioListBox> radio_;
    PlayerServices services_;
    SwitcherEmulator emulator_;
    int basePort_ = 0;
};

} // namespace velmor::test
