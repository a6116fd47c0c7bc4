// The library's list view as widgets: a tab per page the options show, the search box, the letter
// bar, one list per page, the track view of the item chosen with its own search, and the footer.
// Everything it decides is TLibraryBrowser's; this class draws it and passes the user's clicks and
// keys on. Main thread only.
//
// Ownership: owns its widgets and, while attached, the browser over the library's parts (the
// collection, playlists, stations and players belong to the server and must stay until
// detach()). A question runs its own event loop; anything the user does meanwhile may detach
// the browser, so nothing here touches it after a question without looking again.
#pragma once

#include "desktop/library_browser.h"

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QTreeWidget;

namespace velmor {

class PrimaryListModel;
class StationListModel;

class LibraryPagesWidget : public QWidget {
public:
    explicit LibraryPagesWidget(QWidget* parent = nullptr);
    ~LibraryPagesWidget() override;

    // Builds the browser over the library's parts and fills every list.
    void attach(TLibraryBrowser::Parts parts);
    // Drops the browser: the lists empty and the clicks do nothing.
    void detach();
    TLibraryBrowser* browser() { return browser_.get(); }

    // The library is being rebuilt: the waiting page shows until libraryRebuilt().
    void libraryClearing();
    // The views were rebuilt (and the playlists loaded): every list is filled again.
    void libraryRebuilt();
    void playlistsChanged();
    void stationsChanged();
    // Which pages have tabs: the options' list view tab bits (1 Artists, 2 Albums, 4 Genres,
    // 8 Years, 16 new music, 32 Playlists, 64 Internet Radio).
    void setTabBits(int bits);

    // A question with Yes and No; true for Yes. Unset: a message box.
    std::function<bool(const QString& question)> FAsk;
    // Asks for a playlist's new name, starting from the old one; empty: cancelled.
    std::function<QString(const QString& oldName)> FAskNewName;

    // The widgets, for the window's keyboard order and for tests.
    QTabBar& tabs() { return *tabs_; }
    QLineEdit& searchBox() { return *search_; }
    QLineEdit& trackSearchBox() { return *trackSearch_; }
    QListView* listOfPage(int page);
    QTreeWidget& trackView() { return *trackView_; }
    QToolButton& letterButton(int button) { return *letters_[size_t(button)]; }
    QString footerText() const;
    // The page shown (kBrowserPageCount: the waiting page).
    int shownPage() const;

    // The row's actions, as its context menu offers them.
    void playRow(int page, int row);
    void addRow(int page, int row);
    void deleteRow(int page, int row);
    void renameRow(int page, int row);
    // A list item dragged onto a queue (kListItemDragMime's data): added to the selected
    // player when the list still shows it on that row.
    void dropOnQueue(const QByteArray& item);
    // Appends the track of the track view's item to the selected player.
    void addTrackItem(const QString& path);

private:
    void buildList(int page);
    void showPage(int page);
    void refreshTrackView();
    void updateLetterBar();
    void contextMenu(int page, const QPoint& position);
    bool ask(const QString& question);

    QTabBar* tabs_ = nullptr;
    QLineEdit* search_ = nullptr;
    std::array<QToolButton*, kLetterButtonCount> letters_{};
    QStackedWidget* pages_ = nullptr;
    std::array<QListView*, kBrowserPageCount> lists_{};
    QLineEdit* trackSearch_ = nullptr;
    QTreeWidget* trackView_ = nullptr;
    QLabel* footer_ = nullptr;
    int tabBits_ = 127;
    TLibraryBrowser::Parts parts_;
    std::unique_ptr<TLibraryBrowser> browser_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmor
