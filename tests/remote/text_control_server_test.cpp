// The remote displays' text control server over real loopback sockets.
#include "remote/text_control_server.h"

#include "remote/control_test_client.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace velmor;

namespace {

// Shares the client helper's wait, so both agree on how long a reply may take.
constexpr int kWaitMs = test::kControlWaitMs;

// A remote display: sends lines and reads CR LF ended ones.
class Display : public test::ControlTestClient {
public:
    void sendLine(const QString& line) { send(line.toLatin1() + "\r\n"); }
    // The next line without its CR LF, or nothing within the wait. A line must end in CR LF.
    std::optional<QString> next(int timeoutMs = kWaitMs) {
        // Cuts at LF alone, so a line missing its CR still comes back and the check below reports
        // it, instead of the read timing out.
        const std::optional<QByteArray> line = nextUntil('\n', timeoutMs);
        if (!line)
            return std::nullopt;
        EXPECT_TRUE(line->endsWith('\r')) << line->toStdString();
        // chopped(0) keeps a bare LF line whole, so it is returned after the failure has been
        // recorded.
        return QString::fromLatin1(line->chopped(line->endsWith('\r') ? 1 : 0));
    }
    // Every line up to the marker "SetVolume| <marker>".
    QStringList until(int marker) {
        QStringList lines;
        // The marker line is whatever TextVolumeLine gives for the number, the line the server
        // pushes for a Volume command.
        const QString end = TextVolumeLine(marker);
        // If next() times out before the marker arrives, the loop ends and the lines read so far
        // are returned with a failure added.
        while (auto line = next()) {
            if (*line == end)
                return lines;
            lines.push_back(*line);
        }
        ADD_FAILURE() << "no marker " << marker;
        return lines;
    }
};

// A 5 ms command tick makes queued commands run quickly; every other limit keeps its default.
TClient::Limits fastLimits() {
    TClient::Limits limits;
    limits.commandTick = std::chrono::milliseconds(5);
    return limits;
}

class TextServerTest : public ::testing::Test {
protected:
    // Each call replaces any earlier server with a new one on an ephemeral port and wires every
    // hook to record its name, and any value, in calls.
    void start(const TClient::Limits& limits = fastLimits()) {
        server = std::make_unique<TClient>(limits);
        server->SerPortValues(0);
        // With a host given, port 0 still listens, as this assert requires, and Port() then gives
        // the port connectDisplay uses.
        ASSERT_TRUE(server->EnableServer(QHostAddress::LocalHost));
        const auto plain = [this](const char* name) {
            // The inner lambda keeps the pointer to a string literal, which lives as long as the
            // program.
            return [this, name] { calls.push_back(QString::fromLatin1(name)); };
        };
        const auto valued = [this](const char* name) {
            return [this, name](int v) {
                calls.push_back(QString::fromLatin1(name) + ' ' + QString::number(v));
            };
        };
        server->TPlay = plain("play");
        server->TStop = plain("stop");
        server->TNext = plain("next");
        server->TPrev = plain("prev");
        server->TFFPress = plain("ffpress");
        server->TFFRelease = plain("ffrelease");
        server->TFRPress = plain("frpress");
        server->TFRRelease = plain("frrelease");
        server->TOnMenu = plain("menu");
        server->TClientReady = plain("ready");
        server->TRepeat = valued("repeat");
        server->TShuffle = valued("shuffle");
        server->TOnList = valued("list");
        // The marker's volume is not a call.
        server->TVolume = [this](int v) {
            // run() sends markers from 1000 up as Volume commands, so only values below 1000 are
            // real calls.
            if (v < 1000)
                calls.push_back("volume " + QString::number(v));
        };
    }
    // Waits until the server counts the new client so later pushes reach it; with skipScreen it
    // also drops the screen lines up to and including InitDisplay, or stops when next() times out.
    std::unique_ptr<Display> connectDisplay(bool skipScreen = true) {
        auto display = std::make_unique<Display>();
        EXPECT_TRUE(display->connectTo(server->Port()));
        const int before = server->ClientCount();
        EXPECT_TRUE(QTest::qWaitFor([&] { return server->ClientCount() > before; }, kWaitMs));
        if (skipScreen) {
            while (auto line = display->next()) {
                if (line->startsWith("InitDisplay| "))
                    break;
            }
        }
        return display;
    }
    // Sends the line and a marker, and returns what every display got before the marker.
    std::vector<QStringList> run(Display& from, const std::vector<Display*>& displays,
                                 const QString& line) {
        // Each run takes a fresh marker, so a display never stops early at a marker left over from
        // an earlier run.
        const int marker = nextMarker_++;
        from.sendLine(line);
        // The marker follows on the same connection, so the test relies on one connection's lines
        // being handled in order: whatever the line pushed comes before the marker's SetVolume.
        from.sendLine("Volume " + QString::number(marker));
        std::vector<QStringList> seen;
        for (Display* display : displays)
            seen.push_back(display->until(marker));
        return seen;
    }

