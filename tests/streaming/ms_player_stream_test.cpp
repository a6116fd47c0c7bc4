// The player stream of a networked player against a real TCP peer on loopback: which frames
// reach the player, when the track counts as completed, and how stops and new tracks cut in.
#include "streaming/ms_player_stream.h"

#include "support/temp_tree.h"
#include "synthetic_mp3.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace velmor {
namespace {

using namespace std::chrono_literals;

// The player side of a stream connection on 127.0.0.1: a small receive buffer, and a hold
// switch that stops it reading, so that the sender is left blocked in a write.
class FrameReceiver {
public:
    FrameReceiver() {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int receiveBuffer = 4096;
        ::setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listen_, 1) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }

    ~FrameReceiver() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }

    quint16 port() const { return port_; }
    void hold(bool held) { held_ = held; }
    // Starts reading again after a while, from the receiver's own thread.
    void releaseAfter(std::chrono::milliseconds delay) {
        releaseAt_ = std::chrono::steady_clock::now() + delay;
        releaseSet_ = true;
    }
    void closeAfter(qint64 bytes) { closeAfter_ = bytes; }
    bool closed() const { return closed_; }

    QByteArray received() const {
        std::lock_guard guard(lock_);
        return QByteArray(received_.constData(), received_.size()); // shares nothing with it
    }
    qint64 size() const { return received().size(); }

    // The received bytes cut into frames of one length: (mark, number) of each.
    std::vector<std::pair<int, quint32>> frames(int frameLength) const {
        const QByteArray bytes = received();
        EXPECT_EQ(bytes.size() % frameLength, 0) << "a frame arrived cut short";
        std::vector<std::pair<int, quint32>> result;
        for (qsizetype at = 0; at + frameLength <= bytes.size(); at += frameLength) {
            const auto* frame = reinterpret_cast<const quint8*>(bytes.constData() + at);
            EXPECT_EQ(frame[0], 0xFF);
            result.emplace_back(test::FrameMark(frame), FrameIndex(frame));
        }
        return result;
    }

private:
    static quint32 FrameIndex(const quint8* frame) { return test::FrameIndex(frame); }

    void run() {
        int connection = -1;
        char buffer[4096];
        while (!stop_) {
            if (releaseSet_ && std::chrono::steady_clock::now() >= releaseAt_) {
                releaseSet_ = false;
                held_ = false;
            }
            pollfd p{connection >= 0 ? connection : listen_, POLLIN, 0};
            if (held_ && connection >= 0) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            if (::poll(&p, 1, 5) <= 0)
                continue;
            if (connection < 0) {
                connection = ::accept(listen_, nullptr, nullptr);
                continue;
            }
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(connection);
                connection = -1;
                continue;
            }
            qint64 total;
            {
                std::lock_guard guard(lock_);
                received_.append(buffer, n);
                total = received_.size();
            }
            if (closeAfter_ > 0 && total >= closeAfter_) {
                ::close(connection);
                connection = -1;
                closeAfter_ = 0;
                closed_ = true;
            }
        }
        if (connection >= 0)
            ::close(connection);
    }

    int listen_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> held_{false};
    std::atomic<bool> releaseSet_{false};
    std::chrono::steady_clock::time_point releaseAt_{};
    std::atomic<qint64> closeAfter_{0};
    std::atomic<bool> closed_{false};
    mutable std::mutex lock_;
    QByteArray received_;
};

constexpr int kBig = test::kBigFrame.length;

class PlayerStreamTest : public ::testing::Test {
protected:
    // A file of numbered 1440-byte frames between tags, so that a block (28,800 bytes) is more
    // than the socket buffers hold and a held receiver blocks the sender inside block 0.
    QString makeFile(const QString& name, int frames, quint8 mark) {
        return tree_.writeFile(name, test::Id3v2Tag(200) +
                                         test::Frames(test::kBigFrame, frames, 0, mark) +
                                         test::Id3v1Tag());
    }

