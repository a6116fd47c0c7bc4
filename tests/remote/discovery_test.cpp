// The discovery responder over real UDP on loopback.
#include "remote/discovery.h"

#include "remote/text_protocol.h"

#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <memory>

using namespace velmor;

namespace {

// How long each wait for an answer may take; tests that check for silence pass a shorter wait to
// next() instead.
constexpr int kWaitMs = 5000;

// A responder on an ephemeral loopback port, with a UDP socket in the role of a display that sends
// requests and reads the answers.
class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose a free port, read back through Port(), so the test needs
        // no fixed port.
        ASSERT_TRUE(responder.Start(QHostAddress::LocalHost, 0));
        responder.SetIPAddr("127.0.0.1");
        ASSERT_TRUE(display.bind(QHostAddress::LocalHost, 0));
    }
    void send(const QByteArray& datagram) {
        display.writeDatagram(datagram, QHostAddress::LocalHost, responder.Port());
    }
    // The next answer, or nothing within the wait.
    std::optional<QByteArray> next(int timeoutMs = kWaitMs) {
        // A datagram already queued is taken at once; only when none is queued does it pump events
        // for up to timeoutMs.
        if (!display.hasPendingDatagrams() &&
            !QTest::qWaitFor([&] { return display.hasPendingDatagrams(); }, timeoutMs))
            return std::nullopt;
        return display.receiveDatagram().data();
    }

    DiscoveryResponder responder;
    QUdpSocket display;
};

// One request yields a separate datagram for each registered entry, in the order the entries were
// made, each ending in a colon after the name.
TEST_F(DiscoveryTest, OneAnswerPerAnnouncedServerInOrder) {
    DiscoveryEntry kitchen(responder, kDiscoveryNamePrefix + "Kitchen", 20033);
    DiscoveryEntry lounge(responder, kDiscoveryNamePrefix + "Lounge", 20036);
    send(kDiscoveryRequest.toLatin1());
    EXPECT_EQ(next(), "Norvane Media Server:127.0.0.1:20033:QRX Server Kitchen:");
    EXPECT_EQ(next(), "Norvane Media Server:127.0.0.1:20036:QRX Server Lounge:");
}

// Each near miss (a trailing space, lower case, a trailing NUL, an empty datagram, 60000 bytes of
// x, or padding) must be ignored.
TEST_F(DiscoveryTest, AnythingButTheExactRequestGetsNoAnswer) {
    DiscoveryEntry kitchen(responder, "QRX Server Kitchen", 20033);
    for (const QByteArray& other :
         {kDiscoveryRequest.toLatin1() + ' ', kDiscoveryRequest.toLatin1().toLower(),
          kDiscoveryRequest.toLatin1() + '\0', QByteArray(), QByteArray(60000, 'x'),
          kDiscoveryRequest.toLatin1() + QByteArray(1000, ' ')})
        send(other);
    // The request after them gets the first and only answer.
    send(kDiscoveryRequest.toLatin1());
    // A single answer to the seven datagrams shows that no near miss was answered; the 200 ms wait
    // then checks nothing more follows.
    EXPECT_EQ(next(), "Norvane Media Server:127.0.0.1:20033:QRX Server Kitchen:");
    EXPECT_FALSE(next(200));
}

// Destroying an entry withdraws its answer; the second half frees a responder before an entry made
// on it, which must not crash.
TEST_F(DiscoveryTest, AFreedPlayersEntryIsWithdrawnAndAnEntryMayOutliveTheResponder) {
    auto kitchen = std::make_unique<DiscoveryEntry>(responder, "QRX Server Kitchen", 20033);
    DiscoveryEntry lounge(responder, "QRX Server Lounge", 20036);
    kitchen.reset();
    send(kDiscoveryRequest.toLatin1());
    EXPECT_EQ(next(), "Norvane Media Server:127.0.0.1:20036:QRX Server Lounge:");
    EXPECT_FALSE(next(200));

    auto gone = std::make_unique<DiscoveryResponder>();
    auto outliving = std::make_unique<DiscoveryEntry>(*gone, "QRX Server X", 1);
    // The entry registers even though this responder was never started.
    EXPECT_EQ(gone->Servers().size(), 1u);
    gone.reset();
    outliving.reset();
}

// The fixture's responder already holds this port, so the second bind fails and the second
// responder does not listen.
TEST_F(DiscoveryTest, APortInUseLeavesDiscoverySilent) {
    DiscoveryResponder second;
    EXPECT_FALSE(second.Start(QHostAddress::LocalHost, responder.Port()));
    EXPECT_FALSE(second.IsListening());
    // Announcing on it is harmless.
    DiscoveryEntry entry(second, "QRX Server Y", 5);
}

// Needs no socket: the host name must always be found, but an IPv4 address may be missing, and
// then Error must give the reason.
TEST(DiscoveryHostInfo, TheHostNameAndAnIpv4AddressOrAReason) {
    DiscoveryResponder responder;
    responder.GetHostInfo();
    EXPECT_FALSE(responder.HostName().isEmpty());
    if (responder.IPAddr().isEmpty())
        EXPECT_FALSE(responder.Error().isEmpty());
    else
        EXPECT_EQ(QHostAddress(responder.IPAddr()).protocol(), QAbstractSocket::IPv4Protocol);
}

} // namespace
