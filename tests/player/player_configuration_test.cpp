/*
 * Tests for TPlayerConfiguration, which reads players from the settings store into five slots,
 * derives each slot's ports from one base control port, and opens links to devices. Slot 0 is the
 * local "PC" player and slots 1 to 4 are remote players. Each test writes keys through the
 * fixture's store, builds a configuration on that store and calls LoadMSFromReg before checking
 * slots, links, stored values or warnings. Live tests talk to SwitcherEmulator devices and wait
 * for asynchronous results. Offline tests check loading, validation and storage without any
 * device.
 */
#include "player/player_configuration.h"

#include "base/message_sink.h"
#include "base/options.h"
#include "base/settings_access.h"
#include "base/settings_store.h"
#include "support/switcher_emulator.h"
#include "support/temp_tree.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace velmor;
using velmor::test::SwitcherEmulator;

namespace {

// Upper bound, in milliseconds, for every qWaitFor and emulator wait in this file.
constexpr int kWaitMs = 10000;

// Short reconnect, read and connect intervals, so Live tests connect, fail or reconnect well
// inside kWaitMs.
MatrixSwitcherTiming fastTiming() {
    MatrixSwitcherTiming timing;
    timing.reconnectIntervalMs = 200;
    timing.readTimeoutMs = 300;
    timing.connectTimeoutMs = 1000;
    return timing;
}

// Collects what the configuration writes to the log.
class LogCapture {
public:
    // QtMessageHandler is a plain function pointer, so the lambda cannot capture this and reaches
    // the instance through current_. Only one capture can be active at a time: a second one
    // redirects all lines to itself.
    LogCapture() {
        current_ = this;
        previous_ =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
                // Every message type is kept, so a test's line count includes warnings and debug
                // output alike.
                current_->lines.append(text);
            });
    }
    // Restores whatever handler was installed before, so output after the capture's scope is no
    // longer counted.
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    QStringList lines;

private:
    static inline LogCapture* current_ = nullptr;
    QtMessageHandler previous_ = nullptr;
};

// Fixture that gives each test a settings store on the environment's settings file and a silent
// audio sink for any local player.
class PlayerConfigurationTest : public test::VelmorEnvTest {
protected:
    // The old sink value is saved so TearDown can put it back. Messages left in the shared
    // MessageSink are drained, so each test's checks of takeMessages see only its own warnings.
    void SetUp() override {
        VelmorEnvTest::SetUp();
        oldSink_ = qgetenv("VELMOR_AUDIO_SINK");
        qputenv("VELMOR_AUDIO_SINK", "fakesink sync=true");
        store_ = std::make_unique<SettingsStore>(settingsFile_);
        MessageSink::instance().takeMessages();
    }
    // The store is released before the base teardown, and the sink variable is restored from the
    // saved value.
    void TearDown() override {
        store_.reset();
        qputenv("VELMOR_AUDIO_SINK", oldSink_);
        VelmorEnvTest::TearDown();
    }

    // Writes one player key under the players key. IP, Index and Enabled are written only when
    // given, so a test can model a key that lacks any of them. An empty ip writes no "IP" value.
    // The ASSERT_TRUE leaves only this helper on failure, not the calling test.
    void writePlayer(const QString& name, const QString& ip, std::optional<int> index,
                     std::optional<bool> enabled = {}) {
        ASSERT_TRUE(store_->OpenKey(kPlayersKey + "\\" + name, true));
        if (!ip.isEmpty())
            store_->WriteString("IP", ip);
        if (index)
            store_->WriteInteger("Index", *index);
        if (enabled)
            store_->WriteBool("Enabled", *enabled);
        store_->CloseKey();
    }
    // The base port lives as "Control" directly under the players key, beside the player subkeys.
    void writeControl(int port) {
        ASSERT_TRUE(store_->OpenKey(kPlayersKey, true));
        store_->WriteInteger("Control", port);
        store_->CloseKey();
    }
    // Raw settings file contents; comparing them before and after proves that a refused or no-op
    // call wrote nothing.
    QByteArray settingsBytes() const { return test::TempTree::readFile(settingsFile_); }

