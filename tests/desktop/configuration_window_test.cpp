// The configuration window in process with the real settings store, library folders, playlists,
// options and players (the local player on a silent sink), driven with QTest's clicks and keys:
// each page's main path, the players' checks and their warnings, the port lines, the right-edge
// toggle, a folder's state while it scans, and the playlist folder check on closing.
#include "desktop/config_library_page.h"
#include "desktop/config_players_page.h"
#include "desktop/config_playlist_page.h"
#include "desktop/config_preferences_page.h"
#include "desktop/configuration_window.h"

#include "base/message_sink.h"
#include "support/server_parts.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// A long limit for folder scans and window exposure, which can be slow on a busy machine.
constexpr int kWaitMs = 30000;

// Builds on ServerPartsTest, whose store_, players_, folders_, playlists_, options_, tree_,
// settingsFile_ and playlistFolder_ are used here. The window reaches this fixture only through
// the callbacks of makeWindow, so every warning, question and folder dialog is recorded or
// answered by fields below.
class ConfigurationWindowTest : public test::ServerPartsTest {
protected:
    void SetUp() override {
        // Drains messages before the base set-up, so none from earlier tests are counted.
        MessageSink::instance().takeMessages();
        ServerPartsTest::SetUp();
        // A music folder whose scan later checks expect to give three tracks.
        music_ = musicFolder("music", 3);
    }

    // The players come from the settings as they are when this runs.
    void makeWindow() {
        makePlayers();
        // Warnings and questions are recorded; a question runs onAsk_ if set and then returns
        // answer_, and the folder dialog records its title and returns picked_, an empty string
        // standing for a cancelled dialog.
        ConfigurationParts parts;
        parts.players = [this] { return players_.get(); };
        parts.folders = [this] { return folders_.get(); };
        parts.playlists = [this] { return playlists_.get(); };
        parts.options = [this] { return options_.get(); };
        parts.warn = [this](const QString& text) { warnings_ << text; };
        parts.ask = [this](const QString& text) {
            asked_ << text;
            if (onAsk_)
                onAsk_();
            return answer_;
        };
        parts.pickFolder = [this](const QString& title, const QString&) {
            dialogTitles_ << title;
            return picked_;
        };
        window_ = std::make_unique<ConfigurationWindow>(parts);
        // A short refresh interval keeps the waits for a folder's state short.
        window_->setRefreshInterval(20);
        window_->resize(1024, 600);
        // Starts on the players page, which is why the first test finds tab 0 current.
        window_->showPage(ConfigurationWindow::Page::MatrixSwitcher);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }

    // Frees the window, which holds callbacks into this fixture, when the base class releases the
    // owners of its parts.
    void releaseOwners() override { window_.reset(); }
    void TearDown() override {
        ServerPartsTest::TearDown();
        // Drains messages once more, so this test's messages do not reach the next.
        MessageSink::instance().takeMessages();
    }

    // With the control servers off, as the fixture has them: no test listens on a fixed port.
    void writePlayer(const QString& name, const QString& ip, int index) {
        StoreControlPort(*store_, 0);
        StorePlayer(*store_, name, ip, index);
    }

    // Each read opens and closes the root key, leaving the store with no key open for the window's
    // own use.
    std::int32_t rootInteger(const QString& name) {
        EXPECT_TRUE(store_->OpenKey(kSettingsRoot, false));
        const std::int32_t value = store_->ReadInteger(name);
        store_->CloseKey();
        return value;
    }

    QString rootString(const QString& name) {
        EXPECT_TRUE(store_->OpenKey(kSettingsRoot, false));
        const QString value = store_->ReadString(name);
        store_->CloseKey();
        return value;
    }