    std::unique_ptr<TClient> server;
    QStringList calls;
    int nextMarker_ = 1000;
};

// The connect hook moves the song position; its TrackInfo line comes after InitDisplay, which
// shows the hook runs only after the whole screen was sent.
TEST_F(TextServerTest, ANewDisplayGetsTheWholeScreenInOrderThenTheConnectHookRuns) {
    start();
    server->ShowComponents = kTextShowComponents;
    server->SetClientList({"Artists", "Albums", "Genres", "Years", "New Music"});
    server->SetTrack("Song");
    server->SetArtist("Band");
    server->SetAlbum("Record");
    server->SetListLabel("Kitchen");
    server->SetPlayState(1);
    server->SetSongPosition(1500);
    server->SetSongLength(200000);
    server->SetRepeatMode(2);
    server->SetShuffleMode(1);
    server->SetVolume(30);
    QString connected;
    server->TClientConnect = [&](const QString& address) {
        connected = address;
        server->SetSongPosition(2000);
    };
    auto display = connectDisplay(false);
    QStringList lines;
    // Exactly nine lines: five list items, the button state, the status, InitDisplay, then the
    // hook's TrackInfo.
    for (int i = 0; i < 9; ++i) {
        const auto line = display->next();
        ASSERT_TRUE(line) << i;
        lines.push_back(*line);
    }
    EXPECT_EQ(lines,
              (QStringList{
                  "SetListItem| Artists",
                  "SetListItem| Albums",
                  "SetListItem| Genres",
                  "SetListItem| Years",
                  "SetListItem| New Music",
                  "ButtonState| 4095| ",
                  "SetStatus| 1| 1500| 200000| Song| Band| Record| 2| 1| Kitchen| 4095| 30| 0| ",
                  "InitDisplay| 16375| 1",
                  "TrackInfo| 1| 2000| 200000| ",
              }));
    EXPECT_EQ(connected, "127.0.0.1");
    EXPECT_EQ(server->ConnectedIP(), "127.0.0.1");
    EXPECT_EQ(server->ClientCount(), 1);
}

// Each case sends one line from display a and expects b to get the same pushes; wrong case, a
// non-number or a mode out of range raises no hook and pushes nothing.
TEST_F(TextServerTest, CommandsRaiseTheirHooksAndPushTheirLinesToAllDisplays) {
    start();
    auto a = connectDisplay();
    auto b = connectDisplay();
    struct Case {
        const char* line;
        QStringList calls;
        QStringList pushed;
    };
    const std::vector<Case> cases = {
        {"Play", {"play"}, {}},
        {"play", {}, {}},
        {"Stop", {"stop"}, {}},
        {"Next", {"next"}, {}},
        {"Prev", {"prev"}, {}},
        {"ListSelect 3", {"list 3"}, {"ButtonState| 3903| "}},
        {"ListSelect three", {}, {}},
        {"Menu", {"menu"}, {"ButtonState| 3903| "}},
        {"FFPress", {"ffpress"}, {"ButtonState| 32| "}},
        {"FFRelease", {"ffrelease"}, {"ButtonState| 4095| "}},
        {"FRPress", {"frpress"}, {"ButtonState| 16| "}},
        {"FRRelease", {"frrelease"}, {"ButtonState| 4095| "}},
        {"Repeat 2", {"repeat 2"}, {"SetMode| 2| 0| "}},
        {"Repeat 12", {"repeat 1"}, {"SetMode| 1| 0| "}},
        {"Repeat 7", {}, {}},
        {"Shuffle 1", {"shuffle 1"}, {"SetMode| 1| 1| "}},
        {"Shuffle 3", {}, {}},
        {"Volume 40", {"volume 40"}, {"SetVolume| 40"}},
        {"Volume x", {}, {}},
        {"Client Ready", {"ready"}, {}},
        {"Disconnect", {}, {}},
    };
    for (const Case& c : cases) {
        // Cleared for each case; run() returns only after the marker, by which time the line's
        // hooks have run.
        calls.clear();
        const auto seen = run(*a, {a.get(), b.get()}, QString::fromLatin1(c.line));
        EXPECT_EQ(calls, c.calls) << c.line;
        EXPECT_EQ(seen[0], c.pushed) << c.line;
        EXPECT_EQ(seen[1], c.pushed) << c.line;
    }
    // The state the accepted commands leave: ListSelect 3, Repeat 12 taken as 1, Shuffle 1, and
    // the button state as FRRelease left it.
    EXPECT_EQ(server->ListBoxItemNo(), 3);
    EXPECT_EQ(server->Screen().repeatMode, 1);
    EXPECT_EQ(server->Screen().shuffleMode, 1);
    EXPECT_EQ(server->Screen().buttonState, 4095);
}

// Every setter pushes one line at once. The four text fields share one TrackText line, so each
// text setter resends all of them. The CR LF in the track arrives as question marks, so it cannot
// end the line and start a forged ButtonState line; the non-ASCII é also becomes a question mark.
TEST_F(TextServerTest, SettersPushOneLineEachAndLibraryTextCannotForgeALine) {
    start();
    auto display = connectDisplay();
    server->SetTrack("A\r\nButtonState| 0| ");
    server->SetArtist("B");
    server->SetAlbum("C");
    server->SetListLabel("D");
    server->SetButtonState(7);
    server->SetRepeatMode(2);
    server->SetShuffleMode(1);
    server->SetPlayState(2);
    server->SetSongPosition(10);
    server->SetSongLength(20);
    server->SetClientList({"one", QString::fromUtf8("t\xC3\xA9o")});
    server->HighlightLine(1);
    server->RaiseMessage("hello");
    server->SetVolume(5);
    QStringList lines;
    // Seventeen lines: one per setter, except SetClientList, which pushes ClearList, one line per
    // item, then a button state.
    while (lines.size() < 17) {
        const auto line = display->next();
        ASSERT_TRUE(line) << lines.join('\n').toStdString();
        lines.push_back(*line);
    }
    EXPECT_EQ(lines, (QStringList{
                         "TrackText| A??ButtonState| 0| | | | | ",
                         "TrackText| A??ButtonState| 0| | B| | | ",
                         "TrackText| A??ButtonState| 0| | B| C| | ",
                         "TrackText| A??ButtonState| 0| | B| C| D| ",
                         "ButtonState| 7| ",
                         "SetMode| 2| 0| ",
                         "SetMode| 2| 1| ",
                         "TrackInfo| 2| 0| 0| ",
                         "TrackInfo| 2| 10| 0| ",
                         "TrackInfo| 2| 10| 20| ",
                         "ClearList",
                         "SetListItem| one",
                         "SetListItem| t?o",
                         "ButtonState| 4095| ",
                         "HighlightLine| 1",
                         "RaiseMessage| hello",
                         "SetVolume| 5",
                     }));
    // HighlightLine also stores the line number on the server.
    EXPECT_EQ(server->HighlightLineNo, 1);
}

// A new server reports the default port; after port 0 is set, EnableServer with no host argument
// leaves it not listening.
TEST_F(TextServerTest, PortZeroDoesNotListen) {
    TClient idle;
    EXPECT_EQ(idle.Port(), kDefaultTextServerPort);
    idle.SerPortValues(0);
    idle.EnableServer();
    EXPECT_FALSE(idle.IsListening());
}

// With a 256-byte cap, 4096 bytes with no line end overflow it; only that connection is closed,
// and it is reported once through the disconnect hook.
TEST_F(TextServerTest, ALineOverTheCapDropsItsConnectionOnly) {
    TClient::Limits limits = fastLimits();
    limits.maxLineBytes = 256;
    start(limits);
    QStringList disconnected;
    server->TClientDisconnect = [&](const QString& address) { disconnected.push_back(address); };
    auto bad = connectDisplay();
    auto good = connectDisplay();
    bad->send(QByteArray(4096, 'x'));
    EXPECT_TRUE(bad->waitDisconnected());
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->ClientCount() == 1; }, kWaitMs));
    EXPECT_EQ(disconnected, QStringList{"127.0.0.1"});
    // A line just at the cap still passes.
    good->send("Play" + QByteArray(250, ' ') + "\r\n");
    good->sendLine("Play");
    // Stop raises its hook but pushes nothing before the marker.
    EXPECT_TRUE(run(*good, {good.get()}, "Stop")[0].isEmpty());
    EXPECT_EQ(calls, (QStringList{"play", "stop"}));
}