    std::unique_ptr<SettingsStore> store_;
    QByteArray oldSink_;
};

// With no "Control" value the base port defaults to 20030, slot 0 gets the local player, and the
// other four slots stay empty.
TEST_F(PlayerConfigurationTest, AnEmptyPlayersKeyMakesTheLocalPlayerOnTheDefaultBasePort) {
    ASSERT_TRUE(store_->OpenKey(kPlayersKey, true));
    store_->CloseKey();
    TPlayerConfiguration config(*store_);
    config.LoadMSFromReg();

    EXPECT_EQ(config.Count(), 5);
    EXPECT_EQ(config.BaseControlPort(), 20030);
    const TMatrixSwitcherDetails& pc = config.slot(0);
    EXPECT_EQ(pc.Name, "PC");
    EXPECT_EQ(pc.IP, "");
    EXPECT_EQ(pc.Port, 20030);
    ASSERT_TRUE(pc.Enabled);
    ASSERT_TRUE(pc.MatrixSwitcher);
    EXPECT_EQ(pc.MatrixSwitcher->ControlPort, 20030);
    EXPECT_TRUE(pc.MatrixSwitcher->OpenTextControlServer);
    // The local player reports kPCPlayer rather than a device connection result.
    EXPECT_EQ(pc.MatrixSwitcher->lastConnectResult(), TMatrixSwitcher::kPCPlayer);
    for (int s = 1; s < 5; ++s) {
        EXPECT_EQ(config.slot(s).Name, "Unused");
        EXPECT_EQ(config.slot(s).IP, "0.0.0.0");
        // Each slot owns three consecutive ports (text, XML, art), so slot s starts at base + 3 *
        // s; for example, slot 4 starts at 20030 + 12 = 20042.
        EXPECT_EQ(config.slot(s).Port, 20030 + 3 * s);
        EXPECT_FALSE(config.slot(s).Enabled);
        EXPECT_FALSE(config.slot(s).MatrixSwitcher);
    }
    ASSERT_EQ(config.playerList().size(), 1);
    // A list with only one entry leaves the selector hidden.
    EXPECT_FALSE(config.playerListVisible());
    EXPECT_EQ(config.GetSelectedMS(), 0);
}

// Keys are read in enumeration order (alphabetical); a key without "Index" takes the lowest slot
// not yet taken; an "Index" outside 1-4 or already taken moves the player to the lowest free slot
// with a line in the log, so no two players ever share a slot.
TEST_F(PlayerConfigurationTest, PlayersGoToTheirSlotsAndBadIndexesToTheLowestFreeOne) {
    struct Case {
        const char* label;
        QList<std::tuple<QString, std::optional<int>>> players; // name, "Index"
        QStringList slotNames;                                  // slots 1 to 4
        int warnings;
    };
    // Worked traces. In "missing indexes", Attic has no index and takes 1, Bath asks for 1 and is
    // moved to 2 with one warning, and Cellar takes 3. In "duplicated", Attic keeps 3, while Bath
    // and Cellar are moved to 1 and 2 with a warning each. In "five keys", A to D fill every slot,
    // so E is not placed, and that logs nothing.
    const Case cases[] = {
        {"indexes kept", {{"Attic", 4}, {"Bath", 2}}, {"Unused", "Bath", "Unused", "Attic"}, 0},
        {"missing indexes fill from 1",
         {{"Attic", {}}, {"Bath", 1}, {"Cellar", {}}},
         {"Attic", "Bath", "Cellar", "Unused"},
         1}, // Bath's 1 is taken by then
        {"outside 1-4",
         {{"Attic", 0}, {"Bath", 5}, {"Cellar", -7}},
         {"Attic", "Bath", "Cellar", "Unused"},
         3},
        {"duplicated",
         {{"Attic", 3}, {"Bath", 3}, {"Cellar", 3}},
         {"Bath", "Cellar", "Attic", "Unused"},
         2},
        {"five keys, four read",
         {{"A", {}}, {"B", {}}, {"C", {}}, {"D", {}}, {"E", 1}},
         {"A", "B", "C", "D"},
         0},
    };
    // The counter runs across all cases, so no two players in the whole test share an address.
    int address = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Deleting the whole players key between cases keeps one case's players out of the next.
        // It also removes "Control", so each case runs on the default base port.
        ASSERT_TRUE(store_->OpenKey(kSettingsRoot, true));
        store_->DeleteKey("Players");
        store_->CloseKey();
        for (const auto& [name, index] : c.players)
            writePlayer(name, QStringLiteral("127.0.9.%1").arg(address++), index, false);
        TPlayerConfiguration config(*store_, TPlayerConfiguration::Links::Offline);
        // The capture starts after construction, so the counted lines come from LoadMSFromReg
        // alone.
        LogCapture log;
        config.LoadMSFromReg();
        QStringList names;
        for (int s = 1; s < 5; ++s)
            names << config.slot(s).Name;
        EXPECT_EQ(names, c.slotNames);
        // On failure, the captured lines are printed to show which warnings appeared.
        EXPECT_EQ(log.lines.size(), c.warnings) << log.lines.join('\n').toStdString();
    }
}

