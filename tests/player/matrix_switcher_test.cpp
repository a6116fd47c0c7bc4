#include "player/matrix_switcher.h"

#include "base/options.h"
#include "base/settings_store.h"
#include "library/track.h"
#include "player/panel_part.h"
#include "player/recording_commands.h"
#include "support/switcher_emulator.h"
#include "support/temp_tree.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velmor;
using velmor::test::RecordingCommands;
using velmor::test::SwitcherEmulator;

namespace {

constexpr int kWaitMs = 10000;

// The link's timing, shortened where a test would otherwise wait for seconds.
MatrixSwitcherTiming fastTiming() {
    MatrixSwitcherTiming timing;
    timing.reconnectIntervalMs = 200;
    timing.readTimeoutMs = 300;
    timing.connectTimeoutMs = 1000;
    return timing;
}

std::unique_ptr<TMatrixSwitcher> makeLink(const SwitcherEmulator& emulator,
                                          MatrixSwitcherTiming timing = fastTiming(),
                                          TMatrixSwitcherParts parts = {}) {
    return std::make_unique<TMatrixSwitcher>("Kitchen", emulator.address(), 0, 1, std::move(parts),
                                             timing);
}

// Starts the greeting and waits for its result; -1 on time-out.
int connectAndWait(TMatrixSwitcher& link, int timeoutMs = kWaitMs) {
    int result = -1;
    link.FConnectFinished = [&](TMatrixSwitcher*, int r) { result = r; };
    link.ConnectToMS();
    (void)QTest::qWaitFor([&] { return result >= 0; }, timeoutMs);
    link.FConnectFinished = nullptr;
    return result;
}

int countOf(const QStringList& lines, const QString& line) {
    return int(lines.count(line));
}

int eventCount(SwitcherEmulator& emulator, const QString& name) {
    int n = 0;
    for (const QJsonObject& e : emulator.events())
        n += e["event"] == name;
    return n;
}

// The greeting's outcomes, by what the device answers.
TEST(MatrixSwitcherGreeting, ResultsFollowTheDevicesAnswers) {
    struct Case {
        QStringList arguments;
        int result;
        quint16 unitType;
        int firmware;
        QString label;
        int panelState;
        QStringList lines; // what the device received, in order
        bool streamOpen;
    };
    const QStringList full = {"?OI", "?QRX", "?VE", "suspend"};
    const QStringList noSuspend = {"?OI", "?QRX", "?VE"};
    const Case cases[] = {
        {{}, 3, 2, 1002000, "Matrix Switcher Connected", 0, full, true},
        {{"--qrx-reply", "HELLO"}, 2, 1, 1002000, "IPAM Unit Connected", 0, full, true},
        {{"--ve-reply", "VE=0.1.11"}, 4, 3, 1011, "Invalid Firmware", 5, noSuspend, false},
        {{"--ve-reply", "VE=0.1.12"}, 3, 2, 1012, "Matrix Switcher Connected", 0, full, true},
        {{"--ve-reply", "VE=1012"}, 3, 2, 1012, "Matrix Switcher Connected", 0, full, true},
        {{"--ve-reply", "VERSION 9"}, 4, 3, 0, "Invalid Firmware", 5, noSuspend, false},
        {{"--oi-reply", "HELLO"}, 0, 0, 0, "No Network Connection", 5, {"?OI"}, false},
        {{"--refuse-stream"}, 1, 2, 1002000, "No Network Connection", 5, full, false},
        // Keypad presses relayed while the device is being greeted are no answers.
        {{"--send-after", "0:ENUM=P0", "--send-after", "1:c=4", "--send-after", "2:GS=?"},
         3,
         2,
         1002000,
         "Matrix Switcher Connected",
         0,
         full,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        SwitcherEmulator emulator;
        ASSERT_TRUE(emulator.start(c.arguments));
        TMatrixSwitcherParts parts;
        parts.controlPanel = [](TMatrixSwitcher& l) -> std::unique_ptr<LinkPart> {
            return std::make_unique<ControlPanelPart>(0, l.SlotNumber);
        };
        auto link = makeLink(emulator, fastTiming(), std::move(parts));
        EXPECT_EQ(link->StateLabel, "Attempting Connection");
        EXPECT_EQ(connectAndWait(*link), c.result);
        // The window panel and its servers show the link's state.
        EXPECT_EQ(ControlPanelPart::PanelOf(*link)->state(), c.panelState);
        EXPECT_EQ(link->lastConnectResult(), c.result);
        EXPECT_EQ(link->UnitType, c.unitType);
        EXPECT_EQ(link->FirmwareVersion, c.firmware);
        EXPECT_EQ(link->StateLabel, c.label);
        EXPECT_EQ(link->PanelState, c.panelState);
        EXPECT_EQ(link->MSPlayerStream && link->MSPlayerStream->Mp3Stream->isConnected(),
                  c.streamOpen);
        if (c.lines.contains("suspend")) {
            EXPECT_TRUE(emulator.waitForReceived("suspend", kWaitMs));
        }
        EXPECT_EQ(emulator.receivedLines().mid(0, c.lines.size()), c.lines);
        if (c.streamOpen) {
            const QJsonObject status = emulator.waitForStatus(
                [](const QJsonObject& s) { return s["connected"].toBool(); }, kWaitMs);
            EXPECT_TRUE(status["connected"].toBool());
        }
    }
}

// No "SUP?": nothing is there, and the link does not try again by itself. No answer to the
// version query: no usable firmware, and the link tries again.
TEST(MatrixSwitcherGreeting, SilenceAtTheProbeStaysSilenceAtTheVersionRetries) {
    struct Case {
        QStringList arguments;
        int result;
        bool retries;
    };
    const Case cases[] = {
        {{"--oi-reply", ""}, 0, false},
        {{"--ve-reply", ""}, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        SwitcherEmulator emulator;
        ASSERT_TRUE(emulator.start(c.arguments));
        auto link = makeLink(emulator);
        EXPECT_EQ(connectAndWait(*link), c.result);
        EXPECT_EQ(link->PanelState, 5);
        // A retry would connect again after the 200 ms reconnect interval.
        const bool retried =
            QTest::qWaitFor([&] { return countOf(emulator.receivedLines(), "?OI") >= 2; }, 1500);
        EXPECT_EQ(retried, c.retries);
        if (!c.retries) {
            EXPECT_EQ(eventCount(emulator, "control-connected"), 1);
        }
    }
}

class MatrixSwitcherLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(emulator_.start());
        link_ = makeLink(emulator_, timing_);
        link_->setCommands(&commands_);
        ASSERT_EQ(connectAndWait(*link_), TMatrixSwitcher::kSwitcherConnected);
    }

    bool waitForCalls(int n, int timeoutMs = kWaitMs) {
        return QTest::qWaitFor([&] { return commands_.calls.size() >= n; }, timeoutMs);
    }

    MatrixSwitcherTiming timing_ = fastTiming();
    SwitcherEmulator emulator_;
    RecordingCommands commands_;
    std::unique_ptr<TMatrixSwitcher> link_;
};

TEST_F(MatrixSwitcherLinkTest, KeypadLinesReachTheirHandlersInOrder) {
    const QStringList lines = {"c=1", "SUP?", "T=7", "garbage", "ENUM=T", "c=17,0", "c=4"};
    for (const QString& line : lines)
        emulator_.sendKeypadLine(line);
    ASSERT_TRUE(waitForCalls(5));
    EXPECT_EQ(commands_.calls, (QStringList{"TalloPlay", "TalloTrackSelect 7", "EnumTracks 0",
                                            "TalloFFStart 0", "TalloNext"}));
}

// The send queue runs in the poll, and everything leaves through the line writer.
TEST_F(MatrixSwitcherLinkTest, QueuedLinesLeaveThroughTheLineWriter) {
    link_->PrioritySendQueue->SendWithPriority("c=1", 0);
    link_->PrioritySendQueue->SendWithPriority("c=2", 0);
    link_->PrioritySendQueue->SendNames(10, QString::fromUtf8("Café\r\nradio 127.0.0.9:80 /x"));
    ASSERT_TRUE(emulator_.waitForReceived("SN=0Caf???radio 127.0.0.9:80 /x", kWaitMs));
    const QStringList received = emulator_.receivedLines();
    EXPECT_EQ(countOf(received, "c=2"), 1);
    EXPECT_EQ(countOf(received, "c=1"), 0);
    EXPECT_FALSE(received.contains("radio 127.0.0.9:80 /x"));
}

TEST(MatrixSwitcherKeepAlive, ProbesAfterEveryHundredAndOnePolls) {
    SwitcherEmulator emulator;
    ASSERT_TRUE(emulator.start());
    MatrixSwitcherTiming timing = fastTiming();
    timing.pollIntervalMs = 2;
    auto link = makeLink(emulator, timing);
    ASSERT_EQ(connectAndWait(*link), 3);
    // 101 polls of 2 ms: a few keep-alives within a second or two; each answer is ignored.
    RecordingCommands commands;
    link->setCommands(&commands);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return countOf(emulator.receivedLines(), "?OI") >= 4; }, kWaitMs));
    EXPECT_TRUE(commands.calls.isEmpty());
    EXPECT_EQ(link->StateLabel, "Matrix Switcher Connected");
}

