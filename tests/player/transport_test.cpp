#include "player/transport.h"

#include "base/options.h"
#include "base/settings_store.h"
#include "player/matrix_switcher.h"
#include "player/player_commands.h"
#include "player/priority_queue.h"
#include "streaming/mp3_file.h"
#include "support/switcher_emulator.h"
#include "support/temp_tree.h"

#include <QFile>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

using namespace velmor;
using velmor::test::SwitcherEmulator;

namespace {

constexpr int kWaitMs = 10000;

MatrixSwitcherTiming fastTiming() {
    MatrixSwitcherTiming timing;
    timing.reconnectIntervalMs = 200;
    timing.readTimeoutMs = 300;
    timing.connectTimeoutMs = 1000;
    return timing;
}

// The integration's forwarding, reduced to the transport's handlers.
class TransportCommands : public PlayerCommands {
public:
    explicit TransportCommands(TPlayerTransport*& transport) : t_(transport) {}
    void TalloPlay() override { t_->TalloPlay(); }
    void TalloStop() override { t_->TalloStop(); }
    void TalloPause() override { t_->TalloPause(); }
    void TalloNext() override { t_->TalloNext(); }
    void TalloPrev() override { t_->TalloPrev(); }
    void TalloRepeatOff() override { t_->TalloRepeatOff(); }
    void TalloRepeatOne() override { t_->TalloRepeatOne(); }
    void TalloRepeatAll() override { t_->TalloRepeatAll(); }
    void TalloShuffleOn() override { t_->TalloShuffleOn(); }
    void TalloShuffleOff() override { t_->TalloShuffleOff(); }
    void TalloFFStart(int speed) override { t_->TalloFFStart(speed); }
    void TalloFRStart(int speed) override { t_->TalloFRStart(speed); }
    void TalloTrackSelect(int position) override { t_->TalloTrackSelect(position); }
    void TalloPlayListNext() override {}
    void TalloPlayListPrev() override {}
    void TalloPlayListSelect(int) override {}
    void TalloSourceNext() override {}
    void TalloSourcePrev() override {}
    void TalloSourceSelect(int) override {}
    void TalloGetStatus() override {}
    void TalloHaltStream() override { t_->TalloHaltStream(); }
    void TalloResumeStream() override { t_->TalloResumeStream(); }
    void StationResult(const QString& text) override { t_->StationResult(text); }
    void EnumTracks(int) override {}
    void EnumPlaylists(int) override {}
    void EnumSources(int) override {}
    void DoStop() override { t_->DoStop(); }

private:
    TPlayerTransport*& t_;
};

class TransportTest : public test::VelmorEnvTest {
protected:
    void TearDown() override {
        transport_.reset();
        link_.reset();
        test::VelmorEnvTest::TearDown();
    }

    // A library track for a copy of a fixture ("" source: a file that does not exist).
    TTrack* addTrack(const QString& name, const QString& fixture, int lengthSeconds = 2) {
        TTrack* track = library_[library_.AddTrack()];
        track->SetTrackName(name);
        track->SetAlbum(name + " album");
        track->SetArtist(name + " artist");
        track->FTrackLength = lengthSeconds;
        track->FTrackIndex = library_.Count();
        track->SetPath(tree_.path(name + ".mp3"));
        if (!fixture.isEmpty())
            QFile::copy(QStringLiteral(VELMOR_STREAM_MEDIA "/") + fixture, track->FPath());
        return track;
    }

