/*
 * Checks the library's album, album-list, artist, genre, year, new-music and playlist lists:
 * exact-key and pointer lookups, the order each sort gives, and which list frees the objects it
 * drops. Tracks come from a TrackStore that keeps them in one track list, so the albums under test
 * only point at them. Wherever both appear, the store is declared before the albums, so the albums
 * go first. Counted subclasses bump a static counter in their destructor, which shows when an
 * album, artist, genre, year or playlist is freed. Results are read back with keysOf and compared
 * with orders traced from the inputs.
 */
#include "library_fixtures.h"
#include "support/temp_tree.h"

#include <QFile>
#include <QHash>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>

namespace velmor {
namespace {

using test::keysOf;

// Counts how many objects of a list type were freed.
template <typename Base> struct Counted : Base {
    using Base::Base;
    // The override needs Base to have a virtual destructor. freed counts every Counted<Base>
    // destroyed, whether a list deletes it or it goes out of scope.
    ~Counted() override { ++freed; }
    // There is one counter per Base type, and it is kept across tests, so each test sets it to 0
    // before counting.
    static inline int freed = 0;
};

// Album names in list order, as the sort and ownership checks compare them.
QStringList albumNames(const ObjectList<TAlbum>& list) {
    return keysOf(list, [](const TAlbum& a) { return a.AlbumName; });
}

// One album's track titles in its order, read through FTrackName.
QStringList titles(const TAlbum& album) {
    return keysOf(album, [](const TTrack& t) { return t.FTrackName(); });
}

// Tracks owned by the test, put into albums that only refer to them.
class TrackStore {
public:
    // AddTrack returns the new track's index in tracks_. fillTrack sets the given fields and their
    // lowered shadows, and the track lives as long as the store.
    TTrack* make(const test::TrackFields& fields) {
        TTrack* t = tracks_.at(tracks_.AddTrack());
        test::fillTrack(*t, fields);
        return t;
    }

private:
    // Every track made here; albums holding these pointers must be gone or emptied before the
    // store is destroyed.
    TTrackList tracks_;
};

// Path lookup is exact and gives the first match, object lookup compares pointers, and an album
// holds its tracks without owning them.
TEST(Album, FindsTracksByExactPathAndByObject) {
    TrackStore store;
    TAlbum album;
    TTrack* upper = store.make({"/m/A.mp3"});
    TTrack* lower = store.make({"/m/a.mp3"});
    // lower and twin share a path, so IndexOfTrack stops at lower (1), while IndexOf finds twin
    // itself (2).
    TTrack* twin = store.make({"/m/a.mp3"}); // same path, another object
    album.Add(upper);
    album.Add(lower);
    album.Add(twin);
    EXPECT_EQ(album.IndexOfTrack("/m/a.mp3"), 1);
    EXPECT_EQ(album.IndexOfTrack("/m/A.mp3"), 0);
    // This differs from an added path only in case and matches nothing, so the path comparison
    // does not fold case.
    EXPECT_EQ(album.IndexOfTrack("/M/a.mp3"), -1);
    EXPECT_EQ(album.IndexOf(twin), 2);
    // A track that was never added is not found by pointer.
    TTrack stranger;
    EXPECT_EQ(album.IndexOf(&stranger), -1);
    EXPECT_FALSE(album.ownsObjects());
}

// Tracks with no positive number, 0 and -1 alike, come first, ordered by title without regard to
// case; the rest follow by ascending number. In the third case "a" (0) and "b" (-1) lead, then 1
// "d", 3 "c" and 10 "e".
TEST(Album, SortTrackNumbersPutsUnnumberedFirstByTitle) {
    struct Case {
        std::vector<std::pair<int, QString>> tracks; // number, title
        QStringList expected;
    };
    const Case cases[] = {
        {{{0, "z"}, {2, "b"}, {1, "a"}}, {"z", "a", "b"}},
        {{{0, "Charlie"}, {0, "alpha"}, {0, "Bravo"}}, {"alpha", "Bravo", "Charlie"}},
        {{{3, "c"}, {-1, "b"}, {1, "d"}, {0, "a"}, {10, "e"}}, {"a", "b", "d", "c", "e"}},
    };
    for (const Case& c : cases) {
        // A fresh store and album for each case, so no two cases share tracks.
        TrackStore store;
        TAlbum album;
        // Each track gets path "/p", a placeholder artist and album, and the case's title and
        // number.
        for (const auto& [num, title] : c.tracks)
            album.Add(store.make({"/p", "...", "...", title, num}));
        album.SortTrackNumbers();
        EXPECT_EQ(titles(album), c.expected);
    }
}

// Tracks are grouped by artist and album joined into one text and compared case-sensitively.
// "ABBAGold" comes first because 'B' is below 'b', then "AbbaArrival", then "AbbaGold" (which "Ab"
// + "baGold" also makes), then "CherHits". Inside a group, unnumbered tracks come first by title,
// then the rest by number.
TEST(Album, SortSelectionListGroupsByJoinedArtistAndAlbum) {
    struct Row {
        const char *artist, *album;
        int num;
        const char* title;
    };
    const Row rows[] = {
        {"Abba", "Gold", 2, "Two"},
        {"Abba", "Gold", 1, "One"},
        {"Ab", "baGold", 3, "Three"}, // joins to the same text as Abba + Gold
        {"ABBA", "Gold", 1, "x"},     // case-sensitive: a group of its own, first
        {"Abba", "Arrival", 0, "zed"},
        {"Abba", "Arrival", 0, "Alpha"},
        // Numbered and unnumbered tracks mixed: unnumbered first, then by number.
        {"Cher", "Hits", 2, "a"},
        {"Cher", "Hits", 0, "m"},
        {"Cher", "Hits", 1, "z"},
    };
    // Cher's group shows the mix: "m" (0) first, then "z" (1) and "a" (2) by number.
    const QStringList expected = {"x", "Alpha", "zed", "One", "Two", "Three", "m", "z", "a"};
    // With a fixed seed the twenty shuffled input orders are the same on every run. The expected
    // order must not depend on the order the tracks were added in.
    std::mt19937 random(1);
    for (int round = 0; round < 20; ++round) {
        TrackStore store;
        TAlbum album;
        for (const Row& r : rows)
            album.Add(store.make({"/p", r.artist, r.album, r.title, r.num}));
        // The pointers are copied before Clear so the tracks can be added back shuffled. Clear on
        // the non-owning album frees none of them, and the store still holds them.
        std::vector<TTrack*> order(album.begin(), album.end());
        std::shuffle(order.begin(), order.end(), random);
        album.Clear();
        for (TTrack* t : order)
            album.Add(t);
        album.SortSelectionList();
        EXPECT_EQ(titles(album), expected) << "round " << round;
    }
}

// Only runs of the same track object collapse. A track seen again after another one, as in "ABA",
// stays, and an empty album is left empty.
TEST(Album, RemoveDuplicatesCollapsesAdjacentRepeats) {
    struct Case {
        const char *in, *out; // one letter per track object
    };
    const Case cases[] = {{"", ""},     {"A", "A"},        {"AABA", "ABA"},
                          {"AAA", "A"}, {"ABBBCC", "ABC"}, {"ABAB", "ABAB"}};
    TrackStore store;
    // Each track's path is its letter, so joining the paths after RemoveDuplicates spells out the
    // expected string.
    TTrack* objects[3] = {store.make({"A"}), store.make({"B"}), store.make({"C"})};
    for (const Case& c : cases) {
        TAlbum album;
        for (const char* p = c.in; *p; ++p)
            album.Add(objects[*p - 'A']);
        album.RemoveDuplicates();
        EXPECT_EQ(test::pathsOf(album).join(""), QString(c.out)) << c.in;
    }
}

// An owning list makes albums with AddAlbum and frees the ones it removes. A list made without the
// flag only holds pointers. IndexOfAlbum compares names exactly.
TEST(AlbumList, AddFindRemoveAndOwnership) {
    using CountedAlbum = Counted<TAlbum>;
    CountedAlbum::freed = 0;
    {
        TAlbumList owning(true);
        // AddAlbum makes a plain TAlbum, so only gold, a Counted, adds to freed.
        EXPECT_EQ(owning.AddAlbum(), 0);
        owning[0]->AlbumName = "Gold";
        auto* gold = new CountedAlbum;
        gold->AlbumName = "gold";
        owning.Add(gold);
        EXPECT_EQ(owning.IndexOfAlbum("gold"), 1);
        EXPECT_EQ(owning.IndexOfAlbum("Gold"), 0);
        EXPECT_EQ(owning.IndexOfAlbum("GOLD"), -1);
        // Removing gold from the owning list frees it: freed goes to 1 and only "Gold" is left.
        owning.RemoveAlbum(gold);
        EXPECT_EQ(CountedAlbum::freed, 1);
        EXPECT_EQ(albumNames(owning), QStringList{"Gold"});
    }

    // These albums live on the stack and outlive the view, so only a list that frees nothing may
    // hold them.
    CountedAlbum a, b;
    TAlbumList view; // does not own by default
    EXPECT_FALSE(view.ownsObjects());
    view.Add(&a);
    view.Add(&b);
    view.Add(&a);
    // a is in the view twice. RemoveAlbum drops the first entry, leaving b, then a.
    view.RemoveAlbum(&a); // the first entry only
    EXPECT_EQ(view.Count(), 2);
    EXPECT_EQ(view[0], &b);
    EXPECT_EQ(view[1], &a);
    view.Clear();
    // freed is still 1: neither RemoveAlbum nor Clear on the view freed a or b.
    EXPECT_EQ(CountedAlbum::freed, 1);
}

// Each album is freed exactly once, by the one list that owns it: a view neither makes albums
// (nobody would free them) nor frees the albums it drops.
TEST(AlbumList, OnlyTheOwningListMakesAndFreesAlbums) {
    using CountedAlbum = Counted<TAlbum>;
    CountedAlbum::freed = 0;
    TAlbumList view;
    // A view may not make albums: AddAlbum throws std::logic_error and the view stays empty.
    EXPECT_THROW(view.AddAlbum(), std::logic_error);
    EXPECT_EQ(view.Count(), 0);
    {
        TAlbumList owning(true);
        auto* first = new CountedAlbum;
        auto* second = new CountedAlbum;
        owning.Add(first);
        owning.Add(second);
        view.Add(first);
        view.Add(second);
        // RemoveAlbum reports whether it found the album; the second call finds nothing and
        // returns false.
        EXPECT_TRUE(view.RemoveAlbum(second));
        EXPECT_FALSE(view.RemoveAlbum(second));
        EXPECT_EQ(CountedAlbum::freed, 0) << "a view frees nothing";
        // Removing second from the owning list frees it, leaving only first.
        EXPECT_TRUE(owning.RemoveAlbum(second));
        EXPECT_EQ(CountedAlbum::freed, 1);
        EXPECT_EQ(owning.Count(), 1);
        // The view outlives owning, which frees first when the block ends, so the view is emptied
        // now and never holds a freed pointer.
        view.ClearAlbumList();
    }
    EXPECT_EQ(CountedAlbum::freed, 2) << "the owning list frees the rest when destroyed";
}

// Each Clear function empties even an owning list without freeing anything. Here unique_ptr owns
// the albums and frees them at the end of each round, after the emptied list is gone.
TEST(AlbumList, ClearFunctionsNeverFreeAlbums) {
    using CountedAlbum = Counted<TAlbum>;
    // Member pointers are paired with their names, so a failing round says which function it was.
    const std::pair<const char*, void (TAlbumList::*)()> clears[] = {
        {"ClearAlbumList", &TAlbumList::ClearAlbumList},
        {"ClearArtistAlbumList", &TAlbumList::ClearArtistAlbumList},
        {"ClearGenreList", &TAlbumList::ClearGenreList},
        {"ClearYearList", &TAlbumList::ClearYearList},
        {"ClearIgnoreObjects", &TAlbumList::ClearIgnoreObjects},
    };
    for (const auto& [name, clear] : clears) {
        // Reset each round, because the previous round's unique_ptrs freed two albums.
        CountedAlbum::freed = 0;
        auto first = std::make_unique<CountedAlbum>();
        auto second = std::make_unique<CountedAlbum>();
        TAlbumList owning(true);
        owning.Add(first.get());
        owning.Add(second.get());
        (owning.*clear)();
        EXPECT_EQ(owning.Count(), 0) << name;
        EXPECT_EQ(CountedAlbum::freed, 0) << name;
    }
}

// Four albums whose keys put them in a different order for every album-list sort.
class AlbumSortTest : public ::testing::Test {
protected:
    // Four albums of one track each. The rows set the album name, the artist name, SortByName, the
    // track's artist (which fillTrack lowers into its shadow) and the date added, so every key
    // orders the albums its own way.
    void SetUp() override {
        struct Row {
            const char *name, *artist, *sortBy, *trackArtist;
            double date;
        };
        const Row rows[] = {
            {"beta", "The Band", "Band", "the band", 300},
            {"Alpha", "Abba", "Abba", "abba", 100},
            {"[live]", "abba", "Aardvark", "aaa", 200},
            {"zzz", "Ab", "Ab", "ab", 50},
        };
        for (const Row& r : rows) {
            TAlbum* album = albums[albums.AddAlbum()];
            album->AlbumName = r.name;
            album->ArtistName = r.artist;
            album->SortByName = r.sortBy;
            // Path "/p" and a placeholder album; the row's track artist is the only text key the
            // track supplies.
            test::TrackFields fields{"/p", r.trackArtist, "..."};
            fields.dateAdded = r.date;
            album->Add(store.make(fields));
        }
    }
    // Declared before albums, so the owning album list is destroyed first and the tracks it points
    // at stay valid until then.
    TrackStore store;
    TAlbumList albums{true};
};

// Each album-list sort is run in turn on the SetUp albums and checked against the order its key
// gives.
TEST_F(AlbumSortTest, EachSortUsesItsKey) {
    struct Case {
        const char* name;
        void (TAlbumList::*sort)();
        QStringList expected;
    };
    // Traced from the rows. By album name compared lowered, '[' sorts before letters. By artist
    // and album, ArtistName then AlbumName as one case-sensitive text: "AbbaAlpha" < "Abzzz" <
    // "The Bandbeta" < "abba[live]". IgnorePrefix uses SortByName then the album: "Aardvark",
    // "Abba", "Ab", "Band". By artist, ArtistName alone, case-sensitive: "Ab" < "Abba" < "The
    // Band" < "abba". DontIgnorePrefix uses the first track's lowered artist: aaa, ab, abba, the
    // band. By date, the first track's date added: 50, 100, 200, 300.
    const Case cases[] = {
        {"SortAlbumAlphabetically",
         &TAlbumList::SortAlbumAlphabetically,
         {"[live]", "Alpha", "beta", "zzz"}},
        {"SortAlphabeticallyByArtistAndAlbum",
         &TAlbumList::SortAlphabeticallyByArtistAndAlbum,
         {"Alpha", "zzz", "beta", "[live]"}},
        {"SortAlphabeticallyByArtistAndSlbumIgnorePrefix",
         &TAlbumList::SortAlphabeticallyByArtistAndSlbumIgnorePrefix,
         {"[live]", "Alpha", "zzz", "beta"}},
        {"SortAlphabeticallyByArtist",
         &TAlbumList::SortAlphabeticallyByArtist,
         {"zzz", "Alpha", "beta", "[live]"}},
        {"SortAlphabeticallyByArtistDontIgnorePrefix",
         &TAlbumList::SortAlphabeticallyByArtistDontIgnorePrefix,
         {"[live]", "zzz", "Alpha", "beta"}},
        {"SortByDate", &TAlbumList::SortByDate, {"zzz", "Alpha", "[live]", "beta"}},
    };
    // The sorts run on the same list one after another, each starting from the order the previous
    // case left.
    for (const Case& c : cases) {
        (albums.*c.sort)();
        EXPECT_EQ(albumNames(albums), c.expected) << c.name;
    }
}

// An album without tracks has no first track, so the sorts keyed on the first track put it first,
// both after the artist sort and after the date sort.
TEST_F(AlbumSortTest, FirstTrackSortsPutEmptyAlbumsFirst) {
    TAlbum* empty = albums[albums.AddAlbum()];
    empty->AlbumName = "(empty)";
    albums.SortAlphabeticallyByArtistDontIgnorePrefix();
    EXPECT_EQ(albumNames(albums), (QStringList{"(empty)", "[live]", "zzz", "Alpha", "beta"}));
    albums.SortByDate();
    EXPECT_EQ(albumNames(albums), (QStringList{"(empty)", "zzz", "Alpha", "[live]", "beta"}));

    TNewMusicList newMusic;
    // Inserting each album at 0 reverses the order, so the new-music sort has work to do.
    for (TAlbum* a : albums)
        newMusic.Insert(0, a);
    newMusic.SortByDate();
    EXPECT_EQ(albumNames(newMusic), (QStringList{"(empty)", "zzz", "Alpha", "[live]", "beta"}));
    // IndexOfNewMusic matches album names exactly: "Alpha" is at 2, and "alpha" is found nowhere.
    EXPECT_EQ(newMusic.IndexOfNewMusic("Alpha"), 2);
    EXPECT_EQ(newMusic.IndexOfNewMusic("alpha"), -1);
}

// Albums and genres whose keys are equal keep the order they had, so the views have one defined
// order and rebuilding them gives the same result. Many equal keys in a long list, as introsort
// would reorder them.
TEST(ListSorts, EqualKeysKeepTheirOrder) {
    // Three spellings of one lowered key and two of another, so many items share a key.
    const QString keys[] = {"Rock", "rock", "ROCK", "jazz", "Jazz", "pop"};
    std::mt19937 random(7);
    std::vector<QString> order;
    // 96 items, each a random key plus "#" and its index, for example "jazz#5".
    for (int i = 0; i < 96; ++i)
        order.push_back(keys[random() % std::size(keys)] + "#" + QString::number(i));
    // The tag after "#" tells an item's place before the sort; the text before it is the key.
    auto keptOrder = [](const QStringList& sorted, auto lowered) {
        // Holds the tag last met for each lowered key. A smaller tag after a larger one means two
        // items with equal keys changed places.
        QHash<QString, int> lastTag;
        for (const QString& item : sorted) {
            const QString key = lowered(item.section('#', 0, 0));
            const int tag = item.section('#', 1).toInt();
            if (lastTag.contains(key) && lastTag[key] > tag)
                return false;
            lastTag[key] = tag;
        }
        return true;
    };
    // Keys are compared as their shadows, so "Rock", "rock" and "ROCK" count as one key.
    const auto shadow = [](const QString& k) { return LowerCaseShadow(k); };

    TAlbumList albums(true);
    for (const QString& item : order) {
        TAlbum* album = albums[albums.AddAlbum()];
        album->AlbumName = item.section('#', 0, 0);
        // The whole tagged item is kept in a field the name sort does not read, so each album's
        // earlier place can be read back.
        album->ArtistName = item; // only to read the tag back
    }
    albums.SortAlbumAlphabetically();
    EXPECT_TRUE(keptOrder(keysOf(albums, [](const TAlbum& a) { return a.ArtistName; }), shadow))
        << "SortAlbumAlphabetically";

    TGenreList genres;
    for (const QString& item : order) {
        // Each genre is made with its list, and release hands it to genres.Add.
        auto genre = std::make_unique<TGenre>(&genres);
        genre->Genre = item;
        genres.Add(genre.release());
    }
    // The tag makes names distinct; sorting by the key alone is what the views do, so compare
    // the tags of equal keys after sorting by the names without them.
    for (TGenre* g : genres)
        g->Genre = g->Genre.section('#', 0, 0);
    // The order before the sort, kept by object, since the names no longer carry their tags.
    std::vector<const TGenre*> before(genres.begin(), genres.end());
    genres.AlphabeticalGenreSort();
    QStringList sortedGenres;
    for (const TGenre* g : genres) {
        // A genre's index before the sort becomes its tag.
        const auto at = std::find(before.begin(), before.end(), g) - before.begin();
        sortedGenres << g->Genre + "#" + QString::number(at);
    }
    EXPECT_TRUE(keptOrder(sortedGenres, shadow)) << "AlphabeticalGenreSort";
}

// The artist, genre and year views sort their albums by the first track's album title.
TEST(AlbumGroups, SortByFirstTrackAlbumTitle) {
    TrackStore store;
    TAlbumList albums(true);
    // The albums' own names run the other way, so sorting by them would show.
    const std::pair<const char*, const char*> rows[] = {
        {"1", "b"}, {"2", "["}, {"3", "a"}, {"0", nullptr}};
    // Album "0" gets no track. The other albums' first tracks have album titles "b", "[" and "a",
    // the reverse of the order of the albums' own names.
    for (const auto& [name, lcAlbum] : rows) {
        TAlbum* album = albums[albums.AddAlbum()];
        album->AlbumName = name;
        if (lcAlbum)
            album->Add(store.make({"/p", "...", lcAlbum}));
    }
    const QStringList expected = {"0", "2", "3", "1"}; // empty, "[", "a", "b"

    TArtistList artists;
    TArtist* artist = artists[artists.AddArtist()];
    TGenreList genres;
    // The genre is made with its list and added to it; the year stands alone.
    auto* genre = new TGenre(&genres);
    genres.Add(genre);
    TYear year;
    // The same four albums go into the artist, the genre and the year, each in list order "1",
    // "2", "3", "0".
    for (TAlbum* a : albums) {
        artist->Add(a);
        genre->Add(a);
        year.Add(a);
    }
    artist->SortAlbums();
    genre->SortGenreItemsAlphabetically();
    year.SortAlbumsAlphabetically();
    EXPECT_EQ(albumNames(*artist), expected);
    EXPECT_EQ(albumNames(*genre), expected);
    EXPECT_EQ(albumNames(year), expected);
}

// IndexOfChar is checked on artist, album, genre and playlist lists built from names that are
// already in sorted order.
TEST(FirstLetterJump, EachListStopsAtTheFirstNameNotBelowTheLetter) {
    enum Kind { Artists, Albums, Genres, PlayLists };
    // Builds a list of the kind from the names and jumps.
    const auto jump = [](Kind kind, const QStringList& names, QChar find) {
        // Each kind stores the names in the field its list compares: the lowered name for artists
        // and playlists, and the name as given for albums and genres.
        switch (kind) {
        case Artists: {
            TArtistList list;
            for (const QString& n : names)
                list[list.AddArtist()]->lcArtistName = n;
            return list.IndexOfChar(find);
        }
        case Albums: {
            TAlbumList list(true);
            for (const QString& n : names)
                list[list.AddAlbum()]->AlbumName = n;
            return list.IndexOfChar(find);
        }
        case Genres: {
            TGenreList list;
            for (const QString& n : names) {
                auto* g = new TGenre(&list);
                g->Genre = n;
                list.Add(g);
            }
            return list.IndexOfChar(find);
        }
        case PlayLists: {
            TPlayListList list;
            for (const QString& n : names) {
                auto* p = new TPlayList;
                p->lcPlayListName = n;
                list.Add(p);
            }
            return list.IndexOfChar(find);
        }
        }
        // Reached only for a value outside the enum; -2 matches no expected index.
        return -2;
    };
    struct Case {
        Kind kind;
        QStringList names;
        QChar find;
        int expected;
    };
    const QStringList lower = {"abba", "beatles", "cher"};
    const QStringList mixed = {"abba", "Beatles", "cher"}; // the capital counts as its shadow
    // When no name reaches the letter, the artist list gives its count (3 for 'd' and 'z'), while
    // the album, genre and playlist lists give their last index (2, or 0 for the single "x").
    // Every kind gives 0 when empty, and NUL gives 0.
    const Case cases[] = {
        {Artists, lower, QChar(0), 0},
        {Artists, lower, 'b', 1},
        {Artists, lower, 'c', 2},
        {Artists, lower, 'd', 3},
        {Artists, lower, 'z', 3},
        {Artists, {}, 'a', 0},
        {Artists, {"", "abba"}, 'a', 1}, // an empty name sorts first
        {Albums, mixed, QChar(0), 0},
        {Albums, mixed, 'b', 1},
        {Albums, mixed, 'c', 2},
        {Albums, mixed, 'd', 2},
        {Albums, {}, 'a', 0},
        {Albums, {"x"}, 'z', 0},
        {Albums, {"", "abba"}, 'a', 1},
        {Genres, mixed, 'b', 1},
        {Genres, mixed, 'z', 2},
        {Genres, {}, 'a', 0},
        {PlayLists, lower, 'b', 1},
        {PlayLists, lower, 'z', 2},
        {PlayLists, {}, 'a', 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jump(c.kind, c.names, c.find), c.expected)
            << "kind " << c.kind << " [" << c.names.join(",").toStdString() << "] "
            << int(c.find.unicode());
}

// AddArtist links the new artist to its list. SetArtistName keeps the name and a shadow that
// lowers only A-Z, so "Beatles ÉTÉ" becomes "beatles ÉtÉ".
TEST(Artist, NamesAndLookups) {
    TArtistList artists;
    TArtist* artist = artists[artists.AddArtist()];
    EXPECT_EQ(artist->ArtistList, &artists);
    artist->SetArtistName(QString::fromUtf8("Beatles ÉTÉ"));
    EXPECT_EQ(artist->FArtistName, QString::fromUtf8("Beatles ÉTÉ"));
    EXPECT_EQ(artist->lcArtistName, QString::fromUtf8("beatles ÉtÉ"));
    artists[artists.AddArtist()]->SetArtistName("beatles");
    // The lookup is exact against the lowered name: "beatles" finds the second artist, and
    // "BEATLES" finds nothing.
    EXPECT_EQ(artists.IndexOfArtist("beatles"), 1);
    EXPECT_EQ(artists.IndexOfArtist("BEATLES"), -1);

    TAlbum help, abbey;
    help.AlbumName = "Help!";
    abbey.AlbumName = "Abbey Road";
    artist->Add(&help);
    artist->Add(&abbey);
    // An artist's album lookup is exact by name, while IndexOfAlbum compares pointers.
    EXPECT_EQ(artist->IndexOf("Abbey Road"), 1);
    EXPECT_EQ(artist->IndexOf("abbey road"), -1);
    EXPECT_EQ(artist->IndexOfAlbum(&abbey), 1);
    TAlbum other;
    EXPECT_EQ(artist->IndexOfAlbum(&other), -1);

    // The names go straight into lcArtistName and are sorted by code unit. '[' is below 'a', and
    // 'Ä' is above every ASCII letter, so "Äb" comes last.
    const QStringList names = {"cher", "[x", "abba", QString::fromUtf8("Äb")};
    TArtistList sorted;
    for (const QString& n : names)
        sorted[sorted.AddArtist()]->lcArtistName = n;
    sorted.SortArtistsAlphabetically();
    EXPECT_EQ(keysOf(sorted, [](const TArtist& a) { return a.lcArtistName; }),
              (QStringList{"[x", "abba", "cher", QString::fromUtf8("Äb")}));
}

// An artist or genre that loses its last album leaves its list and is freed; the album views
// rely on being told so, since the object is gone.
TEST(ArtistAndGenre, LosingTheLastAlbumFreesTheOwner) {
    // Both albums outlive the artists and genres that hold them.
    TAlbum a, b;
    {
        using CountedArtist = Counted<TArtist>;
        CountedArtist::freed = 0;
        TArtistList artists;
        auto* first = new CountedArtist(&artists);
        auto* second = new CountedArtist(&artists);
        artists.Add(first);
        artists.Add(second);
        for (TArtist* x : artists) {
            x->Add(&a);
            x->Add(&b);
        }
        // RemoveAlbum returns false while albums remain. It returns true when the last one goes,
        // and the artist is then freed and leaves its list.
        EXPECT_FALSE(first->RemoveAlbum(&a));
        EXPECT_EQ(first->Count(), 1);
        EXPECT_TRUE(first->RemoveAlbum(&b));
        EXPECT_EQ(CountedArtist::freed, 1);
        ASSERT_EQ(artists.Count(), 1);
        EXPECT_EQ(artists[0], second);
        // second keeps both albums: removing an album from one artist touches no other artist.
        EXPECT_EQ(second->Count(), 2);

        // Not in its list (or no list at all): nobody frees it, so it stays usable.
        CountedArtist loose(&artists);
        loose.Add(&a);
        EXPECT_FALSE(loose.RemoveAlbum(&a));
        CountedArtist orphan(nullptr);
        EXPECT_FALSE(orphan.RemoveAlbum(&a));
        EXPECT_EQ(artists.Count(), 1);
    }
    {
        using CountedGenre = Counted<TGenre>;
        CountedGenre::freed = 0;
        TGenreList genres;
        auto* rock = new CountedGenre(&genres);
        rock->Genre = "Rock";
        genres.Add(rock);
        rock->Add(&a);
        rock->Add(&b);
        // Removing b leaves a, so the call returns false. Removing a, the last album, frees the
        // genre and empties the list.
        EXPECT_FALSE(rock->RemoveAlbum(&b));
        EXPECT_TRUE(rock->RemoveAlbum(&a));
        EXPECT_EQ(CountedGenre::freed, 1);
        EXPECT_EQ(genres.Count(), 0);
    }
}

TEST(Genre, FindAndSortByLoweredName) {
    TGenreList genres;
    for (const char* name : {"rock", "Blues", "[x]", "ambient"}) {
        auto* g = new TGenre(&genres);
        g->Genre = name;
        genres.Add(g);
    }
    EXPECT_EQ(genres.IndexOfName("Blues"), 1);
    EXPECT_EQ(genres.IndexOfName("blues"), -1);
    genres.AlphabeticalGenreSort();
    EXPECT_EQ(keysOf(genres, [](const TGenre& g) { return g.Genre; }),
              (QStringList{"[x]", "ambient", "Blues", "rock"}));
}

// A year is neither freed nor dropped when emptied, lookups are exact, and the year sort is
// numeric: 900, 1999, 10000, where text order would put "10000" first.
TEST(Year, StaysWhenEmptyAndSortsNumerically) {
    using CountedYear = Counted<TYear>;
    CountedYear::freed = 0;
    TYearList years;
    for (int y : {1999, 900, 10000}) {
        auto* year = new CountedYear;
        year->Year = y;
        years.Add(year);
    }
    TAlbum album;
    years[0]->Add(&album);
    years[0]->RemoveAlbum(&album);
    EXPECT_EQ(years[0]->Count(), 0);
    EXPECT_EQ(years.Count(), 3);

    EXPECT_EQ(years.IndexOfYear(900), 1);
    EXPECT_EQ(years.IndexOfYear(2000), -1);
    years.AlphabeticalYearSort();
    EXPECT_EQ(keysOf(years, [](const TYear& y) { return QString::number(y.Year); }),
              (QStringList{"900", "1999", "10000"}));
    // After the sort, index 1 holds 1999, and Delete frees it.
    years.Delete(1);
    EXPECT_EQ(CountedYear::freed, 1);
    EXPECT_EQ(years.IndexOfYear(1999), -1);
}

class PlayListListTest : public ::testing::Test {
protected:
    // Sets the shown name, its lowered shadow and the file path, which the lookups and the sort
    // read, and hands the playlist to lists.
    TPlayList* add(const QString& name, const QString& path) {
        auto* p = new Counted<TPlayList>;
        p->lPlayListName = name;
        p->lcPlayListName = LowerCaseShadow(name);
        p->FullPath = path;
        lists.Add(p);
        return p;
    }
    // The counter is static, so each test starts it at 0.
    void SetUp() override { Counted<TPlayList>::freed = 0; }
    // A temporary folder for the playlist files that the Delete test writes.
    test::TempTree tree;
    TPlayListList lists;
};

// IndexOf lowers the query's A-Z and compares it with the stored shadow. "PARTY mix" finds "party
// mix", and "ÉTé" becomes "Été", which matches. "été" keeps its lower-case é and matches nothing.
// IndexOfPath matches the whole path regardless of case.
TEST_F(PlayListListTest, FindsByLoweredNameAndPath) {
    add("Party Mix", "/Lists/Party Mix.m3u");
    add(QString::fromUtf8("Été"), "/Lists/Ete.m3u");
    EXPECT_EQ(lists.IndexOf("PARTY mix"), 0);
    EXPECT_EQ(lists.IndexOf(QString::fromUtf8("ÉTé")), 1);
    EXPECT_EQ(lists.IndexOf(QString::fromUtf8("été")), -1); // only A-Z are lowered
    EXPECT_EQ(lists.IndexOf("Party"), -1);
    EXPECT_EQ(lists.IndexOfPath("/lists/party mix.M3U"), 0);
    EXPECT_EQ(lists.IndexOfPath("/Lists/Party Mix.m3u8"), -1);

    add("abc", "");
    add("[x", "");
    add("Zed", "");
    // Sorted by the lowered names' code units: "[x", "abc", "party mix", "zed", then "Été", whose
    // É is above every ASCII letter.
    lists.SortPlayLists();
    EXPECT_EQ(keysOf(lists, [](const TPlayList& p) { return p.lPlayListName; }),
              (QStringList{"[x", "abc", "Party Mix", "Zed", QString::fromUtf8("Été")}));
}

TEST_F(PlayListListTest, DeleteRemovesTheFileAndFreesThePlayList) {
    // Two real files in the temporary tree; only the deleted one must disappear.
    const QString kept = tree.writeFile("Kept.m3u", "/m/a.mp3\r\n");
    const QString doomed = tree.writeFile("Doomed.m3u", "/m/b.mp3\r\n");
    add("Kept", kept);
    add("Doomed", doomed);
    add("Missing", tree.path("Missing.m3u")); // no file: deleted from the list all the same
    add("InMemory", "");

    // An index outside 0..Count-1 throws std::out_of_range and leaves all four playlists in the
    // list.
    EXPECT_THROW(lists.Delete(4), std::out_of_range);
    EXPECT_THROW(lists.Delete(-1), std::out_of_range);
    EXPECT_EQ(lists.Count(), 4);

    // Deleting index 1 three times removes Doomed, Missing and InMemory in turn. A missing file or
    // an empty path still lets the playlist go and be freed.
    lists.Delete(1);
    EXPECT_FALSE(QFile::exists(doomed));
    EXPECT_TRUE(QFile::exists(kept));
    lists.Delete(1);
    lists.Delete(1);
    EXPECT_EQ(Counted<TPlayList>::freed, 3);
    ASSERT_EQ(lists.Count(), 1);
    EXPECT_EQ(lists[0]->lPlayListName, "Kept");

    // Emptying the list is not deleting playlists: the files stay.
    lists.Clear();
    // Clear frees the last playlist but leaves its file.
    EXPECT_EQ(Counted<TPlayList>::freed, 4);
    EXPECT_TRUE(QFile::exists(kept));
}

} // namespace
} // namespace velmor