TEST_F(MatrixSwitcherLinkTest, ExchangeReplyRules) {
    emulator_.setReply("suspend", "");
    struct Case {
        QStringList deviceLines; // sent after the command
        bool ok;
    };
    const Case cases[] = {
        {{"OK"}, true}, {{"", "", "OK"}, true}, {{"", "", "", "OK"}, false}, {{"NO"}, false},
        {{}, false}, // time-out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceLines.join('|').toStdString());
        int outcome = -1;
        const int sentBefore = countOf(emulator_.receivedLines(), "suspend");
        link_->Exchange("suspend", "OK", [&](bool ok) { outcome = ok; });
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return countOf(emulator_.receivedLines(), "suspend") > sentBefore; }, kWaitMs));
        for (const QString& line : c.deviceLines)
            emulator_.sendKeypadLine(line);
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome >= 0; }, kWaitMs));
        EXPECT_EQ(outcome, int(c.ok));
        // A stray "OK" left over from the case with one empty line too many.
        QTest::qWait(3 * timing_.pollIntervalMs);
    }
    EXPECT_TRUE(commands_.calls.isEmpty());
}

// While an exchange waits, a keypad line is its reply and the poll holds its sends, as a link
// that waits in place would.
TEST_F(MatrixSwitcherLinkTest, AKeypadLineDuringAnExchangeIsItsReply) {
    emulator_.setReply("suspend", "");
    int outcome = -1;
    link_->Exchange("suspend", "OK", [&](bool ok) { outcome = ok; });
    link_->PrioritySendQueue->SendWithPriority("c=1", 0);
    ASSERT_TRUE(emulator_.waitForReceived("suspend", kWaitMs));
    EXPECT_FALSE(emulator_.waitForReceived("c=1", 5 * timing_.pollIntervalMs));
    emulator_.sendKeypadLine("c=4");
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome >= 0; }, kWaitMs));
    EXPECT_EQ(outcome, 0);
    EXPECT_TRUE(emulator_.waitForReceived("c=1", kWaitMs));
    emulator_.sendKeypadLine("c=5");
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(commands_.calls, QStringList{"TalloPrev"});
}

