/*
 * Draws the library browser as Qt widgets and passes the user's input to a TLibraryBrowser that
 * attach() builds over the library's parts. The stack holds the track view at index 0, one list
 * per page from 1 to kBrowserPageCount - 1, and the waiting label after them, so a page number is
 * also its stack index. The browser's callbacks redraw the tabs, lists, track view and footer.
 * Tabs, search boxes, letter buttons, activations, context menus and drags call into the browser
 * only while it exists. The alive_ flag lets code that resumes after a menu or dialog returns see
 * whether the widget was destroyed meanwhile.
 */
#include "desktop/library_pages.h"

#include "desktop/browser_models.h"
#include "desktop/drag_formats.h"
#include "desktop/player_panel_widget.h"
#include "player/player_configuration.h"
#include "player/track_holder.h"

#include <QDrag>
#include <QGridLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace velmor {

namespace {

// The tabs in the order they are shown, with their option bits.
struct TabPage {
    int page;
    // Tested against setTabBits' argument; the bits add up to 127 (1 + 2 + ... + 64), the default
    // tabBits_, so all seven tabs show until the options say otherwise.
    int bit;
    const char* caption;
};
constexpr TabPage kTabPages[] = {
    {kArtistsPage, 1, "Artists"},
    {kAlbumsPage, 2, "Albums"},
    {kGenresPage, 4, "Genres"},
    {kYearsPage, 8, "Years"},
    {kNewMusicPage, 16, "New Music"},
    {kPlaylistsPage, 32, "Playlists"},
    {kStationsPage, 64, "Internet Radio"},
};
// The waiting label is added after the track page and the kBrowserPageCount - 1 lists, so its
// stack index is kBrowserPageCount.
constexpr int kWaitingPage = kBrowserPageCount;
// Holds a track item's file path; headings never set it, so they read as an empty path and
// activating them does nothing.
constexpr int kPathRole = Qt::UserRole + 1;

// A page's list, whose items can be dragged onto a queue.
class BrowserListView : public QListView {
public:
    // The page number goes into every drag's data so that dropOnQueue can find this list again.
    BrowserListView(int page, QWidget* parent) : QListView(parent), page_(page) {
        setDragEnabled(true);
        setDragDropMode(QAbstractItemView::DragOnly);
    }

protected:
    // Only the current item is dragged, and always as a copy, whatever actions are passed in. The
    // data is "page\nrow\ntext"; for example, row 5 reading "Abbey Road" on page 2 gives
    // "2\n5\nAbbey Road".
    void startDrag(Qt::DropActions) override {
        const QModelIndex index = currentIndex();
        if (!index.isValid())
            return;
        auto* item = new QMimeData;
        item->setData(kListItemDragMime, QStringLiteral("%1\n%2\n%3")
                                             .arg(page_)
                                             .arg(index.row())
                                             .arg(index.data().toString())
                                             .toUtf8());
        // Plain text gives drop targets that do not know the list format something to show.
        item->setText(index.data().toString());
        auto* drag = new QDrag(this);
        drag->setMimeData(item);
        // Runs a loop of its own, and the drop inside it: nothing may follow that needs this view.
        drag->exec(Qt::CopyAction);
    }

private:
    const int page_;
};

} // namespace

