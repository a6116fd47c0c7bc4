// A touch panel on a real player: players loaded from the settings with a base port, the link
// connected to the switcher emulator, and the panel talking to the player's XML control server
// over loopback.
#include "player/remote_player_link.h"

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

// An upper bound in milliseconds for each wait; the waits return as soon as their condition holds.
constexpr int kWaitMs = 20000;

class RemotePlayerLinkTest : public test::LinkedPlayerTest {
protected:
    void SetUp() override {
        // The base fixture runs first. The artist name holds an ampersand, so the replies below
        // check it arrives escaped as "&amp;".
        LinkedPlayerTest::SetUp();
        // Slot 1's XML port is base + 3 + 1.
        setUpPlayer("Song \"%1\"", "Band & Co", 4);
    }
};

TEST_F(RemotePlayerLinkTest, APanelBrowsesFillsTheQueueAndSteersTheNetworkedPlayer) {
    TPlayerConfiguration players(*store_, TPlayerConfiguration::Links::Live,
                                 MakePlayerParts(services_));
    // With Links::Live, loading the players from the settings also starts their links to the
    // emulator.
    players.LoadMSFromReg();
    TMatrixSwitcher* kitchen = players.slot(1).MatrixSwitcher.get();
    ASSERT_NE(kitchen, nullptr);
    // Polls the connect result until it reaches 3 or kWaitMs passes; the server checks below come
    // only after that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return kitchen->lastConnectResult() == 3; }, kWaitMs));
    // The cast gives null if the server is of another type, which the next assertion catches.
    auto* xml = dynamic_cast<XmlLinkServer*>(kitchen->xmlControlServer());
    ASSERT_NE(xml, nullptr);
    ASSERT_TRUE(xml->server().IsListening());
    // basePort_ + 3 + 1 is the basePort_ + 4 that the panel connects to below.
    EXPECT_EQ(xml->server().Port(), basePort_ + 3 + 1);

    test::PanelClient panel(kWaitMs);
    ASSERT_TRUE(panel.connectTo(static_cast<quint16>(basePort_ + 4)));
    // The auth exchange must succeed before any request is answered.
    panel.sendMessage(kXmlAuthRequest);
    ASSERT_TRUE(panel.waitFor([](const QString& m) { return m == kXmlAuthReply; }));
    // The first status event shows repeat all and a stopped player before anything is queued.
    EXPECT_TRUE(panel.waitForEvent({R"(repeat="all")", R"(streaming="true")", R"(state="stop")"}));

    // All the test tracks share "Album", so the list holds one entry.
    panel.sendMessage(R"(<request cmd="getlist" field="Albums" startindex="0" count="10"/>)");
    EXPECT_EQ(panel.waitFor([](const QString& m) { return m.startsWith("<resp"); }),
              R"(<resp cmd="getlist" field="Albums" startindex="0" count="1">)"
              R"(<data name="Album"/></resp>)");

    // The first track added to the empty queue starts it.
    const TTrack* first = library_.TrackList[0];
    // Tracks are queued by their FTrackIndex.
    panel.sendMessage(
        QStringLiteral(R"(<request cmd="queueadd" id="%1"/>)").arg(first->FTrackIndex));
    EXPECT_TRUE(panel.waitForEvent(
        {R"(state="play")", R"(queuecount="1")", R"(artist="Band &amp; Co")", R"(album="Album")"}));
    // The switcher emulator receiving "SN=0" followed by the name shows the link passed the start
    // on.
    ASSERT_TRUE(emulator_.waitForReceived("SN=0" + first->FTrackName(), kWaitMs));
    // The title is escaped as the server escapes it, so the quotes in the track names still
    // compare equal.
    const QString title = EscapeXmlProtocolText(first->FTrackName());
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
    // The panel's "track" mode is repeat state 1 in the queue.
    EXPECT_EQ(kitchen->TrackQueue->GetRepeatState(), 1);
    panel.sendMessage(R"(<request cmd="stop"/>)");
    EXPECT_TRUE(panel.waitForEvent({R"(state="stop")"}));
    panel.sendMessage(R"(<request cmd="queueclear"/>)");
    EXPECT_TRUE(panel.waitForEvent({R"(queuecount="0")"}));
    EXPECT_EQ(kitchen->TrackQueue->GetCount(), 0);
}

} // namespace
