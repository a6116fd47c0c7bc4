// The hand-over channel between a second start and the running server, over a real local socket:
// the second start's blocking side runs on a thread of the test, the server's side on the main
// thread's event loop.
#include "shell/single_instance.h"

#include "support/temp_tree.h"

#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velmor;

namespace {

// Upper bound for every wait on the sender thread or the event loop; qWaitFor returns as soon as
// its condition holds, so the bound only matters when a test fails.
constexpr int kWaitMs = 10000;

// Opens a plain Unix stream connection to the path, without the channel's sender, so a test can
// send bytes of its own choosing. It returns the descriptor, or -1 when the connect fails. The
// zero-initialised address ends the copied name when it is shorter than sun_path.
int rawConnect(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = path.toUtf8();
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The socket "s" lies in the test's own temporary tree, so each test has its own path.
class SingleInstanceTest : public ::testing::Test {
protected:
    QString socketPath() const { return tree_.path("s"); }
    test::TempTree tree_;
};

// HandOverToRunningInstance blocks until each file is answered, so it runs on its own thread while
// the main thread's qWaitFor and qWait keep the channel's socket served. The done callbacks are
// kept and called later, to show when the next file is sent.
TEST_F(SingleInstanceTest, FilesArriveInOrderEachAfterTheOneBeforeWasHandled) {
    TInstanceChannel channel(socketPath());
    ASSERT_TRUE(channel.listen());
    QStringList events;
    std::vector<std::function<void()>> dones;
    // The restore event comes before the first file, as the expected event list shows.
    channel.FRestore = [&] { events << "restore"; };
    channel.FFileReceived = [&](const QString& path, std::function<void()> done) {
        events << path;
        dones.push_back(std::move(done));
    };

    // Atomic because the main thread polls it while the sender thread writes it; handedOver is
    // plain because it is read only after the join.
    std::atomic<bool> finished{false};
    bool handedOver = false;
    std::thread second([&] {
        handedOver = HandOverToRunningInstance(socketPath(), {"/music/a b.mp3", "/music/é.m3u"});
        finished = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() == 2; }, kWaitMs));
    EXPECT_EQ(events, (QStringList{"restore", "/music/a b.mp3"}));
    // The second file is not even sent before the first has been handled.
    QTest::qWait(100);
    EXPECT_EQ(events.size(), 2);
    EXPECT_FALSE(finished);
    // Answering the first file is what lets the sender send the second one.
    dones[0]();
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() == 3; }, kWaitMs));
    EXPECT_EQ(events[2], "/music/é.m3u");
    EXPECT_FALSE(finished);
    dones[1]();
    dones[1](); // twice is once
    // Once the last file is answered the sender returns. The join comes before handedOver is read,
    // because the other thread writes it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, kWaitMs));
    second.join();
    EXPECT_TRUE(handedOver);
}

// The handler never calls done. Destroying the channel while the sender waits for its first answer
// must end that wait instead of leaving the sender blocked, and the second file is never
// delivered.
TEST_F(SingleInstanceTest, ASenderIsLetGoWhenTheServerCloses) {
    auto channel = std::make_unique<TInstanceChannel>(socketPath());
    ASSERT_TRUE(channel->listen());
    int received = 0;
    channel->FFileReceived = [&](const QString&, std::function<void()>) { ++received; };
    std::atomic<bool> finished{false};
    std::thread second([&] {
        HandOverToRunningInstance(socketPath(), {"/a.mp3", "/b.mp3"});
        finished = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return received == 1; }, kWaitMs));
    // Destroys the listening side while the first file is still unanswered.
    channel.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, kWaitMs));
    second.join();
    EXPECT_EQ(received, 1);
}

// With nothing listening at the path, the hand-over reports false.
TEST_F(SingleInstanceTest, OneServerPerSocketAndALeftOverSocketIsReplaced) {
    EXPECT_FALSE(HandOverToRunningInstance(socketPath(), {"/a.mp3"}));

    // A socket file whose server died without removing it.
    {
        // Binding creates the socket file; closing without unlinking leaves the file behind with
        // nobody listening on it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = socketPath().toUtf8();
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    // The first channel still listens over the left-over file, while a second channel on the same
    // path fails and reports another server there.
    TInstanceChannel first(socketPath());
    ASSERT_TRUE(first.listen()) << first.errorString().toStdString();
    TInstanceChannel second(socketPath());
    EXPECT_FALSE(second.listen());
    EXPECT_TRUE(second.otherServer());

    // Different data folders give different sockets; the same folder the same one.
    EXPECT_NE(InstanceSocketPath("/srv/a"), InstanceSocketPath("/srv/b"));
    EXPECT_EQ(InstanceSocketPath("/srv/a"), InstanceSocketPath("/srv/a"));
}

// A peer that sends a message no path needs is dropped; the server goes on serving others.
TEST_F(SingleInstanceTest, AnOversizedMessageDropsOnlyItsConnection) {
    // The handler answers at once, so the later normal sender is never kept waiting.
    TInstanceChannel channel(socketPath());
    ASSERT_TRUE(channel.listen());
    QStringList received;
    channel.FFileReceived = [&](const QString& path, std::function<void()> done) {
        received << path;
        done();
    };

    const int fd = rawConnect(socketPath());
    ASSERT_GE(fd, 0);
    // Eight bytes of two little-endian 32-bit words: the first zero, the second a length one above
    // kMaxMessageBytes.
    char header[8];
    qToLittleEndian<quint32>(0, header);
    qToLittleEndian<quint32>(quint32(TInstanceChannel::kMaxMessageBytes + 1), header + 4);
    ASSERT_EQ(::send(fd, header, sizeof header, MSG_NOSIGNAL), ssize_t(sizeof header));
    std::atomic<bool> closed{false};
    // recv blocks on its own thread; a return of 0 means the server closed the connection in
    // order. Meanwhile the main thread keeps the event loop turning, so the channel can read the
    // header and drop the connection.
    std::thread reader([&] {
        char byte;
        closed = ::recv(fd, &byte, 1, 0) == 0;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.load(); }, kWaitMs));
    reader.join();
    ::close(fd);

    // A normal hand-over after the dropped connection still arrives, so the listener kept running.
    std::atomic<bool> finished{false};
    std::thread second([&] {
        HandOverToRunningInstance(socketPath(), {"/ok.mp3"});
        finished = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, kWaitMs));
    second.join();
    EXPECT_EQ(received, QStringList{"/ok.mp3"});
}

} // namespace