    void start(const QStringList& emulatorArguments = {}, bool expectConnected = true) {
        ASSERT_TRUE(emulator_.start(emulatorArguments));
        options_.StartMusicOnFirstTrackAdd = false;
        TMatrixSwitcherParts parts;
        parts.trackQueue = [this](TMatrixSwitcher&) {
            return std::make_unique<TTrackQueue>(1, "Kitchen", library_, options_);
        };
        link_ = std::make_unique<TMatrixSwitcher>("Kitchen", emulator_.address(), 0, 1, parts,
                                                  fastTiming());
        TransportTiming timing;
        timing.missingFileSkipMs = missingSkipMs_;
        timing.radio.fetchTimeoutMs = 500;
        timing.radio.resolveTimeoutMs = 500;
        transport_ = std::make_unique<TPlayerTransport>(*link_, services_, timing);
        raw_ = transport_.get();
        transport_->SendNextDetails = [this] { ++nextDetails_; };
        transport_->notices.panelState = [this](int s) { panel_ << s; };
        transport_->notices.playState = [this](int s) { playStates_ << s; };
        transport_->notices.panelCurTime = [this] { return curTime_; };
        transport_->notices.panelClear = [this] { ++panelClears_; };
        transport_->notices.textTrackInfo = [this](const QString& t, const QString& a,
                                                   const QString& b) {
            textInfo_ = QStringList{t, a, b};
        };
        transport_->notices.xmlTrackInfo = [this](const QString& t, const QString& a,
                                                  const QString& b) {
            xmlInfo_ = QStringList{t, a, b};
        };
        link_->setCommands(&commands_);
        int result = -1;
        link_->FConnectFinished = [&](TMatrixSwitcher*, int r) { result = r; };
        link_->ConnectToMS();
        ASSERT_TRUE(QTest::qWaitFor([&] { return result >= 0; }, kWaitMs));
        link_->FConnectFinished = nullptr;
        if (expectConnected) {
            ASSERT_EQ(result, TMatrixSwitcher::kSwitcherConnected);
        }
        mark();
    }

    TTrackQueue& queue() { return *link_->TrackQueue; }
    TMSPlayerStream& stream() { return *link_->MSPlayerStream; }

    // Lines the device receives from now on are the ones linesSinceMark() returns; what was
    // queued before has gone out first.
    void mark() {
        (void)QTest::qWaitFor(
            [&] {
                const TPriorityQueue& q = *link_->PrioritySendQueue;
                return q.PriorityOne().isEmpty() && q.PriorityTwo().isEmpty() &&
                       q.PriorityThree().isEmpty();
            },
            kWaitMs);
        QTest::qWait(100); // the last poll's lines reach the device
        mark_ = int(emulator_.receivedLines().size());
        nextDetails_ = 0;
    }
    QStringList linesSinceMark() {
        QStringList lines = emulator_.receivedLines().mid(mark_);
        lines.removeAll("?OI"); // keep-alives
        return lines;
    }
    // Waits until the device has received exactly these lines since the mark (the check fails
    // at once on a wrong line).
    void expectLines(const QStringList& expected) {
        (void)QTest::qWaitFor([&] { return linesSinceMark().size() >= expected.size(); }, kWaitMs);
        EXPECT_EQ(linesSinceMark().join(" | ").toStdString(), expected.join(" | ").toStdString());
    }
    // No line arrives within a few polls and a name pacing step.
    void expectQuiet() {
        QTest::qWait(400);
        EXPECT_EQ(linesSinceMark().join(" | ").toStdString(), "");
    }
    int events(const QString& name) {
        int n = 0;
        for (const QJsonObject& e : emulator_.events())
            n += e["event"] == name;
        return n;
    }

    test::TempTree tree_;
    SettingsStore store_{tree_.path("settings.json")};
    TFrame2 options_{store_};
    TTrackList library_;
    PlayerServices services_;
    int missingSkipMs_ = 200;

    SwitcherEmulator emulator_;
    std::unique_ptr<TMatrixSwitcher> link_;
    std::unique_ptr<TPlayerTransport> transport_;
    TPlayerTransport* raw_ = nullptr;
    TransportCommands commands_{raw_};
    int mark_ = 0;