    // A check box takes clicks on its box and caption only, at its left.
    static void clickBox(QCheckBox* box) {
        ASSERT_NE(box, nullptr);
        // x 6 lands on the box itself; y is the middle of the widget.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }

    QByteArray settingsBytes() { return test::TempTree::readFile(settingsFile_); }

    PlayerManagerPage& playersPage() { return window_->playersPage(); }
    LibraryPage& libraryPage() { return window_->libraryPage(); }

    // A click on a slot of the list, this far from the list's right edge.
    void clickSlot(int slot, int fromRightEdge) {
        QListWidget& list = playersPage().slotList();
        const QRect rect = list.visualItemRect(list.item(slot));
        // x is measured back from the viewport's right edge and y is the row's centre; the tests
        // use 300 to open a slot's details, and values inside the edge strip to toggle the slot.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                          QPoint(list.viewport()->width() - fromRightEdge, rect.center().y()));
    }

    // Types text key by key; characters beyond ASCII come as key events with their text.
    void typeInto(QLineEdit& field, const QString& text) {
        field.clear();
        // ASCII goes through keyClick; other characters are sent as Key_unknown with their text,
        // so the field's own filter sees each character as typed.
        for (const QChar c : text) {
            if (c.unicode() < 128)
                QTest::keyClick(&field, c.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, &field, Qt::Key_unknown, QString(c),
                                    Qt::NoModifier);
        }
    }

    // Adds the music folder through the page's button and waits for its scan to end.
    void addMusicFolder() {
        window_->showPage(ConfigurationWindow::Page::Library);
        picked_ = music_;
        QTest::mouseClick(&libraryPage().addButton(), Qt::LeftButton);
        // Done only when the manager is idle and all three tracks are in the combined lists.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !folders_->ManagerIsBusy() &&
                       folders_->CombinedMusicLists.TrackList.Count() == 3;
            },
            kWaitMs));
    }

    QString folderState(int row) {
        // The state text the page keeps in the row's kStateRole.
        return libraryPage().folderList().item(row)->data(LibraryPage::kStateRole).toString();
    }

    // May be reset from onAsk_ in the middle of a question, so tests check it before using it
    // again.
    std::unique_ptr<ConfigurationWindow> window_;
    QString music_;
    QStringList warnings_;
    QStringList asked_;
    QStringList dialogTitles_;
    std::function<void()> onAsk_;
    // Questions are refused unless a test sets this to true.
    bool answer_ = false;
    QString picked_;
};

TEST_F(ConfigurationWindowTest, TheWindowIsCalledConfigurationWithItsFourPagesInOrder) {
    makeWindow();
    EXPECT_EQ(window_->windowTitle(), "Configuration");
    QTabWidget& tabs = window_->tabs();
    // Four pages, checked by tab text in their fixed order.
    ASSERT_EQ(tabs.count(), 4);
    EXPECT_EQ(tabs.tabText(0), "Matrix Switcher");
    EXPECT_EQ(tabs.tabText(1), "Library");
    EXPECT_EQ(tabs.tabText(2), "Playlist Settings");
    EXPECT_EQ(tabs.tabText(3), "Preferences");
    EXPECT_EQ(tabs.currentIndex(), 0);
    // The library page is where a library without folders sends the user.
    window_->showPage(ConfigurationWindow::Page::Library);
    EXPECT_EQ(tabs.currentWidget(), &libraryPage());
    EXPECT_TRUE(window_->isVisible());
}

TEST_F(ConfigurationWindowTest, APlayerIsAddedAndClearedThroughItsDetails) {
    makeWindow();
    QListWidget& list = playersPage().slotList();
    // Five slots: slot 0 is the local PC player, enabled, and the others start unused.
    ASSERT_EQ(list.count(), 5);
    EXPECT_TRUE(list.item(0)->text().startsWith("PC"));
    EXPECT_EQ(list.item(0)->data(PlayerManagerPage::kStateRole).toString(), "Enabled");
    EXPECT_TRUE(list.item(1)->text().startsWith("Unused"));

    // A free slot opens with no name and the unset address.
    clickSlot(1, 300);
    ASSERT_EQ(playersPage().openSlot(), 1);
    EXPECT_EQ(playersPage().nameEdit().text(), "");
    EXPECT_EQ(playersPage().addressEdit().text(), "0.0.0.0");
    // Without a Players key the base port is 0: every port line says so.
    EXPECT_EQ(playersPage().portLines(),
              QStringList({"Text Control Port: Disabled", "Tovik Control Port: Disabled",
                           "Album Art Port: Disabled"}));

    // Enter in a field is OK.
    typeInto(playersPage().nameEdit(), "Kitchen");
    typeInto(playersPage().addressEdit(), "127.0.0.2");
    QTest::keyClick(&playersPage().addressEdit(), Qt::Key_Return);
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join('|').toStdString();
    EXPECT_EQ(players_->slot(1).Name, "Kitchen");
    EXPECT_EQ(players_->slot(1).IP, "127.0.0.2");
    EXPECT_TRUE(players_->slot(1).Enabled);
    // The stored record carries the slot number as its index.
    ASSERT_EQ(LoadStoredPlayers(*store_).Players.size(), 1);
    EXPECT_EQ(LoadStoredPlayers(*store_).Players[0].Index, 1);
    // A used slot shows its name and address on two lines.
    EXPECT_EQ(list.item(1)->text(), "Kitchen\n127.0.0.2");
    EXPECT_EQ(list.item(1)->data(PlayerManagerPage::kStateRole).toString(), "Enabled");
    EXPECT_EQ(playersPage().nameEdit().text(), "Kitchen");

    // "Clear Details" then OK frees the slot, its key and its player, without a word.
    QTest::mouseClick(&playersPage().clearButton(), Qt::LeftButton);
    // Clearing only resets the fields to the free-slot values; nothing changes until OK.
    EXPECT_EQ(playersPage().nameEdit().text(), "Unused");
    EXPECT_EQ(playersPage().addressEdit().text(), "0.0.0.0");
    QTest::mouseClick(&playersPage().okButton(), Qt::LeftButton);
    EXPECT_TRUE(warnings_.isEmpty());
    EXPECT_EQ(players_->slot(1).Name, "Unused");
    EXPECT_FALSE(players_->slot(1).MatrixSwitcher);
    EXPECT_TRUE(LoadStoredPlayers(*store_).Players.isEmpty());
    EXPECT_TRUE(list.item(1)->text().startsWith("Unused"));
}

