// The local player on a real GStreamer pipeline whose sink plays in real time without a sound
// device ("fakesink sync=true").
#include "streaming/ms_player_stream.h"
#include "streaming/player.h"

#include "support/temp_tree.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <random>

namespace velmor {
namespace {

const QString kMedia = QStringLiteral(VELMOR_STREAM_MEDIA);
const QString kTwoSeconds = kMedia + "/cbr_stereo_tags.mp3";
const QString kShort = kMedia + "/cbr_320_32k.mp3";  // 1.5 s
const QString kNoXing = kMedia + "/cbr_no_xing.mp3"; // 2 s, timed only by its frames

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldSink_ = qgetenv("VELMOR_AUDIO_SINK");
        qputenv("VELMOR_AUDIO_SINK", "fakesink sync=true");
    }
    void TearDown() override { qputenv("VELMOR_AUDIO_SINK", oldSink_); }

    std::unique_ptr<TPlayer> makePlayer(PlayerTiming timing = {}) {
        auto player = std::make_unique<TPlayer>(timing);
        player->FStreamEndEvent = [this](TPlayer*) { ++ends_; };
        return player;
    }

    static const TTrack& track(const QString& path) {
        static TTrack t; // tracks cannot be copied; LoadFile takes the path at once
        t.SetPath(path);
        return t;
    }

    static qint64 position(TPlayer& player) { return player.lMediaPlayer->position(); }

    // The end of a track the player reports, within the time it could take to play.
    bool waitForEnd(int timeoutMs = 8000) {
        return QTest::qWaitFor([&] { return ends_ > 0; }, timeoutMs);
    }

    int ends_ = 0;
    QByteArray oldSink_;
};

TEST_F(PlayerTest, PlaysATrackToItsEndAndReportsItOnce) {
    const auto player = makePlayer();
    player->LoadFile(track(kTwoSeconds));
    EXPECT_NEAR(player->PlayLength, 2000, 80);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends_ > 0; }, 8000));
    EXPECT_GE(position(*player), player->PlayLength);
    // Commands at the end bring further notices; the end was reported already.
    player->Pause();
    player->Play();
    player->FFStart();
    player->JumpToPos();
    QTest::qWait(300);
    EXPECT_EQ(ends_, 1);
}

TEST_F(PlayerTest, KnowsTheLengthOfEveryKindOfFileAtOnce) {
    const std::pair<QString, int> cases[] = {
        {kTwoSeconds, 2000},
        {kShort, 1500},
        {kMedia + "/vbr_mono_mpeg2.mp3", 2000},
        {kNoXing, 2000}, // the parser has no duration for it before it plays a while
    };
    const auto player = makePlayer();
    for (const auto& [path, length] : cases) {
        SCOPED_TRACE(path.toStdString());
        player->LoadFile(track(path));
        EXPECT_NEAR(player->PlayLength, length, 100);
        EXPECT_EQ(player->lMediaPlayer->length(), player->PlayLength);
    }
    player->Stop();
}

TEST_F(PlayerTest, ACbrFileWithoutAXingHeaderPlaysToItsEnd) {
    const auto player = makePlayer();
    player->LoadFile(track(kNoXing));
    ASSERT_GT(player->PlayLength, 0);
    ASSERT_TRUE(waitForEnd());
    EXPECT_GE(position(*player), player->PlayLength);
    EXPECT_EQ(ends_, 1);
}

TEST_F(PlayerTest, AnErrorWhilePlayingEndsTheTrack) {
    // The audio output fails part-way, as a sound device that goes away does.
    qputenv("VELMOR_AUDIO_SINK", "identity error-after=20 ! fakesink sync=true");
    const auto player = makePlayer();
    player->LoadFile(track(kTwoSeconds));
    ASSERT_GT(player->PlayLength, 0);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(player->lMediaPlayer->mode(), MediaPlayer::Mode::Stopped);
    QTest::qWait(100);
    EXPECT_EQ(ends_, 1);
}

TEST_F(PlayerTest, AFileThatGoesBadOrIsCutShortEndsTheTrack) {
    QFile fixture(kTwoSeconds);
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray good = fixture.readAll();
    const qsizetype half = good.size() / 2;
    QByteArray garbage = good.left(half);
    std::mt19937 random(7);
    while (garbage.size() < good.size())
        garbage.append(char(random() & 0xFF));

    test::TempTree tree;
    struct Case {
        const char* name;
        QString path;
        qint64 cutWhilePlayingTo; // -1: left alone
    };
    const Case cases[] = {
        {"garbage from the middle on", tree.writeFile("garbage.mp3", garbage), -1},
        {"cut to a third while it plays", tree.writeFile("cut.mp3", good), good.size() / 3},
        {"emptied while it plays", tree.writeFile("emptied.mp3", good), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ends_ = 0;
        const auto player = makePlayer();
        player->LoadFile(track(c.path));
        ASSERT_GT(player->PlayLength, 0);
        if (c.cutWhilePlayingTo >= 0) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return position(*player) >= 200; }, 3000));
            ASSERT_TRUE(QFile::resize(c.path, c.cutWhilePlayingTo));
        }
        ASSERT_TRUE(waitForEnd());
        QTest::qWait(100);
        EXPECT_EQ(ends_, 1);
    }
}