    int nextDetails_ = 0;
    int panelClears_ = 0;
    int curTime_ = 0;
    QList<int> panel_;
    QList<int> playStates_;
    QStringList textInfo_, xmlInfo_;
};

// A keypad "play" and "next": each track start suspends, resumes and tells the keypads, and
// the device decodes the new track's audio over the one stream connection.
TEST_F(TransportTest, KeypadNextStreamsTheNextTrackWithTheLinesInOrder) {
    addTrack("one", "cbr_stereo_tags.mp3");
    addTrack("two", "cbr_no_xing.mp3");
    start();
    queue().AddTrack(library_[0]);
    queue().AddTrack(library_[1]);
    mark();

    emulator_.sendKeypadLine("c=1");
    expectLines({"suspend", "stream", "T=0", "c=1", "SN=0one"});
    EXPECT_EQ(stream().CurMode(), kModePlaying);
    EXPECT_EQ(link_->PanelState, kPanelPlaying);
    EXPECT_EQ(playStates_.last(), kPlayStatePlaying);
    EXPECT_EQ(nextDetails_, 1);
    // The text server has the album where the artist goes; the XML server does not.
    EXPECT_EQ(textInfo_, (QStringList{"one", "one album", "one artist"}));
    EXPECT_EQ(xmlInfo_, (QStringList{"one", "one artist", "one album"}));
    const QJsonObject first = emulator_.waitForStatus(
        [](const QJsonObject& s) { return s["frames"].toDouble() > 5; }, kWaitMs);
    ASSERT_GT(first["frames"].toDouble(), 5);

    mark();
    emulator_.sendKeypadLine("c=4");
    expectLines({"suspend", "stream", "T=1", "c=1", "SN=0two"});
    EXPECT_EQ(queue().GetCurTrackIndex(), 1);
    EXPECT_EQ(link_->CurrentTrack->Name(), "two");
    const double before = first["frames"].toDouble();
    const QJsonObject after = emulator_.waitForStatus(
        [&](const QJsonObject& s) { return s["frames"].toDouble() > before + 20; }, kWaitMs);
    EXPECT_GT(after["frames"].toDouble(), before + 20);
    EXPECT_EQ(after["decodeErrors"].toDouble(), 0);
    EXPECT_EQ(events("stream-connected"), 1);
}

// Tracks that end by themselves move on without "suspend"/"stream"; the last one, with repeat
// off, stops twice: the stream, then the queue's position and the panel.
TEST_F(TransportTest, TheLastTrackEndingWithRepeatOffStopsAndForgetsThePosition) {
    addTrack("one", "vbr_mono_mpeg2.mp3");
    addTrack("two", "cbr_320_32k.mp3");
    start();
    queue().AddTrack(library_[0]);
    queue().AddTrack(library_[1]);
    emulator_.sendKeypadLine("c=50");
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue().GetRepeatState() == 0; }, kWaitMs));
    mark();
    emulator_.sendKeypadLine("c=1");
    expectLines({"suspend", "stream", "T=0", "c=1", "SN=0one"});
    // The first track is short: on a slow machine the second may start while a mark waits for
    // the send queue to drain, so the count starts right after the first track's name.
    mark_ = int(emulator_.receivedLines().indexOf("SN=0one", mark_)) + 1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue().GetCurTrackIndex() == 1; }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stream().CurMode() == kModeStopped; }, kWaitMs));
    // No "suspend"/"stream" at either end: the switcher keeps taking frames.
    expectLines({"T=1", "c=1", "SN=0two", "c=2"});
    EXPECT_EQ(queue().GetCurTrackIndex(), -1);
    EXPECT_GE(panelClears_, 1);
    EXPECT_EQ(link_->PanelState, kPanelStopped);
    EXPECT_FALSE(link_->HoldOffsuspendCmd);
}