// With a 1 ms tick and a share of 32, all 4000 lines must run while the queue stays below the
// share, so reading must pause when the queue is full and resume later.
TEST_F(TextServerTest, AFloodingDisplayIsReadOnlyAsFastAsItsCommandsRun) {
    TClient::Limits limits = fastLimits();
    limits.commandTick = std::chrono::milliseconds(1);
    limits.maxQueuedPerConnection = 32;
    start(limits);
    constexpr int kLines = 4000;
    qsizetype mostQueued = 0;
    int plays = 0;
    server->TPlay = [&] {
        ++plays;
        // Sampled inside the hook, while the queue is being drained.
        mostQueued = std::max(mostQueued, server->QueuedCommands());
    };
    auto display = connectDisplay();
    QByteArray burst;
    for (int i = 0; i < kLines; ++i)
        burst += "Play\r\n";
    // More than the socket's read buffer holds: reading must resume from the kernel too.
    ASSERT_GT(burst.size(), kMaxTextLineBytes + 1);
    display->send(burst);
    // Six times the usual wait, since the lines run over many ticks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return plays == kLines; }, 6 * kWaitMs)) << plays;
    // Nothing was lost, and the queue never held more than the share.
    EXPECT_LE(mostQueued, 31);
}

// Play's hook pumps events until Stop has been read, leaving two commands queued (Next and Stop).
// The expected order shows Next still runs in this tick, while Stop waits for a later one, after a
// zero-delay timer posted from Next has fired.
TEST_F(TextServerTest, ATickRunsOnlyWhatWasQueuedWhenItStarted) {
    start();
    auto display = connectDisplay();
    QStringList order;
    server->TPlay = [&] {
        order.push_back("play");
        // A hook that pumps events while the display sends more.
        display->sendLine("Stop");
        EXPECT_TRUE(QTest::qWaitFor([&] { return server->QueuedCommands() == 2; }, kWaitMs));
    };
    server->TNext = [&] {
        order.push_back("next");
        QTimer::singleShot(0, [&] { order.push_back("tick ended"); });
    };
    server->TStop = [&] { order.push_back("stop"); };
    display->send("Play\r\nNext\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 4; }, kWaitMs));
    EXPECT_EQ(order, (QStringList{"play", "next", "tick ended", "stop"}));
}

TEST_F(TextServerTest, AClosedConnectionsLinesAreNotRun) {
    TClient::Limits limits = fastLimits();
    // A 2 s tick keeps Play queued long enough for its connection to close first.
    limits.commandTick = std::chrono::milliseconds(2000);
    start(limits);
    auto leaving = connectDisplay();
    auto staying = connectDisplay();
    leaving->sendLine("Play");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->QueuedCommands() == 1; }, kWaitMs));
    leaving->socket.disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->ClientCount() == 1; }, kWaitMs));
    // Closing the connection discards its queued line, so Play never runs.
    EXPECT_EQ(server->QueuedCommands(), 0);
    EXPECT_EQ(server->DisconnectedIP(), "127.0.0.1");
    staying->sendLine("Stop");
    // Three times the wait covers the 2 s tick before Stop runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !calls.isEmpty(); }, 3 * kWaitMs));
    EXPECT_EQ(calls, QStringList{"stop"});
}

