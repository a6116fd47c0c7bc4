// A touch panel on a real player: players loaded from the settings with a base port, the link
// connected to the switcher emulator, and the panel talking to the player's XML control server
// over loopback.
#include "player/remote_player_link.h"

#include "base/settings_access.h"
#include "base/settings_store.h"
#include "player/player_configuration.h"
#include "player/player_control.h"
#include "support/switcher_emulator.h"
#include "support/temp_tree.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace velmor;
using velmor::test::SwitcherEmulator;

namespace {

constexpr int kWaitMs = 20000;

// A base port whose slot 1 XML port (base + 3 + 1) was free a moment ago.
int freeBasePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort() - 4;
}

class Panel {
public:
    bool connectTo(quint16 port) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(kWaitMs);
    }
    void sendMessage(const QString& message) {
        socket.write(message.toLatin1() + '\0');
        socket.flush();
    }
    // Reads messages until one passes test; the others (events, keepalives) are passed over.
    std::optional<QString> waitFor(const std::function<bool(const QString&)>& test) {
        std::optional<QString> found;
        const bool ok = QTest::qWaitFor(
            [&] {
                buffer += socket.readAll();
                for (qsizetype end; !found && (end = buffer.indexOf('\0')) >= 0;) {
                    const QString message = QString::fromLatin1(buffer.left(end));
                    buffer.remove(0, end + 1);
                    if (test(message))
                        found = message;
                }
                return found.has_value();
            },
            kWaitMs);
        return ok ? found : std::nullopt;
    }
    std::optional<QString> waitForEvent(std::initializer_list<const char*> parts) {
        const QStringList wanted = [&] {
            QStringList list;
            for (const char* part : parts)
                list << QString::fromLatin1(part);
            return list;
        }();
        return waitFor([&](const QString& message) {
            if (!message.startsWith("<event "))
                return false;
            for (const QString& part : wanted) {
                if (!message.contains(part))
                    return false;
            }
            return true;
        });
    }

    QTcpSocket socket;
    QByteArray buffer;
};

class RemotePlayerLinkTest : public test::VelmorEnvTest {
protected:
    void SetUp() override {
        VelmorEnvTest::SetUp();
        store_ = std::make_unique<SettingsStore>(settingsFile_);
        options_ = std::make_unique<TFrame2>(*store_);
        int number = 1;
        for (const char* file : {"cbr_stereo_tags.mp3", "cbr_320_32k.mp3"}) {
            TTrack* track = library_.TrackList[library_.TrackList.AddTrack()];
            track->FPath = QString(VELMOR_STREAM_MEDIA "/") + file;
            track->FTrackName = QString("Song \"%1\"").arg(number);
            track->FArtist = "Band & Co";
            track->FAlbum = "Album";
            track->FTrackNum = number++;
        }
        library_.SortMusicCollection(true);
        playlists_ = std::make_unique<TForm13>(*store_, library_);
        radio_ = std::make_unique<TInternetRadioListBox>();
        services_ = {&library_, playlists_.get(), radio_.get(), options_.get()};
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

    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<TFrame2> options_;
    TMusicLists library_;
    std::unique_ptr<TForm13> playlists_;
    std::unique_ptr<TInternetRadioListBox> radio_;
    PlayerServices services_;
    SwitcherEmulator emulator_;
    int basePort_ = 0;
};

TEST_F(RemotePlayerLinkTest, APanelBrowsesFillsTheQueueAndSteersTheNetworkedPlayer) {
    TPlayerConfiguration players(*store_, TPlayerConfiguration::Links::Live,
                                 MakePlayerParts(services_));
    players.LoadMSFromReg();
    TMatrixSwitcher* kitchen = players.slot(1).MatrixSwitcher.get();
    ASSERT_NE(kitchen, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return kitchen->lastConnectResult() == 3; }, kWaitMs));
    auto* xml = dynamic_cast<XmlLinkServer*>(kitchen->xmlControlServer());
    ASSERT_NE(xml, nullptr);
    ASSERT_TRUE(xml->server().IsListening());
    EXPECT_EQ(xml->server().Port(), basePort_ + 3 + 1);

    Panel panel;
    ASSERT_TRUE(panel.connectTo(static_cast<quint16>(basePort_ + 4)));
    panel.sendMessage(kXmlAuthRequest);
    ASSERT_TRUE(panel.waitFor([](const QString& m) { return m == kXmlAuthReply; }));
    EXPECT_TRUE(panel.waitForEvent({R"(repeat="all")", R"(streaming="true")", R"(state="stop")"}));

    panel.sendMessage(R"(<request cmd="getlist" field="Albums" startindex="0" count="10"/>)");
    EXPECT_EQ(panel.waitFor([](const QString& m) { return m.startsWith("<resp"); }),
              R"(<resp cmd="getlist" field="Albums" startindex="0" count="1">)"
              R"(<data name="Album"/></resp>)");

    // The first track added to the empty queue starts it.
    const TTrack* first = library_.TrackList[0];
    panel.sendMessage(
        QStringLiteral(R"(<request cmd="queueadd" id="%1"/>)").arg(first->FTrackIndex));
    EXPECT_TRUE(panel.waitForEvent(
        {R"(state="play")", R"(queuecount="1")", R"(artist="Band &amp; Co")", R"(album="Album")"}));
    ASSERT_TRUE(emulator_.waitForReceived("SN=0" + first->FTrackName, kWaitMs));
    const QString title = EscapeXmlProtocolText(first->FTrackName);
    panel.sendMessage(R"(<request cmd="queueget"/>)");
    EXPECT_EQ(panel.waitFor([](const QString& m) { return m.startsWith("<resp"); }),
              QStringLiteral(R"(<resp cmd="queueget" count="1"><track name="%1" )"
                             R"(artist="Band &amp; Co" album="Album" id="%2"/></resp>)")
                  .arg(title)
                  .arg(first->FTrackIndex));

    // "pause" toggles like "play"; "stop" stops.
    panel.sendMessage(R"(<request cmd="pause"/>)");
    EXPECT_TRUE(panel.waitForEvent({R"(state="pause")"}));
    panel.sendMessage(R"(<request cmd="repeat" mode="track"/>)");
    EXPECT_TRUE(panel.waitForEvent({R"(repeat="track")"}));
    EXPECT_EQ(kitchen->TrackQueue->GetRepeatState(), 1);
    panel.sendMessage(R"(<request cmd="stop"/>)");
    EXPECT_TRUE(panel.waitForEvent({R"(state="stop")"}));
    panel.sendMessage(R"(<request cmd="queueclear"/>)");
    EXPECT_TRUE(panel.waitForEvent({R"(queuecount="0")"}));
    EXPECT_EQ(kitchen->TrackQueue->GetCount(), 0);
}

} // namespace