LibraryPagesWidget::LibraryPagesWidget(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("pageTabs"));
    tabs_->setExpanding(false);
    layout->addWidget(tabs_);
    // Tabs can be hidden, so a tab's index is not its page: the page is taken from the tab's data.
    // An index of -1 means no tab is left.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int tab) {
        if (tab >= 0 && browser_)
            browser_->SetPage(tabs_->tabData(tab).toInt());
    });

    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(QStringLiteral("Search"));
    search_->setClearButtonEnabled(true);
    layout->addWidget(search_);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (browser_)
            browser_->SetSearchText(text);
        // The browser is asked again after each search change whether the letter bar is usable.
        updateLetterBar();
    });

    // Two rows, so that a narrow window still shows every letter.
    auto* letterBar = new QGridLayout;
    letterBar->setSpacing(0);
    // Rounds up so that two rows hold them all; with 27 buttons this is 14 per row, buttons 0 to
    // 13 on row 0 and 14 to 26 on row 1.
    constexpr int kLettersPerRow = (kLetterButtonCount + 1) / 2;
    for (int b = 0; b < kLetterButtonCount; ++b) {
        auto* button = new QToolButton(this);
        button->setText(LetterButtonCaption(b));
        button->setAutoRaise(true);
        // Clicking a letter leaves the keyboard focus where it was, in the search box or a list.
        button->setFocusPolicy(Qt::NoFocus);
        letterBar->addWidget(button, b / kLettersPerRow, b % kLettersPerRow);
        connect(button, &QToolButton::clicked, this, [this, b] {
            if (browser_)
                browser_->LetterButtonClicked(b);
        });
        letters_[size_t(b)] = button;
    }
    // The empty column after the last button takes the spare width, keeping the buttons packed to
    // the left.
    letterBar->setColumnStretch(kLettersPerRow, 1);
    layout->addLayout(letterBar);

    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_, 1);
    // Page 0: the track view with its own search.
    auto* tracksPage = new QWidget(pages_);
    auto* tracksLayout = new QVBoxLayout(tracksPage);
    tracksLayout->setContentsMargins(0, 0, 0, 0);
    trackSearch_ = new QLineEdit(tracksPage);
    trackSearch_->setObjectName(QStringLiteral("trackSearch"));
    trackSearch_->setPlaceholderText(QStringLiteral("Search these tracks"));
    trackSearch_->setClearButtonEnabled(true);
    tracksLayout->addWidget(trackSearch_);
    connect(trackSearch_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (browser_)
            browser_->SetTrackSearchText(text);
    });
    trackView_ = new QTreeWidget(tracksPage);
    trackView_->setObjectName(QStringLiteral("trackView"));
    trackView_->setHeaderHidden(true);
    trackView_->setRootIsDecorated(false);
    trackView_->setUniformRowHeights(true);
    tracksLayout->addWidget(trackView_);
    // Activation adds one track to the selected player; headings carry no path and are skipped.
    connect(trackView_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
        const QString path = item->data(0, kPathRole).toString();
        if (!path.isEmpty())
            addTrackItem(path);
    });
    pages_->addWidget(tracksPage);
    // Built in page order, so each list's stack index equals its page number, as showPage expects.
    for (int page = 1; page < kBrowserPageCount; ++page)
        buildList(page);
    auto* waiting = new QLabel(QStringLiteral("Updating the library..."), pages_);
    waiting->setAlignment(Qt::AlignCenter);
    pages_->addWidget(waiting);

    footer_ = new QLabel(this);
    footer_->setObjectName(QStringLiteral("footer"));
    layout->addWidget(footer_);
    // The tabs exist before any browser; showPage only selects the Artists tab, because without a
    // browser there is no footer to set.
    setTabBits(tabBits_);
    showPage(kArtistsPage);
    updateLetterBar();
}

// Cleared first, so a menu or name dialog still running below this call returns without touching
// the destroyed widget.
LibraryPagesWidget::~LibraryPagesWidget() {
    *alive_ = false;
    detach();
}