// Stop, stop again: the second forgets the position, so play starts from the top.
TEST_F(TransportTest, StopTwiceThenPlayStartsFromTheTop) {
    addTrack("one", "cbr_stereo_tags.mp3");
    addTrack("two", "cbr_no_xing.mp3");
    start();
    queue().AddTrack(library_[0]);
    queue().AddTrack(library_[1]);
    raw_->TalloTrackSelect(1);
    ASSERT_EQ(stream().CurMode(), kModePlaying);
    raw_->TalloStop();
    EXPECT_EQ(queue().GetCurTrackIndex(), 1);
    raw_->TalloStop();
    EXPECT_EQ(queue().GetCurTrackIndex(), -1);
    EXPECT_EQ(panelClears_, 1);
    raw_->TalloPlay();
    EXPECT_EQ(queue().GetCurTrackIndex(), 0);
    EXPECT_EQ(stream().CurMode(), kModePlaying);
}

// Previous within three seconds steps back; later (or with a position the panel cannot have)
// it starts the current track again.
TEST_F(TransportTest, PreviousStepsBackEarlyAndRestartsLater) {
    addTrack("one", "cbr_stereo_tags.mp3");
    addTrack("two", "cbr_no_xing.mp3");
    start();
    queue().AddTrack(library_[0]);
    queue().AddTrack(library_[1]);
    const struct {
        int seconds;
        int expected;
    } cases[] = {{0, 0}, {3, 0}, {4, 1}, {-1, 1}};
    for (const auto& c : cases) {
        raw_->TalloTrackSelect(1);
        curTime_ = c.seconds;
        raw_->TalloPrev();
        EXPECT_EQ(queue().GetCurTrackIndex(), c.expected) << c.seconds;
    }
}

// The keypad's wind lines: two exchanges always, then the wind by speed.
TEST_F(TransportTest, FastForwardAndRewindFollowTheirSpeeds) {
    // A long track, so that no natural end comes between a wind and its check.
    TTrack* track = addTrack("one", "");
    QByteArray audio;
    for (int i = 0; i < 12; ++i)
        audio += test::TempTree::readFile(QStringLiteral(VELMOR_STREAM_MEDIA "/cbr_320_32k.mp3"));
    tree_.writeFile("one.mp3", audio);
    ASSERT_TRUE(QFile::exists(track->FPath()));
    start();
    queue().AddTrack(track);
    const struct {
        int speed;
        bool rewind;
        int mode;
        int fastSpeed;
        int exchanges; // "suspend"/"stream" pairs
    } cases[] = {
        {6, false, kModeFastForward, 6, 2}, {0, false, kModePlaying, 6, 2},
        {12, true, kModeFastRewind, 12, 2}, {0, true, kModePlaying, 12, 2},
        {1, false, kModePlaying, 12, 1},    {13, false, kModePlaying, 12, 1},
        {2, true, kModeFastRewind, 2, 2},
    };
    raw_->TalloTrackSelect(0);
    ASSERT_EQ(stream().CurMode(), kModePlaying);
    // The keypad's line reaches the handler.
    mark();
    emulator_.sendKeypadLine("c=17,5");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stream().CurMode() == kModeFastForward; }, kWaitMs));
    EXPECT_EQ(stream().FastSpeed, 5);
    expectLines({"suspend", "stream", "suspend", "stream"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        SCOPED_TRACE(c.rewind);
        mark();
        if (c.rewind)
            raw_->TalloFRStart(c.speed);
        else
            raw_->TalloFFStart(c.speed);
        EXPECT_EQ(stream().CurMode(), c.mode);
        EXPECT_EQ(stream().FastSpeed, c.fastSpeed);
        QStringList expected;
        for (int i = 0; i < c.exchanges; ++i)
            expected << "suspend"
                     << "stream";
        expectLines(expected);
    }
    EXPECT_EQ(link_->PanelState, kPanelRewind);
    // The window's wind uses speed 4.
    raw_->LocalFFStart();
    EXPECT_EQ(stream().FastSpeed, 4);
    EXPECT_EQ(stream().CurMode(), kModeFastForward);
    curTime_ = 7;
    qint64 position = -1;
    raw_->notices.songPosition = [&](qint64 ms) { position = ms; };
    raw_->RemoteFFStop();
    EXPECT_EQ(stream().CurMode(), kModePlaying);
    EXPECT_EQ(position, 7000);
}