// Keys are read alphabetically: Attic keeps 1, Kitchen keeps 2, and PC is the local slot 0. Zed
// has no Index, so it takes the lowest free slot, 3. Zed has no Enabled value, yet it gets no link
// because it has no address.
TEST_F(PlayerConfigurationTest, EnabledPlayersConnectAndDisabledOrAddresslessOnesDoNot) {
    SwitcherEmulator kitchen, attic;
    ASSERT_TRUE(kitchen.start());
    ASSERT_TRUE(attic.start());
    writeControl(0);
    writePlayer("PC", {}, {}, false);
    writePlayer("Kitchen", kitchen.address(), 2);
    writePlayer("Attic", attic.address(), 1, false);
    writePlayer("Zed", {}, {}); // no address: nothing to reach

    TPlayerConfiguration config(*store_, TPlayerConfiguration::Links::Live, {}, fastTiming());
    QList<std::pair<int, int>> results; // slot, result
    // Records the slot and result of each finished connection attempt, in arrival order.
    config.FConnectFinished = [&](TMatrixSwitcher* link, int result) {
        results.append({link->SlotNumber, result});
    };
    int created = 0;
    // The hook runs once per link it creates, before that link starts connecting. Only Kitchen
    // qualifies at load, so the count must be 1.
    config.FLinkCreated = [&](TMatrixSwitcher& link) {
        EXPECT_FALSE(link.connecting()); // before the link starts
        ++created;
    };
    config.LoadMSFromReg();
    EXPECT_EQ(config.slot(1).Name, "Attic");
    EXPECT_EQ(config.slot(2).Name, "Kitchen");
    EXPECT_EQ(config.slot(3).Name, "Zed");
    EXPECT_FALSE(config.slot(0).MatrixSwitcher);
    EXPECT_FALSE(config.slot(1).MatrixSwitcher);
    EXPECT_FALSE(config.slot(3).MatrixSwitcher);
    ASSERT_TRUE(config.slot(2).MatrixSwitcher);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(config.slot(2).MatrixSwitcher->IPAddress, kitchen.address());
    EXPECT_EQ(config.slot(2).MatrixSwitcher->MSName, "Kitchen");
    // A base port of 0 disables the control servers, so both the slot's port and the link's text
    // server are off.
    EXPECT_FALSE(config.slot(2).MatrixSwitcher->OpenTextControlServer); // base port 0
    EXPECT_EQ(config.slot(2).Port, 0);
    // The connection completes asynchronously; the wait runs the event loop until the emulator has
    // answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() == 1; }, kWaitMs));
    EXPECT_EQ(results[0], std::make_pair(2, int(TMatrixSwitcher::kSwitcherConnected)));

    // Enabling the second player connects it too, and stores the state under its name.
    bool changed = false;
    // Toggling slot 1 must raise this hook, create Attic's link, and write Attic's Enabled value.
    config.fMatrixSwitcherChanged = [&] { changed = true; };
    config.ToggleMSEnableState(1);
    EXPECT_TRUE(changed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() == 2; }, kWaitMs));
    EXPECT_EQ(results[1], std::make_pair(1, int(TMatrixSwitcher::kSwitcherConnected)));
    // The stored list holds the remote players in key order, so Attic comes first and Kitchen
    // second. The local player is stored apart, as LocalEnabled.
    ASSERT_EQ(LoadStoredPlayers(*store_).Players[0].Name, "Attic");
    EXPECT_TRUE(LoadStoredPlayers(*store_).Players[0].Enabled);
    // The emulator receiving this line shows that the new link actually talks to the device.
    EXPECT_TRUE(attic.waitForReceived("?VE", kWaitMs));

    // Disabling frees the link: the device sees its connection close.
    config.ToggleMSEnableState(2);
    // Disabling releases the link at once rather than after its connection closes.
    EXPECT_FALSE(config.slot(2).MatrixSwitcher);
    EXPECT_FALSE(config.slot(2).Enabled);
    // Polls the emulator's JSON status until it reports the connection gone, or until kWaitMs
    // passes.
    const QJsonObject status = kitchen.waitForStatus(
        [](const QJsonObject& s) { return !s["connected"].toBool(); }, kWaitMs);
    EXPECT_FALSE(status["connected"].toBool());
    const StoredPlayerList stored = LoadStoredPlayers(*store_);
    ASSERT_EQ(stored.Players[1].Name, "Kitchen");
    EXPECT_FALSE(stored.Players[1].Enabled);
}

