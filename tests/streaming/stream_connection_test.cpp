#include "streaming/stream_connection.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace velmor;

namespace {

constexpr int kWaitMs = 10000;

// A loopback listener on a port of its own. With a full accept queue the kernel drops further
// connection requests, as a device that drops every packet does.
class Listener {
public:
    explicit Listener(bool blackHole) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, blackHole ? 0 : 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        for (int i = 0; blackHole && i < 3; ++i) {
            fillers_.push_back(std::make_unique<StreamConnection>("127.0.0.1", port_));
            fillers_.back()->connectToHost(200);
        }
    }
    ~Listener() { ::close(fd_); }
    quint16 port() const { return port_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
    std::vector<std::unique_ptr<StreamConnection>> fillers_;
};

int openDescriptors() {
    return int(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

TEST(StreamConnectionTest, ABackgroundConnectReportsOnTheMainThread) {
    Listener listener(false);
    ASSERT_NE(listener.port(), 0);
    StreamConnection connection("127.0.0.1", listener.port());
    int outcome = -1;
    connection.connectInBackground(1000, [&](bool connected) { outcome = connected; });
    EXPECT_TRUE(connection.connecting());
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome >= 0; }, kWaitMs));
    EXPECT_EQ(outcome, 1);
    EXPECT_TRUE(connection.isConnected());
    EXPECT_FALSE(connection.connecting());

    StreamConnection refused("127.0.0.1", 1); // nothing listens on port 1
    outcome = -1;
    refused.connectInBackground(1000, [&](bool connected) { outcome = connected; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome >= 0; }, kWaitMs));
    EXPECT_EQ(outcome, 0);
    EXPECT_FALSE(refused.isConnected());
}

// A device that drops the stream connection's packets holds nobody: the event loop runs on
// while the attempt waits for its time-out.
TEST(StreamConnectionTest, AConnectThatNeverCompletesDoesNotHoldTheMainThread) {
    Listener hole(true);
    ASSERT_NE(hole.port(), 0);
    StreamConnection connection("127.0.0.1", hole.port());
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    int outcome = -1;
    QElapsedTimer sinceStart;
    sinceStart.start();
    connection.connectInBackground(600, [&](bool connected) { outcome = connected; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome >= 0; }, kWaitMs));
    EXPECT_EQ(outcome, 0);
    EXPECT_GE(sinceStart.elapsed(), 500); // the premise: it ran into the time-out
    EXPECT_GE(ticks, 10);
}

// Closing or freeing the connection cuts the attempt short: its outcome never comes, and its
// socket is not left open.
TEST(StreamConnectionTest, DisconnectingOrFreeingCutsAnAttemptShort) {
    Listener hole(true);
    ASSERT_NE(hole.port(), 0);
    const int before = openDescriptors();
    int outcomes = 0;
    {
        StreamConnection connection("127.0.0.1", hole.port());
        connection.connectInBackground(5000, [&](bool) { ++outcomes; });
        QTest::qWait(50);
        QElapsedTimer stopping;
        stopping.start();
        connection.disconnectFromHost();
        EXPECT_LT(stopping.elapsed(), 1000);
        EXPECT_FALSE(connection.connecting());
        connection.connectInBackground(5000, [&](bool) { ++outcomes; });
        QTest::qWait(50);
    } // freed with an attempt running
    Listener listener(false);
    {
        // An outcome already on its way when the connection goes is dropped too.
        StreamConnection connection("127.0.0.1", listener.port());
        connection.connectInBackground(1000, [&](bool) { ++outcomes; });
        // Connected and posted by now; no event is processed before the connection goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    QTest::qWait(100);
    EXPECT_EQ(outcomes, 0);
    EXPECT_EQ(openDescriptors(), before + 1); // only the second listener
}

} // namespace