// "whoa" pauses, "hitme" resumes a paused stream only.
TEST_F(TransportTest, WhoaPausesAndHitmeResumes) {
    addTrack("one", "cbr_stereo_tags.mp3");
    start();
    queue().AddTrack(library_[0]);
    raw_->TalloTrackSelect(0);
    QTest::qWait(300);
    mark();
    emulator_.sendKeypadLine("whoa");
    expectLines({"suspend", "c=3"});
    EXPECT_EQ(stream().CurMode(), kModePaused);
    EXPECT_EQ(playStates_.last(), kPlayStatePaused);
    mark();
    emulator_.sendKeypadLine("hitme");
    expectLines({"stream", "c=1"});
    EXPECT_EQ(stream().CurMode(), kModePlaying);
    mark();
    emulator_.sendKeypadLine("hitme");
    expectQuiet();
    EXPECT_EQ(stream().CurMode(), kModePlaying);
}

// The keypad's own repeat and shuffle are not echoed; the window's and the servers' are.
TEST_F(TransportTest, RepeatAndShuffleEchoOnlyWhatTheKeypadDidNotAsk) {
    addTrack("one", "cbr_stereo_tags.mp3");
    addTrack("two", "cbr_no_xing.mp3");
    start();
    queue().AddTrack(library_[0]);
    queue().AddTrack(library_[1]);
    QTest::qWait(300);
    QList<int> repeatModes, shuffleModes;
    raw_->notices.repeatMode = [&](int m) { repeatModes << m; };
    raw_->notices.shuffleMode = [&](int m) { shuffleModes << m; };

    mark();
    emulator_.sendKeypadLine("c=51");
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue().GetRepeatState() == 1; }, kWaitMs));
    emulator_.sendKeypadLine("c=6");
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue().GetShuffleState(); }, kWaitMs));
    expectQuiet();
    EXPECT_EQ(repeatModes, QList<int>{1});
    EXPECT_EQ(shuffleModes, QList<int>{1});

    mark();
    // One state line of a kind waits at a time: each goes out before the next is queued.
    raw_->RemoteRepeat(0);
    expectLines({"c=50"});
    mark();
    raw_->RemoteShuffle(0);
    expectLines({"c=7"});
    EXPECT_EQ(queue().GetRepeatState(), 0);
    EXPECT_FALSE(queue().GetShuffleState());
    mark();
    raw_->RemoteRepeat(2);
    raw_->UserSelectedRepeatOne(7); // no such state: nothing
    expectLines({"c=52"});
}

// The count goes out once per change; an emptied queue stops the player and clears the panel.
TEST_F(TransportTest, TheQueueCountIsSentOnceAndAnEmptyQueueStops) {
    addTrack("one", "cbr_stereo_tags.mp3");
    addTrack("two", "cbr_no_xing.mp3");
    start();
    queue().AddTrack(library_[0]);
    queue().AddTrack(library_[1]);
    // One count line waits at a time: the later count replaced the earlier.
    expectLines({"TT=2"});
    EXPECT_TRUE(queue().GetQueueAllOneSource() == !link_->CustomQueue);
    raw_->TalloTrackSelect(0);
    QTest::qWait(300);
    mark();
    queue().Clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return linesSinceMark().contains("TT=0"); }, kWaitMs));
    QTest::qWait(300);
    EXPECT_EQ(linesSinceMark().count("TT=0"), 1);
    EXPECT_EQ(stream().CurMode(), kModeStopped);
    EXPECT_GE(panelClears_, 1);
    EXPECT_EQ(link_->PrevQueueCount, 0);
}