// A handler's exchange ends before the rest of its poll (keep-alive, sends) runs.
TEST_F(MatrixSwitcherLinkTest, AHandlersExchangeGoesBeforeTheQueuedLines) {
    emulator_.setReply("suspend", "");
    commands_.onCall = [&](const QString& call) {
        if (call == "TalloStop") {
            link_->Exchange("suspend", "OK",
                            [&](bool) { link_->PrioritySendQueue->SendWithPriority("c=2", 0); });
            link_->PrioritySendQueue->SendWithPriority("T=0", 0);
        }
    };
    emulator_.sendKeypadLine("c=2");
    ASSERT_TRUE(emulator_.waitForReceived("suspend", kWaitMs));
    EXPECT_FALSE(emulator_.waitForReceived("T=0", 5 * timing_.pollIntervalMs));
    emulator_.sendKeypadLine("OK");
    ASSERT_TRUE(emulator_.waitForReceived("c=2", kWaitMs));
    EXPECT_TRUE(emulator_.receivedLines().contains("T=0"));
}

TEST_F(MatrixSwitcherLinkTest, LossStopsPlaybackAndTheLinkComesBack) {
    QStringList labels;
    link_->FStateChanged = [&](TMatrixSwitcher* l) { labels << l->StateLabel; };
    emulator_.command("close");
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(commands_.calls, QStringList{"DoStop"});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return labels.contains("Matrix Switcher Connected"); }, kWaitMs));
    EXPECT_EQ(labels.first(), "No Network Connection");
    ASSERT_TRUE(link_->MSPlayerStream);
    // The old stream connection was closed, the new one is the device's only one.
    const QJsonObject status = emulator_.waitForStatus(
        [](const QJsonObject& s) { return s["streamConnections"].toInt() == 2; }, kWaitMs);
    EXPECT_EQ(status["streamConnections"].toInt(), 2);
    EXPECT_GE(eventCount(emulator_, "stream-closed"), 1);
    emulator_.sendKeypadLine("c=1");
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(commands_.calls.last(), "TalloPlay");
}

