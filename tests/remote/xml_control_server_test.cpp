// The XML control server over real loopback sockets, against a small in-memory player.
#include "remote/xml_control_server.h"

#include "remote/control_test_client.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

using namespace velmor;

namespace {

// Every wait in this file uses the same timeout as the shared test client.
constexpr int kWaitMs = test::kControlWaitMs;

// Seven sources of named lists of tracks, and a queue by identifier.
class TestPlayer : public RemotePlayer {
public:
    // A named playlist and its tracks, in order.
    struct List {
        QString name;
        std::vector<RemoteTrackInfo> tracks;
    };
    // Lists are keyed by source index. A source with no entry has zero lists rather than being an
    // error.
    std::map<int, std::vector<List>> sources;
    // The tracks AddTrackByID can find; only the first one with a given id is queued.
    std::vector<RemoteTrackInfo> library;
    // The play queue, in the order that queueget reports it.
    std::vector<RemoteTrackInfo> queue;
    // LockListBox raises this and UnLockListBox lowers it. Zero means unlocked, so a server that
    // balances its calls leaves it at 0.
    int lockDepth = 0;
    // Set once the queue is read while lockDepth is 0, and never cleared afterwards.
    bool readQueueUnlocked = false;
    // Runs after each queue change, so a test can act from inside the server's command handling.
    std::function<void()> onQueueChange;

    // The source index is the position of the exact, case-sensitive name in kXmlSourceNames, or -1
    // when nothing matches.
    int GetSourceIndex(const QString& SourceName) const override {
        for (size_t i = 0; i < kXmlSourceNames.size(); ++i) {
            if (kXmlSourceNames[i] == SourceName)
                return static_cast<int>(i);
        }
        return -1;
    }
    // Returns -1 for an index outside 0 to 6, the seven sources. A valid source without lists
    // gives 0.
    int GetTovikPlaylistCount(int SourceIndex) const override {
        if (SourceIndex < 0 || SourceIndex > 6)
            return -1;
        const auto it = sources.find(SourceIndex);
        return it == sources.end() ? 0 : static_cast<int>(it->second.size());
    }
    QString GetTovikPlaylistName(int SourceIndex, int PlaylistIndex) const override {
        const List* list = listAt(SourceIndex, PlaylistIndex);
        return list ? list->name : QString();
    }
    // Returns the index of the first list with exactly this name, or -1 when the source or the
    // name is unknown.
    int GetPlaylistIndex(int SourceIndex, const QString& PlaylistName) const override {
        const auto it = sources.find(SourceIndex);
        if (it == sources.end())
            return -1;
        for (size_t i = 0; i < it->second.size(); ++i) {
            if (it->second[i].name == PlaylistName)
                return static_cast<int>(i);
        }
        return -1;
    }
    // Returning -1 for a missing list keeps it apart from an existing list with no tracks, which
    // gives 0.
    int GetTovikTrackCount(int SourceIndex, int PlaylistIndex) const override {
        const List* list = listAt(SourceIndex, PlaylistIndex);
        return list ? static_cast<int>(list->tracks.size()) : -1;
    }
    std::optional<RemoteTrackInfo> GetTovikTrack(int SourceIndex, int PlaylistIndex,
                                                 int TrackIndex) const override {
        const List* list = listAt(SourceIndex, PlaylistIndex);
        if (!list || TrackIndex < 0 || TrackIndex >= static_cast<int>(list->tracks.size()))
            return std::nullopt;
        return list->tracks[static_cast<size_t>(TrackIndex)];
    }
    int GetQueueCount() const override { return static_cast<int>(queue.size()); }
    // The unlocked read is recorded before the range check, so even a call with a bad index is
    // caught. The const_cast is needed because the override is const while the flag is only
    // bookkeeping.
    std::optional<RemoteTrackInfo> GetQueueTrack(int index) const override {
        if (lockDepth == 0)
            const_cast<TestPlayer*>(this)->readQueueUnlocked = true;
        if (index < 0 || index >= GetQueueCount())
            return std::nullopt;
        return queue[static_cast<size_t>(index)];
    }
    // Appends the first library track with this id. An unknown id changes nothing and runs no
    // change callback.
    void AddTrackByID(int ID) override {
        for (const RemoteTrackInfo& track : library) {
            if (track.id == ID) {
                queue.push_back(track);
                changed();
                return;
            }
        }
    }
    // Removes every entry with this id, and reports a change even when none matched.
    void RemoveTrackID(int ID) override {
        std::erase_if(queue, [ID](const RemoteTrackInfo& t) { return t.id == ID; });
        changed();
    }
    void ClearQueue() override {
        queue.clear();
        changed();
    }
    // Swaps each entry with this id into newIndex. With queue 1, 3, 2, moving id 1 to index 2
    // swaps positions 0 and 2 and gives 2, 3, 1. An index out of range leaves the queue as it is,
    // yet the change is still reported.
    void MoveQueueTracks(int ID, int newIndex) override {
        for (size_t i = 0; i < queue.size(); ++i) {
            if (queue[i].id == ID && newIndex >= 0 && newIndex < GetQueueCount())
                std::swap(queue[i], queue[static_cast<size_t>(newIndex)]);
        }
        changed();
    }
    void LockListBox() override { ++lockDepth; }
    void UnLockListBox() override { --lockDepth; }

private:
    // Returns null for an unknown source or an index out of range. The pointer points into sources
    // and holds only while that map stays unchanged.
    const List* listAt(int SourceIndex, int PlaylistIndex) const {
        const auto it = sources.find(SourceIndex);
        if (it == sources.end() || PlaylistIndex < 0 ||
            PlaylistIndex >= static_cast<int>(it->second.size()))
            return nullptr;
        return &it->second[static_cast<size_t>(PlaylistIndex)];
    }
    // Does nothing when no callback is set.
    void changed() {
        if (onQueueChange)
            onQueueChange();
    }
};

// A touch panel: sends messages and reads NUL-ended ones.
class Panel : public test::ControlTestClient {
public:
    // Messages go out as UTF-8, followed by the NUL that ends each one.
    void sendMessage(const QString& message) { send(message.toUtf8() + '\0'); }
    // The next message other than a keepalive, or nothing within the wait.
    std::optional<QString> next(int timeoutMs = kWaitMs) {
        // Waits for bytes up to a NUL and skips keepalives unless keepKeepAlives is set. The loop
        // ends when nothing arrives within the timeout.
        while (const std::optional<QByteArray> bytes = nextUntil('\0', timeoutMs)) {
            QString message = QString::fromLatin1(*bytes);
            if (message != kXmlKeepAlive || keepKeepAlives)
                return message;
        }
        return std::nullopt;
    }