// Missing files are skipped after the pause, from the event loop, and one pass over a queue
// without any existing file ends the skipping whatever the repeat state.
TEST_F(TransportTest, MissingFilesAreSkippedOncePerPass) {
    missingSkipMs_ = 20;
    for (const char* name : {"a", "b", "c"})
        addTrack(name, "");
    addTrack("real", "cbr_stereo_tags.mp3");
    start();
    for (int repeat : {0, 1, 2}) {
        SCOPED_TRACE(repeat);
        queue().Clear();
        for (int i = 0; i < 3; ++i)
            queue().AddTrack(library_[i]);
        queue().SetRepeatState(repeat);
        mark();
        raw_->TalloTrackSelect(0);
        // Nothing nests: the start returns with the skip waiting on a timer.
        EXPECT_TRUE(raw_->skipPending());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !raw_->skipPending(); }, kWaitMs));
        EXPECT_EQ(queue().GetCurTrackIndex(), -1);
        QTest::qWait(200);
        EXPECT_FALSE(raw_->skipPending());
        EXPECT_FALSE(linesSinceMark().contains("T=0"));
    }
    // A missing file before an existing one: the existing one plays.
    queue().Clear();
    queue().AddTrack(library_[0]);
    queue().AddTrack(library_[3]);
    mark();
    raw_->TalloTrackSelect(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stream().CurMode() == kModePlaying; }, kWaitMs));
    EXPECT_EQ(queue().GetCurTrackIndex(), 1);
    expectLines({"suspend", "stream", "T=1", "c=1", "SN=0real"});
}

// A long queue on an unplugged drive: every step returns to the event loop, and the pass ends.
TEST_F(TransportTest, ALongQueueOfMissingFilesEndsAfterOnePass) {
    missingSkipMs_ = 0;
    for (int i = 0; i < 200; ++i)
        addTrack(QString("gone%1").arg(i), "");
    start();
    for (int i = 0; i < library_.Count(); ++i)
        queue().AddTrack(library_[i]);
    const int count = queue().GetCount();
    ASSERT_GT(count, 100);
    queue().SetRepeatState(1); // repeat one would try the same entry for ever
    raw_->TalloTrackSelect(count / 2);
    EXPECT_TRUE(raw_->skipPending()); // the start returned with the step waiting
    ASSERT_TRUE(QTest::qWaitFor([&] { return !raw_->skipPending(); }, 60000));
    EXPECT_EQ(queue().GetCurTrackIndex(), -1);
    EXPECT_GE(panelClears_, 1);
}

// A track number outside the queue, negative or past the end, changes nothing.
TEST_F(TransportTest, TrackSelectOutsideTheQueueChangesNothing) {
    addTrack("one", "cbr_stereo_tags.mp3");
    addTrack("two", "cbr_no_xing.mp3");
    start();
    queue().AddTrack(library_[0]);
    queue().AddTrack(library_[1]);
    raw_->TalloTrackSelect(1);
    mark();
    for (int position : {-5, 2, -1, std::numeric_limits<int>::min()}) {
        raw_->TalloTrackSelect(position);
        EXPECT_EQ(queue().GetCurTrackIndex(), 1) << position;
        EXPECT_EQ(stream().CurMode(), kModePlaying) << position;
    }
    emulator_.sendKeypadLine("T=2");
    expectQuiet();
    EXPECT_EQ(queue().GetCurTrackIndex(), 1);
}

// A station entry: the switcher is told to play it and the stream connection closes; the next
// file ends the station with "suspend"/"radio stop" and opens the stream again.
TEST_F(TransportTest, AStationPlaysOnTheSwitcherAndAFileTakesOver) {
    addTrack("one", "cbr_stereo_tags.mp3");
    start();
    TInternetRadioStation station;
    station.Description = "Harbour FM";
    station.URL = "http://127.0.0.9:8000/live";
    queue().AddRadioStation(&station);
    queue().AddTrack(library_[0]);
    QTest::qWait(300);
    mark();
    raw_->TalloTrackSelect(0);
    EXPECT_EQ(link_->InternetRadioState, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link_->InternetRadioState == 2; }, kWaitMs));
    expectLines({"suspend", "T=0", "SN=0Harbour FM", "radio127.0.0.9:8000 /live"});
    EXPECT_EQ(textInfo_, (QStringList{"Harbour FM", "", ""}));
    EXPECT_EQ(link_->PanelState, kPanelPlaying);
    EXPECT_EQ(playStates_.last(), kPlayStatePlaying);
    ASSERT_TRUE(QTest::qWaitFor([&] { return events("stream-closed") == 1; }, kWaitMs));

    QString panelText;
    raw_->notices.panelStationResult = [&](bool, const QString& text) { panelText = text; };
    raw_->StationResult(" ok");
    EXPECT_EQ(panelText, " ok");
    raw_->StationResult(" no route");
    EXPECT_EQ(panelText, "Internet Radio Failed:  no route");
    EXPECT_EQ(link_->InternetRadioState, 2);

    mark();
    emulator_.sendKeypadLine("c=4");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stream().CurMode() == kModePlaying; }, kWaitMs));
    expectLines({"suspend", "stream", "T=1", "c=1", "SN=0one"});
    EXPECT_EQ(link_->InternetRadioState, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return events("stream-connected") == 2; }, kWaitMs));
    // The device answered the first "suspend" as a station's end.
    bool radioStop = false;
    for (const QJsonObject& e : emulator_.events())
        radioStop |= e["event"] == "sent" && e["line"] == "radio stop";
    EXPECT_TRUE(radioStop);
}

// Stopping a playing station sends "suspend" (answered "radio stop"); play starts it again.
TEST_F(TransportTest, StopAndPlayAStation) {
    start();
    TInternetRadioStation station;
    station.Description = "Harbour FM";
    station.URL = "http://127.0.0.9:8000/live";
    queue().AddRadioStation(&station);
    raw_->TalloTrackSelect(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link_->InternetRadioState == 2; }, kWaitMs));
    QTest::qWait(300);
    mark();
    raw_->TalloStop();
    EXPECT_EQ(link_->InternetRadioState, 1);
    EXPECT_EQ(playStates_.last(), kPlayStateStopped);
    expectLines({"suspend"});
    mark();
    raw_->TalloPlay();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link_->InternetRadioState == 2; }, kWaitMs));
    expectLines({"T=0", "SN=0Harbour FM", "radio127.0.0.9:8000 /live"});
}

// The station's playlist is fetched off the main thread: a server that never answers holds
// nothing up, a start of another entry meanwhile wins, and a failed fetch stops the player.
TEST_F(TransportTest, AStationLookupNeverHoldsTheMainThread) {
    addTrack("one", "cbr_stereo_tags.mp3");
    QTcpServer silent; // accepts connections and never answers
    ASSERT_TRUE(silent.listen(QHostAddress("127.0.0.1")));
    start();
    TInternetRadioStation station;
    station.Description = "Slow FM";
    station.URL = QString("http://127.0.0.1:%1/list.m3u").arg(silent.serverPort());
    queue().AddRadioStation(&station);
    queue().AddTrack(library_[0]);

    raw_->TalloTrackSelect(0);
    EXPECT_TRUE(raw_->stationLookupPending());
    raw_->TalloTrackSelect(1); // the file wins
    EXPECT_EQ(stream().CurMode(), kModePlaying);
    QTest::qWait(900); // past the fetch deadline
    EXPECT_EQ(link_->InternetRadioState, 0);
    EXPECT_EQ(stream().CurMode(), kModePlaying);
    for (const QString& line : emulator_.receivedLines())
        EXPECT_FALSE(line.startsWith("radio")) << line.toStdString();

    raw_->TalloTrackSelect(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !raw_->stationLookupPending(); }, kWaitMs));
    EXPECT_EQ(link_->InternetRadioState, 1);
    EXPECT_EQ(playStates_.last(), kPlayStateStopped);
    EXPECT_EQ(link_->PanelState, kPanelStopped);
}

