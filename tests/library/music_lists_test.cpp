/*
 * Exercises TMusicLists, whose SortMusicCollection turns the track list into album, artist-album,
 * artist, genre, year and new-music views, along with its single steps, Clear and
 * SplitArtistPrefix. add turns a Spec into a track in the collection's own track list, and
 * dumpViews renders every view as text so that two rebuilds can be compared whole. The later tests
 * set PumpIntervalMs to 0 and use PumpedHandler to rebuild, clear, swap the tracks of, or destroy
 * the collection from inside a rebuild. The views must then match those of an uninterrupted
 * rebuild, or be empty.
 */
#include "library/music_lists.h"

#include "library_fixtures.h"

#include <QTimer>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

using namespace velmor;
using namespace velmor::test;

namespace {

// The defaults give every track the same genre and year and an added date before any cut-off used
// here, so only tracks that set added show as new music.
struct Spec {
    QString path;
    QString artist;
    QString album;
    int num = 0;
    QString genre = "Rock";
    int year = 2001;
    QString art = "";
    QDate added = QDate(2020, 1, 1);
};

// The title is the file name. The genre and its shadow are set after addTrack because fillTrack
// lowered the genre the track had before this one was set. dateToDays gives the day count that
// FDateAdded holds, in which a fraction of a day is a time after midnight.
TTrack* add(TMusicLists& lists, const Spec& s) {
    TTrack* t = addTrack(lists.TrackList, {s.path, s.artist, s.album, s.path.section('/', -1),
                                           s.num, 0, dateToDays(s.added)});
    t->SetGenre(s.genre);
    t->SetLcGenre(LowerCaseShadow(s.genre));
    t->FYear = s.year;
    t->SetArtID(s.art);
    return t;
}

// A compilation album takes its artist from whichever of its tracks the sort by album put first,
// which the sort leaves open; comparisons of whole rebuilds leave that artist out.
enum class CompilationArtist { Shown, Open };

// Renders one album as "artist|album|C or -|paths", each path cut to its last two parts, for
// example "Alpha|Hits|-|a/1.mp3,a/2.mp3". Open shows a compilation's artist as "?".
QString albumText(const TAlbum& a, CompilationArtist artist = CompilationArtist::Shown) {
    QStringList paths;
    for (const TTrack* t : a)
        paths << t->FPath().section('/', -2);
    const bool open = a.Compilation && artist == CompilationArtist::Open;
    return QString("%1|%2|%3|%4")
        .arg(open ? "?" : a.ArtistName, a.AlbumName, a.Compilation ? "C" : "-", paths.join(","));
}

// The text of every album in a list, in order.
QStringList albumsText(const ObjectList<TAlbum>& list,
                       CompilationArtist artist = CompilationArtist::Shown) {
    return keysOf(list, [artist](const TAlbum& a) { return albumText(a, artist); });
}

// Every view as text, for comparing whole rebuilds.
QStringList dumpViews(const TMusicLists& m, CompilationArtist c = CompilationArtist::Shown) {
    // Each view's name followed by its albums; artists are labelled with prefix and name, and
    // years with their number.
    QStringList out;
    out << "albums" << albumsText(m.AlbumList, c) << "artist albums"
        << albumsText(m.ArtistAlbumList, c);
    for (const TArtist* a : m.ArtistList)
        out << "artist " + a->ArtistPrefix + "|" + a->FArtistName << albumsText(*a, c);
    for (const TGenre* g : m.GenreList)
        out << "genre " + g->Genre << albumsText(*g, c);
    for (const TYear* y : m.YearList)
        out << QString("year %1").arg(y->Year) << albumsText(*y, c);
    out << "new" << albumsText(m.NewMusicList, c);
    return out;
}

// A leading "The " or "Le " is cut only when a space follows it. A word that merely starts that
// way ("Theodore"), the bare article and an accented look-alike all stay whole. Only one space
// goes with the article, which leaves " Space".
TEST(SplitArtistPrefix, CutsOnlyAWholeLeadingArticle) {
    struct Case {
        QString name, expectedName, expectedPrefix;
    };
    const Case cases[] = {
        {"The Beatles", "Beatles", "The "},
        {"THE WHO", "WHO", "THE "},
        {"Le Tigre", "Tigre", "Le "},
        {"the  Space", " Space", "the "},
        {"Theodore", "Theodore", ""},
        {"The", "The", ""},
        {"Thé Band", "Thé Band", ""},
        {"Lemon", "Lemon", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const auto [name, prefix] = SplitArtistPrefix(c.name);
        EXPECT_EQ(name, c.expectedName) << c.name.toStdString();
        EXPECT_EQ(prefix, c.expectedPrefix) << c.name.toStdString();
    }
}

// The fixture's collection, with a fixed "today" of 31 March 2024 for the new-music cut-off.
class MusicListsTest : public ::testing::Test {
protected:
    TMusicLists m_;
    const QDate today_{2024, 3, 31};
};

// "Hits" and "HITS" by two artists become one album in AlbumList, marked as a compilation, and
// every track points back to it. With separation on, the artist-album view splits it into one
// plain album per artist, each keeping its own spelling.
TEST_F(MusicListsTest, SameTitleByTwoArtistsIsOneCompilationSplitInTheArtistView) {
    add(m_, {"/m/a/2.mp3", "Alpha", "Hits", 2, "Rock", 2001, "/art/a.jpg"});
    add(m_, {"/m/a/1.mp3", "Alpha", "Hits", 1, "Rock", 2001, ""});
    add(m_, {"/m/b/1.mp3", "Beta", "HITS", 3, "Rock", 2001, "/art/b.jpg"});
    add(m_, {"/m/c/1.mp3", "Gamma", "Solo", 1});
    m_.SortMusicCollection(true, today_);

    // Two albums: the compilation, sorting as "hits", comes before "Solo".
    ASSERT_EQ(m_.AlbumList.Count(), 2);
    const TAlbum* hits = m_.AlbumList.at(0);
    EXPECT_TRUE(hits->Compilation);
    EXPECT_EQ(hits->Count(), 3);
    // Each track's AlbumHandle is the merged album, not one of the split albums.
    for (const TTrack* t : *hits)
        EXPECT_EQ(t->AlbumHandle, hits);
    EXPECT_FALSE(m_.AlbumList.at(1)->Compilation);

    EXPECT_EQ(albumsText(m_.ArtistAlbumList),
              (QStringList{"Alpha|Hits|-|a/1.mp3,a/2.mp3", "Beta|HITS|-|b/1.mp3",
                           "Gamma|Solo|-|c/1.mp3"}));
    // The split leaves no "Compilation" artist. Track 1 had no art and track 2 had a.jpg, yet the
    // loop below expects b.jpg on all three.
    EXPECT_EQ(keysOf(m_.ArtistList, [](const TArtist& a) { return a.FArtistName; }),
              (QStringList{"Alpha", "Beta", "Gamma"}));
    // One cover for the whole compilation: the last art in album (track number) order.
    for (const TTrack* t : *hits)
        EXPECT_EQ(t->FArtID(), "/art/b.jpg") << t->FPath().toStdString();
}

// With separation off, the compilation stays one album under the artist "Compilation", marked C,
// and its tracks keep their own art.
TEST_F(MusicListsTest, CompilationKeptWholeWhenNotSeparated) {
    add(m_, {"/m/a/1.mp3", "Alpha", "Hits", 1, "Rock", 2001, "/art/a.jpg"});
    add(m_, {"/m/b/2.mp3", "Beta", "Hits", 2, "Rock", 2001, "/art/b.jpg"});
    add(m_, {"/m/z/1.mp3", "Zed", "Zed Album", 1});
    m_.SortMusicCollection(false, today_);
    EXPECT_EQ(albumsText(m_.ArtistAlbumList),
              (QStringList{"Compilation|Hits|C|a/1.mp3,b/2.mp3", "Zed|Zed Album|-|z/1.mp3"}));
    // "Compilation" and "Zed" are the only artists.
    ASSERT_EQ(m_.ArtistList.Count(), 2);
    EXPECT_EQ(m_.ArtistList.at(0)->FArtistName, "Compilation");
    EXPECT_EQ(m_.AlbumList.at(0)->at(1)->FArtID(), "/art/b.jpg") << "art is left alone";
}

// An artist whose name starts with an article is listed under the word after it, and the article
// is kept as ArtistPrefix. The albums still show the full name, and their SortByName is the
// lowered name without the article.
TEST_F(MusicListsTest, ArticleArtistsSortUnderTheFollowingWord) {
    add(m_, {"/m/1.mp3", "Abba", "Gold", 1});
    add(m_, {"/m/2.mp3", "The Beatles", "Revolver", 1});
    add(m_, {"/m/3.mp3", "The Beatles", "Abbey Road", 1});
    add(m_, {"/m/4.mp3", "Cream", "Disraeli Gears", 1});
    add(m_, {"/m/5.mp3", "Theodore", "Tunes", 1});
    m_.SortMusicCollection(true, today_);

    EXPECT_EQ(
        keysOf(m_.ArtistList, [](const TArtist& a) { return a.ArtistPrefix + a.FArtistName; }),
        (QStringList{"Abba", "The Beatles", "Cream", "Theodore"}));
    // Beatles sits between Abba and Cream, while Theodore keeps its whole name.
    const TArtist* beatles = m_.ArtistList.at(1);
    EXPECT_EQ(beatles->FArtistName, "Beatles");
    EXPECT_EQ(beatles->lcArtistName, "beatles");
    EXPECT_EQ(beatles->ArtistPrefix, "The ");
    // The Beatles' albums are sorted by name: "Abbey Road" before "Revolver".
    EXPECT_EQ(albumsText(*beatles),
              (QStringList{"The Beatles|Abbey Road|-|m/3.mp3", "The Beatles|Revolver|-|m/2.mp3"}));
    EXPECT_EQ(keysOf(m_.ArtistAlbumList, [](const TAlbum& a) { return a.AlbumName; }),
              (QStringList{"Gold", "Abbey Road", "Revolver", "Disraeli Gears", "Tunes"}));
    EXPECT_EQ(m_.ArtistAlbumList.at(1)->SortByName, "beatles");
}

// Mixed has tracks in Rock, Jazz and rock, so it shows under Jazz with track 2 and under Rock with
// tracks 1 and 3, while Other's "rock" album forms a genre of its own.
TEST_F(MusicListsTest, AlbumOfTwoGenresIsListedUnderBoth) {
    add(m_, {"/m/x/1.mp3", "Mixer", "Mixed", 1, "Rock"});
    add(m_, {"/m/x/2.mp3", "Mixer", "Mixed", 2, "Jazz"});
    add(m_, {"/m/x/3.mp3", "Mixer", "Mixed", 3, "rock"});
    add(m_, {"/m/y/1.mp3", "Other", "Lower", 1, "rock"});
    // Hidden's genre is a single NUL character, and its album is expected under no genre.
    add(m_, {"/m/z/1.mp3", "Hidden", "NoGenre", 1, QString(QChar(0))});
    m_.SortMusicCollection(true, today_);

    // "Rock" and "rock" sort as equal and keep the order they were met in: albums go by artist
    // when the genres are made, so Mixer's "Rock" comes before Other's "rock".
    EXPECT_EQ(keysOf(m_.GenreList, [](const TGenre& g) { return g.Genre; }),
              (QStringList{"Jazz", "Rock", "rock"}));
    EXPECT_EQ(albumsText(*m_.GenreList.at(0)), (QStringList{"Mixer|Mixed|-|x/2.mp3"}));
    // Within one album, genres that differ only in case count as one.
    EXPECT_EQ(albumsText(*m_.GenreList.at(1)), (QStringList{"Mixer|Mixed|-|x/1.mp3,x/3.mp3"}));
    EXPECT_EQ(albumsText(*m_.GenreList.at(2)), (QStringList{"Other|Lower|-|y/1.mp3"}));
    // Three genre entries: Mixed twice and Lower once, with NoGenre left out.
    EXPECT_EQ(m_.GenreAlbumList.Count(), 3);
}

// An album whose tracks have two years shows under each year, with that year's tracks only. The
// albums of year 0 and year 1000 appear under no year, and YearAlbumList runs through the years in
// order.
TEST_F(MusicListsTest, AlbumOfTwoYearsIsListedUnderBothAndYearZeroNowhere) {
    add(m_, {"/m/x/1.mp3", "Ann", "Span", 1, "Rock", 2001});
    add(m_, {"/m/x/2.mp3", "Ann", "Span", 2, "Rock", 1999});
    add(m_, {"/m/x/3.mp3", "Ann", "Span", 3, "Rock", 2001});
    add(m_, {"/m/y/1.mp3", "Bob", "Undated", 1, "Rock", 0});
    add(m_, {"/m/z/1.mp3", "Cid", "Ancient", 1, "Rock", 1000});
    add(m_, {"/m/w/1.mp3", "Dee", "Also99", 1, "Rock", 1999});
    m_.SortMusicCollection(true, today_);

    EXPECT_EQ(keysOf(m_.YearList, [](const TYear& y) { return QString::number(y.Year); }),
              (QStringList{"1999", "2001"}));
    // Inside 1999 the albums go by title: "Also99" before "Span".
    EXPECT_EQ(albumsText(*m_.YearList.at(0)),
              (QStringList{"Dee|Also99|-|w/1.mp3", "Ann|Span|-|x/2.mp3"}));
    EXPECT_EQ(albumsText(*m_.YearList.at(1)), (QStringList{"Ann|Span|-|x/1.mp3,x/3.mp3"}));
    EXPECT_EQ(
        albumsText(m_.YearAlbumList),
        (QStringList{"Dee|Also99|-|w/1.mp3", "Ann|Span|-|x/2.mp3", "Ann|Span|-|x/1.mp3,x/3.mp3"}));
}

// Only tracks added after the cut-off count, and NewMusicList is ordered by date added: "Noon",
// then "Early March", then "Yesterday". CutOff, added exactly at midnight of 29 February, is left
// out, and so is Older.
TEST_F(MusicListsTest, NewMusicIsWhatCameAfterTheSameDayLastMonth) {
    // 31 March: the cut-off is 29 February (leap year), midnight.
    add(m_, {"/m/a/1.mp3", "A", "Yesterday", 1, "Rock", 2001, "", QDate(2024, 3, 30)});
    add(m_, {"/m/b/1.mp3", "B", "CutOff", 1, "Rock", 2001, "", QDate(2024, 2, 29)});
    add(m_, {"/m/c/1.mp3", "C", "Older", 1, "Rock", 2001, "", QDate(2024, 1, 10)});
    add(m_, {"/m/d/1.mp3", "D", "Early March", 1, "Rock", 2001, "", QDate(2024, 3, 1)});
    TTrack* later = add(m_, {"/m/e/1.mp3", "E", "Noon", 1, "Rock", 2001, "", QDate(2024, 2, 29)});
    // Half a day past midnight, so just after the cut-off.
    later->FDateAdded += 0.5;
    m_.SortMusicCollection(true, today_);
    EXPECT_EQ(keysOf(m_.NewMusicList, [](const TAlbum& a) { return a.AlbumName; }),
              (QStringList{"Noon", "Early March", "Yesterday"}));

    // An earlier "today" moves the cut-off to 15 February, which brings CutOff in ahead of Noon.
    m_.SortNewMusicList(QDate(2024, 3, 15)); // cut-off 15 February
    EXPECT_EQ(keysOf(m_.NewMusicList, [](const TAlbum& a) { return a.AlbumName; }),
              (QStringList{"CutOff", "Noon", "Early March", "Yesterday"}));
}

// The cut-off is one calendar month back, the day clamped to that month's length, at midnight.
TEST(MusicListsNewMusic, CutOffClampsToTheEndOfAShortMonth) {
    // 29, 30 and 31 March of 2023 all clamp to 28 February, 28 March stays on the 28th, and 31
    // January goes back to 31 December.
    struct Case {
        QDate today, cutOff;
    };
    const Case cases[] = {
        {QDate(2023, 3, 29), QDate(2023, 2, 28)}, // no 29 February in 2023
        {QDate(2023, 3, 31), QDate(2023, 2, 28)},  {QDate(2023, 3, 28), QDate(2023, 2, 28)},
        {QDate(2024, 3, 30), QDate(2024, 2, 29)},  {QDate(2023, 5, 31), QDate(2023, 4, 30)},
        {QDate(2023, 1, 31), QDate(2022, 12, 31)}, // across the year
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.today.toString(Qt::ISODate).toStdString());
        TMusicLists m;
        // Just before, at and after the cut-off's midnight, and the day after it.
        const double cutOff = dateToDays(c.cutOff);
        const std::pair<const char*, double> added[] = {
            {"before", cutOff - 0.25},
            {"at", cutOff},
            {"after", cutOff + 0.25},
            {"next day", cutOff + 1},
        };
        // Each offset becomes its own album by artist "A", with FDateAdded overwritten after add.
        for (const auto& [name, days] : added)
            add(m, {QString("/m/%1.mp3").arg(name), "A", name})->FDateAdded = days;
        m.SortMusicCollection(true, c.today);
        EXPECT_EQ(keysOf(m.NewMusicList, [](const TAlbum& a) { return a.AlbumName; }),
                  (QStringList{"after", "next day"}));
    }
}

// With compilations kept whole, the artist view groups albums by their first tracks' artist,
// so compilations in a row make one "Compilation" artist per run of the same first artist.
TEST_F(MusicListsTest, ConsecutiveCompilationsKeptWhole) {
    add(m_, {"/m/abba/1.mp3", "Abba", "Gold", 1});
    add(m_, {"/m/hits/1.mp3", "Alpha", "Hits", 1});
    add(m_, {"/m/hits/2.mp3", "Beta", "Hits", 2});
    add(m_, {"/m/mix/1.mp3", "Gamma", "Mix", 1});
    add(m_, {"/m/mix/2.mp3", "Alpha", "Mix", 2});
    add(m_, {"/m/more/1.mp3", "Alpha", "More", 1});
    add(m_, {"/m/more/2.mp3", "Delta", "More", 2});
    add(m_, {"/m/nice/2.mp3", "Gamma", "Nice", 2});
    add(m_, {"/m/nice/1.mp3", "Alpha", "Nice", 1});
    m_.SortMusicCollection(false, today_);

    EXPECT_EQ(albumsText(m_.ArtistAlbumList),
              (QStringList{"Abba|Gold|-|abba/1.mp3", "Compilation|Hits|C|hits/1.mp3,hits/2.mp3",
                           "Compilation|Mix|C|mix/1.mp3,mix/2.mp3",
                           "Compilation|More|C|more/1.mp3,more/2.mp3",
                           "Compilation|Nice|C|nice/1.mp3,nice/2.mp3"}));
    // The first artists in track-number order are Alpha for Hits, Gamma for Mix, Alpha for More
    // and Alpha for Nice (whose track 1 was added second). So More and Nice share one
    // "Compilation" artist, while Hits and Mix get one each.
    QStringList artists;
    for (const TArtist* a : m_.ArtistList)
        artists << a->FArtistName + ":" +
                       keysOf(*a, [](const TAlbum& album) { return album.AlbumName; }).join(",");
    EXPECT_EQ(artists, (QStringList{"Abba:Gold", "Compilation:Hits", "Compilation:Mix",
                                    "Compilation:More,Nice"}));
    // Compilations sort as "compilation", and Gold sorts as its artist, "abba".
    for (const TAlbum* album : m_.ArtistAlbumList)
        EXPECT_EQ(album->SortByName, album->Compilation ? "compilation" : "abba");
}

// A compilation none of whose tracks has art is split by artist all the same, and no track
// gains an art name.
TEST_F(MusicListsTest, SplitCompilationWithoutArt) {
    // Hits has tracks 3 and 1 by Alpha and track 2 by Beta. The split gives Alpha's album in
    // number order, "h/1.mp3,h/3.mp3", then Beta's.
    add(m_, {"/m/h/3.mp3", "Alpha", "Hits", 3});
    add(m_, {"/m/h/1.mp3", "Alpha", "Hits", 1});
    add(m_, {"/m/h/2.mp3", "Beta", "Hits", 2});
    m_.SortMusicCollection(true, today_);
    EXPECT_EQ(albumsText(m_.ArtistAlbumList),
              (QStringList{"Alpha|Hits|-|h/1.mp3,h/3.mp3", "Beta|Hits|-|h/2.mp3"}));
    for (const TTrack* t : m_.TrackList)
        EXPECT_TRUE(t->FArtID().isEmpty()) << t->FPath().toStdString();
    // The merged album still counts as a compilation.
    EXPECT_TRUE(m_.AlbumList.at(0)->Compilation);
}

// Cat's "Gamma" and Dog's "gamma" merge into one album, which sorts with the rest by lowered name.
// A second rebuild from the same input must give the same text views.
TEST_F(MusicListsTest, FinalOrdersAndRepeatedRebuilds) {
    add(m_, {"/m/Z/1.mp3", "Zed", "beta", 1, "Pop", 1990, "", QDate(2024, 3, 20)});
    add(m_, {"/m/a/2.mp3", "Amy", "Alpha", 2, "Jazz", 1991});
    add(m_, {"/m/a/1.mp3", "Amy", "Alpha", 1, "Jazz", 1991});
    add(m_, {"/m/c/1.mp3", "Cat", "Gamma", 0, "Pop", 1992, "", QDate(2024, 3, 25)});
    add(m_, {"/m/c/2.mp3", "Dog", "gamma", 0, "Pop", 1992});
    m_.SortMusicCollection(true, today_);
    const QStringList first = dumpViews(m_);

    EXPECT_EQ(keysOf(m_.AlbumList, [](const TAlbum& a) { return LowerCaseShadow(a.AlbumName); }),
              (QStringList{"alpha", "beta", "gamma"}));
    EXPECT_TRUE(m_.TrackList.isSorted);
    // The track list ends in path order with case ignored: "/m/Z/1.mp3", lowered to "/m/z",
    // follows "/m/c", although album order would put it before Gamma's tracks.
    EXPECT_EQ(pathsOf(m_.TrackList),
              (QStringList{"/m/a/1.mp3", "/m/a/2.mp3", "/m/c/1.mp3", "/m/c/2.mp3", "/m/Z/1.mp3"}));

    m_.SortMusicCollection(true, today_);
    EXPECT_EQ(dumpViews(m_), first);
    EXPECT_EQ(m_.tempAlbumList.Count(), 7) << "nothing of the first build is left over";
}

// Clear drops every view and the folder signatures in HashList, and sets each track's AlbumHandle
// to null, but keeps the tracks.
TEST_F(MusicListsTest, ClearFreesTheViewsAndDetachesTheTracks) {
    TTrack* t = add(m_, {"/m/a/1.mp3", "A", "One", 1});
    add(m_, {"/m/b/1.mp3", "B", "One", 1});
    // One folder signature, so that Clear can be seen to empty HashList.
    m_.HashList.AddItem("/m/a", "ABC");
    m_.SortMusicCollection(true, today_);
    ASSERT_NE(t->AlbumHandle, nullptr);
    m_.Clear();
    EXPECT_EQ(t->AlbumHandle, nullptr);
    EXPECT_EQ(m_.TrackList.Count(), 2);
    EXPECT_EQ(m_.HashList.Count(), 0);
    for (const auto count : {m_.AlbumList.Count(), m_.ArtistAlbumList.Count(),
                             m_.ArtistList.Count(), m_.GenreList.Count(), m_.YearList.Count(),
                             m_.NewMusicList.Count(), m_.tempAlbumList.Count()})
        EXPECT_EQ(count, 0);
}

// A collection made with false holds tracks that another collection owns. Its rebuild links those
// tracks to its albums, and destroying it unlinks them without freeing them.
TEST(MusicListsCombined, ViewsOverTracksOwnedElsewhere) {
    auto folder = std::make_unique<TMusicLists>();
    add(*folder, {"/m/a/1.mp3", "A", "One", 1});
    add(*folder, {"/m/a/2.mp3", "A", "One", 2});
    {
        TMusicLists combined(false);
        for (TTrack* t : folder->TrackList)
            combined.TrackList.Add(t);
        combined.SortMusicCollection(true, QDate(2024, 1, 1));
        // The folder's track now points at the combined collection's album.
        EXPECT_EQ(folder->TrackList.at(0)->AlbumHandle, combined.AlbumList.at(0));
    }
    // The combined collection is gone; the folder's tracks are intact and detached.
    EXPECT_EQ(folder->TrackList.Count(), 2);
    EXPECT_EQ(folder->TrackList.at(0)->AlbumHandle, nullptr);
    EXPECT_EQ(folder->TrackList.at(1)->FAlbum(), "One");
}

// A rebuild runs pending events: the zero-delay timer fires inside SortMusicCollection, and no
// event loop is started here.
TEST(MusicListsEvents, ARebuildLetsPendingEventsRun) {
    TMusicLists m;
    for (int i = 0; i < 200; ++i)
        add(m, {QString("/m/%1.mp3").arg(i), "A", QString("Album %1").arg(i % 7), i});
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    m.SortMusicCollection(true, QDate(2024, 1, 1));
    EXPECT_TRUE(ran);
}

// ---- Handlers that run inside a rebuild

// A library in which every sort key is distinct, so that each view has exactly one right order.
// It has compilations, albums over several genres and albums over two years, so that every step
// of a rebuild has work to do and lets events run.
void fillLibrary(TMusicLists& m, const QString& tag, int albums = 40) {
    const QString genres[] = {"Rock", "Jazz", "Pop", "Folk", "Blues"};
    // 40 albums of 3 tracks make 120 tracks, the count the reentry tests check.
    for (int a = 0; a < albums; ++a) {
        // Zero-padded to three digits (7 gives "007"), so the album names sort in number order.
        const QString number = QString("%1").arg(a, 3, 10, QChar('0'));
        for (int t = 0; t < 3; ++t) {
            Spec s;
            s.path = QString("/m/%1/%2/%3.mp3").arg(tag, number).arg(t);
            s.album = QString("%1 Album %2").arg(tag, number);
            // Nine artists are spread over the albums. Albums 0, 7, 14 and so on give each track
            // its own "feat" artist, which makes them compilations.
            s.artist = QString("Artist %1").arg(a % 9);
            if (a % 7 == 0)
                s.artist += QString(" feat %1").arg(t);
            s.num = t + 1;
            // Albums 0, 5, 10 and so on spread their tracks over genres: album 5 gets Rock, Jazz
            // and Pop.
            s.genre = genres[(a + (a % 5 == 0 ? t : 0)) % 5];
            // Albums 0, 4, 8 and so on put their third track a year later: album 4 has 1994, 1994
            // and 1995.
            s.year = 1990 + a % 20 + (a % 4 == 0 && t == 2 ? 1 : 0);
            // The albums are added one day apart from 1 February 2024. Against 31 March, album 28
            // lands on the 29 February cut-off and is left out, while later albums count as new.
            s.added = QDate(2024, 2, 1).addDays(a);
            // Only the middle track of each album has art.
            s.art = t == 1 ? "/art/cover.jpg" : "";
            add(m, s);
        }
    }
}

const QDate kToday(2024, 3, 31);

// The views a collection of that library gets from a rebuild that nothing interrupts.
QStringList referenceViews(const QString& tag, int* albumsMade = nullptr) {
    // The views of a rebuild with no handler running. albumsMade receives the count of albums it
    // left in tempAlbumList.
    TMusicLists m;
    fillLibrary(m, tag);
    m.SortMusicCollection(true, kToday);
    if (albumsMade)
        *albumsMade = m.tempAlbumList.Count();
    return dumpViews(m, CompilationArtist::Open);
}

// Runs the action once, from the event loop, at its fireAt-th turn after the start; counts the
// turns. A rebuild lets events run at every track and album once its pump interval is 0.
class PumpedHandler {
public:
    // A zero-interval timer fires at every turn of the event loop that a rebuild allows. The
    // handler counts the turns and runs the action once, at turn fireAt.
    PumpedHandler(int fireAt, std::function<void()> action)
        : fireAt_(fireAt), action_(std::move(action)) {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // turns_ is raised first, so the first call is turn 1. A fireAt of -1 is never
            // reached, so the handler only counts.
            if (++turns_ == fireAt_) {
                // The timer is stopped before the action, which may itself run a rebuild that lets
                // events run; from then on turns_ stops growing.
                timer_.stop();
                action_();
            }
        });
        timer_.start();
    }
    int turns() const { return turns_; }
    // True only for a positive fireAt that has been reached.
    bool fired() const { return fireAt_ > 0 && turns_ >= fireAt_; }