    // Only the keepalive test sets this, so other tests never see a keepalive between replies.
    bool keepKeepAlives = false;
};

// A 5 ms tick keeps the tests fast. A million ticks of 5 ms is about 5000 s, so no keepalive
// arrives unless a test lowers this value.
TXMLServer::Limits fastLimits() {
    TXMLServer::Limits limits;
    limits.commandTick = std::chrono::milliseconds(5);
    limits.keepAliveAfterTicks = 1'000'000;
    return limits;
}

class XmlServerTest : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port, which is read back through Port(). Each hook
    // records a short name in calls, so tests can check which hooks ran and in what order.
    void start(const TXMLServer::Limits& limits = fastLimits()) {
        server = std::make_unique<TXMLServer>(player, limits);
        server->SerPortValues(0);
        ASSERT_TRUE(server->EnableServer(QHostAddress::LocalHost));
        server->TPlay = [this] { calls.push_back("play"); };
        server->TStop = [this] { calls.push_back("stop"); };
        server->TNext = [this] { calls.push_back("next"); };
        server->TPrev = [this] { calls.push_back("prev"); };
        server->TFFPress = [this] { calls.push_back("ffpress"); };
        server->TFFRelease = [this] { calls.push_back("ffrelease"); };
        server->TFRPress = [this] { calls.push_back("frpress"); };
        server->TFRRelease = [this] { calls.push_back("frrelease"); };
        server->TRepeat = [this](int mode) { calls.push_back("repeat " + QString::number(mode)); };
        server->TShuffle = [this](int mode) {
            calls.push_back("shuffle " + QString::number(mode));
        };
    }
    // Waits until the server counts one more client than it did right after connecting, so the
    // server holds the connection before the test sends on it.
    std::unique_ptr<Panel> connectPanel() {
        auto panel = std::make_unique<Panel>();
        EXPECT_TRUE(panel->connectTo(server->Port()));
        const int before = server->ClientCount();
        EXPECT_TRUE(QTest::qWaitFor([&] { return server->ClientCount() > before; }, kWaitMs));
        return panel;
    }
    // Sends the message, then a policy request as a marker, and returns what came before the
    // policy: every reply the message caused.
    std::vector<QString> ask(Panel& panel, const QString& message) {
        // The server answers the policy request after everything sent before it, so the policy
        // reply marks the end. If no policy arrives within the wait, the test fails but keeps the
        // replies gathered so far.
        panel.sendMessage(message);
        panel.sendMessage(kXmlPolicyRequest);
        std::vector<QString> replies;
        // The policy text names the server's port, so it is built for this server.
        const QString policy = XmlPolicyText(server->Port());
        while (auto reply = panel.next()) {
            if (*reply == policy)
                return replies;
            replies.push_back(*reply);
        }
        ADD_FAILURE() << "no policy reply after " << message.toStdString();
        return replies;
    }

