/*
 * Tests for the options, window placement, playlist and player-list settings read and written
 * through a SettingsStore. Each test gets a fresh store after the base fixture's setup, and the
 * store's file path and program folder follow the fixture's settingsFile_ and home_. Helper
 * stores, opened apart from the tested one, seed values the way an earlier run would have left
 * them and read back what was written. TFrame2 options are loaded first, then changed through its
 * box setters, which raise their update event before writing.
 */
#include "base/options.h"
#include "base/program_folder.h"
#include "base/settings_access.h"

#include "support/temp_tree.h"

#include <QFile>

using namespace velmor;
using velmor::test::VelmorEnvTest;

namespace {

class SettingsAccessTest : public VelmorEnvTest {
protected:
    void SetUp() override {
        VelmorEnvTest::SetUp();
        // A fresh store per test, so no open key carries over from one test to the next.
        store_ = std::make_unique<SettingsStore>();
    }
    // Writes values into a key the way an earlier run of the server (or an installer) left them.
    void seedInt(const QString& key, const QString& name, std::int32_t value) {
        // A store of its own, so seeding leaves the tested store's open key as it was; true
        // creates the key when it is missing.
        SettingsStore s;
        ASSERT_TRUE(s.OpenKey(key, true));
        ASSERT_TRUE(s.WriteInteger(name, value));
    }
    void seedString(const QString& key, const QString& name, const QString& value) {
        SettingsStore s;
        ASSERT_TRUE(s.OpenKey(key, true));
        ASSERT_TRUE(s.WriteString(name, value));
    }
    // False both when the settings root is missing and when the value is absent from it.
    bool rootValueExists(const QString& name) {
        SettingsStore s;
        return s.OpenKey(kSettingsRoot, false) && s.ValueExists(name);
    }
    std::int32_t rootInteger(const QString& name) {
        SettingsStore s;
        EXPECT_TRUE(s.OpenKey(kSettingsRoot, false));
        return s.ReadInteger(name);
    }