    std::unique_ptr<TMSPlayerStream> connectTo(quint16 port, PlayerStreamTiming timing = {}) {
        auto stream = std::make_unique<TMSPlayerStream>("127.0.0.1", timing, port);
        stream->FTrackComplete = [this](TMSPlayerStream*) { ++completed_; };
        stream->OpenStream();
        return stream;
    }

    static const TTrack& track(const QString& path) {
        static TTrack t; // tracks cannot be copied; PlayFile takes what it needs at once
        t.SetPath(path);
        return t;
    }

    static qint64 framesWritten(const TMSPlayerStream& stream) {
        const auto statistics = stream.trackStatistics();
        return statistics ? statistics->frames.load() : -1;
    }

    bool waitForEnd(const TMSPlayerStream& stream, int timeoutMs = 10000) {
        return QTest::qWaitFor([&] { return !stream.StreamRunning; }, timeoutMs);
    }

    static std::vector<std::pair<int, quint32>> run(int mark, quint32 first, quint32 last) {
        std::vector<std::pair<int, quint32>> frames;
        for (quint32 i = first; i <= last; ++i)
            frames.emplace_back(mark, i);
        return frames;
    }

    test::TempTree tree_;
    FrameReceiver receiver_;
    int completed_ = 0;
};

TEST_F(PlayerStreamTest, StreamsEveryFrameOnceAndCompletesOnce) {
    const int frames = 7 * kFramesPerBlock + 5;
    const QString path = makeFile("a.mp3", frames, 1);
    const auto stream = connectTo(receiver_.port());
    ASSERT_TRUE(stream->Mp3Stream->isConnected());
    stream->PlayFile(track(path));
    stream->Resume();
    ASSERT_TRUE(waitForEnd(*stream));
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver_.size() == qint64(frames) * kBig; }, 5000));
    // Exactly the frames: no tag bytes, nothing twice.
    EXPECT_EQ(receiver_.received(), test::Frames(test::kBigFrame, frames, 0, 1));
    EXPECT_EQ(completed_, 1);
    EXPECT_EQ(stream->trackStatistics()->frames.load(), frames);
    EXPECT_EQ(stream->trackStatistics()->bytes.load(), qint64(frames) * kBig);
    EXPECT_EQ(stream->Stream, nullptr);
}

TEST_F(PlayerStreamTest, FastForwardWritesOneBlockInFourAndCompletesAtTheEnd) {
    const QString path = makeFile("a.mp3", 40 * kFramesPerBlock, 1);
    const auto stream = connectTo(receiver_.port());
    receiver_.hold(true);
    stream->PlayFile(track(path));
    stream->Resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return framesWritten(*stream) >= 1; }, 5000));
    stream->FastSpeed = 4;
    stream->SetCurMode(kModeFastForward); // handed over while block 0 is being written
    receiver_.hold(false);
    ASSERT_TRUE(waitForEnd(*stream));
    EXPECT_EQ(completed_, 1); // the end reached in fast forward still completes the track

    std::vector<std::pair<int, quint32>> expected = run(1, 0, 19);
    for (quint32 block = 4; block < 40; block += 4) {
        const auto part = run(1, block * 20, block * 20 + 19);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    const auto last = run(1, 39 * 20, 39 * 20 + 19);
    expected.insert(expected.end(), last.begin(), last.end());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return receiver_.size() == qint64(expected.size()) * kBig; }, 5000));
    EXPECT_EQ(receiver_.frames(kBig), expected);
}

TEST_F(PlayerStreamTest, PauseWritesNothingAndPlayResumesWithTheNextBlock) {
    const int frames = 6 * kFramesPerBlock;
    const QString path = makeFile("a.mp3", frames, 1);
    const auto stream = connectTo(receiver_.port());
    receiver_.hold(true);
    stream->PlayFile(track(path));
    stream->Resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return framesWritten(*stream) >= 1; }, 5000));
    stream->PauseToggle();
    EXPECT_EQ(stream->CurMode(), kModePaused);
    receiver_.hold(false);
    // A sender that ignored the pause would write block 1 within its 10 ms loop pause.
    QTest::qWait(300);
    const auto paused = receiver_.frames(kBig);
    ASSERT_FALSE(paused.empty());
    ASSERT_LT(paused.size(), 20u);
    EXPECT_EQ(paused, run(1, 0, quint32(paused.size()) - 1));
    EXPECT_EQ(framesWritten(*stream), qint64(paused.size()));

    stream->PauseToggle();
    EXPECT_EQ(stream->CurMode(), kModePlaying);
    ASSERT_TRUE(waitForEnd(*stream));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return receiver_.size() == framesWritten(*stream) * kBig; }, 5000));
    auto expected = paused;
    const auto rest = run(1, 20, frames - 1); // the rest of block 0 was dropped
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(receiver_.frames(kBig), expected);
    EXPECT_EQ(completed_, 1);
}