private:
    QTimer timer_;
    int fireAt_;
    int turns_ = 0;
    std::function<void()> action_;
};

// How many times a rebuild of the library lets events run.
int turnsOfARebuild() {
    // With a pump interval of 0 the rebuild lets events run as often as it can, as in the reentry
    // tests.
    TMusicLists m;
    m.PumpIntervalMs = 0;
    fillLibrary(m, "A");
    // Never fires; it only counts.
    PumpedHandler counter(-1, [] {});
    m.SortMusicCollection(true, kToday);
    return counter.turns();
}

// Turns spread over a whole rebuild, so each of its steps is interrupted somewhere.
std::vector<int> interruptionPoints() {
    // The points are percentages of the counted turns. std::max moves 0% to turn 1, since there is
    // no turn 0. With 200 turns the points start 1, 6, 30, 60.
    const int turns = turnsOfARebuild();
    std::vector<int> points;
    for (const int percent : {0, 3, 15, 30, 45, 60, 75, 90, 99})
        points.push_back(std::max(1, turns * percent / 100));
    return points;
}

// No view holds anything, and no track points at an album.
void expectNoViews(const TMusicLists& m) {
    for (const auto count :
         {m.AlbumList.Count(), m.ArtistAlbumList.Count(), m.ArtistList.Count(), m.GenreList.Count(),
          m.GenreAlbumList.Count(), m.YearList.Count(), m.YearAlbumList.Count(),
          m.NewMusicList.Count(), m.tempAlbumList.Count()})
        EXPECT_EQ(count, 0);
    for (const TTrack* t : m.TrackList)
        EXPECT_EQ(t->AlbumHandle, nullptr);
}