// A device away for a while (scaled down: some reconnect intervals) is tried every interval and
// taken back when it answers again.
TEST_F(MatrixSwitcherLinkTest, ADeviceThatComesBackIsTakenBack) {
    QList<int> results;
    link_->FConnectFinished = [&](TMatrixSwitcher*, int r) { results << r; };
    emulator_.command("offline");
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() >= 3; }, kWaitMs));
    EXPECT_EQ(results, (QList<int>{0, 0, 0}));
    EXPECT_EQ(link_->StateLabel, "No Network Connection");
    emulator_.command("online");
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.contains(3); }, kWaitMs));
    EXPECT_EQ(link_->StateLabel, "Matrix Switcher Connected");
    emulator_.sendKeypadLine("c=3");
    ASSERT_TRUE(QTest::qWaitFor([&] { return commands_.calls.contains("TalloPause"); }, kWaitMs));
}

// Garbage and a line of a megabyte are dropped; the link stays up and takes the next line.
TEST_F(MatrixSwitcherLinkTest, GarbageAndEndlessLinesAreDropped) {
    emulator_.command("garbage 100000");
    emulator_.sendKeypadLine("");
    emulator_.command("flood 1048576");
    emulator_.sendKeypadLine("");
    emulator_.sendKeypadLine("c=4");
    ASSERT_TRUE(QTest::qWaitFor([&] { return commands_.calls.contains("TalloNext"); }, kWaitMs));
    EXPECT_FALSE(commands_.calls.contains("DoStop"));
    EXPECT_EQ(link_->StateLabel, "Matrix Switcher Connected");
    EXPECT_TRUE(link_->controlLinkConnected());
}

// A device that stops answering keeps its link (nothing in the protocol notices), but its
// exchanges time out, and never by holding the main thread.
TEST_F(MatrixSwitcherLinkTest, ASilentDeviceFailsExchangesWithoutHoldingTheThread) {
    emulator_.command("silent on");
    int outcome = -1;
    QElapsedTimer sinceStart;
    sinceStart.start();
    link_->Exchange("stream", "OK", [&](bool ok) { outcome = ok; });
    EXPECT_LT(sinceStart.elapsed(), timing_.readTimeoutMs); // returned before the time-out
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome >= 0; }, kWaitMs));
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(link_->StateLabel, "Matrix Switcher Connected");
}

