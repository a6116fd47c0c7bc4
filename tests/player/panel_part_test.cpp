// The panel as a part of a real player link: keypad lines played through the switcher emulator
// change what the panel shows and what its cover art server hands out.
#include "player/panel_part.h"
#include "player/player_control.h"

#include "base/settings_access.h"
#include "base/settings_store.h"
#include "player/player_configuration.h"
#include "remote/panel_pictures.h"
#include "support/switcher_emulator.h"
#include "support/temp_tree.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace velmor;
using velmor::test::SwitcherEmulator;

namespace {

constexpr int kWaitMs = 20000;
const QHostAddress kLoopback(QHostAddress::LocalHost);

// The body of a GET to the art server on port; empty when there was no whole reply.
QByteArray fetchArt(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(kLoopback, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET / HTTP/1.0\r\n\r\n");
    QByteArray all;
    QElapsedTimer clock;
    clock.start();
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 5000) {
        socket.waitForReadyRead(100);
        all += socket.readAll();
    }
    all += socket.readAll();
    const qsizetype headEnd = all.indexOf("\r\n\r\n");
    return headEnd < 0 || !all.startsWith("HTTP/1.1 200 ") ? QByteArray() : all.mid(headEnd + 4);
}

class PanelPartTest : public test::VelmorEnvTest {
protected:
    void SetUp() override {
        VelmorEnvTest::SetUp();
        oldSink_ = qgetenv("VELMOR_AUDIO_SINK");
        qputenv("VELMOR_AUDIO_SINK", "fakesink sync=true");
        store_ = std::make_unique<SettingsStore>(settingsFile_);
        options_ = std::make_unique<TFrame2>(*store_);

        QImage first(20, 20, QImage::Format_RGB32);
        first.fill(Qt::red);
        firstArt_ = tree_.path("first.png");
        ASSERT_TRUE(first.save(firstArt_, "PNG"));
        QImage other(20, 20, QImage::Format_RGB32);
        other.fill(Qt::blue);
        otherArt_ = tree_.path("other.jpg");
        ASSERT_TRUE(other.save(otherArt_, "JPG"));

        // One album; only its first track's art counts for every track of it.
        int number = 1;
        for (const char* file : {"cbr_stereo_tags.mp3", "cbr_320_32k.mp3"}) {
            TTrack* track = library_.TrackList[library_.TrackList.AddTrack()];
            track->SetPath(QString(VELMOR_STREAM_MEDIA "/") + file);
            track->SetTrackName(QString("Song %1").arg(number));
            track->SetArtist("Band");
            track->SetAlbum("Album");
            track->FTrackLength = 120;
            track->SetArtID(number == 1 ? firstArt_ : otherArt_);
            track->FTrackNum = number++;
        }
        library_.SortMusicCollection(true);
        playlists_ = std::make_unique<TForm13>(*store_, library_);
        radio_ = std::make_unique<TInternetRadioListBox>();
        services_ = {&library_, playlists_.get(), radio_.get(), options_.get()};
        ASSERT_TRUE(emulator_.start());

        // The kitchen (slot 1) serves its art on base + 5: a port free now.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(kLoopback, 0));
        artPort_ = probe.serverPort();
        probe.close();
        ASSERT_TRUE(store_->OpenKey(kPlayersKey, true));
        store_->WriteInteger("Control", artPort_ - 5);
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
    QString firstArt_, otherArt_;
    quint16 artPort_ = 0;
};

TEST_F(PanelPartTest, KeypadPlayChangesThePanelAndTheServedArt) {
    ControlPanelTiming panelTiming;
    panelTiming.listenAddress = kLoopback;
    TPlayerConfiguration players(*store_, TPlayerConfiguration::Links::Live,
                                 MakePlayerParts(services_, {}, panelTiming));
    players.LoadMSFromReg();
    TMatrixSwitcher* kitchen = players.slot(1).MatrixSwitcher.get();
    ASSERT_NE(kitchen, nullptr);
    TControlPanel* panel = ControlPanelPart::PanelOf(*kitchen);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->serverListening());
    EXPECT_EQ(panel->GetImageServerPort(), artPort_);
    EXPECT_EQ(fetchArt(artPort_), NoArtPicture());
    ASSERT_TRUE(QTest::qWaitFor([&] { return kitchen->lastConnectResult() == 3; }, kWaitMs));

    const QByteArray albumArt = TControlPanel::PictureForArt(firstArt_, {});
    ASSERT_NE(albumArt, NoArtPicture());

    emulator_.sendKeypadLine("c=1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->title() == "Song 1"; }, kWaitMs));
    EXPECT_EQ(panel->heading(), "Current Track");
    EXPECT_EQ(panel->album(), "Album");
    EXPECT_EQ(panel->totalTimeText(), "2:00");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return panel->state() == TControlPanel::kPlaying; }, kWaitMs));
    EXPECT_TRUE(panel->clockRunning());
    EXPECT_EQ(fetchArt(artPort_), albumArt);

    // The next track of the album shows the album's art, without reading a file again.
    emulator_.sendKeypadLine("c=4");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->title() == "Song 2"; }, kWaitMs));
    EXPECT_EQ(fetchArt(artPort_), albumArt);
    EXPECT_EQ(panel->artFileReads(), 1);

    // Stop, then stop again on a stopped player: the panel clears and serves the no-art picture.
    emulator_.sendKeypadLine("c=2");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return panel->state() == TControlPanel::kStopped; }, kWaitMs));
    EXPECT_EQ(panel->GetTrackPosition(), 0);
    // The stop is done once the player tells the switcher; a keypad line that arrives while the
    // link awaits a reply (the stop's "suspend", a keep-alive) is taken as that reply, so the
    // keypad presses again until the player answers.
    ASSERT_TRUE(emulator_.waitForReceived("c=2", kWaitMs));
    bool cleared = false;
    for (int press = 0; press < 5 && !cleared; ++press) {
        emulator_.sendKeypadLine("c=2");
        cleared = QTest::qWaitFor([&] { return panel->title() == "..."; }, kWaitMs / 5);
    }
    ASSERT_TRUE(cleared);
    EXPECT_EQ(fetchArt(artPort_), NoArtPicture());
}

} // namespace
