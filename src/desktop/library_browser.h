// The library browser's lists without their widgets: the primary lists of the list view (items,
// search, visible subset, notifications), the station list's search, the letter bar's rules, the
// footers, and TLibraryBrowser, which fills the lists from the combined collection and binds
// their notifications to the player manager and the track view. Main thread only.
//
// Ownership: TLibraryBrowser owns its lists and its track view; the collection, the playlist
// manager, the station list and the player manager are the caller's and outlive it. Lists hold
// texts only (no pointers into the library), so a list filled before a rebuild of the views can
// never reach a freed album; a handler looks its item up in the view when it runs, and does
// nothing when the list no longer matches the view there.
//
// Re-entry: a question, an add to a player or any hook may run the event loop or free the
// browser; after such a call nothing of the browser is touched unless it is known to be alive.
#pragma once

#include "desktop/tracks_box.h"
#include "library/lists.h"
#include "library/music_lists.h"
#include "library/radio_stations.h"

#include <QChar>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace velmor {

class TForm13;
class TInternetRadioListBox;
class TPlayerConfiguration;

// Pages of the list view.
enum BrowserPage {
    kTracksPage = 0,
    kPlaylistsPage = 1,
    kStationsPage = 2,
    kArtistsPage = 3,
    kAlbumsPage = 4,
    kGenresPage = 5,
    kYearsPage = 6,
    kNewMusicPage = 7,
};
constexpr int kBrowserPageCount = 8;

// The footer words, numbered 0 to 7: "Artist", "Album", "Genre", "Year", "New Music",
// "Playlist", "Internet Radio", "Track"; empty outside.
QString FooterWord(int number);
// A list page's footer: the count, a blank, the word, and "s" only above 1 ("0 Album").
QString ListFooterText(int shown, const QString& word);

// The letter bar: 27 buttons, "0..9" then "A" to "Z".
constexpr int kLetterButtonCount = 27;
// The caption of a button; empty outside the bar.
QString LetterButtonCaption(int button);
// What a button passes to the first-letter jump: "0" for the digits, else the small letter; a
// null character outside the bar.
QChar LetterButtonChar(int button);

// Told by a list before and after its contents or its visible subset change, and when the list
// goes. One observer per list (an item model).
class ListObserver {
public:
    virtual void listAboutToChange() = 0;
    virtual void listChanged() = 0;
    virtual void listDestroyed() = 0;

protected:
    ~ListObserver() = default;
};

struct PrimaryListItem {
    QString Text; // as shown
    QString Key;  // what the search looks in
    bool operator==(const PrimaryListItem&) const = default;
};

// The item of each kind as the lists are filled with it.
PrimaryListItem ArtistItem(const TArtist& Artist);
PrimaryListItem AlbumItem(const TAlbum& Album);
PrimaryListItem GenreItem(const TGenre& Genre);
PrimaryListItem YearItem(const TYear& Year);
PrimaryListItem PlaylistItem(const QString& PlaylistName);

// One primary list (playlists, artists, albums, genres, years, new music): its items in the
// order of the view it was filled from, and the visible subset that matches the search.
class TPrimaryListBox {
public:
    explicit TPrimaryListBox(QString footerWord);
    ~TPrimaryListBox();
    TPrimaryListBox(const TPrimaryListBox&) = delete;
    TPrimaryListBox& operator=(const TPrimaryListBox&) = delete;

    // Replaces the items; the current search applies to them.
    void Fill(std::vector<PrimaryListItem> items);
    void Clear() { Fill({}); }
    int Count() const { return int(items_.size()); }
    // Null outside the list.
    const PrimaryListItem* Item(int viewIndex) const;

    // The search box's text, lowered as the library's shadows are (A-Z only).
    void SetSearchText(const QString& boxText);
    QString SearchTerm() const { return searchTerm_; }

    int VisibleCount() const { return int(visible_.size()); }
    const std::vector<int>& Visible() const { return visible_; }
    // The view index shown on that row; -1 outside.
    int ViewIndexOfRow(int row) const;
    QString Footer() const { return ListFooterText(VisibleCount(), footerWord_); }

