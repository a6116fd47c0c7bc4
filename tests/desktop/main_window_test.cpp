// The main window's player part in process with the real library, players and the local player
// (on a silent sink): the selector, the panel's buttons and texts, and the queue list's user
// actions, driven with QTest's clicks and keys.
#include "desktop/album_art_view.h"
#include "desktop/library_pages.h"
#include "desktop/main_window.h"
#include "desktop/player_panel_widget.h"
#include "desktop/queue_view.h"

#include "player/track_holder.h"
#include "remote/control_panel.h"
#include "support/server_parts.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// Upper bound in milliseconds (30 s) for every QTest::qWaitFor below: the radio list loading,
// playback reaching its second second, and covers loading.
constexpr int kWaitMs = 30000;

// Each test gets a fresh window over the real library, players and local player built by the base
// fixture. The tests count on the default folder giving one artist with one album of three tracks.
class MainWindowTest : public test::ServerPartsTest {
protected:
    void SetUp() override {
        ServerPartsTest::SetUp();
        // Players are made before the window exists, because SetUp hands the window a function
        // that returns them.
        makePlayers();
        // The screenshots for the documentation show the demo library instead.
        const QString demo = qEnvironmentVariable("VELMOR_DEMO_MUSIC");
        if (demo.isEmpty())
            addFolder(musicFolder("music", 3), 3);
        else
            addFolder(demo, -1);

        // The window is built only after the library folder is added; the tests later read that
        // library through folders_.
        window_ = std::make_unique<MainWindow>();
        // Every question the window would ask is recorded in asked_ and answered with answer_, so
        // a test decides the reply and can check what was asked.
        window_->FAsk = [this](const QString& text) {
            asked_ << text;
            return answer_;
        };
        // The window gets a function, not the pointer, so it reads players_ again on each call;
        // after players_.reset() it sees null, which APlayerFreedUnderTheWindowLeavesItEmpty
        // relies on.
        window_->setPlayers([this] { return players_.get(); });
        window_->show();
        // QTest clicks and keys need an exposed window; ASSERT here stops the test before any
        // input is sent to a hidden one.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }

    // Destroys the window when the base fixture releases its owners. The window holds functions
    // that capture this fixture's players and playlists.
    void releaseOwners() override { window_.reset(); }

    PlayerPanelWidget& panel() { return window_->playerPanel(); }
    QueueView& list() { return panel().queueView(); }

    // Queues the library's tracks in library order, then refreshes the window so the list model
    // shows the new entries. With the default folder this gives three rows.
    void queueAllTracks() {
        TTrackList& tracks = folders_->CombinedMusicLists.TrackList;
        for (int i = 0; i < tracks.Count(); ++i)
            queue().AddTrack(tracks[i]);
        window_->refresh();
    }

    // Returns the display text of column 0 of each row, play mark prefix included, so tests can
    // compare names and check which line carries the mark.
    QStringList rows() {
        QStringList shown;
        for (int r = 0; r < list().model()->rowCount(); ++r)
            shown << list().model()->index(r, 0).data().toString();
        return shown;
    }

    // Returns a point on the vertical centre of the row: 10 px in from the viewport's right edge
    // when rightEdge is true, else 10 px from its left edge. The queue list treats the right edge
    // as the remove area.
    QPoint rowPoint(int row, bool rightEdge) {
        const QRect rect = list().visualRect(list().model()->index(row, 0));
        return rightEdge ? QPoint(list().viewport()->width() - 10, rect.center().y())
                         : QPoint(10, rect.center().y());
    }

    // Clearing first leaves exactly the given rows selected; Select adds each one without moving
    // the current index.
    void select(std::initializer_list<int> selectedRows) {
        list().clearSelection();
        for (int row : selectedRows)
            list().selectionModel()->select(list().model()->index(row, 0),
                                            QItemSelectionModel::Select);
    }

    // Looks up a push button by object name; a failed lookup is reported with that name.
    QPushButton& button(const char* name) {
        auto* found = window_->findChild<QPushButton*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }

    // Destroyed in releaseOwners rather than only at fixture teardown.
    std::unique_ptr<MainWindow> window_;
    // Text of every question passed to FAsk, in order.
    QStringList asked_;
    // Reply FAsk gives; false keeps a destructive action from happening.
    bool answer_ = false;
};

TEST_F(MainWindowTest, TheSelectorListsThePlayersAndThePanelShowsTheSelectedOne) {
    // Only the local player exists, so the selector has one entry and it is selected.
    ASSERT_EQ(window_->playerSelector().count(), 1);
    EXPECT_EQ(window_->playerSelector().itemText(0), "PC");
    EXPECT_EQ(window_->playerSelector().currentIndex(), 0);
    EXPECT_TRUE(panel().isEnabled());
    // The panel's footer text is the queue's own summary, not a separately built string.
    EXPECT_EQ(panel().summaryText(), queue().SummaryText());
}

TEST_F(MainWindowTest, TheQueueListPlaysMarksAndRemovesAsTheUserAsks) {
    queueAllTracks();
    // Queues track 0 a second time, so rows 0 and 3 name the same file and row 3 is the fourth
    // line.
    queue().AddTrack(folders_->CombinedMusicLists.TrackList[0]);
    window_->refresh();
    ASSERT_EQ(rows().size(), 4);
    // The first track is queued twice: both its lines are bold.
    const auto bold = [&](int row) {
        return list().model()->index(row, 0).data(Qt::FontRole).value<QFont>().bold();
    };
    EXPECT_TRUE(bold(0));
    EXPECT_FALSE(bold(1));
    EXPECT_TRUE(bold(3));

    // Enter plays the current line: the play mark moves there and the panel shows the track.
    list().setFocus();
    list().setCurrentIndex(list().model()->index(1, 0));
    QTest::keyClick(&list(), Qt::Key_Return);
    EXPECT_EQ(queue().GetCurTrackIndex(), 1);
    window_->refresh();
    // Refresh first: the play mark is drawn from the queue's current index only when the model is
    // updated.
    EXPECT_TRUE(rows()[1].startsWith(QueueModel::PlayMark()));
    EXPECT_FALSE(rows()[0].startsWith(QueueModel::PlayMark()));
    EXPECT_EQ(panel().titleText(), queue().GetTrack(1)->TrackHandle->FTrackName());
    EXPECT_EQ(panel().headingText(), "Current Track");

    // A double click that began near the right edge plays nothing; elsewhere it plays.
    QTest::mouseDClick(list().viewport(), Qt::LeftButton, {}, rowPoint(2, false));
    // The point is 10 px from the left edge, so the double click on row 2 plays it.
    EXPECT_EQ(queue().GetCurTrackIndex(), 2);

    // A click released near the right edge removes that line; with Ctrl it only selects.
    const QString removed = queue().List().GetName(0);
    QTest::mouseClick(list().viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(0, true));
    // With Ctrl held, the click on the remove area only changes the selection, so all four entries
    // stay.
    EXPECT_EQ(queue().GetCount(), 4);
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, rowPoint(0, true));
    ASSERT_EQ(queue().GetCount(), 3);
    // Row 2 was playing; removing row 0 shifts it to index 1, and it is still the current entry.
    EXPECT_EQ(queue().GetCurTrackIndex(), 1) << "the playing entry keeps playing";
    // The duplicate is gone, so the other line of that file is no longer bold.
    window_->refresh();
    EXPECT_FALSE(bold(2));
    EXPECT_EQ(rows()[2], removed);