// Kitchen in slot 2 starts on 20030 + 6 = 20036. Loft is disabled, so it only shows the port
// shift.
TEST_F(PlayerConfigurationTest, ANewBasePortRestartsEveryEnabledPlayerOnItsPorts) {
    SwitcherEmulator kitchen;
    ASSERT_TRUE(kitchen.start());
    writeControl(20030);
    writePlayer("Kitchen", kitchen.address(), 2);
    writePlayer("Loft", "127.0.9.99", 3, false);
    TPlayerConfiguration config(*store_, TPlayerConfiguration::Links::Live, {}, fastTiming());
    int connected = 0;
    config.FConnectFinished = [&](TMatrixSwitcher*, int result) {
        connected += result == TMatrixSwitcher::kSwitcherConnected;
    };
    config.LoadMSFromReg();
    ASSERT_TRUE(config.slot(2).MatrixSwitcher);
    EXPECT_EQ(config.slot(2).MatrixSwitcher->ControlPort, 20036);
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected == 1; }, kWaitMs));

    // Applying slot 0's details with port text sets the base port. Each slot's port moves to base
    // + 3 * slot, and each enabled player gets a link on its new port. Kitchen's new link connects
    // again, which is why the count of connected results reaches 2.
    EXPECT_TRUE(config.ApplyDetails(0, "PC", "", "30000"));
    EXPECT_EQ(config.BaseControlPort(), 30000);
    EXPECT_EQ(config.slot(0).Port, 30000);
    EXPECT_EQ(config.slot(2).Port, 30006); // text 30006, XML 30007, art 30008
    EXPECT_EQ(config.slot(3).Port, 30009);
    ASSERT_TRUE(config.slot(0).MatrixSwitcher);
    ASSERT_TRUE(config.slot(2).MatrixSwitcher);
    EXPECT_EQ(config.slot(0).MatrixSwitcher->ControlPort, 30000);
    EXPECT_EQ(config.slot(2).MatrixSwitcher->ControlPort, 30006);
    EXPECT_FALSE(config.slot(3).MatrixSwitcher);
    EXPECT_EQ(LoadStoredPlayers(*store_).Control, 30000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected == 2; }, kWaitMs));

    // Base port 0 turns every server off.
    EXPECT_TRUE(config.ApplyDetails(0, "PC", "", "0"));
    for (int s = 0; s < 5; ++s)
        EXPECT_EQ(config.slot(s).Port, 0);
    EXPECT_FALSE(config.slot(0).MatrixSwitcher->OpenTextControlServer);
    EXPECT_FALSE(config.slot(2).MatrixSwitcher->OpenTextControlServer);

    // An unchanged or refused base port changes nothing.
    const QByteArray stored = settingsBytes();
    const TMatrixSwitcher* current = config.slot(2).MatrixSwitcher.get();
    EXPECT_TRUE(config.ApplyDetails(0, "PC", "", "0"));
    EXPECT_FALSE(config.ApplyDetails(0, "PC", "", "65535"));
    EXPECT_EQ(MessageSink::instance().takeMessages(), QStringList{"Invalid Control Port number"});
    EXPECT_EQ(config.slot(2).MatrixSwitcher.get(), current);
    EXPECT_EQ(settingsBytes(), stored);
}

