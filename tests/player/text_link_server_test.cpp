// A remote display on a real player: players loaded from the settings with a base port, the link
// connected to the switcher emulator, the player announced by a discovery responder, and the
// display finding it over UDP and steering it over its text control server on loopback.
#include "player/text_link_server.h"

#include "player/linked_player_test.h"
#include "player/player_configuration.h"
#include "player/player_control.h"
#include "remote/control_test_client.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace velmor;
using velmor::test::SwitcherEmulator;

namespace {

constexpr int kWaitMs = 20000;

class TextLinkServerTest : public test::LinkedPlayerTest {
protected:
    void SetUp() override {
        LinkedPlayerTest::SetUp();
        ASSERT_TRUE(responder_.Start(QHostAddress::LocalHost, 0));
        responder_.SetIPAddr("127.0.0.1");
        // Slot 1's text port is base + 3.
        setUpPlayer("Song %1", "Band", 3, &responder_);
    }
    QStringList discover(int waitMs) { return test::DiscoveryAnswers(responder_.Port(), waitMs); }

    DiscoveryResponder responder_;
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

    test::DisplayClient display(kWaitMs);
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
