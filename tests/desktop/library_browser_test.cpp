// The library browser's lists over a real collection built from real MP3 files, real playlist
// files in the playlist folder, the real station list and the real player manager: what each
// page lists, searches and counts, where the letter bar jumps, what the track view shows, the
// delete questions, and play and add reaching the queue of the selected player (the local one,
// or the switcher emulator as a networked one).
#include "desktop/library_browser.h"

#include "base/options.h"
#include "base/settings_access.h"
#include "base/settings_store.h"
#include "library/text_functions.h"
#include "player/player_configuration.h"
#include "player/player_control.h"
#include "playlists/playlist_manager.h"
#include "playlists/radio_station_list.h"
#include "support/switcher_emulator.h"
#include "support/temp_tree.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace velmor;

namespace {

constexpr int kWaitMs = 20000;

QStringList visibleTexts(const TPrimaryListBox& box) {
    QStringList texts;
    for (int row = 0; row < box.VisibleCount(); ++row)
        texts << box.Item(box.ViewIndexOfRow(row))->Text;
    return texts;
}

QStringList visibleTexts(const TInternetRadioSearch& stations) {
    QStringList texts;
    for (int row = 0; row < stations.VisibleCount(); ++row)
        texts << stations.RowText(row);
    return texts;
}

QStringList visiblePanels(const TTracksBox& box) {
    QStringList names;
    for (int i : box.VisiblePanels())
        names << box.Panels()[size_t(i)].Name;
    return names;
}

class LibraryBrowserTest : public test::VelmorEnvTest {
protected:
    void SetUp() override {
        VelmorEnvTest::SetUp();
        // The previous sink value is saved here and put back in TearDown, so this test's audio
        // setting does not carry over to later tests in the same process.
        oldSink_ = qgetenv("VELMOR_AUDIO_SINK");
        // Set before any player exists, so a live local player plays into the GStreamer fakesink
        // and no real audio device is needed.
        qputenv("VELMOR_AUDIO_SINK", "fakesink sync=true");
        // All settings are written into the store before TFrame2 loads them, so the playlist
        // folder, the automatic playlists and the control port are already in place when the
        // options read them.
        store_ = std::make_unique<SettingsStore>(settingsFile_);
        playlistFolder_ = tree_.makeFolder("playlists");
        WritePlaylistFolder(*store_, playlistFolder_);
        WriteAutoPlaylists(*store_, 2 | 8); // "Random Albums", "Random Tracks"
        StoreControlPort(*store_, 0);       // no control servers
        options_ = std::make_unique<TFrame2>(*store_);
        options_->LoadSettings();

        // Only the Coldplay album gets a date added, and it is yesterday's; every other album
        // keeps 0. That makes Parachutes the only album on the new music page. The date is
        // relative to the real current date, so the check holds on any day.
        const double yesterday = dateToDays(today_.addDays(-1));
        addAlbum("ABBA", "Arrival", "Pop", 1976, {"Dancing Queen", "Money, Money, Money"});
        addAlbum("The Beatles", "Abbey Road", "Rock", 1969, {"Come Together", "Something"});
        addAlbum("The Beatles", "Help!", "Rock", 1965, {"Yesterday"});
        addAlbum("Theodore", QString::fromUtf8("Élan"), "Jazz", 1999, {"Blue"});
        addAlbum("Southern Band", "Hot Nights", "Rock", 1999, {"Highway"});
        addAlbum("Coldplay", "Parachutes", "Pop", 2000, {"Yellow"}, yesterday);
        // Two Big Band albums of 10 and 12 numbered tracks give plural counts that cannot come
        // from one album, such as "2 Albums - 22 Tracks".
        addAlbum("Big Band", "Ten", "Swing", 1950, numbered("Ten", 10));
        addAlbum("Big Band", "Twelve", "Swing", 1950, numbered("Twelve", 12));
        // Builds the artist, album, genre, year and new music views from TrackList. Each browser
        // fill reads these views, so this call must come before makeBrowser.
        library_.SortMusicCollection(true, today_);

        // Playlist files hold one path per line with CRLF endings. "alpha" names two library
        // tracks, "Zed & Co" one track and puts an ampersand in the name, and "empty" names a path
        // outside the library, so it loads with no tracks.
        tree_.writeFile("playlists/alpha.m3u",
                        (paths_["Yesterday"] + "\r\n" + paths_["Yellow"] + "\r\n").toUtf8());
        tree_.writeFile("playlists/Zed & Co.m3u", (paths_["Blue"] + "\r\n").toUtf8());
        tree_.writeFile("playlists/empty.m3u", "/nowhere/in/the/library.mp3\r\n");
        playlists_ = std::make_unique<TForm13>(*store_, library_);
        playlists_->LoadPlaylists();
        radio_ = std::make_unique<TInternetRadioListBox>();
        // Stations are added only after the list reports it has loaded. The tests then expect
        // these three to be the only stations.
        ASSERT_TRUE(QTest::qWaitFor([&] { return radio_->loaded(); }, kWaitMs));
        radio_->AddItem("Jazz & Blues FM", "http://127.0.1.3:8000/jazz");
        radio_->AddItem("Rock Radio", "http://127.0.0.1/rock.m3u");
        radio_->AddItem("Classics", "http://127.0.0.2/stream");
        // The bundle the player parts are made from in makeBrowser. It points at fixture members
        // that outlive every browser and player configuration.
        services_ = {&library_, playlists_.get(), radio_.get(), options_.get()};
    }

    // The browser and the player configuration hold pointers to the playlists and the radio list,
    // so they are freed first. The sink variable is restored before the base class tears down the
    // environment.
    void TearDown() override {
        browser_.reset();
        players_.reset();
        playlists_.reset();
        radio_.reset();
        qputenv("VELMOR_AUDIO_SINK", oldSink_);
        VelmorEnvTest::TearDown();
    }