// The parts' trackQueue factory runs for every link, including the local one in slot 0. Queues
// report no loaded queue until LoadAllPreviousQueues runs.
TEST_F(PlayerConfigurationTest, EveryLivePlayerGetsItsPartsAndLoadsItsPreviousQueue) {
    SwitcherEmulator kitchen;
    ASSERT_TRUE(kitchen.start());
    writeControl(0);
    writePlayer("Kitchen", kitchen.address(), 3);
    TTrackList library;
    TFrame2 options(*store_);
    TMatrixSwitcherParts parts;
    parts.trackQueue = [&](TMatrixSwitcher& link) {
        return std::make_unique<TTrackQueue>(link.SlotNumber, link.MSName, library, options);
    };
    TPlayerConfiguration config(*store_, TPlayerConfiguration::Links::Live, parts, fastTiming());
    config.LoadMSFromReg();
    ASSERT_TRUE(config.slot(0).MatrixSwitcher && config.slot(0).MatrixSwitcher->TrackQueue);
    ASSERT_TRUE(config.slot(3).MatrixSwitcher && config.slot(3).MatrixSwitcher->TrackQueue);
    EXPECT_FALSE(config.slot(3).MatrixSwitcher->TrackQueue->HasLoadedQueue());
    config.LoadAllPreviousQueues();
    EXPECT_TRUE(config.slot(0).MatrixSwitcher->TrackQueue->HasLoadedQueue());
    EXPECT_TRUE(config.slot(3).MatrixSwitcher->TrackQueue->HasLoadedQueue());
}

// DetailsPortLines is static and needs no store. A remote slot lists base + 3 * slot and the two
// ports after it, or "Disabled" for each when the base is 0. Slot 0 ignores the base and follows
// the edited text: it shows no text line, and its art port is the edited number + 2, for example
// "123" gives 125. Zero, empty or out-of-range text shows "Disabled".
TEST(PlayerConfigurationPorts, TheDetailsShowEachSlotsPorts) {
    struct Case {
        int slot, base;
        QString edited;
        QStringList lines;
    };
    const Case cases[] = {
        {2,
         30000,
         {},
         {"Text Control Port: 30006", "Tovik Control Port: 30007", "Album Art Port: 30008"}},
        {4,
         20030,
         {},
         {"Text Control Port: 20042", "Tovik Control Port: 20043", "Album Art Port: 20044"}},
        {1,
         0,
         {},
         {"Text Control Port: Disabled", "Tovik Control Port: Disabled",
          "Album Art Port: Disabled"}},
        {0,
         20030,
         "20030",
         {"Tovik Control Port: Not available for PC player", "Album Art Port: 20032"}},
        // The art line follows the editor as the user types.
        {0,
         20030,
         "123",
         {"Tovik Control Port: Not available for PC player", "Album Art Port: 125"}},
        {0,
         20030,
         "0",
         {"Tovik Control Port: Not available for PC player", "Album Art Port: Disabled"}},
        {0,
         20030,
         "",
         {"Tovik Control Port: Not available for PC player", "Album Art Port: Disabled"}},
        {0,
         20030,
         "99999",
         {"Tovik Control Port: Not available for PC player", "Album Art Port: Disabled"}},
    };
    for (const Case& c : cases) {
        // One number identifies the case, slot * 100000 + base; for example, slot 2 on base 30000
        // traces as 230000.
        SCOPED_TRACE(c.slot * 100000 + c.base);
        EXPECT_EQ(TPlayerConfiguration::DetailsPortLines(c.slot, c.base, c.edited), c.lines);
    }
}