// A device that drops every packet: its connect never completes. The listener's accept queue
// is kept full, so the kernel drops further connection requests.
class BlackHole {
public:
    explicit BlackHole(const QString& host = "127.0.0.1") {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, host.toLatin1().constData(), &address.sin_addr);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < 3; ++i) {
            fillers_.push_back(std::make_unique<QTcpSocket>());
            fillers_.back()->connectToHost(host, port_);
            fillers_.back()->waitForConnected(200);
        }
    }
    ~BlackHole() { ::close(listener_); }
    quint16 port() const { return port_; }

private:
    int listener_ = -1;
    quint16 port_ = 0;
    std::vector<std::unique_ptr<QTcpSocket>> fillers_;
};

TEST(MatrixSwitcherPlayers, AConnectThatNeverCompletesTimesOutAndRetries) {
    BlackHole hole;
    ASSERT_NE(hole.port(), 0);
    const quint16 port = hole.port();

    MatrixSwitcherTiming timing = fastTiming();
    timing.controlPort = port;
    timing.connectTimeoutMs = 500;
    TMatrixSwitcher link("Attic", "127.0.0.1", 0, 2, {}, timing);
    QList<int> results;
    qint64 firstResultMs = -1;
    QElapsedTimer sinceConnect;
    link.FConnectFinished = [&](TMatrixSwitcher*, int r) {
        if (results.isEmpty())
            firstResultMs = sinceConnect.elapsed();
        results << r;
    };
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QElapsedTimer call;
    call.start();
    sinceConnect.start();
    EXPECT_EQ(link.ConnectToMS(), -1);
    EXPECT_LT(call.elapsed(), timing.connectTimeoutMs); // it did not wait in place
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() >= 2; }, kWaitMs));
    EXPECT_EQ(results.first(), 0);
    // The premise: the attempt ran into the time-out rather than being refused.
    EXPECT_GE(firstResultMs, timing.connectTimeoutMs * 9 / 10);
    EXPECT_EQ(link.StateLabel, "No Network Connection");
    EXPECT_EQ(link.PanelState, 5);
    // The event loop kept turning through both waits.
    EXPECT_GE(ticks, 2 * timing.connectTimeoutMs / 10 / 2);
}

// A device that answers on its control link but drops the stream connection's packets: the
// stream connect runs into its time-out without holding the main thread, and the attempt ends
// as "stream failed".
TEST(MatrixSwitcherPlayers, AStreamConnectThatNeverCompletesHoldsOnlyItsOwnLink) {
    SwitcherEmulator emulator;
    ASSERT_TRUE(emulator.start());
    BlackHole hole(emulator.address());
    ASSERT_NE(hole.port(), 0);
    MatrixSwitcherTiming timing = fastTiming();
    timing.streamPort = hole.port();
    timing.stream.connectTimeoutMs = 600;
    auto link = makeLink(emulator, timing);
    int result = -1;
    link->FConnectFinished = [&](TMatrixSwitcher*, int r) { result = r; };
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QElapsedTimer sinceConnect;
    sinceConnect.start();
    EXPECT_EQ(link->ConnectToMS(), -1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result >= 0; }, kWaitMs));
    EXPECT_EQ(result, 1);
    EXPECT_GE(sinceConnect.elapsed(), timing.stream.connectTimeoutMs * 9 / 10); // the premise
    EXPECT_GE(ticks, timing.stream.connectTimeoutMs / 10 / 2);
    EXPECT_EQ(link->StateLabel, "No Network Connection");
    EXPECT_EQ(link->PanelState, 5);
}