TEST_F(PlayerStreamTest, StopWhileFramesWaitForThePlayerEndsWithoutCompletion) {
    const QString path = makeFile("a.mp3", 40 * kFramesPerBlock, 1);
    const auto stream = connectTo(receiver_.port());
    receiver_.hold(true);
    stream->PlayFile(track(path));
    stream->Resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return framesWritten(*stream) >= 1; }, 5000));
    receiver_.releaseAfter(100ms); // in case a frame was begun: the player takes it later
    stream->Stop();
    EXPECT_FALSE(stream->StreamRunning);
    EXPECT_EQ(stream->Stream, nullptr);
    EXPECT_EQ(stream->CurMode(), kModeStopped);
    const qint64 written = framesWritten(*stream);
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver_.size() == written * kBig; }, 5000));
    const auto frames = receiver_.frames(kBig);
    ASSERT_LT(frames.size(), 20u);
    EXPECT_EQ(frames, run(1, 0, quint32(frames.size()) - 1));
    QTest::qWait(50); // a late end notice would raise the event now
    EXPECT_EQ(completed_, 0);
}

TEST_F(PlayerStreamTest, PlayFileWhileSendingStopsTheOldTrackFirst) {
    const QString first = makeFile("a.mp3", 40 * kFramesPerBlock, 1);
    const int frames = 3 * kFramesPerBlock + 7;
    const QString second = makeFile("b.mp3", frames, 2);
    const auto stream = connectTo(receiver_.port());
    receiver_.hold(true);
    stream->PlayFile(track(first));
    stream->Resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return framesWritten(*stream) >= 1; }, 5000));
    receiver_.releaseAfter(100ms);
    stream->PlayFile(track(second));
    stream->Resume();
    ASSERT_TRUE(waitForEnd(*stream));
    EXPECT_EQ(completed_, 1); // the second track only
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return receiver_.size() % kBig == 0 && receiver_.frames(kBig).size() > 0 &&
                   receiver_.frames(kBig).back() == std::make_pair(2, quint32(frames - 1));
        },
        5000));
    const auto received = receiver_.frames(kBig);
    size_t old = 0;
    while (old < received.size() && received[old].first == 1)
        ++old;
    ASSERT_GT(old, 0u);
    ASSERT_LT(old, 20u);
    EXPECT_EQ(std::vector(received.begin(), received.begin() + qsizetype(old)),
              run(1, 0, quint32(old) - 1));
    EXPECT_EQ(std::vector(received.begin() + qsizetype(old), received.end()),
              run(2, 0, quint32(frames) - 1));
}