// -5 and 70000 are outside the port range. 65522 fails because slot 4's art port would be 65522 +
// 14 = 65536. Each out-of-range value logs one line, and the base and every port fall to 0. 65521
// is the largest base kept: slot 4 then starts at 65521 + 12 = 65533.
TEST_F(PlayerConfigurationTest, AStoredBasePortOutOfRangeTurnsTheServersOff) {
    for (const int stored : {-5, 65522, 70000}) {
        SCOPED_TRACE(stored);
        writeControl(stored);
        writePlayer("Kitchen", "127.0.9.1", 4, false);
        TPlayerConfiguration config(*store_, TPlayerConfiguration::Links::Offline);
        LogCapture log;
        config.LoadMSFromReg();
        EXPECT_EQ(log.lines.size(), 1);
        EXPECT_EQ(config.BaseControlPort(), 0);
        for (int s = 0; s < 5; ++s)
            EXPECT_EQ(config.slot(s).Port, 0);
    }
    writeControl(65521);
    TPlayerConfiguration config(*store_, TPlayerConfiguration::Links::Offline);
    config.LoadMSFromReg();
    EXPECT_EQ(config.slot(4).Port, 65533); // art on 65535
}

TEST_F(PlayerConfigurationTest, ChecksRefuseWithTheirWarnings) {
    writeControl(20030);
    writePlayer("Kitchen", "127.0.9.1", 1);
    TPlayerConfiguration config(*store_, TPlayerConfiguration::Links::Offline);
    config.LoadMSFromReg();
    // Drains whatever loading reported, so each case below sees only its own warning.
    MessageSink::instance().takeMessages();
    const QByteArray before = settingsBytes();

    struct Case {
        // Slot 2 is empty throughout. Each refused call must leave it "Unused" and leave the
        // settings file byte-for-byte unchanged.
        QString name, ip, port, warning; // an empty warning: accepted
    };
    const Case cases[] = {
        {"", "127.0.9.2", "20030", "Please enter a name"},
        {"   ", "127.0.9.2", "20030", "Please enter a name"},
        {"Unused", "127.0.9.2", "20030", "Please enter a name"},
        {"PC", "127.0.9.2", "20030", "Name is already in use"},
        {"Kitchen", "127.0.9.2", "20030", "Name is already in use"},
        // The settings keep players by name without regard to case.
        {"kitchen", "127.0.9.2", "20030", "Name is already in use"},
        {"pc", "127.0.9.2", "20030", "Name is already in use"},
        {"Den", "256.1.1.1", "20030", "Not a valid IP address"},
        {"Den", "1.2.3", "20030", "Not a valid IP address"},
        {"Den", "1.2.3.4.5", "20030", "Not a valid IP address"},
        {"Den", "1.2.-3.4", "20030", "Not a valid IP address"},
        {"Den", "1.2.+3.4", "20030", "Not a valid IP address"},
        {"Den", "1..3.4", "20030", "Not a valid IP address"},
        {"Den", "a.b.c.d", "20030", "Not a valid IP address"},
        {"Den", "0.0.0.0", "20030", "Please enter an IP address"},
        {"Den", "127.0.9.1", "20030", "IP Address already assigned to another Matrix Switcher"},
        {"Den", "127.0.9.2", "-1", "Invalid Control Port number"},
        {"Den", "127.0.9.2", "65535", "Invalid Control Port number"},
        // Slot 4's art port, base + 14, must stay within 65535.
        {"Den", "127.0.9.2", "65522", "Invalid Control Port number"},
        {"Den", "127.0.9.2", "65534", "Invalid Control Port number"},
        {"Den", "127.0.9.2", "x", "Invalid Control Port number"},
        {"", "1.2.3", "x", "Please enter a name"}, // the first failure only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.name + "|" + c.ip + "|" + c.port).toStdString());
        EXPECT_FALSE(config.ApplyDetails(2, c.name, c.ip, c.port));
        EXPECT_EQ(MessageSink::instance().takeMessages(), QStringList{c.warning});
        EXPECT_EQ(config.slot(2).Name, "Unused");
        EXPECT_EQ(settingsBytes(), before);
    }
    // The boundaries 0 and 65521 pass the static check without any warning.
    for (const char* port : {"0", "65521"})
        EXPECT_TRUE(TPlayerConfiguration::IsValidPortNo(port));
    EXPECT_TRUE(MessageSink::instance().takeMessages().isEmpty());
}