TEST(MatrixSwitcherPlayers, OneSilentDeviceDoesNotHoldTheOthers) {
    SwitcherEmulator silent;
    ASSERT_TRUE(silent.start({"--oi-reply", ""}));
    std::vector<std::unique_ptr<SwitcherEmulator>> emulators;
    std::vector<std::unique_ptr<TMatrixSwitcher>> links;
    std::vector<std::unique_ptr<RecordingCommands>> commands;
    for (int i = 0; i < 2; ++i) {
        emulators.push_back(std::make_unique<SwitcherEmulator>());
        ASSERT_TRUE(emulators.back()->start());
        links.push_back(makeLink(*emulators.back()));
        commands.push_back(std::make_unique<RecordingCommands>());
        links.back()->setCommands(commands.back().get());
        ASSERT_EQ(connectAndWait(*links.back()), 3);
    }
    // One room plays a track while the silent device is waited for; the track start is the
    // transport's: "suspend", the file, "stream".
    bool trackEnded = false;
    links[0]->FStreamTrackComplete = [&](TMSPlayerStream*) { trackEnded = true; };
    bool started = false;
    links[0]->Exchange("suspend", "OK", [&](bool) {
        TTrack track;
        track.SetPath(VELMOR_STREAM_MEDIA "/cbr_stereo_tags.mp3");
        links[0]->MSPlayerStream->PlayFile(track);
        links[0]->Exchange("stream", "OK", [&](bool) {
            links[0]->MSPlayerStream->Resume();
            started = true;
        });
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, kWaitMs));

    MatrixSwitcherTiming slow; // longer than the track, which must play to its end meanwhile
    slow.readTimeoutMs = 5000;
    auto silentLink = std::make_unique<TMatrixSwitcher>("Garage", silent.address(), 0, 3,
                                                        TMatrixSwitcherParts{}, slow);
    int silentResult = -1;
    silentLink->FConnectFinished = [&](TMatrixSwitcher*, int r) { silentResult = r; };
    silentLink->ConnectToMS();
    ASSERT_TRUE(silent.waitForReceived("?OI", kWaitMs));
    emulators[0]->sendKeypadLine("c=1");
    emulators[1]->sendKeypadLine("c=6");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !commands[0]->calls.isEmpty() && !commands[1]->calls.isEmpty(); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return trackEnded; }, kWaitMs));
    // Both rooms were served, and the track played out, while the silent one still waited.
    EXPECT_EQ(silentResult, -1);
    EXPECT_EQ(commands[0]->calls, QStringList{"TalloPlay"});
    EXPECT_EQ(commands[1]->calls, QStringList{"TalloShuffleOn"});
    const QJsonObject played = emulators[0]->status();
    EXPECT_GE(played["seconds"].toDouble(), 1.5);
    EXPECT_EQ(played["decodeErrors"].toInt(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return silentResult >= 0; }, kWaitMs));
    EXPECT_EQ(silentResult, 0);
    EXPECT_EQ(silentLink->StateLabel, "No Network Connection");
}

// The parts of later layers, recording what happens to them.
class RecordingPart : public LinkControlServer {
public:
    RecordingPart(QString name, QStringList& log, std::function<void()> onFree = {})
        : name_(std::move(name)), log_(log), onFree_(std::move(onFree)) {}
    ~RecordingPart() override {
        log_ << "free " + name_;
        if (onFree_)
            onFree_();
    }
    void stop() override { log_ << "stop " + name_; }
    void setListening(bool on) override { log_ << name_ + (on ? " listens" : " deaf"); }
    void setStreaming(bool on) override { log_ << name_ + (on ? " streams" : " idle"); }

private:
    QString name_;
    QStringList& log_;
    std::function<void()> onFree_;
};

// What a track queue needs around it: a library of two tracks and the options.
struct QueueWorld {
    QueueWorld() {
        for (const char* name : {"one", "two"}) {
            TTrack* track = library[library.AddTrack()];
            track->SetTrackName(name);
            track->SetPath(QString("/music/%1.mp3").arg(name));
        }
    }
    test::TempTree tree;
    SettingsStore store{tree.path("settings.json")};
    TFrame2 options{store};
    TTrackList library;
};