void LibraryPagesWidget::buildList(int page) {
    auto* list = new BrowserListView(page, pages_);
    list->setObjectName(QStringLiteral("list%1").arg(page));
    list->setUniformItemSizes(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    // Enter or a double click shows the item's tracks (stations, which have none, play).
    connect(list, &QListView::activated, this, [this, page](const QModelIndex& index) {
        if (!browser_ || !index.isValid())
            return;
        if (page == kStationsPage)
            playRow(page, index.row());
        else if (TPrimaryListBox* box = browser_->ListOfPage(page))
            box->ChooseRow(index.row());
    });
    connect(list, &QListView::customContextMenuRequested, this,
            [this, page](const QPoint& position) { contextMenu(page, position); });
    // Indexed by page; lists_[0] stays null because page 0 is the track tree.
    lists_[size_t(page)] = list;
    pages_->addWidget(list);
}

QListView* LibraryPagesWidget::listOfPage(int page) {
    // Null for page 0, the waiting page, and anything out of range.
    return page > 0 && page < kBrowserPageCount ? lists_[size_t(page)] : nullptr;
}

void LibraryPagesWidget::attach(TLibraryBrowser::Parts parts) {
    // Any earlier browser and its models go first. If a part is missing, the widget is left
    // detached.
    detach();
    if (!parts.Library || !parts.Playlists || !parts.Stations || !parts.Players)
        return;
    parts_ = parts;
    browser_ = std::make_unique<TLibraryBrowser>(parts);
    TLibraryBrowser& b = *browser_;
    // These hooks are how the browser redraws the widgets; each one captures this, so the browser
    // must not outlive the widget, which reset() in detach() ensures.
    b.FAskYesNo = [this](const QString& question) { return ask(question); };
    b.FPageChanged = [this](int page) { showPage(page); };
    b.FFooterChanged = [this](const QString& footer) { footer_->setText(footer); };
    b.FScrollListTo = [this](int page, int row) {
        if (QListView* list = listOfPage(page); list && list->model())
            list->scrollTo(list->model()->index(row, 0), QAbstractItemView::PositionAtTop);
    };
    b.TracksBox.FChanged = [this] { refreshTrackView(); };
    b.TracksBox.FScrollToTop = [this] { trackView_->scrollToTop(); };
    // Each model reads one of the browser's boxes, so the models must be deleted before the
    // browser; detach() does that. This code relies on ListOfPage returning a box for every page
    // except stations.
    for (int page = 1; page < kBrowserPageCount; ++page) {
        QListView* list = lists_[size_t(page)];
        if (page == kStationsPage)
            list->setModel(new StationListModel(b.InternetRadioBox, list));
        else
            list->setModel(new PrimaryListModel(*b.ListOfPage(page), list));
    }
    // Text typed while detached is carried into the new browser.
    b.SetSearchText(search_->text());
    libraryRebuilt();
    stationsChanged();
    const int tab = tabs_->currentIndex();
    // The browser starts on the selected tab's page, or on Artists when no tab is shown.
    b.SetPage(tab >= 0 ? tabs_->tabData(tab).toInt() : kArtistsPage);
    updateLetterBar();
}

void LibraryPagesWidget::detach() {
    if (!browser_)
        return;
    // The models go with their lists: the views let go of them first.
    for (int page = 1; page < kBrowserPageCount; ++page) {
        QListView* list = lists_[size_t(page)];
        QAbstractItemModel* model = list->model();
        list->setModel(nullptr);
        delete model;
    }
    browser_.reset();
    // Emptying the parts also turns addTrackItem into a no-op.
    parts_ = {};
    trackView_->clear();
    footer_->clear();
}

void LibraryPagesWidget::libraryClearing() {
    // The tabs stay as they are; showPage, called by libraryRebuilt, leaves the waiting page.
    // updateLetterBar disables the letters here because the waiting page is shown.
    pages_->setCurrentIndex(kWaitingPage);
    updateLetterBar();
}

void LibraryPagesWidget::libraryRebuilt() {
    if (!browser_)
        return;
    // The lists are refilled before the page is shown again, so the page does not reappear with
    // stale rows.
    browser_->FillUserLists();
    browser_->FillPlaylists();
    showPage(browser_->Page());
}

void LibraryPagesWidget::playlistsChanged() {
    if (browser_)
        browser_->FillPlaylists();
}

void LibraryPagesWidget::stationsChanged() {
    if (browser_)
        browser_->StationsChanged();
}

void LibraryPagesWidget::setTabBits(int bits) {
    tabBits_ = bits;
    // The page is read before the tabs are removed, so its tab can be selected again if its bit is
    // still set.
    const int current =
        tabs_->currentIndex() >= 0 ? tabs_->tabData(tabs_->currentIndex()).toInt() : kArtistsPage;
    // Signals are blocked so that removing and adding tabs never sends the browser to another
    // page. For example, bits 34 (2 + 32) leave only Albums and Playlists.
    const QSignalBlocker quiet(tabs_);
    while (tabs_->count() > 0)
        tabs_->removeTab(0);
    for (const TabPage& tab : kTabPages) {
        if (!(bits & tab.bit))
            continue;
        const int index = tabs_->addTab(QString::fromLatin1(tab.caption));
        tabs_->setTabData(index, tab.page);
        if (tab.page == current)
            tabs_->setCurrentIndex(index);
    }
}

void LibraryPagesWidget::showPage(int page) {
    // Rejects the waiting page too; only libraryClearing shows it.
    if (page < 0 || page >= kBrowserPageCount)
        return;
    pages_->setCurrentIndex(page);
    for (int t = 0; t < tabs_->count(); ++t) {
        if (tabs_->tabData(t).toInt() == page && tabs_->currentIndex() != t) {
            // The tab is synced silently, because its signal would call SetPage and the browser
            // would call showPage again. The track page and hidden pages have no tab, so the
            // current tab stays.
            const QSignalBlocker quiet(tabs_);
            tabs_->setCurrentIndex(t);
        }
    }
    if (browser_)
        footer_->setText(browser_->Footer());
    updateLetterBar();
}

int LibraryPagesWidget::shownPage() const {
    return pages_->currentIndex();
}

QString LibraryPagesWidget::footerText() const {
    return footer_->text();
}

void LibraryPagesWidget::updateLetterBar() {
    // Off while detached, while the browser says no, and while the waiting page shows.
    const bool enabled = browser_ && browser_->LetterBarEnabled() && shownPage() != kWaitingPage;
    for (QToolButton* button : letters_)
        button->setEnabled(enabled);
}

void LibraryPagesWidget::refreshTrackView() {
    // Rebuilt from scratch on each FChanged. Each visible panel becomes a bold heading that is
    // enabled but not selectable, with its tracks as flat rows beneath it.
    trackView_->clear();
    if (!browser_)
        return;
    const TTracksBox& box = browser_->TracksBox;
    for (int p : box.VisiblePanels()) {
        const TrackViewPanel& panel = box.Panels()[size_t(p)];
        auto* heading = new QTreeWidgetItem(trackView_);
        heading->setText(0, panel.ArtistName.isEmpty()
                                ? panel.Name
                                : panel.Name + QStringLiteral(" - ") + panel.ArtistName);
        QFont bold = heading->font(0);
        bold.setBold(true);
        heading->setFont(0, bold);
        heading->setFlags(Qt::ItemIsEnabled);
        for (const TrackViewTrack& track : panel.Tracks) {
            auto* line = new QTreeWidgetItem(trackView_);
            QString text = track.Name;
            // For example, track 3 "Intro" with a length of 95 seconds reads "3. Intro  ("
            // followed by FormatSeconds(95) and ")". A track number or length of zero is left out.
            if (track.TrackNum > 0)
                text = QStringLiteral("%1. %2").arg(track.TrackNum).arg(text);
            if (track.LengthSeconds > 0)
                text += QStringLiteral("  (%1)").arg(
                    PlayerPanelWidget::FormatSeconds(track.LengthSeconds));
            line->setText(0, text);
            line->setData(0, kPathRole, track.Path);
        }
    }
}

bool LibraryPagesWidget::ask(const QString& question) {
    // The window sets FAsk, so its offscreen rule applies here as well.
    if (FAsk)
        return FAsk(question);
    return QMessageBox::question(this, QStringLiteral("Velmor"), question,
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void LibraryPagesWidget::playRow(int page, int row) {
    if (!browser_)
        return;
    if (page == kStationsPage)
        browser_->PlaySelectedStation(row);
    else if (TPrimaryListBox* box = browser_->ListOfPage(page))
        box->PlayRow(row);
}

void LibraryPagesWidget::addRow(int page, int row) {
    if (!browser_)
        return;
    if (page == kStationsPage)
        browser_->AddSelectedStation(row);
    else if (TPrimaryListBox* box = browser_->ListOfPage(page))
        box->AddRow(row);
}

void LibraryPagesWidget::deleteRow(int page, int row) {
    if (!browser_)
        return;
    if (page == kStationsPage) {
        // A station row is handed straight to the browser. On pages other than stations and
        // playlists, Delete does nothing.
        browser_->DeleteStationClicked(row);
        return;
    }
    if (page != kPlaylistsPage)
        return;
    // The list's row is mapped to the box's index first, then checked: only playlists the browser
    // allows may be deleted.
    const int index = browser_->PlayListBox.ViewIndexOfRow(row);
    if (browser_->CanRenameOrDeletePlaylist(index))
        browser_->DeletePlaylistClicked(index);
}

void LibraryPagesWidget::renameRow(int page, int row) {
    if (!browser_ || page != kPlaylistsPage)
        return;
    const int index = browser_->PlayListBox.ViewIndexOfRow(row);
    if (!browser_->CanRenameOrDeletePlaylist(index) || !FAskNewName)
        return;
    const PrimaryListItem* item = browser_->PlayListBox.Item(index);
    const QString oldName = item ? item->Text : QString();
    // A local copy of the flag outlives the widget if the dialog's loop destroys it.
    const std::shared_ptr<bool> alive = alive_;
    const QString newName = FAskNewName(oldName);
    // The name entry ran a loop of its own: the browser may have gone or been rebuilt.
    if (!*alive || !browser_ || newName.isEmpty() || newName == oldName)
        return;
    browser_->RenamePlaylistClicked(index, newName);
}

void LibraryPagesWidget::dropOnQueue(const QByteArray& item) {
    const QStringList fields = QString::fromUtf8(item).split(QLatin1Char('\n'));
    // Anything other than exactly three fields is ignored, as are a bad page, a bad row, page 0,
    // or a row past the list's end.
    if (fields.size() != 3)
        return;
    bool pageOk = false, rowOk = false;
    const int page = fields[0].toInt(&pageOk);
    const int row = fields[1].toInt(&rowOk);
    QListView* list = pageOk && rowOk ? listOfPage(page) : nullptr;
    if (!list || !list->model() || row < 0 || row >= list->model()->rowCount())
        return;
    // The lists may have been filled again while the item was dragged.
    if (list->model()->index(row, 0).data().toString() != fields[2])
        return;
    addRow(page, row);
}

void LibraryPagesWidget::addTrackItem(const QString& path) {
    if (!browser_ || !parts_.Library || !parts_.Players)
        return;
    // A path not found in the library's track list adds nothing.
    TTrack* track = FindLibraryTrack(parts_.Library->TrackList, path);
    if (!track)
        return;
    // The browser's GetSelectedMS hook, when it is set, decides the player; otherwise the players'
    // own selection does.
    const int slot =
        browser_->GetSelectedMS ? browser_->GetSelectedMS() : parts_.Players->GetSelectedMS();
    parts_.Players->AddTrack(slot, track);
}

void LibraryPagesWidget::contextMenu(int page, const QPoint& position) {
    QListView* list = listOfPage(page);
    if (!list || !browser_)
        return;
    const QModelIndex index = list->indexAt(position);
    if (!index.isValid())
        return;
    // The row is taken before the menu opens, and the chosen action is applied to it.
    const int row = index.row();
    // No parent: the menu lives on this stack even if a handler run by its loop frees the widget.
    QMenu menu;
    QAction* play = menu.addAction(QStringLiteral("&Play"));
    QAction* add = menu.addAction(QStringLiteral("&Add to Queue"));
    QAction* rename = nullptr;
    QAction* remove = nullptr;
    if (page == kPlaylistsPage) {
        const bool user =
            browser_->CanRenameOrDeletePlaylist(browser_->PlayListBox.ViewIndexOfRow(row));
        menu.addSeparator();
        rename = menu.addAction(QStringLiteral("&Rename..."));
        remove = menu.addAction(QStringLiteral("&Delete"));
        // Rename and Delete show for every playlist but are enabled only for those the browser
        // lets the user change. Delete on a station is always enabled.
        rename->setEnabled(user);
        remove->setEnabled(user);
    } else if (page == kStationsPage) {
        menu.addSeparator();
        remove = menu.addAction(QStringLiteral("&Delete"));
    }
    // The flag is copied before the menu's loop runs, so it can still be read if the widget goes
    // during it.
    const std::shared_ptr<bool> alive = alive_;
    QAction* chosen = menu.exec(list->viewport()->mapToGlobal(position));
    // The menu ran a loop of its own.
    if (!*alive || !chosen)
        return;
    // chosen is not null here, so it cannot match rename or remove when those were never created.
    if (chosen == play)
        playRow(page, row);
    else if (chosen == add)
        addRow(page, row);
    else if (chosen == rename)
        renameRow(page, row);
    else if (chosen == remove)
        deleteRow(page, row);
}

} // namespace velmor