TEST_F(ConfigurationWindowTest, RefusedDetailsWarnInTheirOwnWordsAndChangeNothing) {
    writePlayer("Kitchen", "127.0.0.2", 1);
    makeWindow();
    struct Case {
        int slot;
        const char* name;
        const char* address;
        const char* basePort; // typed over the editor; null leaves it
        const char* warning;
    };
    const Case cases[] = {
        {2, "", "127.0.0.3", nullptr, "Please enter a name"},
        {2, "Unused", "127.0.0.3", nullptr, "Please enter a name"},
        {2, "PC", "127.0.0.3", nullptr, "Name is already in use"},
        {2, "Kitchen", "127.0.0.3", nullptr, "Name is already in use"},
        {2, "Loft", "256.1.1.1", nullptr, "Not a valid IP address"},
        {2, "Loft", "1.2.3", nullptr, "Not a valid IP address"},
        {2, "Loft", "1.2.3.4.5", nullptr, "Not a valid IP address"},
        {2, "Loft", "0.0.0.0", nullptr, "Please enter an IP address"},
        {2, "Loft", "127.0.0.2", nullptr, "IP Address already assigned to another Matrix Switcher"},
        {1, "PC", "127.0.0.2", nullptr, "Name is already in use"},
        {0, nullptr, nullptr, "65535", "Invalid Control Port number"},
        {0, nullptr, nullptr, "abc", "Invalid Control Port number"},
    };
    // Every refusal must leave the settings file byte for byte as it was.
    const QByteArray stored = settingsBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "") + " / " + (c.address ? c.address : "") +
                     " / " + (c.basePort ? c.basePort : ""));
        warnings_.clear();
        clickSlot(c.slot, 300);
        ASSERT_EQ(playersPage().openSlot(), c.slot);
        if (c.name)
            typeInto(playersPage().nameEdit(), QString::fromUtf8(c.name));
        if (c.address)
            typeInto(playersPage().addressEdit(), QString::fromUtf8(c.address));
        if (c.basePort)
            typeInto(playersPage().basePortEdit(), QString::fromUtf8(c.basePort));
        QTest::mouseClick(&playersPage().okButton(), Qt::LeftButton);
        // Exactly one warning per refused OK, in the case's own words.
        EXPECT_EQ(warnings_, QStringList{QString::fromUtf8(c.warning)});
        // The refused entry stays for the user to correct.
        if (c.name) {
            EXPECT_EQ(playersPage().nameEdit().text(), QString::fromUtf8(c.name));
        }
        // Nothing moved: Kitchen stays in slot 1, slot 2 stays free and the base port stays 0.
        EXPECT_EQ(players_->slot(1).Name, "Kitchen");
        EXPECT_EQ(players_->slot(2).Name, "Unused");
        EXPECT_EQ(players_->BaseControlPort(), 0);
        EXPECT_EQ(settingsBytes(), stored);
    }
}

TEST_F(ConfigurationWindowTest, ThePlayersAreConfiguredFromTheKeyboard) {
    makeWindow();
    // The window must be active for the Alt shortcut and the focus checks below.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QListWidget& list = playersPage().slotList();
    list.setFocus();
    list.setCurrentRow(2);
    // Return on the current row opens that slot's details.
    QTest::keyClick(&list, Qt::Key_Return);
    ASSERT_EQ(playersPage().openSlot(), 2);
    // Alt and the underlined letter reach a field; Tab goes on to the next.
    QTest::keyClick(window_.get(), Qt::Key_N, Qt::AltModifier);
    ASSERT_EQ(QApplication::focusWidget(), &playersPage().nameEdit());
    QTest::keyClicks(QApplication::focusWidget(), "Loft");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), &playersPage().addressEdit());
    typeInto(playersPage().addressEdit(), "127.0.0.4");
    // The keypad Enter confirms just as Return does in the first players test.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join('|').toStdString();
    EXPECT_EQ(players_->slot(2).Name, "Loft");
    EXPECT_EQ(players_->slot(2).IP, "127.0.0.4");
    EXPECT_TRUE(window_->isVisible()) << "Enter confirms the details, it does not close";
}