    // Titles "<album> 1" to "<album> count". For example, numbered("Ten", 10) gives "Ten 1"
    // through "Ten 10", so titles stay unique across albums.
    static QStringList numbered(const QString& album, int count) {
        QStringList titles;
        for (int n = 1; n <= count; ++n)
            titles << QString("%1 %2").arg(album).arg(n);
        return titles;
    }

    // Every track is a real MP3 file of its own, so the local player can play any of them.
    void addAlbum(const QString& artist, const QString& album, const QString& genre, int year,
                  const QStringList& titles, double dateAdded = 0) {
        // Files land in music/<artist>/<album>/<track number>.mp3; for example, "Money, Money,
        // Money" is Arrival/2.mp3.
        const QString folder = tree_.makeFolder("music/" + artist + "/" + album);
        int number = 1;
        for (const QString& title : titles) {
            const QString path = QString("%1/%2.mp3").arg(folder).arg(number);
            // Inside this void helper ASSERT_TRUE only returns from addAlbum. The failure is still
            // recorded, but the caller goes on.
            ASSERT_TRUE(QFile::copy(VELMOR_STREAM_MEDIA "/cbr_no_xing.mp3", path));
            // AddTrack returns the index of the new entry, which is then used to reach the track
            // itself.
            TTrack* track = library_.TrackList[library_.TrackList.AddTrack()];
            track->SetTrackName(title);
            track->SetArtist(artist);
            track->SetAlbum(album);
            track->SetGenre(genre);
            // The lowered shadow fields are filled with the same LowerCaseShadow the search checks
            // compare the boxes' terms against.
            track->SetLcTrackName(LowerCaseShadow(title));
            track->SetLcArtist(LowerCaseShadow(artist));
            track->SetLcAlbum(LowerCaseShadow(album));
            track->SetLcGenre(LowerCaseShadow(genre));
            track->FYear = year;
            track->FTrackNum = number++;
            track->FDateAdded = dateAdded;
            track->SetPath(path);
            // Every title in the fixture is unique, so the tests look up a track's file by its
            // title alone.
            paths_[title] = path;
        }
    }

    // With the live players the local player of slot 0 plays; offline there is none.
    TLibraryBrowser& makeBrowser(TPlayerConfiguration::Links links) {
        // Each call replaces the previous configuration and browser. LoadMSFromReg reads the
        // player slots from the store, so a player stored with StorePlayer must be written before
        // this call.
        players_ =
            std::make_unique<TPlayerConfiguration>(*store_, links, MakePlayerParts(services_));
        players_->LoadMSFromReg();
        browser_ = std::make_unique<TLibraryBrowser>(
            TLibraryBrowser::Parts{&library_, playlists_.get(), radio_.get(), players_.get()});
        // Fills the artist, album, genre, year and new music boxes, then the playlist box, then
        // the station box, from the state the library, playlists and stations have at this moment.
        browser_->FillUserLists();
        browser_->FillPlaylists();
        browser_->StationsChanged();
        return *browser_;
    }

    // Returns an index into the library's artist view, the index space the browser's artist calls
    // take. The tests look up The Beatles as "Beatles", and this lookup finds it that way, because
    // ArtistList holds the name without its article.
    int artistIndex(const QString& name) const {
        for (int i = 0; i < library_.ArtistList.Count(); ++i) {
            if (library_.ArtistList[i]->FArtistName == name)
                return i;
        }
        // A missing name fails the test but still returns -1, which the browser calls receive as
        // an out-of-range index.
        ADD_FAILURE() << "no artist " << name.toStdString();
        return -1;
    }

    // This is a template, so any album list with Count(), indexing and AlbumName can be searched,
    // not only library_.AlbumList.
    template <typename List> static int albumIndex(const List& albums, const QString& title) {
        for (int i = 0; i < albums.Count(); ++i) {
            if (albums[i]->AlbumName == title)
                return i;
        }
        ADD_FAILURE() << "no album " << title.toStdString();
        return -1;
    }

    // Counts the automatic playlists too, so the index matches the rows of the playlist box. A
    // missing name returns -1 without failing the test.
    int playlistIndex(const QString& name) const {
        for (int i = 0; i < playlists_->GetPlaylistCount(); ++i) {
            if (playlists_->GetPlaylistName(i) == name)
                return i;
        }
        return -1;
    }