    TestPlayer player;
    std::unique_ptr<TXMLServer> server;
    QStringList calls;
};

// Wraps the attributes in a self-closing request element, which is how every command in these
// tests is sent.
QString request(const QString& attributes) {
    return QStringLiteral("<request %1/>").arg(attributes);
}

// The raw bytes are read instead of using next(), to prove the policy itself ends in a NUL. The
// policy allows this port and the port after it.
TEST_F(XmlServerTest, PolicyRequestGetsThePolicyWithThisPortAndTheNextEndedByNul) {
    start();
    auto panel = connectPanel();
    panel->send(QByteArray("<policy-file-request/>") + '\0');
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Bytes are gathered until the last one is the NUL.
            panel->buffer += panel->socket.readAll();
            return panel->buffer.endsWith('\0');
        },
        kWaitMs));
    const QString expected = XmlPolicyText(server->Port());
    EXPECT_EQ(panel->buffer, expected.toLatin1() + '\0');
    EXPECT_TRUE(expected.contains(
        QStringLiteral("to-ports=\"%1,%2\"").arg(server->Port()).arg(server->Port() + 1)));
}

// The request ends only in CR and never in NUL, yet next() still gets the policy back.
TEST_F(XmlServerTest, MessagesEndedByCrAloneAreTakenAfterTheFallback) {
    start();
    auto panel = connectPanel();
    panel->send("<policy-file-request/>\r");
    EXPECT_EQ(panel->next(), XmlPolicyText(server->Port()));
}

// A first client gets the version reply and then an empty message, since no event has been made
// yet.
TEST_F(XmlServerTest, AuthenticationRepliesWithTheVersionAndTheLastEvent) {
    start();
    auto first = connectPanel();
    EXPECT_EQ(ask(*first, kXmlAuthRequest), (std::vector<QString>{kXmlAuthReply, QString()}));

    // After these calls, the last event reads repeat="all" for mode 2 and streaming="true". A
    // later client gets exactly that event after the version reply.
    server->SetStreamingState(true);
    server->SetRepeatMode(2);
    const QString event = server->LastEvent();
    EXPECT_TRUE(event.contains(R"(repeat="all")") && event.contains(R"(streaming="true")"));

    auto second = connectPanel();
    EXPECT_EQ(ask(*second, kXmlAuthRequest), (std::vector<QString>{kXmlAuthReply, event}));
    // One blank off is no authentication, and a request without attributes does nothing.
    EXPECT_TRUE(ask(*second, R"(<corvex_auth_cmd password="mz90276!"/>)").empty());
}