TEST_F(ConfigurationWindowTest, TheFieldsDropCharactersThatCannotBeTyped) {
    makeWindow();
    clickSlot(2, 300);
    // ü, /, : and @ are dropped as typed; letters, digits, the space, brackets and ! are kept.
    typeInto(playersPage().nameEdit(), QString::fromUtf8("K\xC3\xBC/ch:e@n (2)!"));
    EXPECT_EQ(playersPage().nameEdit().text(), "Kchen (2)!");
    // The underscore and the semicolon are dropped from an address.
    typeInto(playersPage().addressEdit(), "127.0.0_.5;");
    EXPECT_EQ(playersPage().addressEdit().text(), "127.0.0.5");
    clickSlot(0, 300);
    // The base port field keeps digits only.
    typeInto(playersPage().basePortEdit(), "30/00:0");
    EXPECT_EQ(playersPage().basePortEdit().text(), "30000");
}

TEST_F(ConfigurationWindowTest, TheArtPortLineFollowsTheBasePortAsItIsTyped) {
    makeWindow();
    clickSlot(0, 300);
    ASSERT_EQ(playersPage().openSlot(), 0);
    // The PC slot's name cannot be edited and its details cannot be cleared.
    EXPECT_TRUE(playersPage().nameEdit().isReadOnly());
    EXPECT_FALSE(playersPage().clearButton().isEnabled());
    EXPECT_EQ(playersPage().basePortEdit().text(), "0");
    // The PC slot shows no text control line, only the Tovik line and the album art line.
    const auto lines = [](const char* art) {
        return QStringList{"Tovik Control Port: Not available for PC player",
                           QString::fromUtf8(art)};
    };
    EXPECT_EQ(playersPage().portLines(), lines("Album Art Port: Disabled"));

    QLineEdit& base = playersPage().basePortEdit();
    typeInto(base, "20030");
    // For the PC slot the art port is the base plus 2: 20030 gives 20032.
    EXPECT_EQ(playersPage().portLines(), lines("Album Art Port: 20032"));
    QTest::keyClick(&base, Qt::Key_Backspace);
    // Backspace leaves 2003, which gives 2005.
    EXPECT_EQ(playersPage().portLines(), lines("Album Art Port: 2005"));
    typeInto(base, "x");
    // With x typed, no port can be derived and the line reads Disabled.
    EXPECT_EQ(playersPage().portLines(), lines("Album Art Port: Disabled"));

    // The up-down steps within 0 to 32767, by its buttons and by the arrow keys.
    typeInto(base, "0");
    QTest::mouseClick(playersPage().findChild<QToolButton*>("basePortUp"), Qt::LeftButton);
    EXPECT_EQ(base.text(), "1");
    EXPECT_EQ(playersPage().portLines(), lines("Album Art Port: 3"));
    // Two steps down from 1 stop at 0.
    QTest::keyClick(&base, Qt::Key_Down);
    QTest::keyClick(&base, Qt::Key_Down);
    EXPECT_EQ(base.text(), "0");
    typeInto(base, "32767");
    // Up at 32767 stays there.
    QTest::keyClick(&base, Qt::Key_Up);
    EXPECT_EQ(base.text(), "32767");
    QTest::mouseClick(playersPage().findChild<QToolButton*>("basePortDown"), Qt::LeftButton);
    EXPECT_EQ(base.text(), "32766");

    // OK moves every player to the new base port and stores it; a networked slot's lines
    // follow. The port is one the machine has free now.
    QTcpServer probe;
    // Port 0 lets the system pick a port that is free now; the probe is closed at once so the
    // players can take it.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int port = probe.serverPort() > 65521 ? 40000 : probe.serverPort();
    probe.close();
    typeInto(base, QString::number(port));
    QTest::mouseClick(&playersPage().okButton(), Qt::LeftButton);
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join('|').toStdString();
    EXPECT_EQ(players_->BaseControlPort(), port);
    EXPECT_EQ(LoadStoredPlayers(*store_).Control, port);
    clickSlot(2, 300);
    // For slot 2 the lines are the base plus 6, 7 and 8, so a base of 30000 would give 30006,
    // 30007 and 30008.
    EXPECT_EQ(playersPage().portLines(),
              QStringList({QStringLiteral("Text Control Port: %1").arg(port + 6),
                           QStringLiteral("Tovik Control Port: %1").arg(port + 7),
                           QStringLiteral("Album Art Port: %1").arg(port + 8)}));
}