// Adding to slot 3 trims the name, stores "IP" and "Index", enables the player, and gives it port
// 20030 + 9 = 20039. FSelectionChanged fires once for the add.
TEST_F(PlayerConfigurationTest, EditingAndClearingASlotRewritesItsKey) {
    writeControl(20030);
    writePlayer("Kitchen", "127.0.9.1", 1);
    TPlayerConfiguration config(*store_, TPlayerConfiguration::Links::Offline);
    config.LoadMSFromReg();
    int selectionChanges = 0;
    config.FSelectionChanged = [&] { ++selectionChanges; };

    // Adding: trimmed name, "IP" and "Index" stored, enabled at once.
    EXPECT_TRUE(config.ApplyDetails(3, "  Den ", "127.0.9.3", "20030"));
    EXPECT_EQ(config.slot(3).Name, "Den");
    EXPECT_EQ(config.slot(3).IP, "127.0.9.3");
    EXPECT_EQ(config.slot(3).Port, 20039);
    EXPECT_TRUE(config.slot(3).Enabled);
    EXPECT_EQ(selectionChanges, 1);
    ASSERT_TRUE(store_->OpenKey(kPlayersKey + "\\Den", false));
    EXPECT_EQ(store_->ReadString("IP"), "127.0.9.3");
    EXPECT_EQ(store_->ReadInteger("Index"), 3);
    store_->CloseKey();

    // Renaming its own slot may keep its own address; the old key goes.
    EXPECT_TRUE(config.ApplyDetails(1, "Galley", "127.0.9.1", "20030"));
    EXPECT_FALSE(store_->KeyExists(kPlayersKey + "\\Kitchen"));
    EXPECT_TRUE(store_->KeyExists(kPlayersKey + "\\Galley"));

    // Clearing: no checks, no warning, the key and the player go.
    EXPECT_TRUE(config.ApplyDetails(3, "Unused", "0.0.0.0", "bad port"));
    EXPECT_TRUE(MessageSink::instance().takeMessages().isEmpty());
    EXPECT_FALSE(store_->KeyExists(kPlayersKey + "\\Den"));
    EXPECT_EQ(config.slot(3).Name, "Unused");
    EXPECT_FALSE(config.slot(3).Enabled);

    // What was stored loads back the same.
    TPlayerConfiguration again(*store_, TPlayerConfiguration::Links::Offline);
    again.LoadMSFromReg();
    for (int s = 0; s < 5; ++s) {
        EXPECT_EQ(again.slot(s).Name, config.slot(s).Name);
        EXPECT_EQ(again.slot(s).IP, config.slot(s).IP);
        EXPECT_EQ(again.slot(s).Enabled, config.slot(s).Enabled);
    }
}