    // The Delete key removes every selected line; the footer follows.
    select({0, 2});
    QTest::keyClick(&list(), Qt::Key_Delete);
    ASSERT_EQ(queue().GetCount(), 1);
    window_->refresh();
    EXPECT_EQ(rows().size(), 1);
    EXPECT_TRUE(panel().summaryText().startsWith("1 Track")) << panel().summaryText().toStdString();
}

TEST_F(MainWindowTest, DraggedLinesMoveWithThePlayingEntry) {
    queueAllTracks();
    const QStringList names = {queue().List().GetName(0), queue().List().GetName(1),
                               queue().List().GetName(2)};
    // Makes entry 0 current, which the check of index 2 below depends on.
    queue().GetTrackAtIndex(0);
    select({0});
    // Dropped below the last line.
    list().moveSelectedLines(0, 3);
    EXPECT_EQ(queue().List().GetName(2), names[0]);
    EXPECT_EQ(queue().GetCurTrackIndex(), 2);
    // The selection follows the moved line to its new row rather than staying on row 0.
    EXPECT_EQ(list().selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(list().selectionModel()->selectedIndexes().front().row(), 2);
    EXPECT_TRUE(rows()[2].startsWith(QueueModel::PlayMark()));
}

TEST_F(MainWindowTest, ADroppedAlbumCoverAppendsItsAlbumWithoutStartingIt) {
    window_->showLibraryViews(folders_->CombinedMusicLists);
    AlbumArtModel& covers = window_->albumArt().artModel();
    // One album in the library gives one cover.
    ASSERT_EQ(covers.rowCount(), 1);
    const QString firstTrack = covers.index(0).data(AlbumArtModel::TrackPathRole).toString();
    std::unique_ptr<QMimeData> dragged(covers.mimeData({covers.index(0)}));
    ASSERT_TRUE(dragged);
    // The drag data is the UTF-8 path of the album's first track under kAlbumDragMime;
    // appendAlbumOf below takes that same path.
    EXPECT_EQ(QString::fromUtf8(dragged->data(kAlbumDragMime)), firstTrack);

    list().appendAlbumOf(firstTrack);
    ASSERT_EQ(queue().GetCount(), 3);
    // Appending does not start playback: no entry becomes current.
    EXPECT_EQ(queue().GetCurTrackIndex(), -1);
    const TAlbum* album =
        FindLibraryTrack(folders_->CombinedMusicLists.TrackList, firstTrack)->AlbumHandle;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(queue().GetTrack(i)->TrackHandle->FPath(), (*album)[i]->FPath());
    EXPECT_EQ(rows().size(), 3);
    // A path the library no longer has appends nothing.
    list().appendAlbumOf(tree_.path("music/gone.mp3"));
    EXPECT_EQ(queue().GetCount(), 3);
}

TEST_F(MainWindowTest, ALibraryItemDroppedOnTheQueueIsAppendedWhileTheListStillShowsIt) {
    // The radio list must be loaded before the pages are attached with it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return radio_->loaded(); }, kWaitMs));
    LibraryPagesWidget& pages = window_->libraryLists();
    pages.attach({&folders_->CombinedMusicLists, playlists_.get(), radio_.get(), players_.get()});
    QListView* albums = pages.listOfPage(kAlbumsPage);
    ASSERT_EQ(albums->model()->rowCount(), 1);
    const QString album = albums->model()->index(0, 0).data().toString();
    // Builds a dropped item's payload: page number, row and shown text, one per line.
    const auto item = [](int page, int row, const QString& text) {
        return QStringLiteral("%1\n%2\n%3").arg(page).arg(row).arg(text).toUtf8();
    };
    // The queue list must have a drop handler set before the calls below.
    ASSERT_TRUE(list().FListItemDropped);
    // Not what the list shows there (any more): nothing.
    for (const QByteArray& stale : {item(kAlbumsPage, 0, "Another Album"),
                                    item(kAlbumsPage, 5, album), QByteArray("garbage")})
        list().FListItemDropped(stale);
    // Wrong text, wrong row and a payload without the three lines all append nothing.
    EXPECT_EQ(queue().GetCount(), 0);
    // Page, row and text all match what the albums page shows, so the album's three tracks are
    // appended.
    list().FListItemDropped(item(kAlbumsPage, 0, album));
    EXPECT_EQ(queue().GetCount(), 3);
}

// The library's pages by keyboard: typing filters the page, Tab leads from the search box to the
// list, Enter shows an item's tracks and Enter on a track queues it.
TEST_F(MainWindowTest, TheLibraryPagesWorkFromTheKeyboard) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return radio_->loaded(); }, kWaitMs));
    LibraryPagesWidget& pages = window_->libraryLists();
    pages.attach({&folders_->CombinedMusicLists, playlists_.get(), radio_.get(), players_.get()});
    QListView* artists = pages.listOfPage(kArtistsPage);
    // The artists page is the one shown first after attach.
    ASSERT_EQ(pages.shownPage(), int(kArtistsPage));
    ASSERT_EQ(artists->model()->rowCount(), 1);
    EXPECT_EQ(pages.footerText(), "1 Artist");
    // With the full list shown, the letter button at index 1 is enabled.
    EXPECT_TRUE(pages.letterButton(1).isEnabled());

    pages.searchBox().setFocus();
    QTest::keyClicks(&pages.searchBox(), "ZQX");
    EXPECT_EQ(artists->model()->rowCount(), 0);
    // The footer counts the filtered list, giving "0 Artist".
    EXPECT_EQ(pages.footerText(), "0 Artist");
    EXPECT_FALSE(pages.letterButton(1).isEnabled()) << "no letter jumps while searching";
    pages.searchBox().clear();
    EXPECT_EQ(artists->model()->rowCount(), 1);

    // Tab from the search box must land on the shown page's list.
    QTest::keyClick(&pages.searchBox(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), artists);
    artists->setCurrentIndex(artists->model()->index(0, 0));
    QTest::keyClick(artists, Qt::Key_Return);
    EXPECT_EQ(pages.shownPage(), int(kTracksPage));
    EXPECT_EQ(pages.footerText(), "1 Album - 3 Tracks");
    QTreeWidget& tracks = pages.trackView();
    // The heading line of the album comes first, so item 2 is the album's second track.
    ASSERT_EQ(tracks.topLevelItemCount(), 4) << "the album's heading and its three tracks";
    tracks.setFocus();
    tracks.setCurrentItem(tracks.topLevelItem(2));
    QTest::keyClick(&tracks, Qt::Key_Return);
    ASSERT_EQ(queue().GetCount(), 1);
    // Each track line stores its file path under Qt::UserRole + 1; Enter queues that path.
    EXPECT_EQ(queue().GetTrack(0)->TrackHandle->FPath(),
              tracks.topLevelItem(2)->data(0, Qt::UserRole + 1).toString());
}