TEST_F(ConfigurationWindowTest, AClickNearTheRightEdgeTogglesTheSlotInsteadOfOpeningIt) {
    writePlayer("Kitchen", "127.0.0.2", 1);
    makeWindow();
    QListWidget& list = playersPage().slotList();
    const auto state = [&](int slot) {
        return list.item(slot)->data(PlayerManagerPage::kStateRole).toString();
    };
    ASSERT_TRUE(players_->slot(0).Enabled);
    // Ten pixels from the edge lies inside the toggle strip.
    clickSlot(0, 10);
    EXPECT_FALSE(players_->slot(0).Enabled);
    EXPECT_FALSE(players_->slot(0).MatrixSwitcher);
    EXPECT_EQ(state(0), "Disabled");
    EXPECT_EQ(playersPage().openSlot(), -1) << "a toggle opens no details";
    // Disabling the PC player is stored at once, with no OK.
    EXPECT_FALSE(LoadStoredPlayers(*store_).LocalEnabled);

    // 160 pixels is the edge strip; just inside it still toggles, just outside opens.
    clickSlot(1, PlayerManagerPage::kToggleEdgePx);
    EXPECT_FALSE(players_->slot(1).Enabled);
    EXPECT_EQ(state(1), "Disabled");
    // Two pixels beyond the strip opens the details and leaves the slot as it was.
    clickSlot(1, PlayerManagerPage::kToggleEdgePx + 2);
    EXPECT_FALSE(players_->slot(1).Enabled);
    EXPECT_EQ(playersPage().openSlot(), 1);

    // Space toggles the current slot from the keyboard.
    list.setCurrentRow(0);
    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_TRUE(players_->slot(0).Enabled);
    EXPECT_TRUE(players_->slot(0).MatrixSwitcher);
    EXPECT_EQ(state(0), "Enabled");
    EXPECT_TRUE(LoadStoredPlayers(*store_).LocalEnabled);

    // A free slot has nothing to toggle.
    clickSlot(3, 10);
    EXPECT_FALSE(players_->slot(3).Enabled);
    // Toggling a free slot changes nothing and gives no warning.
    EXPECT_TRUE(warnings_.isEmpty());
}

TEST_F(ConfigurationWindowTest, AFolderShowsItsStateWhileItScansAndGoesOnlyWhenTheUserSaysYes) {
    makeWindow();
    window_->showPage(ConfigurationWindow::Page::Library);
    QListWidget& list = libraryPage().folderList();
    EXPECT_EQ(list.count(), 0);

    // A cancelled dialog adds nothing.
    picked_.clear();
    QTest::mouseClick(&libraryPage().addButton(), Qt::LeftButton);
    // The title is recorded even for a cancelled dialog.
    EXPECT_EQ(dialogTitles_, QStringList{"Select a folder"});
    EXPECT_EQ(list.count(), 0);

    picked_ = music_;
    QTest::mouseClick(&libraryPage().addButton(), Qt::LeftButton);
    ASSERT_EQ(list.count(), 1);
    // The row keeps the folder's path in kFolderRole.
    EXPECT_EQ(list.item(0)->data(LibraryPage::kFolderRole).toString(), music_);
    // The page follows the folder on its own timer until the scan is over.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return folderState(0) == "Library Creation Complete "; }, kWaitMs));
    EXPECT_TRUE(list.item(0)->text().startsWith(music_ + "\nLibrary Creation Complete"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !folders_->ManagerIsBusy(); }, kWaitMs));
    EXPECT_EQ(folders_->CombinedMusicLists.TrackList.Count(), 3);
    // Whatever state a scan reports next shows without any action on the page.
    folders_->QRXDatabaseList[0]->SetDBState(1, QString());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return folderState(0) == "Analysing Directories "; }, kWaitMs));
    EXPECT_TRUE(list.item(0)->text().startsWith(music_ + "\nAnalysing Directories"));

    // The same folder, or one inside it, is refused without a word.
    picked_ = tree_.makeFolder("music/inner");
    QTest::mouseClick(&libraryPage().addButton(), Qt::LeftButton);
    EXPECT_EQ(list.count(), 1);
    EXPECT_TRUE(warnings_.isEmpty());

    // Kept to check that removing the folder also deletes its database file.
    const QString dbFile = folders_->QRXDatabaseList[0]->DBPath;
    ASSERT_TRUE(QFile::exists(dbFile));
    list.setCurrentRow(0);
    answer_ = false;
    QTest::mouseClick(&libraryPage().removeButton(), Qt::LeftButton);
    // The question puts its line breaks as carriage returns around the folder's path.
    EXPECT_EQ(asked_, QStringList{"Are you sure you want to remove music from\r" + music_ +
                                  "\rfrom your library?"});
    // A no keeps the folder.
    EXPECT_EQ(list.count(), 1);
    answer_ = true;
    QTest::mouseClick(&libraryPage().removeButton(), Qt::LeftButton);
    EXPECT_EQ(list.count(), 0);
    // A yes removes the folder from the page, its database from the manager, its tracks from the
    // combined lists and its file from the disk.
    EXPECT_TRUE(folders_->QRXDatabaseList.empty());
    EXPECT_EQ(folders_->CombinedMusicLists.TrackList.Count(), 0);
    EXPECT_FALSE(QFile::exists(dbFile));
    EXPECT_FALSE(libraryPage().removeButton().isEnabled());
}