// The stalled client never reads, so list pushes fill its 4 KiB window, then the server's outgoing
// backlog; past 128 KiB it must be dropped while the reader, drained each round, stays.
TEST_F(TextServerTest, ADisplayThatStopsReadingIsDroppedPastTheSendCap) {
    TClient::Limits limits = fastLimits();
    limits.maxSendBacklog = 128 * 1024;
    start(limits);
    auto reader = connectDisplay();

    test::StalledClient stalled;
    ASSERT_TRUE(stalled.connectTo(server->Port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->ClientCount() == 2; }, kWaitMs));
    // Each SetClientList pushes 200 lines of 13 + 200 + 2 = 215 bytes, about 43 KB a round, so a
    // few rounds pass the cap once the kernel buffers are full.
    const QStringList list(200, QString(200, u'n'));
    bool dropped = false;
    for (int round = 0; round < 400 && !dropped; ++round) {
        server->SetClientList(list);
        // The reader keeps up.
        reader->buffer.clear();
        // Draining both the buffer and the socket keeps the reader's own backlog well under the
        // cap.
        reader->socket.readAll();
        // At most 400 rounds, each giving the server 20 ms to drop the stalled client.
        dropped = QTest::qWaitFor([&] { return server->ClientCount() == 1; }, 20);
    }
    stalled.close();
    EXPECT_TRUE(dropped);
    reader->buffer.clear();
    reader->socket.readAll();
    // After the drop, the remaining display is still served.
    EXPECT_TRUE(run(*reader, {reader.get()}, "Volume 7")[0].contains("SetVolume| 7"));
}

