/*
 * Turns the library's views, the playlist manager and the station list into text-only lists for
 * the list view, and answers the view's clicks. Each TPrimaryListBox holds one PrimaryListItem per
 * view entry, in view order, plus the indices that pass the search. It brackets every change with
 * its observer's about-to-change and changed calls; TInternetRadioSearch does the same with
 * snapshot rows of matching stations. TLibraryBrowser wires each box's three hooks to its
 * handlers, which rebuild the item from the view at the given index and act only when it equals
 * what the box holds. Page turns carry the one search text to the page's list, and after each
 * hook, question or reload the shared alive flag is checked before the browser is touched again.
 */
#include "desktop/library_browser.h"

#include "library/text_functions.h"
#include "player/player_configuration.h"
#include "playlists/playlist_manager.h"
#include "playlists/radio_station_list.h"

#include <algorithm>
#include <array>
#include <utility>

namespace velmor {

namespace {

// Indexed by the number FooterWord takes: the browser's boxes are built with 0 to 5 and the
// station search's footer uses 6, so reordering the entries changes those footers.
const std::array<QString, 8> kFooterWords = {
    QStringLiteral("Artist"),         QStringLiteral("Album"),     QStringLiteral("Genre"),
    QStringLiteral("Year"),           QStringLiteral("New Music"), QStringLiteral("Playlist"),
    QStringLiteral("Internet Radio"), QStringLiteral("Track")};

// Passed through toPlayer as the index argument of the player manager's add for Play clicks.
constexpr int kPlayNow = 0;
// The same argument for Add clicks.
constexpr int kAppend = -1;

// The lowered title of an album as the views key it: its first track's shadow. The views build
// no empty albums; one made elsewhere falls back to its own title.
QString albumKey(const TAlbum& album) {
    return album.Count() > 0 ? album.at(0)->lcAlbum() : LowerCaseShadow(album.AlbumName);
}

// Half-open test, 0 <= index < count: inRange(3, 3) is false, and a count of 0 rejects every
// index, so empty lists give their empty or null fallbacks.
bool inRange(int index, int count) {
    return index >= 0 && index < count;
}

} // namespace

// FooterWord(1) is "Album", while 8 or -1 gives an empty string; the cast to size_t happens only
// after the range check, so a negative number never wraps.
QString FooterWord(int number) {
    return inRange(number, int(kFooterWords.size())) ? kFooterWords[size_t(number)] : QString();
}

// The plural appends "s" to the word as given: 12 and "Playlist" give "12 Playlists", and 1 and
// "Internet Radio" give "1 Internet Radio".
QString ListFooterText(int shown, const QString& word) {
    return QString::number(shown) + " " + word + (shown > 1 ? "s" : "");
}

// Button 0 is the digits; buttons 1 to 26 count from 'A', so button 1 is "A" and 26 is "Z". Button
// 27 and above, or a negative button, gives an empty caption.
QString LetterButtonCaption(int button) {
    if (button == 0)
        return QStringLiteral("0..9");
    if (inRange(button, kLetterButtonCount))
        return QString(QChar(char16_t(u'A' + button - 1)));
    return {};
}

// Numbered as LetterButtonCaption: button 3 shows "C" and passes 'c'. The null QChar for a bad
// button is what LetterButtonClicked checks before doing nothing.
QChar LetterButtonChar(int button) {
    if (button == 0)
        return u'0';
    if (inRange(button, kLetterButtonCount))
        return QChar(char16_t(u'a' + button - 1));
    return {};
}

// ---- items

PrimaryListItem ArtistItem(const TArtist& Artist) {
    // Shows ArtistPrefix joined to FArtistName but keys on lcArtistName; listedItem compares both
    // fields, so a change to either makes a row filled earlier do nothing.
    return {Artist.ArtistPrefix + Artist.FArtistName, Artist.lcArtistName};
}

PrimaryListItem AlbumItem(const TAlbum& Album) {
    return {Album.AlbumName, albumKey(Album)};
}

PrimaryListItem GenreItem(const TGenre& Genre) {
    // Like albumKey, takes the shadow stored on the first element of the genre's first entry; if
    // either level is empty, it falls back to lowering the genre's own name.
    const QString key = Genre.Count() > 0 && Genre.at(0)->Count() > 0
                            ? Genre.at(0)->at(0)->lcGenre()
                            : LowerCaseShadow(Genre.Genre);
    return {Genre.Genre, key};
}

PrimaryListItem YearItem(const TYear& Year) {
    // Text and key are the same digits, which lowering leaves alone: the search "199" keeps 1990
    // to 1999.
    const QString text = QString::number(Year.Year);
    return {text, text};
}

PrimaryListItem PlaylistItem(const QString& PlaylistName) {
    // The key is computed from the name here, lowered the same way SetSearchText lowers the search
    // term.
    return {PlaylistName, LowerCaseShadow(PlaylistName)};
}

// ---- TPrimaryListBox

TPrimaryListBox::TPrimaryListBox(QString footerWord) : footerWord_(std::move(footerWord)) {}

// Tells the observer last, so an item model holding this list can drop its pointer. If
// setObserver(nullptr) was called beforehand, nobody is told.
TPrimaryListBox::~TPrimaryListBox() {
    if (observer_)
        observer_->listDestroyed();
}

// The observer sees the old items and visible rows at listAboutToChange and the new ones at
// listChanged. The search term is kept, so a refill shows only the new items that match it.
void TPrimaryListBox::Fill(std::vector<PrimaryListItem> items) {
    if (observer_)
        observer_->listAboutToChange();
    items_ = std::move(items);
    applySearch();
    if (observer_)
        observer_->listChanged();
}

// Looks up by view index across every item, not by visible row; use ViewIndexOfRow first when
// starting from a row.
const PrimaryListItem* TPrimaryListBox::Item(int viewIndex) const {
    return inRange(viewIndex, Count()) ? &items_[size_t(viewIndex)] : nullptr;
}

// Notifies and recomputes even when the lowered term is unchanged; SetPage compares terms first to
// avoid the extra reset.
void TPrimaryListBox::SetSearchText(const QString& boxText) {
    if (observer_)
        observer_->listAboutToChange();
    searchTerm_ = LowerCaseShadow(boxText);
    applySearch();
    if (observer_)
        observer_->listChanged();
}

// With five items where only indices 1 and 4 match: row 0 gives 1, row 1 gives 4, and row 2 gives
// -1, which raise then ignores.
int TPrimaryListBox::ViewIndexOfRow(int row) const {
    return inRange(row, VisibleCount()) ? visible_[size_t(row)] : -1;
}

// Drops any index outside the items, including the -1 from a row outside the visible rows.
void TPrimaryListBox::raise(const std::function<void(int)>& hook, int viewIndex) const {
    if (!inRange(viewIndex, Count()))
        return;
    // From a copy: the handler may replace the hook or free this list.
    if (const auto call = hook)
        call(viewIndex);
}

// An empty term keeps every item; otherwise it is a plain substring test on Key. Indices are
// pushed in ascending order, so rows keep the view's order: with keys "abba", "blur" and "cabaret"
// and the term "ab", visible_ is {0, 2}.
void TPrimaryListBox::applySearch() {
    visible_.clear();
    for (size_t i = 0; i < items_.size(); ++i) {
        if (searchTerm_.isEmpty() || items_[i].Key.contains(searchTerm_))
            visible_.push_back(int(i));
    }
}

namespace {

// Builds one item per element in the list's own order, so item i describes view element i;
// listedItem depends on that pairing when a click comes back with a view index.
template <typename List, typename MakeItem>
void fillFrom(TPrimaryListBox& box, const List& list, MakeItem makeItem) {
    std::vector<PrimaryListItem> items;
    items.reserve(size_t(list.Count()));
    for (const auto* item : list)
        items.push_back(makeItem(*item));
    box.Fill(std::move(items));
}

} // namespace

void FillArtists(TPrimaryListBox& box, const TArtistList& Artists) {
    fillFrom(box, Artists, ArtistItem);
}

void FillAlbums(TPrimaryListBox& box, const TAlbumList& Albums) {
    fillFrom(box, Albums, AlbumItem);
}

void FillGenres(TPrimaryListBox& box, const TGenreList& Genres) {
    fillFrom(box, Genres, GenreItem);
}

void FillYear(TPrimaryListBox& box, const TYearList& Years) {
    fillFrom(box, Years, YearItem);
}

// New music entries are albums, so they get the same items as the album list and are compared with
// AlbumItem.
void FillNewMusic(TPrimaryListBox& box, const TNewMusicList& NewMusic) {
    fillFrom(box, NewMusic, AlbumItem);
}

// Item i is the name GetPlaylistName gives for combined index i, which is the pairing
// playlistListed checks later.
void FillPlaylists(TPrimaryListBox& box, const TForm13& Playlists) {
    std::vector<PrimaryListItem> items;
    const int count = Playlists.GetPlaylistCount();
    items.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        items.push_back(PlaylistItem(Playlists.GetPlaylistName(i)));
    box.Fill(std::move(items));
}

// ---- TInternetRadioSearch

TInternetRadioSearch::TInternetRadioSearch(TInternetRadioListBox& stations) : stations_(stations) {}

TInternetRadioSearch::~TInternetRadioSearch() {
    if (observer_)
        observer_->listDestroyed();
}

// Each row copies the station's index, description, URL and id, so later lookups can tell whether
// the station is still where it was. While the list is not loaded the rows stay empty and the
// footer reads "0 Internet Radio".
void TInternetRadioSearch::Refresh() {
    if (observer_)
        observer_->listAboutToChange();
    rows_.clear();
    if (stations_.loaded()) {
        const TInternetRadioStationList& list = stations_.InternetRadioStationList;
        for (int i = 0; i < list.Count(); ++i) {
            const TInternetRadioStation& station = *list.at(i);
            if (searchTerm_.isEmpty() || station.lcDescription.contains(searchTerm_) ||
                station.lcURL.contains(searchTerm_))
                rows_.push_back({i, station.Description, station.URL, station.id});
        }
    }
    if (observer_)
        observer_->listChanged();
}

// Always rebuilds the rows and notifies; SetPage compares the lowered terms first to skip that.
void TInternetRadioSearch::SetSearchText(const QString& boxText) {
    searchTerm_ = LowerCaseShadow(boxText);
    Refresh();
}

QString TInternetRadioSearch::RowText(int row) const {
    return inRange(row, VisibleCount()) ? rows_[size_t(row)].Description : QString();
}

QString TInternetRadioSearch::RowURL(int row) const {
    return inRange(row, VisibleCount()) ? rows_[size_t(row)].URL : QString();
}

// Suppose row 0 saved station 3. If the list was reloaded and position 3 now holds a station with
// another id, description or URL, the answer is -1 rather than the wrong station. An unloaded list
// also answers -1.
int TInternetRadioSearch::StationIndexOfRow(int row) const {
    if (!inRange(row, VisibleCount()) || !stations_.loaded())
        return -1;
    const Row& r = rows_[size_t(row)];
    const TInternetRadioStationList& list = stations_.InternetRadioStationList;
    if (!inRange(r.Station, list.Count()))
        return -1;
    const TInternetRadioStation& station = *list.at(r.Station);
    const bool same =
        station.id == r.id && station.Description == r.Description && station.URL == r.URL;
    return same ? r.Station : -1;
}

const TInternetRadioStation* TInternetRadioSearch::StationAtRow(int row) const {
    const int index = StationIndexOfRow(row);
    return index < 0 ? nullptr : stations_.InternetRadioStationList.at(index);
}

// Searches the rows linearly. Rows only store indices from 0 up, so a -1 from a failed letter
// lookup finds no row and gives -1.
int TInternetRadioSearch::RowOfStation(int stationIndex) const {
    for (size_t row = 0; row < rows_.size(); ++row) {
        if (rows_[row].Station == stationIndex)
            return int(row);
    }
    return -1;
}

// ---- TLibraryBrowser

TLibraryBrowser::TLibraryBrowser(Parts parts)
    : InternetRadioBox(*parts.Stations), library_(*parts.Library), playlists_(*parts.Playlists),
      stations_(*parts.Stations), players_(*parts.Players) {
    // The hooks capture this; copying is deleted, so the captured pointer always names the browser
    // that owns the boxes.
    bindLists();
}

// Handlers still running hold their own copy of the shared flag, so they read false after a hook
// freed the browser.
TLibraryBrowser::~TLibraryBrowser() {
    *alive_ = false;
}

// Each box's choose hook goes to the handler that shows the item's tracks, its play hook to the
// one passing kPlayNow, and its add hook to the one passing kAppend.
void TLibraryBrowser::bindLists() {
    ArtistBox.FItemChosen = [this](int i) { ArtistSelected(i); };
    ArtistBox.FPlay = [this](int i) { PlaySelectedArtist(i); };
    ArtistBox.FAdd = [this](int i) { AddSelectedArtist(i); };
    AlbumBox.FItemChosen = [this](int i) { AlbumSelected(i); };
    AlbumBox.FPlay = [this](int i) { PlaySelectedAlbum(i); };
    AlbumBox.FAdd = [this](int i) { AddSelectedAlbum(i); };
    GenreBox.FItemChosen = [this](int i) { GenreSelected(i); };
    GenreBox.FPlay = [this](int i) { PlaySelectedGenre(i); };
    GenreBox.FAdd = [this](int i) { AddSelectedGenre(i); };
    YearBox.FItemChosen = [this](int i) { YearSelected(i); };
    YearBox.FPlay = [this](int i) { PlaySelectedYear(i); };
    YearBox.FAdd = [this](int i) { AddSelectedYear(i); };
    NewMusicBox.FItemChosen = [this](int i) { NewMusicSelected(i); };
    NewMusicBox.FPlay = [this](int i) { PlaySelectedNewMusic(i); };
    NewMusicBox.FAdd = [this](int i) { AddSelectedNewMusic(i); };
    PlayListBox.FItemChosen = [this](int i) { PlayListClicked(i); };
    PlayListBox.FPlay = [this](int i) { PlayPlaylistBoxClicked(i); };
    PlayListBox.FAdd = [this](int i) { AddPlaylistBoxClicked(i); };
}

// Runs five refills, each with its own observer notices, then sends one footer notice for
// whichever page is current.
void TLibraryBrowser::FillUserLists() {
    velmor::FillArtists(ArtistBox, library_.ArtistList);
    velmor::FillAlbums(AlbumBox, library_.AlbumList);
    velmor::FillGenres(GenreBox, library_.GenreList);
    velmor::FillYear(YearBox, library_.YearList);
    velmor::FillNewMusic(NewMusicBox, library_.NewMusicList);
    footerChanged();
}

void TLibraryBrowser::FillPlaylists() {
    velmor::FillPlaylists(PlayListBox, playlists_);
    footerChanged();
}

void TLibraryBrowser::StationsChanged() {
    InternetRadioBox.Refresh();
    footerChanged();
}

// Forwards to the const overload, so one switch maps pages to boxes.
TPrimaryListBox* TLibraryBrowser::ListOfPage(int page) {
    return const_cast<TPrimaryListBox*>(std::as_const(*this).ListOfPage(page));
}

// Pages 0 (tracks) and 2 (stations) have no primary list, and neither does any number outside 0 to
// 7.
const TPrimaryListBox* TLibraryBrowser::ListOfPage(int page) const {
    switch (page) {
    case kPlaylistsPage:
        return &PlayListBox;
    case kArtistsPage:
        return &ArtistBox;
    case kAlbumsPage:
        return &AlbumBox;
    case kGenresPage:
        return &GenreBox;
    case kYearsPage:
        return &YearBox;
    case kNewMusicPage:
        return &NewMusicBox;
    default:
        return nullptr;
    }
}

void TLibraryBrowser::SetPage(int page) {
    // A page outside 0 to 7 is ignored, which keeps page_ on a valid page, as Footer relies on.
    if (!inRange(page, kBrowserPageCount))
        return;
    page_ = page;
    // One search box serves every list page: the page turned to shows what the box says.
    if (TPrimaryListBox* list = ListOfPage(page)) {
        // Both sides are lowered: a box at "abba" and a search text "ABBA" match, so the list is
        // not reset.
        if (list->SearchTerm() != LowerCaseShadow(searchText_))
            list->SetSearchText(searchText_);
    } else if (page == kStationsPage &&
               InternetRadioBox.SearchTerm() != LowerCaseShadow(searchText_)) {
        InternetRadioBox.SetSearchText(searchText_);
    }
    // Taken before the hook, which may free the browser; the footer notice is sent only if it did
    // not.
    const std::shared_ptr<bool> alive = alive_;
    if (const auto hook = FPageChanged)
        hook(page);
    if (*alive)
        footerChanged();
}

// Only the current page's list takes the text; the others pick it up when SetPage turns to them.
// On the tracks page, only the stored text and the footer notice change.
void TLibraryBrowser::SetSearchText(const QString& boxText) {
    searchText_ = boxText;
    if (TPrimaryListBox* list = ListOfPage(page_))
        list->SetSearchText(boxText);
    else if (page_ == kStationsPage)
        InternetRadioBox.SetSearchText(boxText);
    footerChanged();
}

// page_ only holds 0 to 7, and ListOfPage is non-null for every page except 0 and 2, so the
// default case always has a list.
QString TLibraryBrowser::Footer() const {
    switch (page_) {
    case kTracksPage:
        return TracksBox.Footer();
    case kStationsPage:
        return InternetRadioBox.Footer();
    default:
        return ListOfPage(page_)->Footer();
    }
}

// Calls a copy so the handler may reassign the hook while it runs.
void TLibraryBrowser::footerChanged() {
    if (const auto hook = FFooterChanged)
        hook(Footer());
}

// Pages 1 to 5 are playlists, stations, artists, albums and genres, so years and new music have no
// letter bar. A non-empty search disables the bar on every page.
bool TLibraryBrowser::LetterBarEnabled() const {
    return searchText_.isEmpty() && page_ >= kPlaylistsPage && page_ <= kGenresPage;
}

// Each list answers with an index into its full view; with the search box empty every item is
// visible, so a view index is also its row. The station list's index is turned into a row through
// RowOfStation.
int TLibraryBrowser::LetterButtonClicked(int button) {
    const QChar c = LetterButtonChar(button);
    if (!LetterBarEnabled() || c.isNull())
        return -1;
    int index = -1;
    int rows = 0;
    switch (page_) {
    case kPlaylistsPage:
        index = playlists_.IndexOfChar(c);
        rows = PlayListBox.VisibleCount();
        break;
    case kStationsPage:
        if (stations_.loaded())
            index =
                InternetRadioBox.RowOfStation(stations_.InternetRadioStationList.IndexOfChar(c));
        rows = InternetRadioBox.VisibleCount();
        break;
    case kArtistsPage:
        index = library_.ArtistList.IndexOfChar(c);
        rows = ArtistBox.VisibleCount();
        break;
    case kAlbumsPage:
        index = library_.AlbumList.IndexOfChar(c);
        rows = AlbumBox.VisibleCount();
        break;
    case kGenresPage:
        index = library_.GenreList.IndexOfChar(c);
        rows = GenreBox.VisibleCount();
        break;
    default:
        return -1;
    }
    // The artists' jump answers the count when every name sorts below the letter, and the
    // list may be shorter than its view between a rebuild and the refill: show the last line.
    if (rows == 0 || index < 0)
        return -1;
    // With forty rows, an index of 40 shows row 39, while an index of 12 shows row 12.
    const int row = std::min(index, rows - 1);
    if (const auto hook = FScrollListTo)
        hook(page_, row);
    return row;
}

// ---- handlers

int TLibraryBrowser::selectedSlot() const {
    // The hook wins when set; otherwise the player manager decides.
    return GetSelectedMS ? GetSelectedMS() : players_.GetSelectedMS();
}

namespace {

// The view's item at index, when the list was filled with it there.
template <typename Item, typename List, typename MakeItem>
Item* listedItem(const List& view, const TPrimaryListBox& box, int index, MakeItem makeItem) {
    // Rebuilds the item from the view entry now at that index and compares it with the box's item
    // there. If a rebuild inserted an album before it, index 2 now holds another album, the items
    // differ and the click does nothing.
    if (!inRange(index, view.Count()))
        return nullptr;
    Item* item = view.at(index);
    const PrimaryListItem* shown = box.Item(index);
    return shown && *shown == makeItem(*item) ? item : nullptr;
}

} // namespace

TArtist* TLibraryBrowser::artistAt(int index) const {
    return listedItem<TArtist>(library_.ArtistList, ArtistBox, index, ArtistItem);
}

TAlbum* TLibraryBrowser::albumAt(int index) const {
    return listedItem<TAlbum>(library_.AlbumList, AlbumBox, index, AlbumItem);
}

TGenre* TLibraryBrowser::genreAt(int index) const {
    return listedItem<TGenre>(library_.GenreList, GenreBox, index, GenreItem);
}

TYear* TLibraryBrowser::yearAt(int index) const {
    return listedItem<TYear>(library_.YearList, YearBox, index, YearItem);
}

TAlbum* TLibraryBrowser::newMusicAt(int index) const {
    return listedItem<TAlbum>(library_.NewMusicList, NewMusicBox, index, AlbumItem);
}

// The same check for playlists, by name, since TForm13 gives names by combined index.
bool TLibraryBrowser::playlistListed(int index) const {
    if (!inRange(index, playlists_.GetPlaylistCount()))
        return false;
    const PrimaryListItem* shown = PlayListBox.Item(index);
    return shown && *shown == PlaylistItem(playlists_.GetPlaylistName(index));
}

// show may run a hook that frees the browser, so the page turn happens only if the flag is still
// true.
template <typename Show> void TLibraryBrowser::showItem(Show show) {
    const std::shared_ptr<bool> alive = alive_;
    show(TracksBox);
    if (*alive)
        SetPage(kTracksPage);
}

// Hands the item to the player manager's add of its kind, for the selected player.
template <typename Item>
void TLibraryBrowser::toPlayer(Item* item, bool (TPlayerConfiguration::*add)(int, const Item*, int),
                               int index) {
    // A null item, from a stale or bad index, makes no call. The slot is read at call time, and
    // the add's result is not used.
    if (item)
        (players_.*add)(selectedSlot(), item, index);
}

void TLibraryBrowser::ArtistSelected(int index) {
    if (TArtist* artist = artistAt(index))
        showItem([&](TTracksBox& box) { box.ShowArtist(*artist); });
}

void TLibraryBrowser::PlaySelectedArtist(int index) {
    toPlayer(artistAt(index), &TPlayerConfiguration::AddArtist, kPlayNow);
}

void TLibraryBrowser::AddSelectedArtist(int index) {
    toPlayer(artistAt(index), &TPlayerConfiguration::AddArtist, kAppend);
}

void TLibraryBrowser::AlbumSelected(int index) {
    if (TAlbum* album = albumAt(index))
        showItem([&](TTracksBox& box) { box.ShowAlbum(*album); });
}

void TLibraryBrowser::PlaySelectedAlbum(int index) {
    toPlayer(albumAt(index), &TPlayerConfiguration::AddAlbum, kPlayNow);
}

void TLibraryBrowser::AddSelectedAlbum(int index) {
    toPlayer(albumAt(index), &TPlayerConfiguration::AddAlbum, kAppend);
}

void TLibraryBrowser::GenreSelected(int index) {
    if (TGenre* genre = genreAt(index))
        showItem([&](TTracksBox& box) { box.ShowGenre(*genre); });
}

void TLibraryBrowser::PlaySelectedGenre(int index) {
    toPlayer(genreAt(index), &TPlayerConfiguration::AddGenre, kPlayNow);
}

void TLibraryBrowser::AddSelectedGenre(int index) {
    toPlayer(genreAt(index), &TPlayerConfiguration::AddGenre, kAppend);
}

void TLibraryBrowser::YearSelected(int index) {
    if (TYear* year = yearAt(index))
        showItem([&](TTracksBox& box) { box.ShowYearList(*year); });
}

void TLibraryBrowser::PlaySelectedYear(int index) {
    toPlayer(yearAt(index), &TPlayerConfiguration::AddYear, kPlayNow);
}

void TLibraryBrowser::AddSelectedYear(int index) {
    toPlayer(yearAt(index), &TPlayerConfiguration::AddYear, kAppend);
}

void TLibraryBrowser::NewMusicSelected(int index) {
    if (TAlbum* album = newMusicAt(index))
        showItem([&](TTracksBox& box) { box.ShowAlbum(*album); });
}

void TLibraryBrowser::PlaySelectedNewMusic(int index) {
    toPlayer(newMusicAt(index), &TPlayerConfiguration::AddNewMusic, kPlayNow);
}

void TLibraryBrowser::AddSelectedNewMusic(int index) {
    toPlayer(newMusicAt(index), &TPlayerConfiguration::AddNewMusic, kAppend);
}

// An automatic playlist is filled anew by GetPlaylist, so it is looked up only once listed.
TPlayList* TLibraryBrowser::playlistAt(int index) {
    return playlistListed(index) ? playlists_.GetPlaylist(index) : nullptr;
}

void TLibraryBrowser::PlayListClicked(int index) {
    if (TPlayList* playlist = playlistAt(index))
        showItem([&](TTracksBox& box) { box.ShowPlaylist(*playlist); });
}

void TLibraryBrowser::PlayPlaylistBoxClicked(int index) {
    toPlayer<TPlayList>(playlistAt(index), &TPlayerConfiguration::AddPlaylist, kPlayNow);
}

void TLibraryBrowser::AddPlaylistBoxClicked(int index) {
    toPlayer<TPlayList>(playlistAt(index), &TPlayerConfiguration::AddPlaylist, kAppend);
}

void TLibraryBrowser::PlaySelectedStation(int row) {
    // Stations go by row, not view index; StationAtRow already refuses a row whose station has
    // moved.
    if (const TInternetRadioStation* station = InternetRadioBox.StationAtRow(row))
        players_.AddInternetRadio(selectedSlot(), station, true);
}

void TLibraryBrowser::AddSelectedStation(int row) {
    // Works as PlaySelectedStation does, but with false as the last argument.
    if (const TInternetRadioStation* station = InternetRadioBox.StationAtRow(row))
        players_.AddInternetRadio(selectedSlot(), station, false);
}

// ---- renaming and deleting

QString TLibraryBrowser::DeletePlaylistQuestion(const QString& name) {
    // The name passes through EscapeAmpersands before it is quoted into the question.
    return "Are you sure you want to delete playlist\r'" + EscapeAmpersands(name) + "' ?";
}

QString TLibraryBrowser::DeleteStationQuestion(const QString& description) {
    return "Are you sure you want to delete internet radio station\r'" +
           EscapeAmpersands(description) + "' ?";
}

bool TLibraryBrowser::CanRenameOrDeletePlaylist(int index) const {
    // Automatic playlists come first in the combined index: with 3 of them, index 2 is refused and
    // index 3 is the first user playlist, if the box still lists it there.
    return index >= playlists_.AutoPlaylistList.Count() && playlistListed(index);
}

namespace {

// The user playlist's combined index now, found by what it was: the list may have been loaded
// again while the question was open, and an index from before could name another playlist.
int combinedIndexOf(const TForm13& playlists, const QString& name, const QString& path) {
    const TPlayListList& users = playlists.PlayListFileList;
    for (int i = 0; i < users.Count(); ++i) {
        if (users.at(i)->lPlayListName == name && users.at(i)->FullPath == path)
            return playlists.AutoPlaylistList.Count() + i;
    }
    return -1;
}

} // namespace

bool TLibraryBrowser::DeletePlaylistClicked(int index) {
    if (!CanRenameOrDeletePlaylist(index))
        return false;
    // index is at least the automatic count and names a listed playlist, so subtracting the count
    // lands in the user list.
    const TPlayList* playlist =
        playlists_.PlayListFileList.at(index - playlists_.AutoPlaylistList.Count());
    // Copied before asking: the question may run the event loop, and a reload then could free this
    // playlist.
    const QString name = playlist->lPlayListName;
    const QString path = playlist->FullPath;
    const std::shared_ptr<bool> alive = alive_;
    const auto ask = FAskYesNo;
    // A missing question hook counts as No. If the browser was freed, it also returns false
    // without touching members.
    if (!ask || !ask(DeletePlaylistQuestion(name)) || !*alive)
        return false;
    const int now = combinedIndexOf(playlists_, name, path);
    if (now < 0) {
        // Gone meanwhile: the list shows what is there now.
        if (*alive)
            FillPlaylists();
        return false;
    }
    // Deletes by the index found after the answer, then reloads; the alive check follows the
    // reload, since its hook may free the browser.
    playlists_.DeletePlaylist(now);
    playlists_.LoadPlaylists(); // may run the playlist-change hook
    if (*alive)
        FillPlaylists();
    return true;
}

bool TLibraryBrowser::RenamePlaylistClicked(int index, const QString& NewName) {
    if (!CanRenameOrDeletePlaylist(index) || NewName.isEmpty())
        return false;
    // Nothing is asked here, so the index checked just above is the one renamed.
    playlists_.RenamePlaylist(index, NewName);
    // Taken before the reload, whose hook may free the browser.
    const std::shared_ptr<bool> alive = alive_;
    playlists_.LoadPlaylists();
    if (*alive)
        FillPlaylists();
    return true;
}

const QString TLibraryBrowser::kDeleteStationButtonQuestion =
    QStringLiteral("Are you sure you want to delete this \r\nInternet Radio Station?");

bool TLibraryBrowser::DeleteStationClicked(int row) {
    const TInternetRadioStation* station = InternetRadioBox.StationAtRow(row);
    // Checks the row first, because deleteStation needs a row that has a station.
    return station && deleteStation(row, DeleteStationQuestion(station->Description));
}

bool TLibraryBrowser::DeleteStationButtonClicked(int row) {
    return InternetRadioBox.StationAtRow(row) && deleteStation(row, kDeleteStationButtonQuestion);
}

bool TLibraryBrowser::deleteStation(int row, const QString& question) {
    // Copied by value: after the question the list may have changed, and the pointer could name
    // nothing.
    const TInternetRadioStation before = *InternetRadioBox.StationAtRow(row);
    const std::shared_ptr<bool> alive = alive_;
    const auto ask = FAskYesNo;
    if (!ask || !ask(question) || !*alive)
        return false;
    // Found again by what it was: the list may have changed while the question was open.
    const TInternetRadioStationList& list = stations_.InternetRadioStationList;
    int now = -1;
    // The loaded test is in the loop condition, so an unloaded list leaves now at -1.
    for (int i = 0; stations_.loaded() && i < list.Count(); ++i) {
        const TInternetRadioStation& s = *list.at(i);
        if (s.id == before.id && s.Description == before.Description && s.URL == before.URL) {
            now = i;
            break;
        }
    }
    // If the station is gone, nothing is deleted and the rows stay as they were until the next
    // refresh.
    if (now < 0)
        return false;
    stations_.DeleteStation(now);
    // Refreshes the rows and sends the footer notice only while the browser lives.
    if (*alive)
        StationsChanged();
    return true;
}

} // namespace velmor