// Toggling an empty slot or an index outside 0 to 4 changes nothing and writes nothing.
TEST_F(PlayerConfigurationTest, TogglingAFreeSlotStoresNothing) {
    writeControl(20030);
    TPlayerConfiguration config(*store_, TPlayerConfiguration::Links::Offline);
    config.LoadMSFromReg();
    const QByteArray before = settingsBytes();
    config.ToggleMSEnableState(4);
    config.ToggleMSEnableState(7);
    config.ToggleMSEnableState(-1);
    EXPECT_EQ(settingsBytes(), before);
    EXPECT_FALSE(config.slot(4).Enabled);

    // The local player's state is stored as LocalEnabled. The selector keeps its single entry
    // until RedoPlayerList rebuilds it.
    config.ToggleMSEnableState(0); // the local player, stored under "PC"
    EXPECT_FALSE(config.slot(0).Enabled);
    EXPECT_FALSE(LoadStoredPlayers(*store_).LocalEnabled);
    EXPECT_EQ(config.playerList().size(), 1); // the selector is rebuilt by the window's hook
}

// The selector lists PC, Attic (slot 2) and Bath (slot 4), so it shows. With no prior selection,
// the second entry is chosen, which is Attic in slot 2.
TEST_F(PlayerConfigurationTest, TheSelectorListsLivePlayersAndKeepsTheSelection) {
    writeControl(20030);
    writePlayer("Attic", "127.0.9.1", 2);
    writePlayer("Bath", "127.0.9.2", 4);
    TPlayerConfiguration config(*store_, TPlayerConfiguration::Links::Offline);
    config.LoadMSFromReg();
    ASSERT_EQ(config.playerList().size(), 3);
    EXPECT_TRUE(config.playerListVisible());
    EXPECT_EQ(config.playerList()[2].Name, "Bath");
    EXPECT_EQ(config.playerList()[2].Slot, 4);
    EXPECT_EQ(config.selectedEntry(), 1); // the second entry when nothing was selected
    EXPECT_EQ(config.GetSelectedMS(), 2);

    // Bath is selected as entry 2. After Attic is disabled and the list rebuilt, the selection
    // follows Bath by player, now at entry 1. Once no entry remains, GetSelectedMS returns -1 and
    // the selector hides.
    config.selectEntry(2);
    config.ToggleMSEnableState(2);
    config.RedoPlayerList();
    EXPECT_EQ(config.GetSelectedMS(), 4); // "Bath" again, now the second entry

    config.ToggleMSEnableState(4);
    config.RedoPlayerList();
    EXPECT_EQ(config.GetSelectedMS(), 0); // only "PC" left
    config.ToggleMSEnableState(0);
    config.RedoPlayerList();
    EXPECT_EQ(config.GetSelectedMS(), -1);
    EXPECT_FALSE(config.playerListVisible());
}

// AddToPlayer on a slot without a live player asks FAskConfigure and adds nothing. A yes answer
// only opens the player manager through FOpenPlayerManager, and the call still returns false. Slot
// 9 asks the same question.
TEST_F(PlayerConfigurationTest, AddingMusicWithoutALivePlayerAsksToConfigureOne) {
    writeControl(20030);
    writePlayer("PC", {}, {}, false);
    TPlayerConfiguration config(*store_);
    config.LoadMSFromReg();
    QStringList asked;
    bool answer = false;
    int opened = 0;
    config.FAskConfigure = [&](const QString& question) {
        asked << question;
        return answer;
    };
    config.FOpenPlayerManager = [&] { ++opened; };
    int added = 0;
    const auto add = [&](TMatrixSwitcher&) { ++added; };

    EXPECT_FALSE(config.AddToPlayer(0, add));
    answer = true;
    EXPECT_FALSE(config.AddToPlayer(9, add));
    EXPECT_EQ(asked, QStringList(2, "You currently have no Player enabled.\r\n"
                                    "Would you like to configure one now?"));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(added, 0);

    // Once the local player is enabled again, the callback gets its link directly and no question
    // is asked.
    config.ToggleMSEnableState(0);
    EXPECT_TRUE(config.AddToPlayer(0, add));
    EXPECT_EQ(added, 1);
    EXPECT_EQ(asked.size(), 2);
}

} // namespace