TEST_F(ConfigurationWindowTest, AFolderIsRescannedAndManagedFromItsPage) {
    makeWindow();
    addMusicFolder();
    QListWidget& list = libraryPage().folderList();
    ASSERT_EQ(list.count(), 1);
    list.setCurrentRow(0);
    // The page's redraw enables the button once the folder's scan has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return libraryPage().rescanButton().isEnabled(); }, kWaitMs));
    // A fourth track the first scan never saw.
    ASSERT_TRUE(QFile::copy(VELMOR_STREAM_MEDIA "/cbr_no_xing.mp3", music_ + "/t4.mp3"));

    // Only the rescan can find the new file: nothing watches the folder.
    ASSERT_FALSE(folders_->QRXDatabaseList[0]->MusicList.AutoManage);
    // The click pumps events, and the scan of four files may end within it: only its end is
    // certain to be seen.
    QTest::mouseClick(&libraryPage().rescanButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !folders_->ManagerIsBusy() &&
                   folders_->CombinedMusicLists.TrackList.Count() == 4;
        },
        kWaitMs));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return folderState(0) == "Library Creation Complete "; }, kWaitMs));

    QCheckBox& manage = libraryPage().manageBox();
    EXPECT_EQ(manage.text(), "Manage this Library for me");
    // Flips whatever the option was, so the test holds for either starting value.
    const bool before = folders_->QRXDatabaseList[0]->MusicList.AutoManage;
    EXPECT_EQ(manage.isChecked(), before);
    clickBox(&manage);
    TMusicDataBase& db = *folders_->QRXDatabaseList[0];
    EXPECT_EQ(db.MusicList.AutoManage, !before);
    // The folder monitor follows the option.
    EXPECT_EQ(db.FolderMonitorRunning, !before);
    // Waits for the manager to finish, so the database file holds the new value when it is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !folders_->ManagerIsBusy(); }, kWaitMs));
    // The option is the folder's own and lives in its database file.
    const QByteArray file = test::TempTree::readFile(db.DBPath);
    EXPECT_TRUE(
        file.contains(!before ? "<AutoManage>1</AutoManage>" : "<AutoManage>0</AutoManage>"))
        << file.left(400).toStdString();
    // A refresh shows the value read back from the folder.
    window_->refresh();
    EXPECT_EQ(manage.isChecked(), !before);
}

TEST_F(ConfigurationWindowTest, ARemovalAnswerThatClosesTheWindowLeavesNothingBehind) {
    makeWindow();
    addMusicFolder();
    libraryPage().folderList().setCurrentRow(0);
    // Whoever answers may take the window down before the answer comes back.
    onAsk_ = [this] { window_.reset(); };
    answer_ = true;
    // Called directly, so the question is asked from inside this call.
    libraryPage().removeSelectedFolder();
    // The window is gone and the folder stays: the yes that came back after the window was freed
    // was not acted on.
    EXPECT_FALSE(window_);
    EXPECT_EQ(folders_->QRXDatabaseList.size(), 1u);
}