    std::unique_ptr<SettingsStore> store_;
};

// Records each placement call in the order it arrives, so a test can compare the exact sequence
// that was applied.
class RecordingWindow : public WindowPlacementTarget {
public:
    void setLeft(std::int32_t v) override { applied.append(QString("Left=%1").arg(v)); }
    void setTop(std::int32_t v) override { applied.append(QString("Top=%1").arg(v)); }
    void setWidth(std::int32_t v) override { applied.append(QString("Width=%1").arg(v)); }
    void setHeight(std::int32_t v) override { applied.append(QString("Height=%1").arg(v)); }
    void maximise() override { applied.append("maximise"); }
    QStringList applied;
};

TEST_F(SettingsAccessTest, StoreFollowsTheEnvironment) {
    EXPECT_EQ(store_->filePath(), settingsFile_);
    EXPECT_EQ(ProgramFolder(), home_);
}

TEST_F(SettingsAccessTest, FirstStartWithoutAnySettings) {
    TFrame2 options(*store_);
    // One counter shared by all three update events: loading must raise none of them.
    int events = 0;
    options.FUpdateListViewTabs = options.FUpdateArtViewTabs =
        options.FUpdateCompilationsSort = [&](TFrame2*) { ++events; };
    options.LoadSettings();
    // With nothing stored, the list view mask defaults to 127 and the art view mask to 35.
    EXPECT_EQ(options.ListViewMask, 127);
    EXPECT_EQ(options.ArtViewMask, 35);
    EXPECT_TRUE(options.StartMusicOnFirstTrackAdd);
    EXPECT_TRUE(options.SeparateCompilations);
    EXPECT_FALSE(options.StartUp);
    EXPECT_EQ(events, 0);
    for (const auto bit : TFrame2::kListViewTabBits)
        EXPECT_TRUE(options.ListViewTabBox(bit));
    EXPECT_TRUE(options.ArtViewTabBox(32));
    EXPECT_TRUE(options.CompilationsBox());

    // Showing the start-music flag writes it back, creating the root; nothing else is written.
    EXPECT_EQ(rootInteger("StartMusicNow"), 1);
    EXPECT_FALSE(rootValueExists("ListViewTabs"));
    EXPECT_FALSE(rootValueExists("ArtViewTabs"));
    EXPECT_FALSE(rootValueExists("SeparateCompilations"));

    EXPECT_EQ(ReadPlaylistFolder(*store_), home_ + "/My Playlists");
    EXPECT_EQ(ReadAutoPlaylists(*store_), 14);
    const StoredPlayerList players = LoadStoredPlayers(*store_);
    EXPECT_EQ(players.Control, 0);
    EXPECT_TRUE(players.LocalEnabled);
    EXPECT_TRUE(players.Players.isEmpty());

    bool block = false;
    RecordingWindow window;
    // With nothing stored, the restore reports false and applies nothing to the window.
    EXPECT_FALSE(RestoreWindowPlacement(*store_, block, window));
    EXPECT_TRUE(window.applied.isEmpty());
    EXPECT_FALSE(ReadLastPlayer(*store_).has_value());
}

TEST_F(SettingsAccessTest, StoredValuesAreMasked) {
    // 255 masks to 127 and to 35, the two tab masks; an auto-playlists value of 15 reads as 14.
    seedInt(kSettingsRoot, "ListViewTabs", 255);
    seedInt(kSettingsRoot, "ArtViewTabs", 255);
    seedInt(kSettingsRoot, "AutoPlaylists", 15);
    seedInt(kSettingsRoot, "StartMusicNow", 0);
    seedInt(kSettingsRoot, "SeparateCompilations", 0);
    TFrame2 options(*store_);
    options.LoadSettings();
    EXPECT_EQ(options.ListViewMask, 127);
    EXPECT_EQ(options.ArtViewMask, 35);
    EXPECT_FALSE(options.StartMusicOnFirstTrackAdd);
    EXPECT_FALSE(options.SeparateCompilations);
    EXPECT_EQ(ReadAutoPlaylists(*store_), 14);
    // Nothing was written back: the stored values stay as they were.
    EXPECT_EQ(rootInteger("ListViewTabs"), 255);
    EXPECT_EQ(rootInteger("StartMusicNow"), 0);
}

TEST_F(SettingsAccessTest, MistypedOptionsFallBackToDefaults) {
    // A string stored where an integer is expected reads as the default, as it would if the value
    // were missing.
    seedString(kSettingsRoot, "ListViewTabs", "all of them");
    seedString(kSettingsRoot, "SeparateCompilations", "no");
    seedString(kSettingsRoot, "AutoPlaylists", "x");
    TFrame2 options(*store_);
    options.LoadSettings();
    EXPECT_EQ(options.ListViewMask, 127);
    EXPECT_TRUE(options.SeparateCompilations);
    EXPECT_EQ(ReadAutoPlaylists(*store_), 14);
}

TEST_F(SettingsAccessTest, OptionChangesRaiseTheirEventThenWrite) {
    TFrame2 options(*store_);
    options.LoadSettings();
    QStringList events;
    options.FUpdateListViewTabs = [&](TFrame2* s) {
        events.append(QString("list %1").arg(s->ListViewMask));
        // Checked inside the listener: while the event runs, the new mask has not yet been stored.
        EXPECT_FALSE(rootValueExists("ListViewTabs")) << "the event comes before the write";
    };
    options.FUpdateArtViewTabs = [&](TFrame2* s) {
        events.append(QString("art %1").arg(s->ArtViewMask));
    };
    options.FUpdateCompilationsSort = [&](TFrame2* s) {
        events.append(QString("comp %1").arg(s->SeparateCompilations));
    };

    // Clearing bit 4 takes the list mask from 127 to 123; clearing bit 2 takes the art mask from
    // 35 to 33.
    options.SetListViewTabBox(4, false);
    options.SetListViewTabBox(4, false); // no change, no event
    options.SetArtViewTabBox(2, false);
    options.SetCompilationsBox(false);
    // The start-music setter raises no event, yet its value is still written.
    options.SetStartMusicBox(false);
    EXPECT_EQ(events, (QStringList{"list 123", "art 33", "comp 0"}));
    EXPECT_EQ(rootInteger("ListViewTabs"), 123);
    EXPECT_EQ(rootInteger("ArtViewTabs"), 33);
    EXPECT_EQ(rootInteger("SeparateCompilations"), 0);
    EXPECT_EQ(rootInteger("StartMusicNow"), 0);
    EXPECT_FALSE(options.StartMusicOnFirstTrackAdd);

    // A second options object loading from the same store proves that the changes were persisted.
    TFrame2 reloaded(*store_);
    reloaded.LoadSettings();
    EXPECT_EQ(reloaded.ListViewMask, 123);
    EXPECT_EQ(reloaded.ArtViewMask, 33);
    EXPECT_FALSE(reloaded.SeparateCompilations);
    EXPECT_FALSE(reloaded.StartMusicOnFirstTrackAdd);
}

TEST_F(SettingsAccessTest, PlacementRoundTripWithMaximisedWindowAndLastPlayer) {
    // Saving the placement needs the settings root, which this load creates.
    TFrame2(*store_).LoadSettings(); // creates the root, as the options load does
    // The first argument is the block: while it is true, nothing is saved, as the call below
    // shows.
    SaveWindowPlacement(*store_, false, {10, 20, 1900, 1000, true}, "Lounge");
    bool block = false;
    RecordingWindow window;
    ASSERT_TRUE(RestoreWindowPlacement(*store_, block, window));
    EXPECT_EQ(window.applied,
              (QStringList{"Left=10", "Top=20", "Width=1900", "Height=1000", "maximise"}));
    EXPECT_FALSE(block);
    EXPECT_EQ(ReadLastPlayer(*store_), QString("Lounge"));

    // An empty player name is saved as the local player "PC".
    SaveWindowPlacement(*store_, false, {1, 2, 3, 4, false}, "");
    EXPECT_EQ(ReadLastPlayer(*store_), QString("PC")) << "no selection saves the local player";
    EXPECT_EQ(rootInteger("Maximised"), 0);

    SaveWindowPlacement(*store_, true, {5, 5, 5, 5, true}, "Other");
    EXPECT_EQ(rootInteger("Left"), 1) << "nothing is saved while the placement is applied";
    EXPECT_EQ(ReadLastPlayer(*store_), QString("PC"));
}

TEST_F(SettingsAccessTest, PlacementIsNotSavedWithoutASettingsRoot) {
    // Without a settings root, the save writes nothing; the settings file is not even created.
    SaveWindowPlacement(*store_, false, {10, 20, 30, 40, false}, "X");
    EXPECT_FALSE(QFile::exists(settingsFile_));
}

TEST_F(SettingsAccessTest, IncompletePlacementIsPartlyAppliedAndReleasesTheBlock) {
    // Only Left and Top are stored, so the restore applies those two, then throws on the missing
    // width.
    seedInt(kSettingsRoot, "Left", 5);
    seedInt(kSettingsRoot, "Top", 6);
    bool block = false;
    RecordingWindow window;
    EXPECT_THROW(RestoreWindowPlacement(*store_, block, window), ESettingsError);
    EXPECT_EQ(window.applied, (QStringList{"Left=5", "Top=6"}));
    // Even when the restore throws, the block is released and the store is left with no open key.
    EXPECT_FALSE(block);
    EXPECT_FALSE(store_->hasOpenKey());
}

TEST_F(SettingsAccessTest, LastPlayerMatchesWithoutCase) {
    const QStringList entries{"PC", "Kitchen", "Unused", "Lounge"};
    // The result is the entry's index, or -1 when no entry matches in any case.
    EXPECT_EQ(FindLastPlayerEntry(entries, "lounge"), 3);
    EXPECT_EQ(FindLastPlayerEntry(entries, "KITCHEN"), 1);
    EXPECT_EQ(FindLastPlayerEntry(entries, "Garage"), -1);
}

TEST_F(SettingsAccessTest, PlaylistFolderAndAutoPlaylists) {
    WritePlaylistFolder(*store_, "/data/lists");
    EXPECT_EQ(ReadPlaylistFolder(*store_), "/data/lists");
    WritePlaylistFolder(*store_, "");
    // An empty folder reads as the default "My Playlists" under the program folder.
    EXPECT_EQ(ReadPlaylistFolder(*store_), home_ + "/My Playlists");
    WriteAutoPlaylists(*store_, 9);
    // A stored 9 reads as 8, while the stored value itself stays 9.
    EXPECT_EQ(ReadAutoPlaylists(*store_), 8);
    EXPECT_EQ(rootInteger("AutoPlaylists"), 9);
}

TEST_F(SettingsAccessTest, PlayerListLoad) {
    // Control is 0 without a Players key and 20030 when the key exists but holds no Control value.
    EXPECT_EQ(LoadStoredPlayers(*store_).Control, 0);
    SettingsStore().OpenKey(kPlayersKey, true);
    EXPECT_EQ(LoadStoredPlayers(*store_).Control, 20030) << "Players key without Control";

    StoreControlPort(*store_, 21000);
    StorePlayerEnabled(*store_, "PC", false);
    StorePlayer(*store_, "Kitchen", "192.0.2.10", 2);
    StorePlayer(*store_, "Attic", "192.0.2.11", 1);
    StorePlayer(*store_, "Den", "192.0.2.12", 3);
    StorePlayer(*store_, "Bath", "192.0.2.13", 4);
    StorePlayer(*store_, "Garage", "192.0.2.14", 4); // a fifth: never loaded
    StorePlayerEnabled(*store_, "Den", false);
    SettingsStore().OpenKey(kPlayersKey + "\\Bare", true); // no values at all

    const StoredPlayerList list = LoadStoredPlayers(*store_);
    EXPECT_EQ(list.Control, 21000);
    EXPECT_FALSE(list.LocalEnabled);
    ASSERT_EQ(list.Players.size(), 4);
    QStringList names;
    for (const StoredPlayer& p : list.Players)
        names.append(p.Name);
    // At most four players load, taken in name order, so Garage and Kitchen, after Den, are left
    // out; PC is never among them.
    EXPECT_EQ(names, (QStringList{"Attic", "Bare", "Bath", "Den"})) << "PC is never networked";
    EXPECT_EQ(list.Players[0].IP, "192.0.2.11");
    EXPECT_EQ(list.Players[0].Index, 1);
    EXPECT_TRUE(list.Players[0].Enabled);
    EXPECT_EQ(list.Players[1].IP, "0.0.0.0");
    EXPECT_EQ(list.Players[1].Index, -1);
    EXPECT_TRUE(list.Players[1].Enabled);
    EXPECT_FALSE(list.Players[3].Enabled);
}

TEST_F(SettingsAccessTest, PlayerEditRemoveAndUnsafeNames) {
    StorePlayer(*store_, "Kitchen", "192.0.2.10", 2);
    // Replacing under a new name removes the old key instead of leaving it beside the new one.
    ReplaceStoredPlayer(*store_, "Kitchen", "Dining", "192.0.2.20", 3);
    EXPECT_FALSE(store_->KeyExists(kPlayersKey + "\\Kitchen"));
    StoredPlayerList list = LoadStoredPlayers(*store_);
    ASSERT_EQ(list.Players.size(), 1);
    EXPECT_EQ(list.Players[0].Name, "Dining");
    EXPECT_EQ(list.Players[0].IP, "192.0.2.20");
    EXPECT_EQ(list.Players[0].Index, 3);

    // An empty name or one with a backslash must neither write values into the Players key itself
    // nor create a key nested below it.
    StorePlayer(*store_, "", "192.0.2.1", 1);
    StorePlayer(*store_, "Up\\Down", "192.0.2.2", 2);
    SettingsStore check;
    ASSERT_TRUE(check.OpenKey(kPlayersKey, false));
    EXPECT_FALSE(check.ValueExists("IP")) << "an empty name must not write into Players";
    EXPECT_FALSE(store_->KeyExists(kPlayersKey + "\\Up"));

    // Removal matches the name in any case: "dining" removes Dining.
    RemoveStoredPlayer(*store_, "dining");
    EXPECT_TRUE(LoadStoredPlayers(*store_).Players.isEmpty());
}

} // namespace