TEST_F(MainWindowTest, SaveAsPlaylistStoresTheQueuesLibraryTracksInOrder) {
    queueAllTracks();
    // The duplicate of track 0 makes four entries; the saved playlist must keep both copies.
    queue().AddTrack(folders_->CombinedMusicLists.TrackList[0]);
    window_->setPlaylists([this] { return playlists_.get(); });
    QStringList warnings;
    window_->FWarn = [&](const QString& text) { warnings << text; };
    QString name;
    // The name prompt is replaced by a function returning name, so each click below reads the
    // current value.
    panel().FAskPlaylistName = [&] { return name; };

    // An empty name counts as cancelled: no warning and no playlist.
    name = QString(); // cancelled
    QTest::mouseClick(&button("saveAsPlaylist"), Qt::LeftButton);
    EXPECT_EQ(playlists_->PlayListFileList.Count(), 0);

    // A name with a slash is refused before anything is written: one warning and an empty playlist
    // folder.
    name = "a/b"; // no file name: refused with a warning, nothing written
    QTest::mouseClick(&button("saveAsPlaylist"), Qt::LeftButton);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith("\"a/b\" cannot be a playlist's name"));
    EXPECT_EQ(playlists_->PlayListFileList.Count(), 0);
    EXPECT_TRUE(QDir(playlists_->GetPlaylistFolderPath()).isEmpty());

    name = "Mix";
    QTest::mouseClick(&button("saveAsPlaylist"), Qt::LeftButton);
    ASSERT_EQ(playlists_->PlayListFileList.Count(), 1);
    const TPlayList& saved = *playlists_->PlayListFileList[0];
    EXPECT_EQ(saved.lPlayListName, "Mix");
    // Four entries in queue order, the duplicate included.
    ASSERT_EQ(saved.Count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(saved[i]->FPath(), queue().GetTrack(i)->TrackHandle->FPath());
    // The playlist is written as <name>.m3u in the playlist folder.
    EXPECT_TRUE(QFile::exists(playlists_->GetPlaylistFolderPath() + "/Mix.m3u"));
}

