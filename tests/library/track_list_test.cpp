/*
 * Tests TTrack, a track record with display names, their lower-case shadow copies used for
 * sorting, and a path split into a shared folder and a file name. It also tests TTrackList, a list
 * of track pointers that either owns them or only refers to them. The list keeps an isSorted flag:
 * a path lookup sorts by path when the flag is clear and then runs a halving search that ignores
 * ASCII case only, and the tests pin down which calls clear the flag. Further tests cover the sort
 * orders, id and GUID lookups, play counts and removal by path, folder removal, Duplicate and the
 * ownership rules. Tracks are built through the fixture helpers addTrack, pathsOf and keysOf.
 */
#include "library_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <utility>

namespace velmor {
namespace {

using test::addTrack;
using test::pathsOf;
using test::TrackFields;

// A new track shows "..." for its three names, "Unknown" for its genre and a default art file,
// while its shadows stay empty, so no shadow is filled on construction.
TEST(Track, NewTrackHasPlaceholderNamesAndEmptyShadows) {
    const TTrack t;
    EXPECT_EQ(t.FTrackName(), "...");
    EXPECT_EQ(t.FArtist(), "...");
    EXPECT_EQ(t.FAlbum(), "...");
    EXPECT_EQ(t.FGenre(), "Unknown");
    EXPECT_EQ(t.FArtID(), "NoArtImage.bmp");
    EXPECT_TRUE(t.FPath().isEmpty());
    EXPECT_TRUE(t.FGUID().isEmpty());
    EXPECT_TRUE(t.lcArtist().isEmpty());
    EXPECT_TRUE(t.lcAlbum().isEmpty());
    EXPECT_TRUE(t.lcTrackName().isEmpty());
    EXPECT_TRUE(t.lcGenre().isEmpty());
    EXPECT_EQ(t.FTrackNum, 0);
    EXPECT_EQ(t.FPlayCount, 0);
    EXPECT_EQ(t.FTrackLength, 0);
    EXPECT_EQ(t.FDateAdded, 0.0);
    EXPECT_EQ(t.FYear, 0);
    EXPECT_EQ(t.FBitRate, 0);
    EXPECT_FALSE(t.FVBR);
    EXPECT_EQ(t.FRating, 0);
    EXPECT_EQ(t.FTrackIndex, 0);
    EXPECT_EQ(t.InQueue, 0);
    EXPECT_EQ(t.AlbumHandle, nullptr);
}

// CopyTrack carries every field, including shadows, GUID, index and the album pointer, but the
// target keeps its own InQueue: 16 stays 16 instead of taking the source's 3.
TEST(Track, CopyTrackCopiesEverythingButInQueue) {
    TAlbum album;
    TTrack from;
    from.SetTrackName("Title");
    from.SetArtist("Artist");
    from.SetAlbum("Album");
    from.SetGenre("Rock");
    from.SetArtID("/art/x.jpg");
    from.SetPath("/music/x.mp3");
    from.SetTrackNum(4);
    from.SetPlayCount(9);
    from.SetTrackLength(215);
    from.SetDateAdded(45000.5);
    from.SetYear(1999);
    from.SetBitRate(320);
    from.SetVBR(true);
    from.SetRating(3);
    from.SetGUID("{G}");
    from.FTrackIndex = 17;
    from.SetLcArtist("artist");
    from.SetLcAlbum("album");
    from.SetLcTrackName("title");
    from.SetLcGenre("rock");
    from.InQueue = 3;
    // AlbumHandle is a plain pointer, and the copy must point at this same album object.
    from.AlbumHandle = &album;

    TTrack to;
    to.InQueue = 16;
    to.CopyTrack(from);
    EXPECT_EQ(to.FTrackName(), "Title");
    EXPECT_EQ(to.FArtist(), "Artist");
    EXPECT_EQ(to.FAlbum(), "Album");
    EXPECT_EQ(to.FGenre(), "Rock");
    EXPECT_EQ(to.FArtID(), "/art/x.jpg");
    EXPECT_EQ(to.FPath(), "/music/x.mp3");
    EXPECT_EQ(to.FTrackNum, 4);
    EXPECT_EQ(to.FPlayCount, 9);
    EXPECT_EQ(to.FTrackLength, 215);
    EXPECT_EQ(to.FDateAdded, 45000.5);
    EXPECT_EQ(to.FYear, 1999);
    EXPECT_EQ(to.FBitRate, 320);
    EXPECT_TRUE(to.FVBR);
    EXPECT_EQ(to.FRating, 3);
    EXPECT_EQ(to.FGUID(), "{G}");
    EXPECT_EQ(to.FTrackIndex, 17);
    EXPECT_EQ(to.lcArtist(), "artist");
    EXPECT_EQ(to.lcAlbum(), "album");
    EXPECT_EQ(to.lcTrackName(), "title");
    EXPECT_EQ(to.lcGenre(), "rock");
    EXPECT_EQ(to.AlbumHandle, &album);
    EXPECT_EQ(to.InQueue, 16);
}

// The plain setters do not refresh the shadows, so a stale shadow survives and an unset one stays
// empty.
TEST(Track, SettingANameLeavesItsShadowAlone) {
    TTrack t;
    t.SetLcArtist("old");
    t.SetArtist("New");
    t.SetTrackName("Song");
    EXPECT_EQ(t.FArtist(), "New");
    EXPECT_EQ(t.lcArtist(), "old");
    EXPECT_TRUE(t.lcTrackName().isEmpty());
}

// SetTrackNameAndShadow fills the shadow from the title, the plain setter leaves it alone,
// SetLcTrackName overrides it, and CopyTrack carries whatever was last set.
TEST(Track, ATitlesShadowIsWhatWasLastSetWhetherKeptOrMadeFromTheTitle) {
    TTrack t;
    t.SetTrackNameAndShadow(QString::fromUtf8("Érable ABC"));
    EXPECT_EQ(t.lcTrackName(), QString::fromUtf8("Érable abc")); // A to Z only
    t.SetTrackName("Renamed");
    EXPECT_EQ(t.lcTrackName(), QString::fromUtf8("Érable abc")); // the shadow stays
    t.SetLcTrackName("renamed");
    t.SetTrackName("Again");
    EXPECT_EQ(t.lcTrackName(), "renamed");
    t.SetLcTrackName("custom");
    EXPECT_EQ(t.lcTrackName(), "custom");
    TTrack copy;
    copy.CopyTrack(t);
    EXPECT_EQ(copy.FTrackName(), "Again");
    EXPECT_EQ(copy.lcTrackName(), "custom");

    // The album sorts compare shadows the same whether they are kept or made.
    const QString titles[] = {"b", "B", "a", "Ab", "", "ab", "Z"};
    // For 7×7 title pairs and four kept/made combinations, CompareTitleShadows must match
    // CompareOrdinal on the shadows. The "!" suffix makes a shadow set by hand differ from one
    // made from the title.
    for (const QString& x : titles) {
        for (const QString& y : titles) {
            // kept is a two-bit mask: bit 0 sets a's shadow by hand and bit 1 sets b's.
            for (int kept = 0; kept < 4; ++kept) {
                TTrack a, b;
                a.SetTrackNameAndShadow(x);
                b.SetTrackNameAndShadow(y);
                if (kept & 1)
                    a.SetLcTrackName(x.toLower() + "!");
                if (kept & 2)
                    b.SetLcTrackName(y.toLower() + "!");
                EXPECT_EQ(TTrack::CompareTitleShadows(a, b),
                          CompareOrdinal(a.lcTrackName(), b.lcTrackName()))
                    << x.toStdString() << " " << y.toStdString() << " " << kept;
            }
        }
    }
}

// Whatever the path (no separator, empty, a trailing slash, a double slash or a backslash), FPath
// returns it unchanged and folder plus name rebuild it exactly.
TEST(Track, APathIsKeptWholeAndItsFolderSharedWithTheOtherTracksInIt) {
    for (const char* path : {"/music/Artist/Album/01 Song.mp3", "song.mp3", "/song.mp3", "",
                             "/music/folder/", "/a/b//c.mp3", "/mu\\sic/x.mp3"}) {
        TTrack t;
        t.SetPath(QString::fromUtf8(path));
        EXPECT_EQ(t.FPath(), QString::fromUtf8(path));
        EXPECT_EQ(t.PathFolder() + t.PathName().toString(), t.FPath());
        EXPECT_FALSE(t.PathName().toString().contains(u'/')) << path;
    }
    TTrack a, b, copy;
    a.SetPath("/music/Album/1.mp3");
    b.SetPath("/music/Album/2.mp3");
    copy.CopyTrack(b);
    // Two tracks in one folder return the same folder object, so the folder is shared between
    // them.
    EXPECT_EQ(&a.PathFolder(), &b.PathFolder());
    EXPECT_EQ(copy.FPath(), "/music/Album/2.mp3");
    // Moving b to another folder must not change the path of a or of the copy, which both still
    // use the old folder.
    b.SetPath("/music/Other/2.mp3");
    EXPECT_EQ(a.FPath(), "/music/Album/1.mp3");
    EXPECT_EQ(copy.FPath(), "/music/Album/2.mp3");
}

// Five tracks in no particular order; one path differs from another only by an accent.
class TrackListTest : public ::testing::Test {
protected:
    // The paths arrive out of order and differ in ASCII case ("B" against "b") and by an accented
    // capital, so a lookup has to sort first and fold A to Z only.
    void SetUp() override {
        for (const char* p : {"/music/B/2.mp3", "/music/a/1.mp3", "/music/C/3.mp3",
                              "/music/É/4.mp3", "/music/b/0.mp3"})
            addTrack(list, {QString::fromUtf8(p)});
    }
    // IndexOfTrackPath gives a negative index when nothing matches; this turns that into null so
    // tests can check hits and misses the same way.
    TTrack* find(const QString& path) {
        const int i = list.IndexOfTrackPath(path);
        return i < 0 ? nullptr : list[i];
    }
    TTrackList list;
};

// A hit needs the whole path to be equal after lowering A to Z. Prefixes, longer texts and bare
// folders never match.
TEST_F(TrackListTest, IndexOfTrackPathIgnoresAsciiCaseOnly) {
    struct Case {
        QString query;
        QString found; // empty: none
    };
    const Case cases[] = {
        {"/music/a/1.mp3", "/music/a/1.mp3"},
        {"/MUSIC/A/1.MP3", "/music/a/1.mp3"},
        {"/music/b/2.mp3", "/music/B/2.mp3"},
        {QString::fromUtf8("/music/É/4.mp3"), QString::fromUtf8("/music/É/4.mp3")},
        {QString::fromUtf8("/music/é/4.mp3"), ""}, // accented capital is not its small letter
        {"/music/a/1.mp", ""},
        {"/music/a/1.mp3x", ""},
        {"/a", ""},
        {"/music/a", ""},  // ends inside a track's folder
        {"/music/a/", ""}, // the folder itself
        {"/MUSIC/B/0.MP3", "/music/b/0.mp3"},
        {"/zzz", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        const TTrack* t = find(c.query);
        if (c.found.isEmpty())
            EXPECT_EQ(t, nullptr) << c.query.toStdString();
        else
            EXPECT_TRUE(t && t->FPath() == c.found) << c.query.toStdString();
    }
}

// An empty list gives -1, and a single track is found whatever the ASCII case of the query.
TEST(TrackList, IndexOfTrackPathOnEmptyAndOneTrackLists) {
    TTrackList list;
    EXPECT_EQ(list.IndexOfTrackPath("/x.mp3"), -1);
    addTrack(list, {"/Only/One.mp3"});
    EXPECT_EQ(list.IndexOfTrackPath("/only/one.mp3"), 0);
    EXPECT_EQ(list.IndexOfTrackPath("/only/two.mp3"), -1);
}

// 1000 shuffled paths across 37 artist folders check that the search reaches every slot after
// sorting. Adding a space makes a text just past each stored path, which must miss.
TEST(TrackList, IndexOfTrackPathFindsEveryTrackOfALargeList) {
    TTrackList list;
    std::vector<QString> paths;
    for (int i = 0; i < 1000; ++i)
        paths.push_back(QString("/music/Artist %1/%2.mp3").arg(i % 37).arg(i));
    std::mt19937 random(7);
    std::shuffle(paths.begin(), paths.end(), random);
    for (const QString& p : paths)
        addTrack(list, {p});
    for (const QString& p : paths) {
        const int i = list.IndexOfTrackPath(p);
        ASSERT_GE(i, 0) << p.toStdString();
        EXPECT_EQ(list[i]->FPath(), p);
        // Between two stored paths there is nothing to find.
        EXPECT_EQ(list.IndexOfTrackPath(p + " "), -1);
    }
}

TEST_F(TrackListTest, KnownPathOrderIsTrustedUntilAnOrderChangingCall) {
    ASSERT_NE(find("/music/a/1.mp3"), nullptr);
    // The lookup above sorted the list, so the flag is now set and later lookups rely on it.
    ASSERT_TRUE(list.isSorted);
    // The plain Add keeps the flag, so the next lookup does not sort again: the new track stays
    // at the end and the halving search cannot reach it there.
    auto early = std::make_unique<TTrack>();
    early->SetPath("/aaa.mp3");
    list.Add(early.release());
    EXPECT_EQ(list.IndexOfTrackPath("/aaa.mp3"), -1);
    EXPECT_EQ(list[list.Count() - 1]->FPath(), "/aaa.mp3");
    // AddTrack clears it, and the next lookup sorts.
    list.AddTrack();
    // The new track's empty path sorts first, ahead of "/aaa.mp3".
    EXPECT_FALSE(list.isSorted);
    EXPECT_EQ(list.IndexOfTrackPath("/aaa.mp3"), 1); // after the new track's empty path
    EXPECT_TRUE(list.isSorted);
}

// Each call starts from a list just sorted by path. Add, Delete, Clear and RemoveFolder keep the
// flag. AddTrack, Insert, Duplicate and the other sorts clear it. SortByAlphaPath leaves it set,
// since it produces the order the search needs.
TEST_F(TrackListTest, WhichCallsClearTheSortedFlag) {
    const TTrackList source;
    struct Case {
        const char* name;
        std::function<void(TTrackList&)> call;
        bool sortedAfter;
    };
    const Case cases[] = {
        {"Add", [](TTrackList& l) { l.Add(new TTrack); }, true},
        {"AddTrack()", [](TTrackList& l) { l.AddTrack(); }, false},
        {"AddTrack(t)", [](TTrackList& l) { l.AddTrack(new TTrack); }, false},
        {"Insert", [](TTrackList& l) { l.Insert(0, new TTrack); }, false},
        {"Delete", [](TTrackList& l) { l.Delete(0); }, true},
        {"Clear", [](TTrackList& l) { l.Clear(); }, true},
        {"RemoveFolder", [](TTrackList& l) { l.RemoveFolder("/music/B"); }, true},
        {"Duplicate", [&source](TTrackList& l) { l.Duplicate(source); }, false},
        {"SortByArtist", [](TTrackList& l) { l.SortByArtist(); }, false},
        {"SortByAlbum", [](TTrackList& l) { l.SortByAlbum(); }, false},
        {"SortMyTop20", [](TTrackList& l) { l.SortMyTop20(); }, false},
        {"SortByAlphaPath", [](TTrackList& l) { l.SortByAlphaPath(); }, true},
    };
    for (const Case& c : cases) {
        // Re-sorting before each case stops one case's result from carrying into the next.
        list.SortByAlphaPath();
        ASSERT_TRUE(list.isSorted);
        c.call(list);
        EXPECT_EQ(list.isSorted, c.sortedAfter) << c.name;
    }
}

// Each case writes one key field per track through set, sorts through a member pointer and reads
// the keys back in list order through get. The paths /p0, /p1 and so on keep the tracks apart.
TEST(TrackList, SortsOrderByTheirKeys) {
    using Set = std::function<void(TrackFields&, const QString&)>;
    using Get = std::function<QString(const TTrack&)>;
    struct Case {
        const char* name;
        void (TTrackList::*sort)();
        Set set;
        Get get;
        QStringList in, out;
    };
    // "Ä" stays 0xC4 in the shadow, above "b", so it sorts after "beta" in both name sorts.
    const QString ae = QString::fromUtf8("Äb");
    // "É" also stays at 0xC9 in the path sort, above every ASCII letter, so this path sorts last.
    // "/M/a" and "/m/A/x" tie up to the shorter length, so the shorter one goes first.
    const QString eAcute = QString::fromUtf8("/m/É");
    const Case cases[] = {
        // Ordinal on the shadow: "[" sorts before "a" although it follows "A".
        {"SortByArtist",
         &TTrackList::SortByArtist,
         [](TrackFields& s, const QString& v) { s.artist = v; },
         [](const TTrack& t) { return t.FArtist(); },
         {"beta", "[x", "Alpha", ae, "alp"},
         {"[x", "alp", "Alpha", "beta", ae}},
        {"SortByAlbum",
         &TTrackList::SortByAlbum,
         [](TrackFields& s, const QString& v) { s.album = v; },
         [](const TTrack& t) { return t.FAlbum(); },
         {"beta", "[x", "Alpha", ae, "alp"},
         {"[x", "alp", "Alpha", "beta", ae}},
        {"SortByAlphaPath",
         &TTrackList::SortByAlphaPath,
         [](TrackFields& s, const QString& v) { s.path = v; },
         [](const TTrack& t) { return t.FPath(); },
         {"/m/b", "/M/a", "/m/[", "/m/A/x", eAcute},
         {"/m/[", "/M/a", "/m/A/x", "/m/b", eAcute}},
        // Numeric, not textual: 3 before 12.
        {"SortMyTop20",
         &TTrackList::SortMyTop20,
         [](TrackFields& s, const QString& v) { s.playCount = v.toInt(); },
         [](const TTrack& t) { return QString::number(t.FPlayCount); },
         {"5", "0", "12", "3", "-1"},
         {"-1", "0", "3", "5", "12"}},
    };
    for (const Case& c : cases) {
        TTrackList list;
        int n = 0;
        for (const QString& v : c.in) {
            TrackFields fields{QString("/p%1").arg(n++)};
            c.set(fields, v);
            addTrack(list, fields);
        }
        (list.*c.sort)();
        EXPECT_EQ(test::keysOf(list, c.get), c.out) << c.name;
    }
}

// IndexOfID returns the first matching track in list order, so of the two tracks with id 5 the
// first added wins. IndexOfGUID compares exact case and returns an index. Neither lookup sorts the
// list.
TEST(TrackList, LookupsByIdAndGuidScanInListOrder) {
    TTrackList list;
    const int ids[] = {5, 7, 5};
    const char* guids[] = {"{A}", "{B}", "{a}"};
    for (int i = 0; i < 3; ++i) {
        TTrack* t = addTrack(list, {QString("/z%1").arg(2 - i)}); // reverse path order
        t->FTrackIndex = ids[i];
        t->SetGUID(guids[i]);
    }
    EXPECT_EQ(list.IndexOfID(5), list[0]);
    EXPECT_EQ(list.IndexOfID(7), list[1]);
    EXPECT_EQ(list.IndexOfID(6), nullptr);
    EXPECT_EQ(list.IndexOfGUID("{a}"), 2); // exact case
    EXPECT_EQ(list.IndexOfGUID("{B}"), 1);
    EXPECT_EQ(list.IndexOfGUID("{C}"), -1);
    EXPECT_EQ(list.IndexOfGUID(""), -1);
    EXPECT_EQ(pathsOf(list), (QStringList{"/z2", "/z1", "/z0"})); // nothing sorted
}

// The upper-case and lower-case queries reach the same track, which ends at 2. A path that is not
// in the list changes nothing.
TEST_F(TrackListTest, IncrementAndRemoveFindTheTrackByPath) {
    list.IncrementTrackPlayCount("/MUSIC/C/3.MP3");
    list.IncrementTrackPlayCount("/music/c/3.mp3");
    list.IncrementTrackPlayCount("/music/none.mp3");
    for (const TTrack* t : list)
        EXPECT_EQ(t->FPlayCount, t->FPath() == "/music/C/3.mp3" ? 2 : 0)
            << t->FPath().toStdString();

    // The play count stops at the int maximum instead of wrapping.
    find("/music/a/1.mp3")->FPlayCount = std::numeric_limits<int>::max();
    list.IncrementTrackPlayCount("/music/a/1.mp3");
    EXPECT_EQ(find("/music/a/1.mp3")->FPlayCount, std::numeric_limits<int>::max());

    // Removing an absent path keeps all 5 tracks, while a query differing only in ASCII case
    // removes its track.
    list.RemoveTrack("/music/none.mp3");
    EXPECT_EQ(list.Count(), 5);
    list.RemoveTrack("/Music/C/3.mp3");
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(find("/music/C/3.mp3"), nullptr);
}

// The prefix test is case-sensitive, so "/music/rock/d.mp3" survives "/music/Rock", and "/"
// removes everything. The remaining tracks keep their order.
TEST(TrackList, RemoveFolderRemovesByPlainPrefixKeepingOrder) {
    const QStringList all = {"/music/Rock/a.mp3", "/music/Pop/b.mp3",  "/music/Rockabilly/c.mp3",
                             "/music/rock/d.mp3", "/other/Rock/f.mp3", "/music/Rock/sub/e.mp3"};
    struct Case {
        QString folder;
        QStringList left;
    };
    const Case cases[] = {
        // A sibling whose name begins with the same text goes too: callers add the separator.
        {"/music/Rock", {"/music/Pop/b.mp3", "/music/rock/d.mp3", "/other/Rock/f.mp3"}},
        {"/music/Rock/",
         {"/music/Pop/b.mp3", "/music/Rockabilly/c.mp3", "/music/rock/d.mp3", "/other/Rock/f.mp3"}},
        {"/nowhere/", all},
        {"/", {}},
    };
    // Each case runs for an owning and a non-owning list, so removal is checked both with and
    // without freeing.
    for (bool owns : {true, false}) {
        for (const Case& c : cases) {
            std::vector<std::unique_ptr<TTrack>> holder; // for the list that does not own
            TTrackList list(owns);
            for (const QString& p : all) {
                auto t = std::make_unique<TTrack>();
                t->SetPath(p);
                list.Add(t.get());
                // An owning list takes over the track, so the unique_ptr gives it up; otherwise
                // the holder frees it when the case ends.
                if (owns)
                    (void)t.release();
                else
                    holder.push_back(std::move(t));
            }
            list.RemoveFolder(c.folder);
            EXPECT_EQ(pathsOf(list), c.left) << c.folder.toStdString() << " owns=" << owns;
            for (const auto& t : holder) // still alive: a list that does not own frees nothing
                EXPECT_FALSE(t->FPath().isEmpty());
        }
    }
}

// ClearIgnoreObjects empties the list without freeing its tracks, so the test takes them over and
// deletes each one exactly once at the end.
TEST_F(TrackListTest, ClearIgnoreObjectsAndNotOwningLeaveTracksAlive) {
    std::vector<TTrack*> tracks(list.begin(), list.end());
    list.ClearIgnoreObjects();
    EXPECT_EQ(list.Count(), 0);
    for (TTrack* t : tracks) // still readable; the sanitizer build proves it
        EXPECT_TRUE(t->FPath().startsWith("/music/"));

    // A list built with false refers to tracks without owning them, so Delete and Clear leave
    // every track alive.
    TTrackList refersOnly(false);
    EXPECT_FALSE(refersOnly.ownsObjects());
    for (TTrack* t : tracks)
        refersOnly.Add(t);
    refersOnly.Add(tracks[0]); // the same track twice is fine when not owning
    refersOnly.Delete(0);
    refersOnly.Clear();
    for (TTrack* t : tracks) {
        EXPECT_TRUE(t->FPath().startsWith("/music/"));
        // The test now holds the only claim to these tracks, so this delete is their single
        // release.
        delete t;
    }
}

// Duplicate replaces whatever the target held with new owned copies in the same order. The copies
// keep AlbumHandle but have InQueue 0, and the target's sorted flag ends up clear.
TEST_F(TrackListTest, DuplicateMakesOwnedCopies) {
    TAlbum album;
    for (TTrack* t : list) {
        t->InQueue = 3;
        t->AlbumHandle = &album;
    }
    TTrackList copy;
    copy.AddTrack(); // an earlier track of the target goes
    copy.Duplicate(list);

    EXPECT_TRUE(copy.ownsObjects());
    EXPECT_FALSE(copy.isSorted);
    ASSERT_EQ(pathsOf(copy), pathsOf(list));
    for (int i = 0; i < list.Count(); ++i) {
        EXPECT_NE(copy[i], list[i]);
        EXPECT_EQ(copy[i]->AlbumHandle, &album);
        EXPECT_EQ(copy[i]->InQueue, 0);
    }

    // From itself: the same tracks again, as fresh objects.
    const QStringList before = pathsOf(copy);
    const TTrack* oldFirst = copy[0];
    // Source and target are one list here, yet the paths come out unchanged, so the old tracks are
    // read before they are dropped.
    copy.Duplicate(copy);
    EXPECT_EQ(pathsOf(copy), before);
    EXPECT_NE(copy[0], oldFirst);
}

// A list that only refers to tracks never makes any: it could not free them, and taking
// ownership instead would free the tracks it refers to, which belong to others.
TEST_F(TrackListTest, AListThatRefersToTracksMakesNone) {
    // Both calls must throw std::logic_error and leave the list as it was: still not owning and
    // still holding only the outsider.
    TTrack outsider;
    outsider.SetPath("/outside.mp3");
    TTrackList refers(false);
    refers.Add(&outsider);
    const std::pair<const char*, std::function<void(TTrackList&)>> calls[] = {
        {"Duplicate", [this](TTrackList& l) { l.Duplicate(list); }},
        {"AddTrack()", [](TTrackList& l) { l.AddTrack(); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_THROW(call(refers), std::logic_error) << name;
        EXPECT_FALSE(refers.ownsObjects()) << name;
        EXPECT_EQ(pathsOf(refers), QStringList{"/outside.mp3"}) << name;
    }
    // Still not owning: neither removing nor destroying frees the outsider (ASan would tell).
    refers.Delete(0);
}

} // namespace
} // namespace velmor