TEST_F(PlayerStreamTest, TrackEndsAsCompletedWhenItCannotBeSent) {
    const QString path = makeFile("a.mp3", 40 * kFramesPerBlock, 1);
    quint16 deadPort;
    {
        FrameReceiver gone;
        deadPort = gone.port();
    }
    struct Case {
        const char* name;
        quint16 port;
        QString file;
        qint64 closeAfter;
    };
    // Nobody writes to the FIFO; should a sender block opening it, writing to it at the end
    // lets the sender go, so that the test fails instead of hanging.
    const QString fifo = tree_.path("fifo.mp3");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto releaseFifo = qScopeGuard([&] {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    const Case cases[] = {
        {"nothing listens", deadPort, path, 0},
        {"the player closes the connection", receiver_.port(), path, 100000},
        {"the file cannot be read", receiver_.port(), tree_.path("missing.mp3"), 0},
        {"the file is a FIFO nobody writes to", receiver_.port(), fifo, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        completed_ = 0;
        receiver_.closeAfter(c.closeAfter);
        const auto stream = connectTo(c.port);
        stream->PlayFile(track(c.file));
        stream->Resume();
        ASSERT_TRUE(waitForEnd(*stream));
        EXPECT_EQ(completed_, 1);
        if (c.closeAfter > 0) {
            EXPECT_TRUE(receiver_.closed());
            EXPECT_LT(framesWritten(*stream), 40 * kFramesPerBlock);
        }
    }
}

TEST_F(PlayerStreamTest, ACallNestedInTerminateStreamWaitsForTheSameSender) {
    // A handler that runs while Stop waits for the sender closes the stream, stops it again
    // or starts another track. None may return, nor close the socket, while the sender still
    // runs; and once the outer Stop returns, no sender runs.
    enum class Nested { Close, Stop, Play };
    const std::pair<Nested, const char*> cases[] = {
        {Nested::Close, "CloseStream"}, {Nested::Stop, "Stop"}, {Nested::Play, "PlayFile"}};
    const QString other = makeFile("other.mp3", 40 * kFramesPerBlock, 2);
    for (const auto& [nested, name] : cases) {
        SCOPED_TRACE(name);
        completed_ = 0;
        const QString path = makeFile(QString("%1.mp3").arg(name), 40 * kFramesPerBlock, 1);
        const auto stream = connectTo(receiver_.port());
        receiver_.hold(true);
        stream->PlayFile(track(path));
        stream->Resume();
        ASSERT_TRUE(QTest::qWaitFor([&] { return framesWritten(*stream) >= 1; }, 5000));
        bool nestedRan = false;
        bool senderGoneInNested = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&, nested = nested] {
                nestedRan = true;
                if (nested == Nested::Close)
                    stream->CloseStream();
                else
                    stream->Stop();
                senderGoneInNested = stream->Stream == nullptr && !stream->StreamRunning &&
                                     stream->sendersLeft() == 0;
                if (nested == Nested::Play) {
                    stream->PlayFile(track(other));
                    stream->Resume();
                }
            },
            Qt::QueuedConnection);
        receiver_.releaseAfter(150ms); // the sender may be inside a write
        stream->Stop();
        EXPECT_TRUE(nestedRan);
        EXPECT_TRUE(senderGoneInNested);
        EXPECT_FALSE(stream->StreamRunning);
        EXPECT_EQ(stream->Stream, nullptr);
        EXPECT_EQ(stream->sendersLeft(), 0);
        EXPECT_EQ(stream->Mp3Stream->isConnected(), nested != Nested::Close);
        QTest::qWait(50); // a late end notice would raise the event now
        EXPECT_EQ(completed_, 0);
        receiver_.hold(false);
    }
}

TEST_F(PlayerStreamTest, AHandlerInsideTerminateStreamMayDestroyTheStream) {
    const QString path = makeFile("a.mp3", 40 * kFramesPerBlock, 1);
    auto owned = connectTo(receiver_.port());
    TMSPlayerStream* stream = owned.get();
    receiver_.hold(true);
    stream->PlayFile(track(path));
    stream->Resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return framesWritten(*stream) >= 1; }, 5000));
    bool destroyed = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            owned.reset();
            destroyed = true;
        },
        Qt::QueuedConnection);
    receiver_.releaseAfter(150ms);
    stream->Stop(); // returns into a stream that is gone: it must not touch it
    EXPECT_TRUE(destroyed);
    QTest::qWait(50);
    EXPECT_EQ(completed_, 0);
}