TEST_F(PlayerTest, FastForwardHeldPastTheEndEndsTheTrack) {
    const auto player = makePlayer({.fastStepIntervalMs = 100});
    QElapsedTimer timer;
    timer.start();
    player->LoadFile(track(kTwoSeconds));
    player->FFStart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends_ > 0; }, 8000));
    // Jumping 2 s a tick, the end comes long before the track could have played out.
    EXPECT_LT(timer.elapsed(), player->PlayLength - 500);
    EXPECT_EQ(ends_, 1);
}

TEST_F(PlayerTest, PauseEndsFastForwardAndPlayGoesOnAtNormalSpeed) {
    const auto player = makePlayer({.fastStepIntervalMs = 100, .fastForwardJumpMs = 300});
    player->LoadFile(track(kTwoSeconds));
    player->FFStart();
    EXPECT_EQ(player->FastMode, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return position(*player) >= 700; }, 3000));
    player->Pause();
    EXPECT_EQ(player->FastMode, 0);
    EXPECT_FALSE(player->FFTimer.isActive());
    EXPECT_EQ(player->lMediaPlayer->mode(), MediaPlayer::Mode::Paused);
    const qint64 paused = position(*player);
    QTest::qWait(300);
    EXPECT_NEAR(position(*player), paused, 40);

    player->Play();
    EXPECT_EQ(player->FastMode, 0);
    EXPECT_FALSE(player->FFTimer.isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends_ > 0; }, 8000));
    EXPECT_EQ(ends_, 1);
}

TEST_F(PlayerTest, RewindNearTheStartLandsAtTheStart) {
    const auto player = makePlayer({.fastStepIntervalMs = 100});
    player->LoadFile(track(kTwoSeconds));
    ASSERT_TRUE(QTest::qWaitFor([&] { return position(*player) >= 600; }, 3000));
    player->FRStart();
    EXPECT_EQ(player->FastMode, 2);
    // 6 s back from under a second: the position goes to 0, not below, and play goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return position(*player) < 300; }, 3000));
    player->FRStop();
    EXPECT_EQ(player->FastMode, 0);
    EXPECT_EQ(player->lMediaPlayer->mode(), MediaPlayer::Mode::Playing);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends_ > 0; }, 8000));
    EXPECT_EQ(ends_, 1);
}

TEST_F(PlayerTest, FilesThatCannotBeOpenedLeaveThePlayerSilent) {
    test::TempTree tree;
    const std::pair<const char*, QString> cases[] = {
        {"missing", tree.path("missing.mp3")},
        {"a folder", tree.root()},
        {"not audio", tree.writeFile("notes.mp3", QByteArray(3000, 'x'))},
    };
    const auto player = makePlayer({.fastStepIntervalMs = 50});
    for (const auto& [name, path] : cases) {
        SCOPED_TRACE(name);
        player->LoadFile(track(path));
        EXPECT_EQ(player->lMediaPlayer->mode(), MediaPlayer::Mode::NotOpen);
        EXPECT_EQ(player->PlayLength, 0);
        player->Play();
        player->FFStart();
        player->Pause();
        player->Stop();
    }
    QTest::qWait(300);
    EXPECT_EQ(ends_, 0);
}

TEST_F(PlayerTest, ALengthOfZeroNeverEndsTheTrack) {
    const auto player = makePlayer();
    player->LoadFile(track(kShort));
    const qint64 length = player->lMediaPlayer->length();
    ASSERT_GT(length, 0);
    player->PlayLength = 0; // as a file whose length the player could not tell
    ASSERT_TRUE(QTest::qWaitFor([&] { return position(*player) >= length; }, 6000));
    QTest::qWait(100);
    EXPECT_EQ(ends_, 0);
}

TEST_F(PlayerTest, ThePcPlayerStreamCompletesATrackOnce) {
    TMSPlayerStream stream(QString{});
    EXPECT_FALSE(stream.NetworkedPlayer);
    int completed = 0;
    stream.FTrackComplete = [&completed](TMSPlayerStream*) { ++completed; };
    stream.PlayFile(track(kShort));
    EXPECT_EQ(stream.CurMode(), kModeStopped);
    stream.Resume();
    EXPECT_EQ(stream.PCPlayer->lMediaPlayer->mode(), MediaPlayer::Mode::Playing);
    ASSERT_TRUE(QTest::qWaitFor([&] { return completed > 0; }, 6000));

    // A stopped track that reaches its end does not count.
    stream.PlayFile(track(kShort));
    stream.Resume();
    stream.SetCurMode(kModeFastForward);
    EXPECT_EQ(stream.PCPlayer->FastMode, 1);
    stream.Stop();
    EXPECT_EQ(stream.PCPlayer->FastMode, 0);
    EXPECT_EQ(stream.PCPlayer->lMediaPlayer->mode(), MediaPlayer::Mode::Stopped);
    // Take the stopped track to its end behind the stream's back; the player reports the end
    // to the stream, which must not count it.
    int playerEnds = 0;
    auto forward = std::move(stream.PCPlayer->FStreamEndEvent);
    stream.PCPlayer->FStreamEndEvent = [&](TPlayer* sender) {
        ++playerEnds;
        forward(sender);
    };
    stream.PCPlayer->lMediaPlayer->seek(stream.PCPlayer->PlayLength);
    ASSERT_TRUE(QTest::qWaitFor([&] { return playerEnds > 0; }, 3000));
    EXPECT_EQ(completed, 1);

    // Played again, the track counts once more.
    stream.PlayFile(track(kShort));
    stream.Resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return completed > 1; }, 6000));
    EXPECT_EQ(completed, 2);
}

} // namespace
} // namespace velmor