    // Fixed once per fixture, so every sort within a test uses the same day.
    const QDate today_ = QDate::currentDate();
    QByteArray oldSink_;
    QString playlistFolder_;
    QMap<QString, QString> paths_;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<TFrame2> options_;
    TMusicLists library_;
    std::unique_ptr<TForm13> playlists_;
    std::unique_ptr<TInternetRadioListBox> radio_;
    PlayerServices services_;
    std::unique_ptr<TPlayerConfiguration> players_;
    std::unique_ptr<TLibraryBrowser> browser_;
};

TEST_F(LibraryBrowserTest, ListsAreFilledFromTheViewsInTheirOrder) {
    // Offline, so no local player plays; these checks only read the lists.
    TLibraryBrowser& browser = makeBrowser(TPlayerConfiguration::Links::Offline);

    // The artist is shown with its article and keyed without it, so it sorts under B.
    EXPECT_EQ(
        visibleTexts(browser.ArtistBox),
        QStringList({"ABBA", "The Beatles", "Big Band", "Coldplay", "Southern Band", "Theodore"}));
    // Item(1) is the second row. Its key drops the article and is lowered, which is why The
    // Beatles sits between ABBA and Big Band.
    EXPECT_EQ(browser.ArtistBox.Item(1)->Key, "beatles");
    EXPECT_EQ(visibleTexts(browser.AlbumBox),
              QStringList({"Abbey Road", "Arrival", "Help!", "Hot Nights", "Parachutes", "Ten",
                           "Twelve", QString::fromUtf8("Élan")}));
    // The key keeps the capital É, because LowerCaseShadow leaves accented capitals alone. Élan is
    // listed last, after all the plain-letter albums.
    EXPECT_EQ(browser.AlbumBox.Item(7)->Key, QString::fromUtf8("Élan"));
    EXPECT_EQ(visibleTexts(browser.GenreBox), QStringList({"Jazz", "Pop", "Rock", "Swing"}));
    EXPECT_EQ(browser.GenreBox.Item(3)->Key, "swing");
    EXPECT_EQ(visibleTexts(browser.YearBox),
              QStringList({"1950", "1965", "1969", "1976", "1999", "2000"}));
    EXPECT_EQ(browser.YearBox.Item(0)->Key, "1950");
    // Only Parachutes was added recently; the other albums have a date of 0.
    EXPECT_EQ(visibleTexts(browser.NewMusicBox), QStringList({"Parachutes"}));
    // Automatic playlists first, then the user playlists by their lowered names.
    EXPECT_EQ(visibleTexts(browser.PlayListBox),
              QStringList({"Random Albums", "Random Tracks", "alpha", "empty", "Zed & Co"}));
    // The key is lowered but keeps the ampersand and the spaces.
    EXPECT_EQ(browser.PlayListBox.Item(4)->Key, "zed & co");
    // Stations are listed by description, not in the order they were added.
    EXPECT_EQ(visibleTexts(browser.InternetRadioBox),
              QStringList({"Classics", "Jazz & Blues FM", "Rock Radio"}));

    // A refill after the library changed shows the new views.
    addAlbum("Abba Tribute", "Gold", "Pop", 2001, {"Waterloo"});
    library_.SortMusicCollection(true, today_);
    browser.FillUserLists();
    // "Abba Tribute" becomes a seventh artist. It stays apart from ABBA even though its lowered
    // name starts with the same letters.
    EXPECT_EQ(browser.ArtistBox.Count(), 7);
    EXPECT_EQ(visibleTexts(browser.AlbumBox).count("Gold"), 1);
}

TEST_F(LibraryBrowserTest, SearchShowsTheItemsWhoseKeyHoldsTheLoweredTerm) {
    TLibraryBrowser& browser = makeBrowser(TPlayerConfiguration::Links::Offline);
    // Keys are lowered and have no article, so each term is matched as a substring. For example,
    // "the" hits "southern band" and "theodore" but not "beatles", and "T" lowered to "t" hits Hot
    // Nights, Parachutes, Ten and Twelve but none of the other albums.
    const struct {
        int page;
        QString term;
        QStringList shown;
    } cases[] = {
        // "the" finds names holding it once the article is off, not the artists filed under it.
        {kArtistsPage, "the", {"Southern Band", "Theodore"}},
        {kArtistsPage, "THE", {"Southern Band", "Theodore"}},
        {kArtistsPage, "Beatles", {"The Beatles"}},
        {kArtistsPage,
         "",
         {"ABBA", "The Beatles", "Big Band", "Coldplay", "Southern Band", "Theodore"}},
        {kAlbumsPage, "ABBEY", {"Abbey Road"}},
        {kAlbumsPage, "T", {"Hot Nights", "Parachutes", "Ten", "Twelve"}},
        // An accented capital is not lowered, so it only matches itself.
        {kAlbumsPage, QString::fromUtf8("élan"), {}},
        {kAlbumsPage, QString::fromUtf8("ÉLAN"), {QString::fromUtf8("Élan")}},
        {kGenresPage, "o", {"Pop", "Rock"}},
        {kYearsPage, "19", {"1950", "1965", "1969", "1976", "1999"}},
        {kYearsPage, "2000", {"2000"}},
        {kNewMusicPage, "para", {"Parachutes"}},
        {kNewMusicPage, "arrival", {}},
        {kPlaylistsPage, "RANDOM", {"Random Albums", "Random Tracks"}},
        {kPlaylistsPage, "&", {"Zed & Co"}},
        // Stations by description or by address.
        {kStationsPage, "ROCK", {"Rock Radio"}},
        {kStationsPage, "127.0.1", {"Jazz & Blues FM"}},
        {kStationsPage, "127.0.0", {"Classics", "Rock Radio"}},
        {kStationsPage, "m3u", {"Rock Radio"}},
        {kStationsPage, "pop", {}},
    };
    // The page is set before the text, so the term is applied to that page's list.
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("page %1, term %2").arg(c.page).arg(c.term).toStdString());
        browser.SetPage(c.page);
        browser.SetSearchText(c.term);
        // The station page uses its own box type, which has no item list, so only its rows are
        // compared.
        if (c.page == kStationsPage) {
            EXPECT_EQ(visibleTexts(browser.InternetRadioBox), c.shown);
        } else {
            EXPECT_EQ(visibleTexts(*browser.ListOfPage(c.page)), c.shown);
            // The box stores the lowered term; for example, "THE" is kept as "the".
            EXPECT_EQ(browser.ListOfPage(c.page)->SearchTerm(), LowerCaseShadow(c.term));
        }
    }

    // The box's term follows the list view to the page it turns to.
    browser.SetPage(kArtistsPage);
    browser.SetSearchText("band");
    // Turning the page carries the term over. No genre key holds "band", so the genre box shows
    // nothing.
    browser.SetPage(kGenresPage);
    EXPECT_EQ(browser.GenreBox.SearchTerm(), "band");
    EXPECT_EQ(browser.GenreBox.VisibleCount(), 0);
}

