#include "library/music_lists.h"

#include "library_fixtures.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace velmor;
using namespace velmor::test;

namespace {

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

TTrack* add(TMusicLists& lists, const Spec& s) {
    TTrack* t = addTrack(lists.TrackList, {s.path, s.artist, s.album, s.path.section('/', -1),
                                           s.num, 0, dateToDays(s.added)});
    t->FGenre = s.genre;
    t->lcGenre = LowerCaseShadow(s.genre);
    t->FYear = s.year;
    t->FArtID = s.art;
    return t;
}

QString albumText(const TAlbum& a) {
    QStringList paths;
    for (const TTrack* t : a)
        paths << t->FPath.section('/', -2);
    return QString("%1|%2|%3|%4")
        .arg(a.ArtistName, a.AlbumName, a.Compilation ? "C" : "-", paths.join(","));
}

QStringList albumsText(const ObjectList<TAlbum>& list) {
    return keysOf(list, [](const TAlbum& a) { return albumText(a); });
}

// Every view as text, for comparing whole rebuilds.
QStringList dumpViews(const TMusicLists& m) {
    QStringList out;
    out << "albums" << albumsText(m.AlbumList) << "artist albums" << albumsText(m.ArtistAlbumList);
    for (const TArtist* a : m.ArtistList)
        out << "artist " + a->ArtistPrefix + "|" + a->FArtistName << albumsText(*a);
    for (const TGenre* g : m.GenreList)
        out << "genre " + g->Genre << albumsText(*g);
    for (const TYear* y : m.YearList)
        out << QString("year %1").arg(y->Year) << albumsText(*y);
    out << "new" << albumsText(m.NewMusicList);
    return out;
}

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

class MusicListsTest : public ::testing::Test {
protected:
    TMusicLists m_;
    const QDate today_{2024, 3, 31};
};

TEST_F(MusicListsTest, SameTitleByTwoArtistsIsOneCompilationSplitInTheArtistView) {
    add(m_, {"/m/a/2.mp3", "Alpha", "Hits", 2, "Rock", 2001, "/art/a.jpg"});
    add(m_, {"/m/a/1.mp3", "Alpha", "Hits", 1, "Rock", 2001, ""});
    add(m_, {"/m/b/1.mp3", "Beta", "HITS", 3, "Rock", 2001, "/art/b.jpg"});
    add(m_, {"/m/c/1.mp3", "Gamma", "Solo", 1});
    m_.SortMusicCollection(true, today_);

    ASSERT_EQ(m_.AlbumList.Count(), 2);
    const TAlbum* hits = m_.AlbumList.at(0);
    EXPECT_TRUE(hits->Compilation);
    EXPECT_EQ(hits->Count(), 3);
    for (const TTrack* t : *hits)
        EXPECT_EQ(t->AlbumHandle, hits);
    EXPECT_FALSE(m_.AlbumList.at(1)->Compilation);

    EXPECT_EQ(albumsText(m_.ArtistAlbumList),
              (QStringList{"Alpha|Hits|-|a/1.mp3,a/2.mp3", "Beta|HITS|-|b/1.mp3",
                           "Gamma|Solo|-|c/1.mp3"}));
    EXPECT_EQ(keysOf(m_.ArtistList, [](const TArtist& a) { return a.FArtistName; }),
              (QStringList{"Alpha", "Beta", "Gamma"}));
    // One cover for the whole compilation: the last art in album (track number) order.
    for (const TTrack* t : *hits)
        EXPECT_EQ(t->FArtID, "/art/b.jpg") << t->FPath.toStdString();
}

TEST_F(MusicListsTest, CompilationKeptWholeWhenNotSeparated) {
    add(m_, {"/m/a/1.mp3", "Alpha", "Hits", 1, "Rock", 2001, "/art/a.jpg"});
    add(m_, {"/m/b/2.mp3", "Beta", "Hits", 2, "Rock", 2001, "/art/b.jpg"});
    add(m_, {"/m/z/1.mp3", "Zed", "Zed Album", 1});
    m_.SortMusicCollection(false, today_);
    EXPECT_EQ(albumsText(m_.ArtistAlbumList),
              (QStringList{"Compilation|Hits|C|a/1.mp3,b/2.mp3", "Zed|Zed Album|-|z/1.mp3"}));
    ASSERT_EQ(m_.ArtistList.Count(), 2);
    EXPECT_EQ(m_.ArtistList.at(0)->FArtistName, "Compilation");
    EXPECT_EQ(m_.AlbumList.at(0)->at(1)->FArtID, "/art/b.jpg") << "art is left alone";
}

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
    const TArtist* beatles = m_.ArtistList.at(1);
    EXPECT_EQ(beatles->FArtistName, "Beatles");
    EXPECT_EQ(beatles->lcArtistName, "beatles");
    EXPECT_EQ(beatles->ArtistPrefix, "The ");
    EXPECT_EQ(albumsText(*beatles),
              (QStringList{"The Beatles|Abbey Road|-|m/3.mp3", "The Beatles|Revolver|-|m/2.mp3"}));
    EXPECT_EQ(keysOf(m_.ArtistAlbumList, [](const TAlbum& a) { return a.AlbumName; }),
              (QStringList{"Gold", "Abbey Road", "Revolver", "Disraeli Gears", "Tunes"}));
    EXPECT_EQ(m_.ArtistAlbumList.at(1)->SortByName, "beatles");
}