// From a handler in the middle of a rebuild: a rebuild, two rebuilds, a clear, a clear with a
// rebuild in either order, a single step, or a path look-up. Rebuilt cases must end with the
// reference views and the same album count, and Empty cases with no views.
TEST(MusicListsReentry, RebuildOrClearFromAHandlerDuringARebuild) {
    int albumsMade = 0;
    const QStringList reference = referenceViews("A", &albumsMade);
    // More than 100 turns spread the nine interruption points over distinct turns.
    ASSERT_GT(turnsOfARebuild(), 100) << "the rebuild must let events run often for this test";

    enum class Outcome { Rebuilt, Empty };
    struct Case {
        const char* name;
        std::function<void(TMusicLists&)> action;
        Outcome outcome;
    };
    const Case cases[] = {
        {"rebuild", [](TMusicLists& m) { m.SortMusicCollection(true, kToday); }, Outcome::Rebuilt},
        {"rebuild twice",
         [](TMusicLists& m) {
             m.SortMusicCollection(false, kToday.addYears(-1));
             m.SortMusicCollection(true, kToday); // the latest arguments win
         },
         Outcome::Rebuilt},
        {"clear", [](TMusicLists& m) { m.Clear(); }, Outcome::Empty},
        {"clear, then rebuild",
         [](TMusicLists& m) {
             m.Clear();
             m.SortMusicCollection(true, kToday);
         },
         Outcome::Rebuilt},
        {"rebuild, then clear",
         [](TMusicLists& m) {
             m.SortMusicCollection(true, kToday);
             m.Clear();
         },
         Outcome::Empty},
        {"one step", [](TMusicLists& m) { m.CreateSortedGenreList(); }, Outcome::Rebuilt},
        {"look-up by path", [](TMusicLists& m) { m.TrackList.IndexOfTrackPath("/m/A/001/1.mp3"); },
         Outcome::Rebuilt},
    };
    for (const Case& c : cases) {
        for (const int at : interruptionPoints()) {
            SCOPED_TRACE(testing::Message() << c.name << " at turn " << at);
            TMusicLists m;
            m.PumpIntervalMs = 0;
            fillLibrary(m, "A");
            // The action runs on m from inside the SortMusicCollection call below.
            PumpedHandler handler(at, [&] { c.action(m); });
            m.SortMusicCollection(true, kToday);
            ASSERT_TRUE(handler.fired());
            // No action adds or removes tracks: still 40 albums of 3.
            EXPECT_EQ(m.TrackList.Count(), 120);
            if (c.outcome == Outcome::Rebuilt) {
                EXPECT_EQ(dumpViews(m, CompilationArtist::Open), reference);
                // As many albums as one uninterrupted build, so nothing from the cut-short build
                // is left in tempAlbumList.
                EXPECT_EQ(m.tempAlbumList.Count(), albumsMade);
            } else {
                expectNoViews(m);
            }
        }
    }
}