// Two servers with two players run on their own ports. Each authenticated panel must get the event
// of its own server, here showing play state 2 as state="pause".
TEST_F(XmlServerTest, EachServerAnswersAboutItsOwnPlayer) {
    start();
    TestPlayer otherPlayer;
    TXMLServer other(otherPlayer, fastLimits());
    other.SerPortValues(0);
    ASSERT_TRUE(other.EnableServer(QHostAddress::LocalHost));
    server->SetTrack("Mine");
    server->SetPlayState(1);
    other.SetTrack("Theirs");
    other.SetPlayState(2);

    auto mine = connectPanel();
    Panel theirs;
    ASSERT_TRUE(theirs.connectTo(other.Port()));
    mine->sendMessage(kXmlAuthRequest);
    theirs.sendMessage(kXmlAuthRequest);
    EXPECT_EQ(mine->next(), kXmlAuthReply);
    EXPECT_EQ(mine->next(), server->LastEvent());
    EXPECT_EQ(theirs.next(), kXmlAuthReply);
    const std::optional<QString> event = theirs.next();
    ASSERT_TRUE(event);
    EXPECT_TRUE(event->contains(R"(track="Theirs")") && event->contains(R"(state="pause")"));
}

TEST_F(XmlServerTest, TransportCommandsRaiseTheirHooksInArrivalOrder) {
    start();
    auto panel = connectPanel();
    QByteArray burst;
    // All ten commands go out in one write. "pause" raises the play hook as well, "bogus" raises
    // nothing, and neither does a request that names the command in an attribute other than cmd.
    for (const char* cmd :
         {"play", "pause", "stop", "next", "prev", "ffstart", "ffend", "frstart", "frend", "bogus"})
        burst += request(QStringLiteral("cmd=\"%1\"").arg(cmd)).toLatin1() + '\0';
    // Commands of the table without their cmd attribute do nothing.
    burst += request(R"(command="play")").toLatin1() + '\0';
    panel->send(burst);
    // queueclear gives no reply, so the empty result also means every earlier command in the burst
    // has run.
    EXPECT_TRUE(ask(*panel, request(R"(cmd="queueclear")")).empty());
    EXPECT_EQ(calls, (QStringList{"play", "play", "stop", "next", "prev", "ffpress", "ffrelease",
                                  "frpress", "frrelease"}));
}

TEST_F(XmlServerTest, RepeatAndShuffleSetKnownModesAndAlwaysRaiseWithTheCurrentOne) {
    start();
    auto panel = connectPanel();
    // Authenticating first makes this panel receive events. The empty second message is the last
    // event, sent before any event was made.
    panel->sendMessage(kXmlAuthRequest);
    ASSERT_EQ(panel->next(), kXmlAuthReply);
    ASSERT_EQ(panel->next(), QString());

    // One row per request: the hook call it must raise, the repeat and shuffle modes afterwards,
    // and how many events it pushes.
    struct Case {
        QString attributes;
        QString hook;
        int repeat;
        int shuffle;
        size_t events;
    };
    // Mode names are matched exactly. An unknown or wrongly cased name changes nothing but still
    // raises the hook with the current mode, so "shuffle" after "track" raises "repeat 1". A
    // request without a mode raises nothing.
    const std::vector<Case> cases = {
        {R"(cmd="repeat" mode="track")", "repeat 1", 1, 0, 1},
        {R"(cmd="repeat" mode="shuffle")", "repeat 1", 1, 0, 0},
        {R"(cmd="repeat" mode="Track")", "repeat 1", 1, 0, 0},
        {R"(cmd="repeat" mode="all")", "repeat 2", 2, 0, 1},
        {R"(cmd="shuffle" mode="on")", "shuffle 1", 2, 1, 1},
        {R"(cmd="shuffle" mode="3")", "shuffle 1", 2, 1, 0},
        {R"(cmd="shuffle" mode="off")", "shuffle 0", 2, 0, 1},
        {R"(cmd="repeat")", "", 2, 0, 0},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so each row sees only its own hook call.
        calls.clear();
        const std::vector<QString> replies = ask(*panel, request(c.attributes));
        EXPECT_EQ(calls, c.hook.isEmpty() ? QStringList{} : QStringList{c.hook})
            << c.attributes.toStdString();
        EXPECT_EQ(server->State().repeatMode, c.repeat) << c.attributes.toStdString();
        EXPECT_EQ(server->State().shuffleMode, c.shuffle) << c.attributes.toStdString();
        // An event only when the mode changed.
        EXPECT_EQ(replies.size(), c.events) << c.attributes.toStdString();
        // Any pushed event must be the server's newest one.
        for (const QString& reply : replies)
            EXPECT_EQ(reply, server->LastEvent());
    }
}

TEST_F(XmlServerTest, BrowseRepliesAreBuiltFromThePlayer) {
    // Source 1 gets twelve albums and source 6 gets one radio station. The rows show that "Albums"
    // reads source 1 and "Internet Radio" reads source 6.
    for (int i = 0; i < 12; ++i)
        player.sources[1].push_back({QStringLiteral("Album %1").arg(i), {}});
    // List 3 and its first track hold non-ASCII text, an ampersand, quotes and a control
    // character, to check escaping in replies.
    player.sources[1][3].name = QString::fromUtf8("Caf\xc3\xa9 & \"Bar\"");
    player.sources[1][3].tracks = {{QString::fromUtf8("Say \"Hi\" \xc3\xa9t\xc3\xa9\x01"), "A&B",
                                    QString::fromUtf8("Caf\xc3\xa9 & \"Bar\""), 17},
                                   {"Two", "A&B", "x", 18}};
    player.sources[6] = {{"Radio One", {{"Radio One", "", "", 1000002}}}};
    start();
    auto panel = connectPanel();

    struct Case {
        QString attributes;
        std::vector<QString> replies;
    };
    // getlist trims to what exists: starting at 10 and asking five of twelve gives two, and a
    // start at the int maximum gives count 0 instead of wrapping. Non-ASCII characters become
    // numeric references, & and quotes become entities, and the control character becomes "?".
    // gettracks decodes the entities in selection before matching the name. A missing or
    // non-numeric attribute gives no reply at all, and an unknown name gives count 0.
    const std::vector<Case> cases = {
        {R"(cmd="getcount" field="Albums")",
         {R"(<resp cmd="getcount" field="Albums" count="12"/>)"}},
        {R"(cmd="getcount" field="Genres")",
         {R"(<resp cmd="getcount" field="Genres" count="0"/>)"}},
        {R"(cmd="getcount" field="albums")",
         {R"(<resp cmd="getcount" field="albums" count="0"/>)"}},
        {R"(cmd="getcount")", {}},
        {R"(cmd="getlist" field="Albums" startindex="10" count="5")",
         {R"(<resp cmd="getlist" field="Albums" startindex="10" count="2">)"
          R"(<data name="Album 10"/><data name="Album 11"/></resp>)"}},
        {R"(cmd="getlist" field="Albums" startindex="3" count="1")",
         {R"(<resp cmd="getlist" field="Albums" startindex="3" count="1">)"
          R"(<data name="Caf&#233; &amp; &quot;Bar&quot;"/></resp>)"}},
        {R"(cmd="getlist" field="Albums" startindex="0" count="0")",
         {R"(<resp cmd="getlist" field="Albums" startindex="0" count="0"></resp>)"}},
        {R"(cmd="getlist" field="Albums" startindex="2147483647" count="2147483647")",
         {R"(<resp cmd="getlist" field="Albums" startindex="2147483647" count="0"></resp>)"}},
        {R"(cmd="getlist" field="Albums" startindex="x" count="2")", {}},
        {R"(cmd="getlist" field="Albums" count="2")", {}},
        {R"(cmd="gettracks" field="Albums" selection="Caf&#233; &amp; &quot;Bar&quot;")",
         {R"(<resp cmd="gettracks" count="2">)"
          R"(<track name="Say &quot;Hi&quot; &#233;t&#233;?" artist="A&amp;B" )"
          R"(album="Caf&#233; &amp; &quot;Bar&quot;" id="17"/>)"
          R"(<track name="Two" artist="A&amp;B" album="x" id="18"/></resp>)"}},
        {R"(cmd="gettracks" field="Internet Radio" selection="Radio One")",
         {R"(<resp cmd="gettracks" count="1">)"
          R"(<track name="Radio One" artist="" album="" id="1000002"/></resp>)"}},
        {R"(cmd="gettracks" field="Albums" selection="Nope")",
         {R"(<resp cmd="gettracks" count="0"></resp>)"}},
        {R"(cmd="gettracks" field="Albums")", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(*panel, request(c.attributes)), c.replies) << c.attributes.toStdString();
}

TEST_F(XmlServerTest, QueueCommandsByIdentifierAndTheListingUnderTheLock) {
    // Three library tracks, so ids 1 to 3 can be queued and any other id is unknown.
    player.library = {{"One", "Ar", "Al", 1}, {"Two", "Ar", "Al", 2}, {"Three", "Ar", "Al", 3}};
    start();
    auto panel = connectPanel();
    const auto queueIds = [&] {
        std::vector<int> ids;
        for (const RemoteTrackInfo& t : player.queue)
            ids.push_back(t.id);
        return ids;
    };

    // Bad, unknown and missing ids are ignored, and no queue command replies, so only 1, 3 and 2
    // end up queued.
    for (const char* attributes :
         {R"(cmd="queueadd" id="1")", R"(cmd="queueadd" id="3")", R"(cmd="queueadd" id="2")",
          R"(cmd="queueadd" id="abc")", R"(cmd="queueadd" id="99")", R"(cmd="queueadd")"})
        EXPECT_TRUE(ask(*panel, request(attributes)).empty()) << attributes;
    EXPECT_EQ(queueIds(), (std::vector<int>{1, 3, 2}));

    // Moving id 1 to index 2 swaps the first and last entries, giving 2, 3, 1. The non-numeric
    // index changes nothing.
    EXPECT_TRUE(ask(*panel, request(R"(cmd="queuemove" id="1" index="2")")).empty());
    EXPECT_TRUE(ask(*panel, request(R"(cmd="queuemove" id="3" index="x")")).empty());
    EXPECT_EQ(queueIds(), (std::vector<int>{2, 3, 1}));

    EXPECT_EQ(
        ask(*panel, request(R"(cmd="queueget")")),
        (std::vector<QString>{R"(<resp cmd="queueget" count="3">)"
                              R"(<track name="Two" artist="Ar" album="Al" id="2"/>)"
                              R"(<track name="Three" artist="Ar" album="Al" id="3"/>)"
                              R"(<track name="One" artist="Ar" album="Al" id="1"/></resp>)"}));
    // The listing must read the queue only between LockListBox and UnLockListBox, with the two
    // calls balanced.
    EXPECT_FALSE(player.readQueueUnlocked);
    EXPECT_EQ(player.lockDepth, 0);

    // Removing id 3 from 2, 3, 1 leaves 2, 1.
    EXPECT_TRUE(ask(*panel, request(R"(cmd="queueremove" id="3")")).empty());
    EXPECT_EQ(queueIds(), (std::vector<int>{2, 1}));
    EXPECT_TRUE(ask(*panel, request(R"(cmd="queueclear")")).empty());
    EXPECT_TRUE(player.queue.empty());
}

// Both panels get exactly two events. The first already holds the track with its quotes escaped
// and its newline shown as "?". The second differs only in position, so 61999 ms shows as 61 whole
// seconds. The repeated state, the unchanged queue count, the volume, mode 7 and state -1 add no
// event.
TEST_F(XmlServerTest, EventsArePushedToAllOnlyWhenTheStateTextChanges) {
    start();
    auto a = connectPanel();
    auto b = connectPanel();
    server->SetTrack(QString::fromUtf8("Caf\xc3\xa9 \"Live\"\n"));
    server->SetVolume(40); // stored only
    server->SetPlayState(1);
    server->SetPlayState(1);
    server->SetQueueCount(0); // unchanged
    server->SetRepeatMode(7); // outside the table: ignored
    server->SetPlayState(-1);
    server->SetSongPosition(61999);
    const QString first =
        R"(<event state="play" length="0" position="0" artist="" album="" )"
        R"(track="Caf&#233; &quot;Live&quot;?" shuffle="off" repeat="off" queuecount="0" )"
        R"(queueindex="0" streaming="false"/>)";
    QString second = first;
    second.replace(R"(position="0")", R"(position="61")");
    for (Panel* panel : {a.get(), b.get()}) {
        EXPECT_EQ(panel->next(), first);
        EXPECT_EQ(panel->next(), second);
        // Nothing more: the next message is the marker's answer.
        EXPECT_TRUE(ask(*panel, request(R"(cmd="queueclear")")).empty());
    }
    // Mode 7 left repeat at 0. The volume of 40 was kept even though it is not part of the event.
    EXPECT_EQ(server->State().repeatMode, 0);
    EXPECT_EQ(server->Volume(), 40);
}

// With three ticks of 5 ms, a silent connection gets a keepalive about every 15 ms. Two in a row
// show that it repeats.
TEST_F(XmlServerTest, KeepAliveWhenThereIsNoTraffic) {
    TXMLServer::Limits limits = fastLimits();
    limits.keepAliveAfterTicks = 3;
    start(limits);
    auto panel = connectPanel();
    panel->keepKeepAlives = true;
    EXPECT_EQ(panel->next(), kXmlKeepAlive);
    EXPECT_EQ(panel->next(), kXmlKeepAlive);
}

// With a 1024-byte cap, 4096 bytes without a terminator drop only the sender.
TEST_F(XmlServerTest, AMessageThatNeverEndsDropsItsConnection) {
    TXMLServer::Limits limits = fastLimits();
    limits.maxMessageBytes = 1024;
    start(limits);
    auto bad = connectPanel();
    auto good = connectPanel();
    bad->send(QByteArray(4096, 'x'));
    EXPECT_TRUE(bad->waitDisconnected());
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->ClientCount() == 1; }, kWaitMs));
    // A message just at the cap still passes.
    const QByteArray play = request(R"(cmd="play")").toLatin1();
    // Padding with spaces makes the message exactly 1024 bytes before its NUL.
    good->send(play + QByteArray(1024 - play.size(), ' ') + '\0');
    EXPECT_TRUE(ask(*good, request(R"(cmd="stop")")).empty());
    EXPECT_EQ(calls, (QStringList{"play", "stop"}));
}

// At most 32 commands may wait per connection. The play hook records the largest queue it sees
// while running.
TEST_F(XmlServerTest, AFloodingConnectionIsReadOnlyAsFastAsItsCommandsRun) {
    TXMLServer::Limits limits = fastLimits();
    limits.commandTick = std::chrono::milliseconds(1);
    limits.maxQueuedPerConnection = 32;
    start(limits);
    // More than the socket's read buffer holds: reading must resume from the kernel too.
    constexpr int kMessages = 4000;
    qsizetype mostQueued = 0;
    int plays = 0;
    server->TPlay = [&] {
        ++plays;
        mostQueued = std::max(mostQueued, server->QueuedCommands());
    };
    auto panel = connectPanel();
    QByteArray burst;
    for (int i = 0; i < kMessages; ++i)
        burst += request(R"(cmd="play")").toLatin1() + '\0';
    ASSERT_GT(burst.size(), kMaxXmlMessageBytes + 1);
    panel->send(burst);
    // All 4000 plays must run, so reading that the queue limit held back must always resume.
    ASSERT_TRUE(QTest::qWaitFor([&] { return plays == kMessages; }, 4 * kWaitMs)) << plays;
    // Each tick ran what it found; nothing was lost, and the queue never held more than the share.
    EXPECT_LE(mostQueued, 31);
}

// The play hook sends a stop and pumps events until next and stop are both waiting. The next hook
// posts a zero-delay timer. The stop arrived during the tick, so it runs only after that timer, in
// a later tick.
TEST_F(XmlServerTest, ATickRunsOnlyWhatWasQueuedWhenItStarted) {
    start();
    auto panel = connectPanel();
    bool tickEnded = false;
    QStringList order;
    server->TPlay = [&] {
        order.push_back("play");
        // A handler that pumps events while the client sends more.
        panel->sendMessage(request(R"(cmd="stop")"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return server->QueuedCommands() == 2; }, kWaitMs));
    };
    server->TNext = [&] {
        order.push_back("next");
        QTimer::singleShot(0, [&] {
            tickEnded = true;
            order.push_back("tick ended");
        });
    };
    server->TStop = [&] { order.push_back("stop"); };
    panel->send(request(R"(cmd="play")").toLatin1() + '\0' + request(R"(cmd="next")").toLatin1() +
                '\0');
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 4; }, kWaitMs));
    EXPECT_EQ(order, (QStringList{"play", "next", "tick ended", "stop"}));
}

TEST_F(XmlServerTest, AClosedConnectionsMessagesAreNeitherRunNorAnswered) {
    TXMLServer::Limits limits = fastLimits();
    // A 2000 ms tick keeps the play queued when its client leaves.
    limits.commandTick = std::chrono::milliseconds(2000);
    start(limits);
    QStringList disconnected;
    server->TXMLServerDisconnect = [&](const QString& address) { disconnected.push_back(address); };
    auto leaving = connectPanel();
    auto staying = connectPanel();
    leaving->sendMessage(request(R"(cmd="play")"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->QueuedCommands() == 1; }, kWaitMs));
    // Closing the connection must drop its queued play, call the disconnect hook with the peer
    // address, and record that address.
    leaving->socket.disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->ClientCount() == 1; }, kWaitMs));
    EXPECT_EQ(server->QueuedCommands(), 0);
    EXPECT_EQ(disconnected, QStringList{"127.0.0.1"});
    EXPECT_EQ(server->DisconnectedIP(), "127.0.0.1");
    // The stop runs at the next tick, which may be up to 2000 ms away, hence the longer wait.
    staying->sendMessage(request(R"(cmd="stop")"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !calls.isEmpty(); }, 3 * kWaitMs));
    EXPECT_EQ(calls, QStringList{"stop"});
}