TEST_F(MusicListsTest, AlbumOfTwoGenresIsListedUnderBoth) {
    add(m_, {"/m/x/1.mp3", "Mixer", "Mixed", 1, "Rock"});
    add(m_, {"/m/x/2.mp3", "Mixer", "Mixed", 2, "Jazz"});
    add(m_, {"/m/x/3.mp3", "Mixer", "Mixed", 3, "rock"});
    add(m_, {"/m/y/1.mp3", "Other", "Lower", 1, "rock"});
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
    EXPECT_EQ(m_.GenreAlbumList.Count(), 3);
}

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
    EXPECT_EQ(albumsText(*m_.YearList.at(0)),
              (QStringList{"Dee|Also99|-|w/1.mp3", "Ann|Span|-|x/2.mp3"}));
    EXPECT_EQ(albumsText(*m_.YearList.at(1)), (QStringList{"Ann|Span|-|x/1.mp3,x/3.mp3"}));
    EXPECT_EQ(
        albumsText(m_.YearAlbumList),
        (QStringList{"Dee|Also99|-|w/1.mp3", "Ann|Span|-|x/2.mp3", "Ann|Span|-|x/1.mp3,x/3.mp3"}));
}

TEST_F(MusicListsTest, NewMusicIsWhatCameAfterTheSameDayLastMonth) {
    // 31 March: the cut-off is 29 February (leap year), midnight.
    add(m_, {"/m/a/1.mp3", "A", "Yesterday", 1, "Rock", 2001, "", QDate(2024, 3, 30)});
    add(m_, {"/m/b/1.mp3", "B", "CutOff", 1, "Rock", 2001, "", QDate(2024, 2, 29)});
    add(m_, {"/m/c/1.mp3", "C", "Older", 1, "Rock", 2001, "", QDate(2024, 1, 10)});
    add(m_, {"/m/d/1.mp3", "D", "Early March", 1, "Rock", 2001, "", QDate(2024, 3, 1)});
    TTrack* later = add(m_, {"/m/e/1.mp3", "E", "Noon", 1, "Rock", 2001, "", QDate(2024, 2, 29)});
    later->FDateAdded += 0.5;
    m_.SortMusicCollection(true, today_);
    EXPECT_EQ(keysOf(m_.NewMusicList, [](const TAlbum& a) { return a.AlbumName; }),
              (QStringList{"Noon", "Early March", "Yesterday"}));

    m_.SortNewMusicList(QDate(2024, 3, 15)); // cut-off 15 February
    EXPECT_EQ(keysOf(m_.NewMusicList, [](const TAlbum& a) { return a.AlbumName; }),
              (QStringList{"CutOff", "Noon", "Early March", "Yesterday"}));
}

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
    EXPECT_EQ(pathsOf(m_.TrackList),
              (QStringList{"/m/a/1.mp3", "/m/a/2.mp3", "/m/c/1.mp3", "/m/c/2.mp3", "/m/Z/1.mp3"}));

    m_.SortMusicCollection(true, today_);
    EXPECT_EQ(dumpViews(m_), first);
    EXPECT_EQ(m_.tempAlbumList.Count(), 7) << "nothing of the first build is left over";
}

TEST_F(MusicListsTest, ClearFreesTheViewsAndDetachesTheTracks) {
    TTrack* t = add(m_, {"/m/a/1.mp3", "A", "One", 1});
    add(m_, {"/m/b/1.mp3", "B", "One", 1});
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

TEST(MusicListsCombined, ViewsOverTracksOwnedElsewhere) {
    auto folder = std::make_unique<TMusicLists>();
    add(*folder, {"/m/a/1.mp3", "A", "One", 1});
    add(*folder, {"/m/a/2.mp3", "A", "One", 2});
    {
        TMusicLists combined(false);
        for (TTrack* t : folder->TrackList)
            combined.TrackList.Add(t);
        combined.SortMusicCollection(true, QDate(2024, 1, 1));
        EXPECT_EQ(folder->TrackList.at(0)->AlbumHandle, combined.AlbumList.at(0));
    }
    // The combined collection is gone; the folder's tracks are intact and detached.
    EXPECT_EQ(folder->TrackList.Count(), 2);
    EXPECT_EQ(folder->TrackList.at(0)->AlbumHandle, nullptr);
    EXPECT_EQ(folder->TrackList.at(1)->FAlbum, "One");
}

TEST(MusicListsEvents, ARebuildLetsPendingEventsRun) {
    TMusicLists m;
    for (int i = 0; i < 200; ++i)
        add(m, {QString("/m/%1.mp3").arg(i), "A", QString("Album %1").arg(i % 7), i});
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    m.SortMusicCollection(true, QDate(2024, 1, 1));
    EXPECT_TRUE(ran);
}

} // namespace