// A real track queue that says when it goes.
class RecordingQueue : public TTrackQueue {
public:
    RecordingQueue(QueueWorld& world, QStringList& log, std::function<void()> onFree = {})
        : TTrackQueue(1, "Kitchen", world.library, world.options), log_(log),
          onFree_(std::move(onFree)) {}
    ~RecordingQueue() override {
        log_ << "free queue";
        if (onFree_)
            onFree_();
    }

private:
    QStringList& log_;
    std::function<void()> onFree_;
};

// The player reports what it plays from its own copy: clearing the queue, or freeing it with the
// player, never frees what CurrentTrack shows.
TEST(MatrixSwitcherCurrentTrack, ThePlayerKeepsItsOwnCopyOfWhatPlays) {
    QueueWorld world;
    QStringList log;
    TMatrixSwitcherParts parts;
    parts.trackQueue = [&](TMatrixSwitcher&) {
        return std::make_unique<RecordingQueue>(world, log);
    };
    TMatrixSwitcher link("PC", "", 0, 0, parts, fastTiming());
    ASSERT_TRUE(link.TrackQueue);
    link.TrackQueue->AddTrack(world.library[1]);
    link.KeepCurrentTrack(link.TrackQueue->GetTrack(0));
    link.TrackQueue->Clear();
    ASSERT_TRUE(link.CurrentTrack);
    EXPECT_EQ(link.CurrentTrack->Name(), "two");
    EXPECT_EQ(link.CurrentTrack->TrackHandle->FPath(), "/music/two.mp3");
    link.KeepCurrentTrack(nullptr);
    EXPECT_FALSE(link.CurrentTrack);
}

TEST(MatrixSwitcherDestruction, NothingRunsOnAPlayerBeingFreed) {
    SwitcherEmulator emulator;
    ASSERT_TRUE(emulator.start());
    QStringList log;
    RecordingCommands commands;
    TMatrixSwitcher* raw = nullptr;
    bool streamClosedFirst = false;
    TMatrixSwitcherParts parts;
    QueueWorld world;
    parts.trackQueue = [&](TMatrixSwitcher&) {
        // Freeing the queue saves it, which keeps events going meanwhile.
        return std::make_unique<RecordingQueue>(world, log, [&] {
            streamClosedFirst = raw->MSPlayerStream == nullptr;
            QTest::qWait(300);
        });
    };
    parts.controlPanel = [&](TMatrixSwitcher&) {
        return std::make_unique<RecordingPart>("panel", log);
    };
    parts.textServer = [&](TMatrixSwitcher&) {
        return std::make_unique<RecordingPart>("text", log);
    };
    parts.xmlServer = [&](TMatrixSwitcher&) { return std::make_unique<RecordingPart>("xml", log); };
    int discovery = 0;
    parts.registerDiscovery = [&](TMatrixSwitcher&) { ++discovery; };
    auto link = std::make_unique<TMatrixSwitcher>("Kitchen", emulator.address(), 7000, 1, parts,
                                                  fastTiming());
    raw = link.get();
    link->setCommands(&commands);
    EXPECT_EQ(link->ControlPort, 7003);
    EXPECT_EQ(discovery, 1);
    EXPECT_EQ(log, (QStringList{"xml idle", "xml listens"}));
    ASSERT_EQ(connectAndWait(*link), 3);
    EXPECT_EQ(log, (QStringList{"xml idle", "xml listens", "xml streams", "text listens"}));

    // Lines wait in the link, one per poll; none may run once destruction has begun.
    for (int i = 0; i < 30; ++i)
        emulator.sendKeypadLine("c=4");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !commands.calls.isEmpty(); }, kWaitMs));
    log.clear();
    commands.onCall = [&](const QString& call) {
        EXPECT_FALSE(raw->ClosingFlag) << call.toStdString() << " ran on a closing player";
    };
    link.reset();
    EXPECT_TRUE(streamClosedFirst);
    EXPECT_EQ(log, (QStringList{"text deaf", "stop text", "xml deaf", "stop xml", "stop panel",
                                "free queue", "free panel", "free xml", "free text"}));
}