// As the folder manager does when a folder's scan ends during a re-sort of the combined
// collection: the combined collection forgets its tracks, the folder's tracks are replaced (the
// old ones freed), and the combined collection is filled again, asked to re-sort or not.
TEST(MusicListsReentry, TracksReplacedByAHandlerDuringARebuild) {
    // The new tracks come from library "B", so the result must be B's reference views, whether or
    // not the handler asks the combined collection to re-sort.
    const QStringList reference = referenceViews("B");
    for (const bool tellsTheCollection : {true, false}) {
        for (const int at : interruptionPoints()) {
            SCOPED_TRACE(testing::Message() << "tells=" << tellsTheCollection << " at " << at);
            auto folder = std::make_unique<TMusicLists>();
            fillLibrary(*folder, "A");
            // Holds the folder's tracks without owning them.
            TMusicLists combined(false);
            combined.PumpIntervalMs = 0;
            for (TTrack* t : folder->TrackList)
                combined.TrackList.Add(t);
            PumpedHandler handler(at, [&] {
                if (tellsTheCollection)
                    combined.Clear();
                // Drops the pointers without freeing them, before Duplicate frees the tracks they
                // point at.
                combined.TrackList.ClearIgnoreObjects();
                TMusicLists rescanned;
                fillLibrary(rescanned, "B");
                folder->TrackList.Duplicate(rescanned.TrackList); // frees the old tracks
                for (TTrack* t : folder->TrackList)
                    combined.TrackList.AddTrack(t);
                if (tellsTheCollection)
                    combined.SortMusicCollection(true, kToday);
            });
            combined.SortMusicCollection(true, kToday);
            ASSERT_TRUE(handler.fired());
            // Even when the handler does not ask for a re-sort, the interrupted outer rebuild must
            // end with views of the new tracks and link every one of them to an album.
            EXPECT_EQ(dumpViews(combined, CompilationArtist::Open), reference);
            for (const TTrack* t : folder->TrackList)
                EXPECT_NE(t->AlbumHandle, nullptr);
        }
    }
}