TEST_F(ConfigurationWindowTest, TheAutomaticPlaylistBoxesAreStoredAndAppliedAtOnce) {
    makeWindow();
    window_->showPage(ConfigurationWindow::Page::PlaylistSettings);
    PlaylistSettingsPage& page = window_->playlistPage();
    EXPECT_EQ(page.folderEdit().text(), playlistFolder_);
    EXPECT_FALSE(page.autoBox(1).isVisibleTo(&page)) << "\"My Top 20\" is never offered";
    EXPECT_EQ(page.autoBox(1).text(), "My Top 20");
    EXPECT_EQ(page.autoBox(2).text(), "Random Albums");
    EXPECT_EQ(page.autoBox(4).text(), "Random Artists");
    EXPECT_EQ(page.autoBox(8).text(), "Random Tracks");
    // Bits 2, 4 and 8 are set, a mask of 14.
    EXPECT_FALSE(page.autoBox(1).isChecked());
    EXPECT_TRUE(page.autoBox(2).isChecked());
    EXPECT_TRUE(page.autoBox(4).isChecked());
    EXPECT_TRUE(page.autoBox(8).isChecked());

    // Unchecking Random Artists (bit 4) stores 10, which is 2 + 8, and the automatic playlists are
    // rebuilt at once as the two that remain.
    clickBox(&page.autoBox(4));
    EXPECT_EQ(rootInteger("AutoPlaylists"), 10);
    EXPECT_EQ(playlists_->fAutoPlaylists, 10);
    ASSERT_EQ(playlists_->GetPlaylistCount(), 2);
    EXPECT_EQ(playlists_->GetPlaylistName(0), "Random Albums");
    EXPECT_EQ(playlists_->GetPlaylistName(1), "Random Tracks");
    clickBox(&page.autoBox(4));
    // Checking it again restores 14 and the third playlist.
    EXPECT_EQ(rootInteger("AutoPlaylists"), 14);
    EXPECT_EQ(playlists_->GetPlaylistCount(), 3);
}

TEST_F(ConfigurationWindowTest, ClosingStoresAnExistingPlaylistFolderAndRefusesAnyOther) {
    makeWindow();
    addMusicFolder();
    const QString track = folders_->CombinedMusicLists.TrackList[0]->FPath();
    const QString other = tree_.makeFolder("other lists");
    tree_.writeFile("other lists/Evening.m3u", (track + "\r\n").toUtf8());
    PlaylistSettingsPage& page = window_->playlistPage();
    // Each refused close must leave the settings file unchanged.
    const QByteArray stored = settingsBytes();

    window_->showPage(ConfigurationWindow::Page::Preferences);
    // From the tree's root "other lists" names a folder, yet a relative path would name another
    // one for each working directory: refused all the same.
    const QString workingDir = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(tree_.root()));
    // Refused folders: one that does not exist, an empty path, a relative path, and a file instead
    // of a folder.
    for (const QString& bad : {tree_.path("missing"), QString(), QStringLiteral("other lists"),
                               tree_.path("other lists/Evening.m3u")}) {
        SCOPED_TRACE(bad.toStdString());
        warnings_.clear();
        // Each attempt starts from the Preferences tab, so the check below shows that a refusal
        // switches to the playlist page.
        window_->tabs().setCurrentIndex(3);
        page.folderEdit().setText(bad);
        QTest::mouseClick(window_->findChild<QPushButton*>("closeConfiguration"), Qt::LeftButton);
        EXPECT_EQ(warnings_, QStringList{"The selected playlist folder is invalid"});
        EXPECT_TRUE(window_->isVisible());
        EXPECT_EQ(window_->tabs().currentWidget(), &page);
        EXPECT_EQ(settingsBytes(), stored);
    }
    // Restores the working directory before more of the test runs.
    QDir::setCurrent(workingDir);
    // Escape is a close too, and goes through the same check.
    warnings_.clear();
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    EXPECT_EQ(warnings_, QStringList{"The selected playlist folder is invalid"});
    EXPECT_TRUE(window_->isVisible());

    warnings_.clear();
    // A trailing slash is accepted; the folder is stored and used without it.
    page.folderEdit().setText(other + "/");
    int closed = 0;
    // Counts closings, to show that exactly one close goes through.
    window_->FClosed = [&] { ++closed; };
    QTest::mouseClick(window_->findChild<QPushButton*>("closeConfiguration"), Qt::LeftButton);
    EXPECT_TRUE(warnings_.isEmpty());
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(rootString("PlaylistFolder"), other);
    EXPECT_EQ(playlists_->GetPlaylistFolderPath(), other);
    EXPECT_TRUE(playlists_->PlaylistsLoaded);
    // The playlist is found by a lower-case name that differs from its file's name.
    const int evening = playlists_->IndexOfPlaylist("evening");
    ASSERT_GE(evening, 0);
    EXPECT_EQ(playlists_->GetPlaylistTrackCount(evening), 1);

    // Shown again, the page shows what was stored; a folder chosen in the dialog is stored
    // at once.
    window_->showPage(ConfigurationWindow::Page::PlaylistSettings);
    EXPECT_EQ(page.folderEdit().text(), other);
    // picked_ is what the browse dialog returns.
    picked_ = playlistFolder_;
    QTest::mouseClick(&page.browseButton(), Qt::LeftButton);
    EXPECT_EQ(page.folderEdit().text(), playlistFolder_);
    EXPECT_EQ(rootString("PlaylistFolder"), playlistFolder_);
}