// A station line still waiting when a file starts is dropped: it would reach the switcher after
// the file's "suspend"/"stream" and play the station over it.
TEST_F(TransportTest, AFileStartDropsAWaitingStationLine) {
    addTrack("one", "cbr_stereo_tags.mp3");
    start();
    queue().AddTrack(library_[0]);
    QTest::qWait(300);
    mark();
    link_->PrioritySendQueue->SendWithPriority("radio127.0.0.9:8000 /live", 1);
    raw_->TalloTrackSelect(0);
    expectLines({"suspend", "stream", "T=0", "c=1", "SN=0one"});
    QTest::qWait(400);
    EXPECT_EQ(linesSinceMark().filter("radio").size(), 0);
}

// A player without a stream (firmware too old, stream port refused): keypad requests change
// nothing, and nothing is taken for a lost link.
TEST_F(TransportTest, RequestsWithoutAStreamChangeNothing) {
    addTrack("one", "cbr_stereo_tags.mp3");
    start({"--ve-reply", "VE=0.1.11"}, false);
    ASSERT_EQ(link_->UnitType, TMatrixSwitcher::kUnitOldFirmware);
    queue().AddTrack(library_[0]);
    for (const char* line : {"c=1", "c=4", "c=3", "c=17,4", "T=0", "whoa", "hitme", "c=2"})
        emulator_.sendKeypadLine(line);
    ASSERT_TRUE(
        emulator_.waitForStatus([&](const QJsonObject&) { return events("keypad") >= 8; }, kWaitMs)
            .size() > 0);
    QTest::qWait(400);
    EXPECT_EQ(queue().GetCurTrackIndex(), -1);
    EXPECT_EQ(events("control-disconnected"), 0);
    EXPECT_FALSE(linesSinceMark().contains("suspend"));
    EXPECT_EQ(link_->connecting(), false);
    raw_->LocalPlay();
    raw_->RemotePlay();
    raw_->StreamTrackComplete();
    EXPECT_EQ(queue().GetCurTrackIndex(), -1);
}

TEST_F(TransportTest, RequestsWithARefusedStreamChangeNothing) {
    addTrack("one", "cbr_stereo_tags.mp3");
    start({"--refuse-stream"}, false);
    ASSERT_EQ(link_->lastConnectResult(), TMatrixSwitcher::kStreamFailed);
    queue().AddTrack(library_[0]);
    mark();
    raw_->TalloPlay();
    raw_->TalloTrackSelect(0);
    raw_->TalloFFStart(4);
    raw_->TalloPause();
    EXPECT_EQ(queue().GetCurTrackIndex(), -1);
    EXPECT_EQ(stream().CurMode(), kModeStopped);
    EXPECT_EQ(stream().sendersLeft(), 0);
}

// The window's play on an empty queue appends the first artist through the browse code.
TEST_F(TransportTest, PlayOnAnEmptyQueueAsksForTheFirstArtist) {
    start();
    int appends = 0;
    raw_->AppendFirstArtist = [&] { ++appends; };
    raw_->LocalPlay();
    EXPECT_EQ(appends, 1);
    EXPECT_EQ(stream().CurMode(), kModeStopped);
    raw_->AppendFirstArtist = nullptr;
    raw_->LocalPlay(); // no library: nothing happens
    EXPECT_EQ(stream().CurMode(), kModeStopped);
}

// A handler that frees the player during a track start ends the start quietly.
TEST_F(TransportTest, AHookMayFreeThePlayer) {
    addTrack("one", "cbr_stereo_tags.mp3");
    start();
    queue().AddTrack(library_[0]);
    raw_->SendNextDetails = [this] {
        transport_.reset();
        link_.reset();
    };
    raw_->TalloTrackSelect(0);
    EXPECT_FALSE(link_);
}

} // namespace