TEST_F(LibraryBrowserTest, ListFootersCountWhatIsShown) {
    TLibraryBrowser& browser = makeBrowser(TPlayerConfiguration::Links::Offline);
    QString lastFooter;
    // Records every footer the browser announces, to check that the announced text equals what
    // Footer() returns.
    browser.FFooterChanged = [&](const QString& footer) { lastFooter = footer; };
    // Only counts above 1 take the plural. For example, 0 and 1 give "0 Album" and "1 Artist",
    // while 6 gives "6 Artists".
    const struct {
        int page;
        QString term;
        QString footer;
    } cases[] = {
        {kArtistsPage, "", "6 Artists"},
        {kArtistsPage, "abba", "1 Artist"},
        {kAlbumsPage, "abbey", "1 Album"},
        {kAlbumsPage, "nothing like it", "0 Album"},
        {kAlbumsPage, "", "8 Albums"},
        {kGenresPage, "", "4 Genres"},
        {kYearsPage, "2000", "1 Year"},
        {kNewMusicPage, "", "1 New Music"},
        {kPlaylistsPage, "", "5 Playlists"},
        {kStationsPage, "", "3 Internet Radios"},
        {kStationsPage, "jazz", "1 Internet Radio"},
        {kStationsPage, "none", "0 Internet Radio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("page %1, term %2").arg(c.page).arg(c.term).toStdString());
        browser.SetPage(c.page);
        browser.SetSearchText(c.term);
        EXPECT_EQ(browser.Footer(), c.footer);
        EXPECT_EQ(lastFooter, c.footer);
    }
    // Word 0 is the artist word and word 7 the track word. Word 8 is past the end and yields an
    // empty word.
    EXPECT_EQ(ListFooterText(12, FooterWord(0)), "12 Artists");
    EXPECT_EQ(FooterWord(7), "Track");
    EXPECT_EQ(FooterWord(8), "");
}

TEST_F(LibraryBrowserTest, ChoosingAnItemShowsItOnTheTrackPageWithItsFooter) {
    TLibraryBrowser& browser = makeBrowser(TPlayerConfiguration::Links::Offline);
    QList<int> pages;
    QString lastFooter;
    // Records each page switch. Every choice below must cause exactly one switch, and it must be
    // to the track page.
    browser.FPageChanged = [&](int page) { pages << page; };
    browser.FFooterChanged = [&](const QString& footer) { lastFooter = footer; };
    // Artist, genre and year choices count albums and tracks, while one album, new music and
    // playlists count only tracks. For example, Rock gives Abbey Road (2 tracks), Help! (1) and
    // Hot Nights (1), which makes "3 Albums - 4 Tracks". The cases mix box calls (ItemChosen,
    // ChooseRow) with browser calls for the same effect.
    const struct {
        const char* what;
        std::function<void()> choose;
        QStringList panels;
        QString footer;
    } cases[] = {
        {"artist with one album of one track",
         [&] { browser.ArtistBox.ItemChosen(artistIndex("Coldplay")); },
         {"Parachutes"},
         "1 Album - 1 Track"},
        {"artist with 10 and 12 tracks",
         [&] { browser.ArtistSelected(artistIndex("Big Band")); },
         {"Ten", "Twelve"},
         "2 Albums - 22 Tracks"},
        {"album",
         [&] { browser.AlbumSelected(albumIndex(library_.AlbumList, "Arrival")); },
         {"Arrival"},
         "2 Tracks"},
        {"album of one track",
         [&] { browser.AlbumBox.ChooseRow(albumIndex(library_.AlbumList, "Help!")); },
         {"Help!"},
         "1 Track"},
        {"genre",
         [&] { browser.GenreSelected(library_.GenreList.IndexOfName("Rock")); },
         {"Abbey Road", "Help!", "Hot Nights"},
         "3 Albums - 4 Tracks"},
        {"year",
         [&] { browser.YearSelected(library_.YearList.IndexOfYear(1999)); },
         {"Hot Nights", QString::fromUtf8("Élan")},
         "2 Albums - 2 Tracks"},
        {"new music", [&] { browser.NewMusicBox.ChooseRow(0); }, {"Parachutes"}, "1 Track"},
        {"playlist",
         [&] { browser.PlayListClicked(playlistIndex("alpha")); },
         {"alpha"},
         "2 Tracks"},
        // A panel without tracks is never shown.
        {"empty playlist",
         [&] { browser.PlayListBox.ChooseRow(playlistIndex("empty")); },
         {},
         "0 Tracks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from the albums page, so the move to the track page can be seen.
        browser.SetPage(kAlbumsPage);
        pages.clear();
        c.choose();
        EXPECT_EQ(browser.Page(), kTracksPage);
        EXPECT_EQ(pages, QList<int>({kTracksPage}));
        EXPECT_EQ(visiblePanels(browser.TracksBox), c.panels);
        EXPECT_EQ(browser.Footer(), c.footer);
        EXPECT_EQ(lastFooter, c.footer);
    }

    // The panels carry the tracks in album order, as copies.
    browser.ArtistSelected(artistIndex("Beatles"));
    const std::vector<TrackViewPanel>& panels = browser.TracksBox.Panels();
    // The Beatles have two panels, Abbey Road first with its two tracks, then Help!.
    ASSERT_EQ(panels.size(), 2u);
    ASSERT_EQ(panels[0].Tracks.size(), 2u);
    EXPECT_EQ(panels[0].Tracks[0].Name, "Come Together");
    EXPECT_EQ(panels[0].Tracks[1].Path, paths_["Something"]);
    EXPECT_EQ(panels[0].ArtistName, "The Beatles");
    // A rebuild frees the albums the view was shown from; the view keeps its own copies.
    library_.SortMusicCollection(true, today_);
    // Panel 1 is Help!, and its track still reads correctly after the rebuild.
    EXPECT_EQ(browser.TracksBox.Panels()[1].Tracks[0].Name, "Yesterday");
}

TEST_F(LibraryBrowserTest, TrackViewSearchMatchesPanelNamesAndTracks) {
    TLibraryBrowser& browser = makeBrowser(TPlayerConfiguration::Links::Offline);
    int scrolls = 0;
    // Counts scroll requests. Each SetTrackSearchText below must raise exactly one, even when the
    // term is unchanged.
    browser.TracksBox.FScrollToTop = [&] { ++scrolls; };
    const struct {
        bool playlist;
        QString term;
        QStringList panels;
    } cases[] = {
        {false, "", {"Abbey Road", "Help!"}},
        {false, "ABBEY", {"Abbey Road"}},                // the first track's album
        {false, "the beatles", {"Abbey Road", "Help!"}}, // the first track's artist
        {false, "yester", {"Help!"}},                    // a track's title
        {false, "something", {"Abbey Road"}},            // a later track's title
        {false, "alpha", {}},
        // While showing a playlist, its name matches instead of the first track's album.
        {true, "ALPHA", {"alpha"}},
        {true, "help", {"alpha"}}, // a track's album
        {true, "yellow", {"alpha"}},
        {true, "parachutes", {"alpha"}},
        {true, "abbey", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("%1 %2").arg(c.playlist).arg(c.term).toStdString());
        // The item is shown again before every term, so each case starts from the full set of
        // panels.
        if (c.playlist)
            browser.PlayListClicked(playlistIndex("alpha"));
        else
            browser.ArtistSelected(artistIndex("Beatles"));
        const int before = scrolls;
        browser.SetTrackSearchText(c.term);
        EXPECT_EQ(visiblePanels(browser.TracksBox), c.panels);
        EXPECT_EQ(browser.TracksBox.SearchTerm(), LowerCaseShadow(c.term));
        EXPECT_EQ(scrolls, before + 1);
    }
    // The term stays for the next item shown; an empty playlist shows nothing for any term.
    browser.SetTrackSearchText("");
    browser.PlayListClicked(playlistIndex("empty"));
    EXPECT_TRUE(browser.TracksBox.VisiblePanels().empty());
    // The empty playlist still has its one panel; it is hidden only because it holds no tracks.
    ASSERT_EQ(browser.TracksBox.Panels().size(), 1u);
}

TEST_F(LibraryBrowserTest, LetterBarJumpsOnlyWithAnEmptyBoxOnPagesOneToFive) {
    TLibraryBrowser& browser = makeBrowser(TPlayerConfiguration::Links::Offline);
    QList<QPair<int, int>> scrolled;
    browser.FScrollListTo = [&](int page, int row) { scrolled.append({page, row}); };
    // Button 0 covers the digits, buttons 1 to 26 the letters A to Z, and 27 is past the end,
    // which gives an empty caption.
    EXPECT_EQ(LetterButtonCaption(0), "0..9");
    EXPECT_EQ(LetterButtonCaption(1), "A");
    EXPECT_EQ(LetterButtonCaption(26), "Z");
    EXPECT_EQ(LetterButtonCaption(27), "");
    // The button character is lowered, so it compares with the lowered keys.
    EXPECT_EQ(LetterButtonChar(0), u'0');
    EXPECT_EQ(LetterButtonChar(2), u'b');

    // Maps '0' to button 0 and 'a'..'z' to buttons 1..26; for example, 'b' gives 2.
    auto button = [](char letter) { return letter == '0' ? 0 : letter - 'a' + 1; };
    // The row is the first whose key does not sort before the letter. For example, on artists, 'c'
    // passes "abba", "beatles" and "big band" to reach Coldplay at row 3. Any non-empty term
    // disables the bar, even a single space. Years, new music and tracks never jump.
    const struct {
        int page;
        QString term;
        char letter;
        int row; // -1: the bar does nothing
    } cases[] = {
        {kArtistsPage, "", 'b', 1}, // "The Beatles" is filed under B
        {kArtistsPage, "", 'c', 3},   {kArtistsPage, "", '0', 0},
        {kArtistsPage, "", 'z', 5},   // every name sorts below: the last line
        {kArtistsPage, "a", 'b', -1}, // a term is entered
        {kArtistsPage, " ", 'b', -1}, {kAlbumsPage, "", 'h', 2},
        {kAlbumsPage, "", 'z', 7},    {kGenresPage, "", 's', 3},
        {kPlaylistsPage, "", 'z', 4}, // user playlists only, after the automatic ones
        {kPlaylistsPage, "", 'a', 2}, {kStationsPage, "", 'j', 1},
        {kStationsPage, "", 'z', 2},  {kYearsPage, "", '0', -1},
        {kNewMusicPage, "", 'p', -1}, {kTracksPage, "", 'a', -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            QString("page %1 '%2' %3").arg(c.page).arg(c.term).arg(c.letter).toStdString());
        browser.SetPage(c.page);
        browser.SetSearchText(c.term);
        scrolled.clear();
        // The enabled state must agree with whether a click jumps.
        EXPECT_EQ(browser.LetterBarEnabled(), c.row >= 0);
        // The click returns the row it jumped to, or -1 when it does nothing.
        EXPECT_EQ(browser.LetterButtonClicked(button(c.letter)), c.row);
        if (c.row >= 0)
            EXPECT_EQ(scrolled, (QList<QPair<int, int>>{{c.page, c.row}}));
        else
            EXPECT_TRUE(scrolled.isEmpty());
    }
    browser.SetPage(kArtistsPage);
    browser.SetSearchText("");
    // Buttons outside 0..26 return -1 even with the bar enabled.
    EXPECT_EQ(browser.LetterButtonClicked(27), -1);
    EXPECT_EQ(browser.LetterButtonClicked(-1), -1);
}

TEST_F(LibraryBrowserTest, IndicesOutsideTheListOrAStaleListDoNothing) {
    TLibraryBrowser& browser = makeBrowser(TPlayerConfiguration::Links::Offline);
    browser.SetPage(kArtistsPage);
    // Tries one before the start, one past the end and far past the end. None of these calls may
    // leave the artists page.
    for (int index : {-1, browser.ArtistBox.Count(), 1000}) {
        browser.ArtistBox.ItemChosen(index);
        browser.ArtistSelected(index);
        browser.ArtistBox.ChooseRow(index);
        browser.PlayListClicked(index);
        browser.YearSelected(index);
        EXPECT_EQ(browser.Page(), kArtistsPage);
    }
    // A row beyond the filtered rows is not a view index either.
    browser.SetSearchText("abba");
    // With "abba" only one row is visible. ChooseRow takes a visible row, so row 1 is out of range
    // although artist 1 exists.
    browser.ArtistBox.ChooseRow(1);
    EXPECT_EQ(browser.Page(), kArtistsPage);
    browser.ArtistBox.ChooseRow(0);
    EXPECT_EQ(browser.Page(), kTracksPage);
    EXPECT_EQ(visiblePanels(browser.TracksBox), QStringList({"Arrival"}));

    // The views were rebuilt with a new first artist and the lists not yet refilled: the list's
    // index 0 would name another artist in the view now, so nothing happens.
    addAlbum("AAA First", "Opening", "Pop", 2001, {"Overture"});
    library_.SortMusicCollection(true, today_);
    browser.SetPage(kArtistsPage);
    // The artist view now starts with AAA First while the box still shows ABBA at index 0, so the
    // browser refuses the stale index.
    browser.ArtistSelected(0);
    EXPECT_EQ(browser.Page(), kArtistsPage);
    browser.FillUserLists();
    // After the refill, index 0 is AAA First, whose only album is Opening.
    browser.ArtistSelected(0);
    EXPECT_EQ(visiblePanels(browser.TracksBox), QStringList({"Opening"}));
}

TEST_F(LibraryBrowserTest, AListSurvivesAHandlerThatFreesIt) {
    // A standalone box, filled with (text, key) pairs and not tied to any browser.
    auto box = std::make_unique<TPrimaryListBox>(FooterWord(1));
    box->Fill({{"One", "one"}, {"Two", "two"}});
    int raised = 0;
    box->FPlay = [&](int index) {
        EXPECT_EQ(index, 1);
        ++raised;
        // Frees the box from inside its own play handler, so PlayRow must not touch the box after
        // raising FPlay.
        box.reset();
    };
    box->PlayRow(1);
    EXPECT_EQ(raised, 1);
    EXPECT_FALSE(box);

    auto tracks = std::make_unique<TTracksBox>();
    int scrolls = 0;
    // FChanged frees the track box during SetSearchText. The scroll that would otherwise follow is
    // never raised, so it comes after the change notice and is skipped once the box is gone.
    tracks->FChanged = [&] { tracks.reset(); };
    tracks->FScrollToTop = [&] { ++scrolls; };
    tracks->SetSearchText("x");
    EXPECT_FALSE(tracks);
    EXPECT_EQ(scrolls, 0);
}

TEST_F(LibraryBrowserTest, OnlyUserPlaylistsAreDeletedAndOnlyOnYes) {
    TLibraryBrowser& browser = makeBrowser(TPlayerConfiguration::Links::Offline);
    QStringList asked;
    bool answer = false;
    browser.FAskYesNo = [&](const QString& question) {
        asked << question;
        return answer;
    };
    // "Zed & Co" sorts last, after the two automatic playlists, alpha and empty, which puts it at
    // index 4.
    const int zed = playlistIndex("Zed & Co");
    // Indices 0 and 1 are the automatic playlists and 2 to 4 the user ones. Index 5 is past the
    // end and -1 is before the start.
    EXPECT_FALSE(browser.CanRenameOrDeletePlaylist(0));
    EXPECT_FALSE(browser.CanRenameOrDeletePlaylist(1));
    EXPECT_TRUE(browser.CanRenameOrDeletePlaylist(2));
    EXPECT_TRUE(browser.CanRenameOrDeletePlaylist(zed));
    EXPECT_FALSE(browser.CanRenameOrDeletePlaylist(5));
    EXPECT_FALSE(browser.CanRenameOrDeletePlaylist(-1));

    EXPECT_FALSE(browser.DeletePlaylistClicked(1));
    EXPECT_TRUE(asked.isEmpty()); // an automatic playlist is not even asked about
    EXPECT_EQ(playlists_->GetPlaylistCount(), 5);

    EXPECT_FALSE(browser.DeletePlaylistClicked(zed));
    // The name appears with its ampersand doubled, and a carriage return breaks the question.
    EXPECT_EQ(asked, QStringList({"Are you sure you want to delete playlist\r'Zed && Co' ?"}));
    // Answering No keeps the file on disk.
    EXPECT_TRUE(QFile::exists(playlistFolder_ + "/Zed & Co.m3u"));

    browser.SetPage(kPlaylistsPage);
    QString lastFooter;
    browser.FFooterChanged = [&](const QString& footer) { lastFooter = footer; };
    answer = true;
    // Answering Yes removes the file and refills the playlist box, and the footer count follows.
    EXPECT_TRUE(browser.DeletePlaylistClicked(zed));
    EXPECT_FALSE(QFile::exists(playlistFolder_ + "/Zed & Co.m3u"));
    EXPECT_EQ(visibleTexts(browser.PlayListBox),
              QStringList({"Random Albums", "Random Tracks", "alpha", "empty"}));
    EXPECT_EQ(lastFooter, "4 Playlists");

    // Without anyone to ask, nothing is deleted.
    browser.FAskYesNo = nullptr;
    EXPECT_FALSE(browser.DeletePlaylistClicked(playlistIndex("alpha")));
    EXPECT_TRUE(QFile::exists(playlistFolder_ + "/alpha.m3u"));

    // Renaming: user playlists only, and the list follows the files.
    EXPECT_FALSE(browser.RenamePlaylistClicked(0, "Mine"));
    EXPECT_TRUE(browser.RenamePlaylistClicked(playlistIndex("alpha"), "beta"));
    EXPECT_TRUE(QFile::exists(playlistFolder_ + "/beta.m3u"));
    EXPECT_EQ(visibleTexts(browser.PlayListBox),
              QStringList({"Random Albums", "Random Tracks", "beta", "empty"}));
}

TEST_F(LibraryBrowserTest, ThePlaylistAskedAboutIsTheOneDeletedWhenTheListChangedMeanwhile) {
    TLibraryBrowser& browser = makeBrowser(TPlayerConfiguration::Links::Offline);
    // While the question is open another playlist arrives and sorts before the one asked about.
    browser.FAskYesNo = [&](const QString&) {
        tree_.writeFile("playlists/aardvark.m3u", (paths_["Blue"] + "\r\n").toUtf8());
        playlists_->LoadPlaylists();
        return true;
    };
    EXPECT_TRUE(browser.DeletePlaylistClicked(playlistIndex("alpha")));
    EXPECT_FALSE(QFile::exists(playlistFolder_ + "/alpha.m3u"));
    EXPECT_TRUE(QFile::exists(playlistFolder_ + "/aardvark.m3u"));

    // The playlist asked about went away meanwhile: nothing else is deleted.
    browser.FAskYesNo = [&](const QString&) {
        QFile::remove(playlistFolder_ + "/empty.m3u");
        playlists_->LoadPlaylists();
        return true;
    };
    EXPECT_FALSE(browser.DeletePlaylistClicked(playlistIndex("empty")));
    EXPECT_TRUE(QFile::exists(playlistFolder_ + "/Zed & Co.m3u"));
    EXPECT_TRUE(QFile::exists(playlistFolder_ + "/aardvark.m3u"));

    // A question answered after the browser was freed deletes nothing and touches nothing.
    browser_->FAskYesNo = [&](const QString&) {
        browser_.reset();
        return true;
    };
    EXPECT_FALSE(browser_->DeletePlaylistClicked(playlistIndex("Zed & Co")));
    EXPECT_FALSE(browser_);
    EXPECT_TRUE(QFile::exists(playlistFolder_ + "/Zed & Co.m3u"));
}

TEST_F(LibraryBrowserTest, AStationIsDeletedOnYesAfterItsQuestion) {
    TLibraryBrowser& browser = makeBrowser(TPlayerConfiguration::Links::Offline);
    browser.SetPage(kStationsPage);
    // Filters to the one jazz station, so row 0 is that station. Rows count only what is visible.
    browser.SetSearchText("jazz");
    QStringList asked;
    bool answer = false;
    browser.FAskYesNo = [&](const QString& question) {
        asked << question;
        return answer;
    };
    EXPECT_FALSE(browser.DeleteStationClicked(0));
    EXPECT_EQ(asked, QStringList({"Are you sure you want to delete internet radio "
                                  "station\r'Jazz && Blues FM' ?"}));
    EXPECT_EQ(radio_->InternetRadioStationList.Count(), 3);
    // Row 1 is past the filtered rows, so there is no question and nothing is deleted.
    EXPECT_FALSE(browser.DeleteStationClicked(1)); // no such row
    EXPECT_EQ(asked.size(), 1);

    answer = true;
    EXPECT_TRUE(browser.DeleteStationClicked(0));
    EXPECT_EQ(radio_->InternetRadioStationList.IndexOfStation("Jazz & Blues FM"), -1);
    EXPECT_EQ(radio_->InternetRadioStationList.Count(), 2);
    // The filter stays on "jazz", and no station matches it any more.
    EXPECT_EQ(browser.Footer(), "0 Internet Radio");

    // The list's delete button asks its own question.
    browser.SetSearchText("");
    answer = false;
    asked.clear();
    // With no filter the rows are Classics and Rock Radio, so row 1 is Rock Radio.
    EXPECT_FALSE(browser.DeleteStationButtonClicked(1));
    EXPECT_EQ(asked, QStringList({"Are you sure you want to delete this \r\nInternet Radio "
                                  "Station?"}));
    answer = true;
    EXPECT_TRUE(browser.DeleteStationButtonClicked(1));
    EXPECT_EQ(visibleTexts(browser.InternetRadioBox), QStringList({"Classics"}));

    // A station changed elsewhere while the question was open is left alone.
    browser.FAskYesNo = [&](const QString&) {
        radio_->DeleteStation(radio_->InternetRadioStationList.IndexOfStation("Classics"));
        radio_->AddItem("Classics", "http://127.0.0.9/other");
        return true;
    };
    EXPECT_FALSE(browser.DeleteStationClicked(0));
    EXPECT_EQ(radio_->InternetRadioStationList.Count(), 1);
    EXPECT_EQ(radio_->InternetRadioStationList[0]->URL, "http://127.0.0.9/other");
}

TEST_F(LibraryBrowserTest, PlayReplacesTheSelectedPlayersQueueAndAddAppends) {
    TLibraryBrowser& browser = makeBrowser(TPlayerConfiguration::Links::Live);
    // Live links create a local player in slot 0, and it is the selected player.
    TMatrixSwitcher* pc = players_->slot(0).MatrixSwitcher.get();
    ASSERT_NE(pc, nullptr);
    ASSERT_EQ(players_->GetSelectedMS(), 0);
    TTrackQueue& queue = *pc->TrackQueue;
    // Lists the file path behind each queue entry, in queue order.
    auto queuedPaths = [&] {
        QStringList paths;
        for (int i = 0; i < queue.GetCount(); ++i)
            paths << queue.GetTrack(i)->TrackHandle->FPath();
        return paths;
    };
    // Waits until the player's current entry is the file of the given title.
    auto playing = [&](const QString& title) {
        return QTest::qWaitFor(
            [&] {
                return pc->CurrentTrack && pc->CurrentTrack->TrackHandle &&
                       pc->CurrentTrack->TrackHandle->FPath() == paths_[title];
            },
            kWaitMs);
    };

    // Play (index 0) replaces the queue and plays its first entry.
    browser.ArtistBox.PlayRow(artistIndex("Beatles"));
    // An artist queues its albums in album order: Abbey Road's two tracks, then Help!.
    EXPECT_EQ(queuedPaths(),
              QStringList({paths_["Come Together"], paths_["Something"], paths_["Yesterday"]}));
    EXPECT_TRUE(playing("Come Together"));

    // Add (index -1) appends and leaves the playing entry alone.
    browser.AddSelectedAlbum(albumIndex(library_.AlbumList, "Arrival"));
    browser.GenreBox.AddRow(library_.GenreList.IndexOfName("Jazz"));
    // Three from the Beatles, two from Arrival and one from Jazz make six entries.
    EXPECT_EQ(queue.GetCount(), 6);
    EXPECT_EQ(queuedPaths().mid(3), QStringList({paths_["Dancing Queen"],
                                                 paths_["Money, Money, Money"], paths_["Blue"]}));
    EXPECT_EQ(queue.GetCurTrackIndex(), 0);

    // Each play replaces the whole queue. The loop checks the new queue and that its first track
    // starts playing.
    const struct {
        const char* what;
        std::function<void()> play;
        QStringList queued;
    } plays[] = {
        {"year",
         [&] { browser.PlaySelectedYear(library_.YearList.IndexOfYear(1965)); },
         {paths_["Yesterday"]}},
        {"new music", [&] { browser.NewMusicBox.PlayRow(0); }, {paths_["Yellow"]}},
        {"playlist",
         [&] { browser.PlayListBox.PlayRow(playlistIndex("alpha")); },
         {paths_["Yesterday"], paths_["Yellow"]}},
        {"genre",
         [&] { browser.PlaySelectedGenre(library_.GenreList.IndexOfName("Jazz")); },
         {paths_["Blue"]}},
        {"album",
         [&] { browser.AlbumBox.PlayRow(albumIndex(library_.AlbumList, "Help!")); },
         {paths_["Yesterday"]}},
    };
    for (const auto& p : plays) {
        SCOPED_TRACE(p.what);
        p.play();
        EXPECT_EQ(queuedPaths(), p.queued);
        // paths_.key maps the queued path back to its title for the playing check.
        EXPECT_TRUE(playing(paths_.key(p.queued.front())));
    }
    browser.AddPlaylistBoxClicked(playlistIndex("alpha"));
    browser.AddSelectedNewMusic(0);
    browser.AddSelectedYear(library_.YearList.IndexOfYear(2000));
    browser.AddSelectedArtist(artistIndex("Coldplay"));
    // The last play left one entry (Yesterday). Then alpha adds two, and new music, the year 2000
    // and Coldplay add Yellow once each.
    EXPECT_EQ(queue.GetCount(), 1 + 2 + 1 + 1 + 1);

    // A selected slot without a player asks whether to configure one and adds nothing.
    QStringList asked;
    // Answers No when asked whether to configure a player.
    players_->FAskConfigure = [&](const QString& question) {
        asked << question;
        return false;
    };
    // Reports slot 3 as selected, and no player is configured there.
    browser.GetSelectedMS = [] { return 3; };
    browser.PlaySelectedArtist(artistIndex("Coldplay"));
    EXPECT_EQ(asked, QStringList({kQuestionNoPlayer}));
    EXPECT_EQ(queue.GetCount(), 6);
}

// The selected player is a networked one (the switcher emulator): stations go to its queue.
TEST_F(LibraryBrowserTest, StationsGoToTheSelectedNetworkedPlayer) {
    test::SwitcherEmulator emulator;
    ASSERT_TRUE(emulator.start());
    // The player is written to the store before makeBrowser, so LoadMSFromReg loads it into slot
    // 1.
    StorePlayer(*store_, "Kitchen", emulator.address(), 1);
    TLibraryBrowser& browser = makeBrowser(TPlayerConfiguration::Links::Live);
    // With two players the selector starts on the second.
    ASSERT_EQ(players_->GetSelectedMS(), 1);
    TMatrixSwitcher* kitchen = players_->slot(1).MatrixSwitcher.get();
    ASSERT_NE(kitchen, nullptr);
    // Nothing is queued until the kitchen player's connect result reaches the value checked here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return kitchen->lastConnectResult() == 3; }, kWaitMs));
    TTrackQueue& queue = *kitchen->TrackQueue;
    // Gives the name of each radio entry and an empty string for any other entry.
    auto queuedNames = [&] {
        QStringList names;
        for (int i = 0; i < queue.GetCount(); ++i)
            names << (queue.GetTrack(i)->IsRadio() ? queue.GetTrack(i)->Name() : QString());
        return names;
    };

    browser.SetPage(kStationsPage);
    // Searches by address, so only Classics is left, at row 0.
    browser.SetSearchText("127.0.0.2");
    // Row 1 is past the filtered rows, so nothing is queued.
    browser.AddSelectedStation(1); // no such row
    EXPECT_EQ(queue.GetCount(), 0);
    browser.AddSelectedStation(0);
    browser.SetSearchText("jazz");
    browser.AddSelectedStation(0);
    EXPECT_EQ(queuedNames(), QStringList({"Classics", "Jazz & Blues FM"}));
    browser.SetSearchText("");
    // Playing replaces the queue with the one station.
    browser.PlaySelectedStation(0);
    EXPECT_EQ(queuedNames(), QStringList({"Classics"}));
    // Music goes to the same player.
    browser.AddSelectedAlbum(albumIndex(library_.AlbumList, "Help!"));
    // Help! adds its one track to the station. The local player in slot 0 receives nothing.
    EXPECT_EQ(queue.GetCount(), 2);
    EXPECT_EQ(players_->slot(0).MatrixSwitcher->TrackQueue->GetCount(), 0);
}

} // namespace