    // The widget's clicks by visible row; a row outside the list does nothing.
    void ChooseRow(int row) { ItemChosen(ViewIndexOfRow(row)); }
    void PlayRow(int row) { Play(ViewIndexOfRow(row)); }
    void AddRow(int row) { Add(ViewIndexOfRow(row)); }
    // The notifications, with the item's index in its view; an index that is not one of this
    // list's items raises nothing.
    void ItemChosen(int viewIndex) { raise(FItemChosen, viewIndex); }
    void Play(int viewIndex) { raise(FPlay, viewIndex); }
    void Add(int viewIndex) { raise(FAdd, viewIndex); }

    std::function<void(int viewIndex)> FItemChosen;
    std::function<void(int viewIndex)> FPlay;
    std::function<void(int viewIndex)> FAdd;

    // The observer must unset itself before it goes; the list tells it when the list goes first.
    void setObserver(ListObserver* observer) { observer_ = observer; }

private:
    void raise(const std::function<void(int)>& hook, int viewIndex) const;
    void applySearch();

    QString footerWord_;
    std::vector<PrimaryListItem> items_;
    std::vector<int> visible_;
    QString searchTerm_;
    ListObserver* observer_ = nullptr;
};

void FillArtists(TPrimaryListBox& box, const TArtistList& Artists);
void FillAlbums(TPrimaryListBox& box, const TAlbumList& Albums);
void FillGenres(TPrimaryListBox& box, const TGenreList& Genres);
void FillYear(TPrimaryListBox& box, const TYearList& Years);
void FillNewMusic(TPrimaryListBox& box, const TNewMusicList& NewMusic);
// In the combined playlist index: automatic playlists first, then user playlists by name.
void FillPlaylists(TPrimaryListBox& box, const TForm13& Playlists);

// The station page: the stations whose lcDescription or lcURL holds the search term, in list
// order. The list belongs to its loader until loaded; until then nothing is shown. Changes to the
// station list made elsewhere show after Refresh; until then a row whose station has moved or
// gone gives no station.
class TInternetRadioSearch {
public:
    explicit TInternetRadioSearch(TInternetRadioListBox& stations);
    ~TInternetRadioSearch();
    TInternetRadioSearch(const TInternetRadioSearch&) = delete;
    TInternetRadioSearch& operator=(const TInternetRadioSearch&) = delete;

    void Refresh();
    void SetSearchText(const QString& boxText);
    QString SearchTerm() const { return searchTerm_; }

    int VisibleCount() const { return int(rows_.size()); }
    // The description shown on a row; empty outside.
    QString RowText(int row) const;
    QString RowURL(int row) const;
    // The station's position in the list, or -1 when the row is outside or its station is no
    // longer where it was.
    int StationIndexOfRow(int row) const;
    const TInternetRadioStation* StationAtRow(int row) const;
    // The row showing the station at that position, or -1.
    int RowOfStation(int stationIndex) const;
    QString Footer() const { return ListFooterText(VisibleCount(), FooterWord(6)); }

    void setObserver(ListObserver* observer) { observer_ = observer; }

private:
    struct Row {
        int Station;
        QString Description;
        QString URL;
        int id;
    };

    TInternetRadioListBox& stations_;
    std::vector<Row> rows_;
    QString searchTerm_;
    ListObserver* observer_ = nullptr;
};

class TLibraryBrowser {
public:
    struct Parts {
        TMusicLists* Library = nullptr; // the combined collection
        TForm13* Playlists = nullptr;
        TInternetRadioListBox* Stations = nullptr;
        TPlayerConfiguration* Players = nullptr;
    };

    explicit TLibraryBrowser(Parts parts);
    ~TLibraryBrowser();
    TLibraryBrowser(const TLibraryBrowser&) = delete;
    TLibraryBrowser& operator=(const TLibraryBrowser&) = delete;

    TTracksBox TracksBox;
    TPrimaryListBox PlayListBox{FooterWord(5)};
    TInternetRadioSearch InternetRadioBox;
    TPrimaryListBox ArtistBox{FooterWord(0)};
    TPrimaryListBox AlbumBox{FooterWord(1)};
    TPrimaryListBox GenreBox{FooterWord(2)};
    TPrimaryListBox YearBox{FooterWord(3)};
    TPrimaryListBox NewMusicBox{FooterWord(4)};

    // After every rebuild of the views: artists, albums, genres, years and new music.
    void FillUserLists();
    // After the playlists were loaded again.
    void FillPlaylists();
    // After the station list was loaded or changed.
    void StationsChanged();