TEST_F(XmlServerTest, AClientThatStopsReadingIsDroppedPastTheSendCap) {
    // 400 entries with 200-character names make each queueget reply longer than 80,000 bytes, so a
    // few unread replies pass the 256 KiB send backlog.
    for (int i = 0; i < 400; ++i)
        player.queue.push_back({QString(200, u'n'), "artist", "album", i});
    TXMLServer::Limits limits = fastLimits();
    limits.maxSendBacklog = 256 * 1024;
    start(limits);
    auto reader = connectPanel();

    // This client sends but never reads.
    test::StalledClient stalled;
    ASSERT_TRUE(stalled.connectTo(server->Port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->ClientCount() == 2; }, kWaitMs));
    // This local variable shadows the fixture's ask method for the rest of the test.
    const QByteArray ask = request(R"(cmd="queueget")").toLatin1() + '\0';
    bool dropped = false;
    // Sends up to 400 requests, each followed by a 20 ms wait for the server to drop the stalled
    // client.
    for (int round = 0; round < 400 && !dropped; ++round) {
        ASSERT_TRUE(stalled.send(ask));
        dropped = QTest::qWaitFor([&] { return server->ClientCount() == 1; }, 20);
    }
    stalled.close();
    EXPECT_TRUE(dropped);
    // The reading client is still served.
    reader->sendMessage(request(R"(cmd="queueget")"));
    const std::optional<QString> reply = reader->next();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->startsWith(R"(<resp cmd="queueget" count="400">)"));
}

TEST_F(XmlServerTest, AHandlerMayDestroyTheServer) {
    start();
    auto panel = connectPanel();
    // The play hook destroys the server while a stop from the same write is still queued. The stop
    // never runs, and the panel sees the connection close.
    server->TPlay = [&] { server.reset(); };
    panel->send(request(R"(cmd="play")").toLatin1() + '\0' + request(R"(cmd="stop")").toLatin1() +
                '\0');
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server; }, kWaitMs));
    EXPECT_TRUE(panel->waitDisconnected());
    EXPECT_TRUE(calls.isEmpty());

    // Also from a queue change that pushes an event, and from the disconnect hook.
    start();
    player.library = {{"One", "Ar", "Al", 1}};
    // Queuing id 1 changes the queue, and the callback then pushes an event through SetQueueCount,
    // installs a disconnect hook that destroys the server, and aborts the panel, all from inside
    // the queueadd handler.
    player.onQueueChange = [&] {
        server->SetQueueCount(static_cast<int>(player.queue.size()));
        server->TXMLServerDisconnect = [&](const QString&) { server.reset(); };
        panel->socket.abort();
    };
    // The new panel replaces the old one before the callback can run, so the abort hits the
    // current connection.
    panel = connectPanel();
    panel->sendMessage(request(R"(cmd="queueadd" id="1")"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server; }, kWaitMs));
    // Runs pending deferred deletions now, while the player and the panel still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