// Freeing the server inside a hook must stop all further work: Stop, queued behind Play, never
// runs, and the display sees its connection close.
TEST_F(TextServerTest, AHookMayDestroyTheServer) {
    start();
    auto display = connectDisplay();
    server->TPlay = [&] { server.reset(); };
    display->send("Play\r\nStop\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server; }, kWaitMs));
    EXPECT_TRUE(display->waitDisconnected());
    EXPECT_TRUE(calls.isEmpty());

    // From the connect hook, and from the disconnect hook inside a push.
    start();
    // Frees the server from inside the connect hook, while the new connection is being accepted.
    server->TClientConnect = [&](const QString&) { server.reset(); };
    Display first;
    ASSERT_TRUE(first.connectTo(server->Port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server; }, kWaitMs));

    start();
    display = connectDisplay();
    // Fails the test if ListSelect, queued behind Menu, runs after the server is gone.
    server->TOnList = [&](int) { FAIL() << "ran after the server was freed"; };
    server->TClientDisconnect = [&](const QString&) { server.reset(); };
    // The menu hook pumps events until the server has seen the display go and been freed.
    server->TOnMenu = [&] {
        display->socket.abort();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !server; }, kWaitMs));
    };
    display->sendLine("Menu");
    display->sendLine("ListSelect 1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server; }, kWaitMs));
    // Delivers pending deferred deletions now, inside the test, instead of leaving them queued
    // after it ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