// The handler destroys the collection while its own SortMusicCollection is still running, and the
// call must return without touching the freed object.
TEST(MusicListsReentry, DestroyedByAHandlerDuringARebuild) {
    for (const int at : interruptionPoints()) {
        SCOPED_TRACE(testing::Message() << "at turn " << at);
        auto m = std::make_unique<TMusicLists>();
        m->PumpIntervalMs = 0;
        fillLibrary(*m, "A");
        // Kept so the rebuild can be called through it; m itself ends null once the handler resets
        // it.
        TMusicLists* const raw = m.get();
        PumpedHandler handler(at, [&] { m.reset(); });
        raw->SortMusicCollection(true, kToday); // the sanitizer build catches any use after free
        EXPECT_TRUE(handler.fired());
        EXPECT_EQ(m, nullptr);
    }
}

// A full rebuild asked for while CreateSortedAlbumList runs is carried out after that step, so the
// views end as a full rebuild's would.
TEST(MusicListsReentry, ARebuildAskedForDuringOneStepRunsAfterIt) {
    int albumsMade = 0;
    const QStringList reference = referenceViews("A", &albumsMade);
    TMusicLists m;
    m.PumpIntervalMs = 0;
    fillLibrary(m, "A");
    PumpedHandler handler(20, [&] { m.SortMusicCollection(true, kToday); });
    m.CreateSortedAlbumList();
    ASSERT_TRUE(handler.fired());
    EXPECT_EQ(dumpViews(m, CompilationArtist::Open), reference);
    EXPECT_EQ(m.tempAlbumList.Count(), albumsMade);
}

// One step on its own, cut short by a change of the tracks: nothing half built stays, and the
// folder signatures, which no step builds, are kept.
TEST(MusicListsReentry, OneStepCutShortByNewTracksKeepsTheSignatures) {
    TMusicLists m;
    m.PumpIntervalMs = 0;
    fillLibrary(m, "A");
    m.HashList.AddItem("/m/A", "ABC");
    // A track added at turn 20 changes the track list in the middle of the step.
    PumpedHandler handler(20, [&] { add(m, {"/m/A/new.mp3", "New", "New Album", 1}); });
    m.CreateSortedAlbumList();
    ASSERT_TRUE(handler.fired());
    expectNoViews(m);
    EXPECT_EQ(m.HashList.Count(), 1);
    // 121 is the library's 120 tracks plus the one the handler added.
    EXPECT_EQ(m.TrackList.Count(), 121);
}

} // namespace