TEST_F(MainWindowTest, ClearQueueAsksFirst) {
    queueAllTracks();
    answer_ = false;
    QTest::mouseClick(&button("clearQueue"), Qt::LeftButton);
    // Exactly one question is asked, and the answer false leaves all three entries.
    ASSERT_EQ(asked_, QStringList{PlayerPanelWidget::ClearQueueQuestion()});
    EXPECT_EQ(queue().GetCount(), 3);
    answer_ = true;
    QTest::mouseClick(&button("clearQueue"), Qt::LeftButton);
    EXPECT_EQ(queue().GetCount(), 0);
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(MainWindowTest, TransportButtonsDriveThePlayer) {
    queueAllTracks();
    QTest::mouseClick(&button("play"), Qt::LeftButton);
    // Play with no current entry starts the first one.
    ASSERT_EQ(queue().GetCurTrackIndex(), 0);
    EXPECT_EQ(panel().stateText(), TControlPanel::StateText(TControlPanel::kPlaying));
    QTest::mouseClick(&button("next"), Qt::LeftButton);
    EXPECT_EQ(queue().GetCurTrackIndex(), 1);
    EXPECT_EQ(panel().titleText(), queue().GetTrack(1)->TrackHandle->FTrackName());
    QTest::mouseClick(&button("stop"), Qt::LeftButton);
    EXPECT_EQ(panel().stateText(), TControlPanel::StateText(TControlPanel::kStopped));
}

TEST_F(MainWindowTest, APlayerFreedUnderTheWindowLeavesItEmpty) {
    queueAllTracks();
    QTest::mouseClick(&button("play"), Qt::LeftButton);
    // The window's player function now returns null while the window stays open.
    players_.reset();
    // The redraw timer and a press after the players went must not reach them.
    QTest::qWait(MainWindow::kRedrawIntervalMs * 2);
    QTest::mouseClick(&button("next"), Qt::LeftButton);
    window_->refresh();
    EXPECT_EQ(window_->playerSelector().count(), 0);
    EXPECT_FALSE(panel().isEnabled());
    // With no players the list has no rows to show and the panel has no title.
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(panel().titleText().isEmpty());
}

// Pictures of the window for the documentation, only when asked for (scripts/take-screenshots.sh
// runs this under Xvfb with the demo library).
TEST_F(MainWindowTest, ScreenshotsOfThePages) {
    const QString folder = qEnvironmentVariable("VELMOR_SCREENSHOTS");
    // With no folder named, the test is skipped rather than failed.
    if (folder.isEmpty())
        GTEST_SKIP() << "VELMOR_SCREENSHOTS names no folder";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QTest::qWaitFor([&] { return radio_->loaded(); }, kWaitMs));
    playlists_->LoadPlaylists();
    LibraryPagesWidget& pages = window_->libraryLists();
    pages.attach({&folders_->CombinedMusicLists, playlists_.get(), radio_.get(), players_.get()});
    window_->showLibraryViews(folders_->CombinedMusicLists);
    // The lines the server writes from its log of the library and the players.
    window_->setLibraryText(QStringLiteral("Library: 1 folder, %1 tracks")
                                .arg(folders_->CombinedMusicLists.TrackList.Count()));
    // Two player lines are shown by hand, so the window has more than the local player to show.
    window_->setPlayerCount(2);
    window_->setPlayerText(0, QStringLiteral("PC: Local PC Player Running"));
    window_->setPlayerText(1, QStringLiteral("Unused (0.0.0.0): Free"));
    // A fixed size gives pictures of the same size on every run.
    window_->resize(1280, 760);
    const auto save = [&](const QString& name) {
        window_->refresh();
        // The short wait lets the event loop paint the refreshed window before it is grabbed.
        QTest::qWait(300);
        // For example, saving under "track-view" writes main-track-view.png in the chosen folder.
        const QString file = QStringLiteral("%1/main-%2.png").arg(folder, name);
        EXPECT_TRUE(window_->grab().save(file)) << file.toStdString();
    };
    // The window's tab widget found by object name. Its index 1 is switched to for the album art
    // picture at the end.
    auto& tabs = *window_->findChild<QTabWidget*>(QStringLiteral("libraryPages"));
    for (int t = 0; t < pages.tabs().count(); ++t) {
        pages.tabs().setCurrentIndex(t);
        // Each tab's text, lowercased with spaces turned into hyphens, names its file; a tab "A B"
        // gives main-a-b.png.
        save(pages.tabs().tabText(t).toLower().replace(' ', '-'));
    }
    // An album's tracks, then playing it.
    pages.tabs().setCurrentIndex(1);
    pages.browser()->AlbumBox.ChooseRow(0);
    save(QStringLiteral("track-view"));
    pages.playRow(kAlbumsPage, 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            window_->refresh();
            // Refreshes on each poll and waits until a title shows and the time reads 0:02, so the
            // picture shows a track already playing.
            return !panel().titleText().isEmpty() && panel().timeText().startsWith("0:02");
        },
        kWaitMs));
    save(QStringLiteral("playing"));
    tabs.setCurrentIndex(1);
    // Covers load after the tab is shown; waiting for at least one keeps the picture from being
    // empty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->albumArt().artModel().coversLoaded() > 0; },
                                kWaitMs));
    save(QStringLiteral("album-art"));
}

} // namespace