// A handler may free the link it was called from, also in the middle of a poll or a greeting.
TEST(MatrixSwitcherDestruction, AHandlerMayFreeItsLink) {
    SwitcherEmulator emulator;
    ASSERT_TRUE(emulator.start());
    RecordingCommands commands;
    auto link = makeLink(emulator);
    link->setCommands(&commands);
    ASSERT_EQ(connectAndWait(*link), 3);
    commands.onCall = [&](const QString&) { link.reset(); };
    emulator.sendKeypadLine("c=4");
    emulator.sendKeypadLine("c=5");
    ASSERT_TRUE(QTest::qWaitFor([&] { return link == nullptr; }, kWaitMs));
    QTest::qWait(100);
    EXPECT_EQ(commands.calls, QStringList{"TalloNext"});

    // Freed by its own result.
    link = makeLink(emulator);
    link->FConnectFinished = [&](TMatrixSwitcher*, int) { link.reset(); };
    link->ConnectToMS();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link == nullptr; }, kWaitMs));

    // Freed by an exchange's outcome while others wait behind it.
    link = makeLink(emulator);
    ASSERT_EQ(connectAndWait(*link), 3);
    int outcomes = 0;
    link->Exchange("stream", "OK", [&](bool) {
        ++outcomes;
        link.reset();
    });
    link->Exchange("stream", "OK", [&](bool) { ++outcomes; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return link == nullptr; }, kWaitMs));
    QTest::qWait(100);
    EXPECT_EQ(outcomes, 1);
}

// The links of one poll interval share one clock; a handler may free another link of it.
TEST(MatrixSwitcherDestruction, AHandlerMayFreeAnotherLinkOfTheSameTick) {
    SwitcherEmulator first, second;
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    auto a = makeLink(first);
    auto b = makeLink(second);
    ASSERT_EQ(connectAndWait(*a), 3);
    ASSERT_EQ(connectAndWait(*b), 3);
    RecordingCommands commandsA, commandsB;
    a->setCommands(&commandsA);
    b->setCommands(&commandsB);
    commandsA.onCall = [&](const QString&) { b.reset(); };
    commandsB.onCall = [&](const QString&) { a.reset(); };
    first.sendKeypadLine("c=1");
    second.sendKeypadLine("c=1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a || !b; }, kWaitMs));
    QTest::qWait(100);
    EXPECT_EQ(commandsA.calls.size() + commandsB.calls.size(), 1);
    // The one left still polls.
    TMatrixSwitcher* left = a ? a.get() : b.get();
    RecordingCommands commands;
    left->setCommands(&commands);
    (a ? first : second).sendKeypadLine("c=4");
    EXPECT_TRUE(QTest::qWaitFor([&] { return commands.calls.contains("TalloNext"); }, kWaitMs));
}

TEST(MatrixSwitcherPCPlayer, NoLinkNoLinesExchangesSucceedAtOnce) {
    const QByteArray oldSink = qgetenv("VELMOR_AUDIO_SINK");
    qputenv("VELMOR_AUDIO_SINK", "fakesink sync=true");
    TMatrixSwitcher link("PC", "0.0.0.0", 0, 0);
    EXPECT_FALSE(link.NetworkedPlayer);
    EXPECT_EQ(link.ConnectToMS(), TMatrixSwitcher::kPCPlayer);
    EXPECT_EQ(link.UnitType, TMatrixSwitcher::kUnitPC);
    EXPECT_EQ(link.StateLabel, "Local PC Player Running");
    EXPECT_EQ(link.PanelState, 0);
    ASSERT_TRUE(link.MSPlayerStream);
    EXPECT_FALSE(link.MSPlayerStream->NetworkedPlayer);
    EXPECT_FALSE(link.controlLinkConnected());
    int outcome = -1;
    link.Exchange("suspend", "OK", [&](bool ok) { outcome = ok; });
    EXPECT_EQ(outcome, 1);
    link.WriteLine("c=1"); // nowhere to go, and nothing breaks
    qputenv("VELMOR_AUDIO_SINK", oldSink);
}

} // namespace