    int Page() const { return page_; }
    // Turns the list view to a page (0 to 7); the search box's term applies to its list.
    void SetPage(int page);
    // The list view's search box (pages 1 to 7).
    void SetSearchText(const QString& boxText);
    QString SearchText() const { return searchText_; }
    // The track view's own search box.
    void SetTrackSearchText(const QString& boxText) { TracksBox.SetSearchText(boxText); }
    // The primary list of a page; null for pages 0 and 2 and outside.
    TPrimaryListBox* ListOfPage(int page);
    const TPrimaryListBox* ListOfPage(int page) const;
    // The footer of the current page.
    QString Footer() const;

    // The letter bar works only with an empty search box on pages 1 to 5.
    bool LetterBarEnabled() const;
    // Jumps the current page's list to the button's first letter: the row to show as the first
    // line (also passed to FScrollListTo), or -1 when the bar does nothing.
    int LetterButtonClicked(int button);

    // Items chosen, played (index 0: replace the queue and play) and added (-1: append) on the
    // selected player, each by the item's index in its view.
    void ArtistSelected(int index);
    void PlaySelectedArtist(int index);
    void AddSelectedArtist(int index);
    void AlbumSelected(int index);
    void PlaySelectedAlbum(int index);
    void AddSelectedAlbum(int index);
    void GenreSelected(int index);
    void PlaySelectedGenre(int index);
    void AddSelectedGenre(int index);
    void YearSelected(int index);
    void PlaySelectedYear(int index);
    void AddSelectedYear(int index);
    void NewMusicSelected(int index);
    void PlaySelectedNewMusic(int index);
    void AddSelectedNewMusic(int index);
    // Playlists by their combined index.
    void PlayListClicked(int index);
    void PlayPlaylistBoxClicked(int index);
    void AddPlaylistBoxClicked(int index);
    // Stations by their row on the station page.
    void PlaySelectedStation(int row);
    void AddSelectedStation(int row);

    // Only user playlists may be renamed or deleted.
    bool CanRenameOrDeletePlaylist(int index) const;
    // Asks first; on Yes deletes the playlist and its file and loads the playlists again. True
    // when it was deleted.
    bool DeletePlaylistClicked(int index);
    // Gives a user playlist a new name (already checked by the name entry) and loads the
    // playlists again. True when it was renamed.
    bool RenamePlaylistClicked(int index, const QString& NewName);
    // Asks first; on Yes deletes the station on that row. True when it was deleted.
    bool DeleteStationClicked(int row);
    // The station list's delete button: the same, with the button's own question.
    bool DeleteStationButtonClicked(int row);

    static QString DeletePlaylistQuestion(const QString& name);
    static QString DeleteStationQuestion(const QString& description);
    static const QString kDeleteStationButtonQuestion;

    // The selected player's slot; unset: the player manager's selector.
    std::function<int()> GetSelectedMS;
    // A question with Yes and No; true for Yes. Unset: No.
    std::function<bool(const QString& question)> FAskYesNo;
    // The list view turned to a page.
    std::function<void(int page)> FPageChanged;
    // The current page's footer changed.
    std::function<void(const QString& footer)> FFooterChanged;
    // The list of a page is to show that row as its first line.
    std::function<void(int page, int row)> FScrollListTo;

private:
    int selectedSlot() const;
    // The view's item at index when the list shows it there; null otherwise.
    TArtist* artistAt(int index) const;
    TAlbum* albumAt(int index) const;
    TGenre* genreAt(int index) const;
    TYear* yearAt(int index) const;
    TAlbum* newMusicAt(int index) const;
    bool playlistListed(int index) const;
    TPlayList* playlistAt(int index);
    template <typename Item>
    void toPlayer(Item* item, bool (TPlayerConfiguration::*add)(int, const Item*, int), int index);
    // Shows an item in the track view, then turns to it.
    template <typename Show> void showItem(Show show);
    void footerChanged();
    void bindLists();
    bool deleteStation(int row, const QString& question);

    TMusicLists& library_;
    TForm13& playlists_;
    TInternetRadioListBox& stations_;
    TPlayerConfiguration& players_;
    int page_ = kArtistsPage;
    QString searchText_;
    // Cleared by the destructor, so a handler can tell that a hook freed the browser.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmor
