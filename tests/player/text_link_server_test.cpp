// A remote display on a real player: players loaded from the settings with a base port, the link
// connected to the switcher emulator, the player announced by a discovery responder, and the
// display finding it over UDP and steering it over its text control server on loopback.
#include "player/text_link_server.h"

#include "base/settings_access.h"
#include "base/settings_store.h"
#include "player/player_configuration.h"
#include "player/player_control.h"
#include "support/switcher_emulator.h"
#include "support/temp_tree.h"

#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace velmor;
using velmor::test::SwitcherEmulator;

namespace {

constexpr int kWaitMs = 20000;

// A base port whose slot 1 text port (base + 3) was free a moment ago.
int freeBasePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort() - 3;
}

class Display {
public:
    bool connectTo(quint16 port) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(kWaitMs);
    }
    void sendLine(const QString& line) {
        socket.write(line.toLatin1() + "\r\n");
        socket.flush();
    }
    // Reads lines until one equals line, and returns those before it; nothing if none came.
    std::optional<QStringList> waitFor(const QString& line) {
        QStringList before;
        bool found = false;
        const bool ok = QTest::qWaitFor(
            [&] {
                buffer += socket.readAll();
                for (qsizetype end; !found && (end = buffer.indexOf("\r\n")) >= 0;) {
                    const QString got = QString::fromLatin1(buffer.left(end));
                    buffer.remove(0, end + 2);
                    if (got == line)
                        found = true;
                    else
                        before.push_back(got);
                }
                return found;
            },
            kWaitMs);
        if (!ok)
            return std::nullopt;
        return before;
    }
    bool waitForPrefix(const QString& prefix) {
        return QTest::qWaitFor(
            [&] {
                buffer += socket.readAll();
                for (qsizetype end; (end = buffer.indexOf("\r\n")) >= 0;) {
                    const QString got = QString::fromLatin1(buffer.left(end));
                    buffer.remove(0, end + 2);
                    if (got.startsWith(prefix))
                        return true;
                }
                return false;
            },
            kWaitMs);
    }

    QTcpSocket socket;
    QByteArray buffer;
};

class TextLinkServerTest : public test::VelmorEnvTest {
protected:
    void SetUp() override {
        VelmorEnvTest::SetUp();
        store_ = std::make_unique<SettingsStore>(settingsFile_);
        options_ = std::make_unique<TFrame2>(*store_);
        int number = 1;
        for (const char* file : {"cbr_stereo_tags.mp3", "cbr_320_32k.mp3"}) {
            TTrack* track = library_.TrackList[library_.TrackList.AddTrack()];
            track->FPath = QString(VELMOR_STREAM_MEDIA "/") + file;
            track->FTrackName = QString("Song %1").arg(number);
            track->FArtist = "Band";
            track->FAlbum = "Album";
            track->FTrackNum = number++;
        }
        library_.SortMusicCollection(true);
        playlists_ = std::make_unique<TForm13>(*store_, library_);
        radio_ = std::make_unique<TInternetRadioListBox>();
        ASSERT_TRUE(responder_.Start(QHostAddress::LocalHost, 0));
        responder_.SetIPAddr("127.0.0.1");
        services_ = {&library_, playlists_.get(), radio_.get(), options_.get(), &responder_};
        ASSERT_TRUE(emulator_.start());
        basePort_ = freeBasePort();
        ASSERT_GT(basePort_, 0);
        ASSERT_TRUE(store_->OpenKey(kPlayersKey, true));
        store_->WriteInteger("Control", basePort_);
        store_->CloseKey();
        ASSERT_TRUE(store_->OpenKey(kPlayersKey + "\\Kitchen", true));
        store_->WriteString("IP", emulator_.address());
        store_->WriteInteger("Index", 1);
        store_->CloseKey();
    }
    // The answers to one discovery request, waiting at most waitMs for each.
    QStringList discover(int waitMs) {
        QUdpSocket udp;
        EXPECT_TRUE(udp.bind(QHostAddress::LocalHost, 0));
        udp.writeDatagram(kDiscoveryRequest.toLatin1(), QHostAddress::LocalHost, responder_.Port());
        QStringList answers;
        while (udp.hasPendingDatagrams() ||
               QTest::qWaitFor([&] { return udp.hasPendingDatagrams(); }, waitMs))
            answers.push_back(QString::fromLatin1(udp.receiveDatagram().data()));
        return answers;
    }

    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<TFrame2> options_;
    TMusicLists library_;
    std::unique_ptr<TForm13> playlists_;
    std::unique_ptr<TInternetRadioListBox> radio_;
    DiscoveryResponder responder_;
    PlayerServices services_;
    SwitcherEmulator emulator_;
    int basePort_ = 0;
};

TEST_F(TextLinkServerTest, ADisplayFindsThePlayerBrowsesPlaysAndTheEntryGoesWithThePlayer) {
    auto players = std::make_unique<TPlayerConfiguration>(
        *store_, TPlayerConfiguration::Links::Live, MakePlayerParts(services_));
    players->LoadMSFromReg();
    TMatrixSwitcher* kitchen = players->slot(1).MatrixSwitcher.get();
    ASSERT_NE(kitchen, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return kitchen->lastConnectResult() == 3; }, kWaitMs));
    auto* text = dynamic_cast<TextLinkServer*>(kitchen->textControlServer());
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(text->server().IsListening());
    const int port = basePort_ + 3;
    EXPECT_EQ(text->server().Port(), port);

    // The "PC" player is made first, on the base port itself.
    EXPECT_EQ(discover(kWaitMs / 10),
              (QStringList{
                  QStringLiteral("Norvane Media Server:127.0.0.1:%1:QRX Server PC:").arg(basePort_),
                  QStringLiteral("Norvane Media Server:127.0.0.1:%1:QRX Server Kitchen:").arg(port),
              }));

    Display display;
    ASSERT_TRUE(display.connectTo(static_cast<quint16>(port)));
    const std::optional<QStringList> screen = display.waitFor("InitDisplay| 16375| 1");
    ASSERT_TRUE(screen);
    EXPECT_EQ(*screen,
              (QStringList{"SetListItem| Artists", "SetListItem| Albums", "SetListItem| Genres",
                           "SetListItem| Years", "SetListItem| New Music", "SetListItem| Playlists",
                           "SetListItem| Internet Radio", "ButtonState| 4095| ",
                           "SetStatus| 0| 0| 0| | | | 2| 0| Kitchen| 4095| 0| 0| "}));

    // Albums, then the album's tracks, then play from its first track.
    display.sendLine("ListSelect 1");
    std::optional<QStringList> lines = display.waitFor("ButtonState| 4095| ");
    ASSERT_TRUE(lines);
    EXPECT_TRUE(lines->contains("ButtonState| 3903| "));
    EXPECT_TRUE(lines->contains("ClearList"));
    EXPECT_TRUE(lines->contains("SetListItem| Album"));
    display.sendLine("ListSelect 0");
    lines = display.waitFor("ButtonState| 4095| ");
    ASSERT_TRUE(lines);
    EXPECT_TRUE(lines->contains("SetListItem| Song 1"));
    EXPECT_TRUE(lines->contains("SetListItem| Song 2"));
    EXPECT_TRUE(lines->contains("TrackText| | | | Album| "));
    display.sendLine("ListSelect 0");
    ASSERT_TRUE(emulator_.waitForReceived("SN=0Song 1", kWaitMs));
    // The album goes in the artist position, the artist in the album's.
    EXPECT_TRUE(display.waitFor("TrackText| Song 1| Album| Band| Album| "));
    EXPECT_TRUE(display.waitForPrefix("TrackInfo| 1| "));

    display.sendLine("Repeat 1");
    EXPECT_TRUE(display.waitFor("SetMode| 1| 0| "));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return kitchen->TrackQueue->GetRepeatState() == 1; }, kWaitMs));
    display.sendLine("Stop");
    EXPECT_TRUE(display.waitForPrefix("TrackInfo| 0| "));

    // Back to the sources.
    display.sendLine("Menu");
    lines = display.waitFor("ButtonState| 4095| ");
    ASSERT_TRUE(lines);
    EXPECT_TRUE(lines->contains("ButtonState| 3903| "));
    EXPECT_TRUE(lines->contains("SetListItem| Album"));
    display.sendLine("Menu");
    lines = display.waitFor("ButtonState| 4095| ");
    ASSERT_TRUE(lines);
    EXPECT_TRUE(lines->contains("SetListItem| Internet Radio"));
    EXPECT_TRUE(lines->contains("TrackText| Song 1| Album| Band| Kitchen| "));

    players.reset();
    EXPECT_TRUE(discover(300).isEmpty());
    EXPECT_TRUE(responder_.Servers().empty());
}

} // namespace