TEST_F(ConfigurationWindowTest, EachPreferenceActsOnTheOptionsAtOnce) {
    int listEvents = 0, artEvents = 0, sortEvents = 0;
    // The hooks are set before the window is made, so any event fired while it is built would be
    // counted too.
    options_->FUpdateListViewTabs = [&](TFrame2*) { ++listEvents; };
    options_->FUpdateArtViewTabs = [&](TFrame2*) { ++artEvents; };
    options_->FUpdateCompilationsSort = [&](TFrame2*) { ++sortEvents; };
    const QByteArray stored = settingsBytes();
    makeWindow();
    window_->showPage(ConfigurationWindow::Page::Preferences);
    PreferencesPage& page = window_->preferencesPage();
    // Showing the options writes nothing.
    EXPECT_EQ(settingsBytes(), stored);
    EXPECT_EQ(listEvents + artEvents + sortEvents, 0);

    // The expected captions, in the order of kListViewTabBits.
    const char* listNames[] = {"Artists",   "Albums",    "Genres",        "Years",
                               "New Music", "Playlists", "Internet Radio"};
    int i = 0;
    for (const std::int32_t bit : TFrame2::kListViewTabBits) {
        ASSERT_NE(page.listViewBox(bit), nullptr);
        EXPECT_EQ(page.listViewBox(bit)->text(), listNames[i++]);
        EXPECT_TRUE(page.listViewBox(bit)->isChecked());
    }
    EXPECT_EQ(page.artViewBox(1)->text(), "Artists");
    EXPECT_EQ(page.artViewBox(2)->text(), "Albums");
    EXPECT_EQ(page.artViewBox(32)->text(), "Playlists");
    // No art view box exists for bit 4.
    EXPECT_EQ(page.artViewBox(4), nullptr);
    EXPECT_FALSE(page.startMusicBox().isChecked());
    EXPECT_TRUE(page.compilationsBox().isChecked());

    clickBox(page.listViewBox(4));
    // 123 is the mask before the click less bit 4; it is stored and announced once.
    EXPECT_EQ(options_->ListViewMask, 123);
    EXPECT_EQ(rootInteger("ListViewTabs"), 123);
    EXPECT_EQ(listEvents, 1);
    clickBox(page.artViewBox(32));
    // Clearing bit 32 leaves 3, bits 1 and 2.
    EXPECT_EQ(options_->ArtViewMask, 3);
    EXPECT_EQ(rootInteger("ArtViewTabs"), 3);
    EXPECT_EQ(artEvents, 1);
    clickBox(&page.startMusicBox());
    EXPECT_TRUE(options_->StartMusicOnFirstTrackAdd);
    EXPECT_EQ(rootInteger("StartMusicNow"), 1);
    clickBox(&page.compilationsBox());
    // Unchecking the box clears the option, stores 0 and announces one change of the compilations
    // sort.
    EXPECT_FALSE(options_->SeparateCompilations);
    EXPECT_EQ(rootInteger("SeparateCompilations"), 0);
    EXPECT_EQ(sortEvents, 1);
}

// One picture per page for the documentation, only when asked for.
TEST_F(ConfigurationWindowTest, ScreenshotsOfEveryPage) {
    const QString folder = qEnvironmentVariable("VELMOR_SCREENSHOTS");
    // Skipped unless the variable names a folder, so ordinary runs write no pictures.
    if (folder.isEmpty())
        GTEST_SKIP() << "VELMOR_SCREENSHOTS names no folder";
    writePlayer("Kitchen", "127.0.0.2", 1);
    writePlayer("Lounge", "127.0.0.3", 3);
    makeWindow();
    addMusicFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::pair<ConfigurationWindow::Page, const char*> pages[] = {
        {ConfigurationWindow::Page::MatrixSwitcher, "matrix-switcher"},
        {ConfigurationWindow::Page::Library, "library"},
        {ConfigurationWindow::Page::PlaylistSettings, "playlist-settings"},
        {ConfigurationWindow::Page::Preferences, "preferences"}};
    // Opens slot 1 so that the players page is shown with its details filled in.
    playersPage().openDetails(1);
    window_->refresh();
    for (const auto& [page, name] : pages) {
        window_->showPage(page);
        // Each page is resized again before its grab, so every picture has the same size.
        window_->resize(1024, 600);
        const QString file = QStringLiteral("%1/config-%2.png").arg(folder, QLatin1String(name));
        EXPECT_TRUE(window_->grab().save(file)) << file.toStdString();
    }
}

} // namespace