TEST_F(PlayerStreamTest, CloseAndOpenWhileSendingStopTheSenderFirst) {
    const QString first = makeFile("a.mp3", 40 * kFramesPerBlock, 1);
    const int frames = 2 * kFramesPerBlock + 3;
    const QString second = makeFile("b.mp3", frames, 2);
    const auto stream = connectTo(receiver_.port());
    receiver_.hold(true);
    stream->PlayFile(track(first));
    stream->Resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return framesWritten(*stream) >= 1; }, 5000));
    receiver_.releaseAfter(100ms);
    stream->OpenStream(); // reconnects under a running sender
    EXPECT_FALSE(stream->StreamRunning);
    EXPECT_TRUE(stream->Mp3Stream->isConnected());
    stream->PlayFile(track(second));
    stream->Resume();
    ASSERT_TRUE(waitForEnd(*stream));
    EXPECT_EQ(completed_, 1);
    // The new connection carries the second track whole, from its first frame.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QByteArray bytes = receiver_.received();
            return bytes.endsWith(test::Frames(test::kBigFrame, frames, 0, 2));
        },
        5000));

    receiver_.hold(true);
    stream->PlayFile(track(first));
    stream->Resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return framesWritten(*stream) >= 1; }, 5000));
    receiver_.releaseAfter(100ms);
    stream->CloseStream();
    EXPECT_FALSE(stream->StreamRunning);
    EXPECT_FALSE(stream->Mp3Stream->isConnected());
    EXPECT_EQ(stream->CurMode(), kModeStopped);
    QTest::qWait(50);
    EXPECT_EQ(completed_, 1);
}

TEST_F(PlayerStreamTest, StopGivesUpOnASenderThatCannotEndAndGoesOn) {
    const QString path = makeFile("a.mp3", 40 * kFramesPerBlock, 1);
    const QString second = makeFile("b.mp3", kFramesPerBlock, 2);
    PlayerStreamTiming timing;
    timing.senderStopTimeoutMs = 300;
    const auto stream = connectTo(receiver_.port(), timing);
    receiver_.hold(true); // not released while Stop waits
    stream->PlayFile(track(path));
    stream->Resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return framesWritten(*stream) >= 1; }, 5000));
    stream->Stop();
    EXPECT_FALSE(stream->StreamRunning);
    EXPECT_EQ(stream->Stream, nullptr);
    // The next track starts while the first sender may still be inside a write.
    stream->PlayFile(track(second));
    stream->Resume();
    receiver_.hold(false);
    ASSERT_TRUE(waitForEnd(*stream));
    EXPECT_EQ(completed_, 1);
    // The sender left behind finishes its frame and ends.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stream->sendersLeft() == 0; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return receiver_.received().endsWith(test::Frames(test::kBigFrame, 20, 0, 2)); },
        5000));
    // Whole frames only: the two senders never wrote into each other's frames.
    const auto frames = receiver_.frames(kBig);
    ASSERT_GE(frames.size(), 21u);
    EXPECT_EQ(std::vector(frames.end() - 20, frames.end()), run(2, 0, 19));
}

TEST_F(PlayerStreamTest, AFileCutShortWhileItIsSentEndsTheTrack) {
    // The reader loads the first 2 * kBlocksPerHalf blocks when it opens the file; the cut
    // comes inside a frame of the part it reads later.
    const int frames = 4 * kBlocksPerHalf * kFramesPerBlock;
    const QString path = makeFile("a.mp3", frames, 1);
    const auto stream = connectTo(receiver_.port());
    receiver_.hold(true);
    stream->PlayFile(track(path));
    stream->Resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return framesWritten(*stream) >= 1; }, 5000));
    ASSERT_TRUE(
        QFile::resize(path, 200 + qint64(3 * kBlocksPerHalf * kFramesPerBlock) * kBig + kBig / 2));
    receiver_.hold(false);
    ASSERT_TRUE(waitForEnd(*stream));
    EXPECT_EQ(completed_, 1);
    const qint64 written = framesWritten(*stream);
    EXPECT_LT(written, frames);
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver_.size() == written * kBig; }, 5000));
    const auto received = receiver_.frames(kBig);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front(), std::make_pair(1, quint32(0)));
}

TEST_F(PlayerStreamTest, ATrackWithoutAPathIsIgnored) {
    const auto stream = connectTo(receiver_.port());
    stream->PlayFile(TTrack{});
    EXPECT_FALSE(stream->StreamRunning);
    EXPECT_EQ(stream->trackStatistics(), nullptr);
    stream->Resume();
    stream->Stop();
    EXPECT_EQ(completed_, 0);
}

} // namespace
} // namespace velmor
