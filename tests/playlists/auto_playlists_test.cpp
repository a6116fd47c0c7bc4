/*
 * Checks the automatic playlists built over a made-up library. It covers which kinds a bit field
 * turns on and in what order, and the random index arrays behind the random kinds. It also checks
 * what each kind holds, and that asking again reshuffles a list while reading its contents does
 * not. Several tests seed the shared random generator first so their picks repeat from run to run.
 */
#include "playlists/auto_playlists.h"

#include "base/random.h"
#include "library_builder.h"

#include <gtest/gtest.h>

#include <set>

using namespace velmor;
using namespace velmor::test;

namespace {

// Gives the playlist names in iteration order, so a set of kinds can be compared as a whole.
QStringList kindsOf(const TAutoPlaylists& lists) {
    QStringList out;
    for (const TPlayList* p : lists)
        out << p->lPlayListName;
    return out;
}

TEST(AutoPlaylists, KindsFollowTheBits) {
    auto lib = makeLibrary("/m", 1, 1);
    TAutoPlaylists lists(*lib);
    // 15 & 14 is 14, bits 2, 4 and 8: every kind but My Top 20, which bit 1 turns on.
    lists.SetPlaylistBitField(15 & 14);
    EXPECT_EQ(kindsOf(lists), (QStringList{"Random Albums", "Random Artists", "Random Tracks"}));
    lists.SetPlaylistBitField(15);
    EXPECT_EQ(kindsOf(lists),
              (QStringList{"My Top 20", "Random Albums", "Random Artists", "Random Tracks"}));
    // The fourth kind, Random Tracks, reports type 4 though its bit is 8.
    EXPECT_EQ(lists.at(3)->lAutoType, 4);
    lists.SetPlaylistBitField(0);
    EXPECT_EQ(lists.Count(), 0);
    // With no kind turned on, index 0 is out of range and gives null.
    EXPECT_EQ(lists.RandomiseAndGetPlaylist(0), nullptr);
}

TEST(AutoPlaylists, RandomIndexArraysHoldDistinctNumbersInRange) {
    SeedRandomGenerator(7);
    for (const int limit : {0, 1, 2, 5, 19, 20, 21, 1000}) {
        const TRandomArray a = TAutoPlaylists::GetRandomIndexArray(limit);
        // At most 20 entries are checked. For a limit of 0 none are, and for 1000 only the first
        // 20, each distinct and in [0, limit).
        const int n = std::min(limit, 20);
        std::set<int> seen(a.begin(), a.begin() + n);
        EXPECT_EQ(int(seen.size()), n) << limit;
        for (int i = 0; i < n; ++i) {
            EXPECT_GE(a[size_t(i)], 0);
            EXPECT_LT(a[size_t(i)], limit);
        }
    }
}

TEST(AutoPlaylists, RandomAlbumsAndTracksOfASmallLibraryHoldEverythingOnce) {
    SeedRandomGenerator(1);
    auto lib = makeLibrary("/m", 4, 3);
    TAutoPlaylists lists(*lib);
    // Bits 2 and 8 make index 0 Random Albums. Four albums of three tracks come back whole: all 12
    // tracks, in album runs.
    lists.SetPlaylistBitField(2 | 8);
    const TPlayList* albums = lists.RandomiseAndGetPlaylist(0);
    ASSERT_EQ(albums->Count(), 12);
    QStringList seen;
    for (int i = 0; i < 12; i += 3) {
        const QString album = albums->at(i)->FAlbum();
        seen << album;
        for (int n = 0; n < 3; ++n) {
            EXPECT_EQ(albums->at(i + n)->FAlbum(), album);
            EXPECT_EQ(albums->at(i + n)->FTrackNum, n + 1) << "album order within an album";
        }
    }
    seen.removeDuplicates();
    EXPECT_EQ(seen.size(), 4);

    auto small = makeLibrary("/s", 7, 1);
    TAutoPlaylists few(*small);
    few.SetPlaylistBitField(8);
    // Seven one-track albums: Random Tracks holds each of the seven paths once.
    const QStringList tracks = pathsIn(*few.RandomiseAndGetPlaylist(0));
    EXPECT_EQ(tracks.size(), 7);
    EXPECT_EQ(QSet<QString>(tracks.begin(), tracks.end()).size(), 7);
}

TEST(AutoPlaylists, RequestsRefillButContentsDoNot) {
    SeedRandomGenerator(3);
    // 60 one-track albums over 40 artists: album i goes to artist i % 40. So artists 0-19 own
    // albums i and i + 40, and artists 20-39 own one each.
    auto lib = makeLibrary("/m", 60, 1, 40);
    TAutoPlaylists lists(*lib);
    lists.SetPlaylistBitField(2 | 4 | 8);
    const QStringList first = pathsIn(*lists.RandomiseAndGetPlaylist(2));
    EXPECT_EQ(first.size(), 20);
    // GetPlaylistContents gives the list as last filled, without drawing again; the next
    // RandomiseAndGetPlaylist draws a new one.
    EXPECT_EQ(pathsIn(*lists.GetPlaylistContents(2)), first);
    EXPECT_NE(pathsIn(*lists.RandomiseAndGetPlaylist(2)), first);
    // Random Albums takes ten albums, here of one track each.
    EXPECT_EQ(lists.RandomiseAndGetPlaylist(0)->Count(), 10);
    // Ten artists, each with all of its albums (artists 0-19 have two, the others one).
    const TPlayList* artists = lists.RandomiseAndGetPlaylist(1);
    QSet<QString> chosen;
    for (const TTrack* t : *artists)
        chosen.insert(t->FArtist());
    EXPECT_EQ(chosen.size(), 10);
    int expected = 0;
    for (const QString& a : chosen)
        expected += a.section(' ', 1).toInt() < 20 ? 2 : 1;
    EXPECT_EQ(artists->Count(), expected);
}

TEST(AutoPlaylists, TopTwentyIsTheMostPlayedFirstAndLeavesTheLibraryOrder) {
    auto lib = makeLibrary("/m", 10, 3);
    ASSERT_TRUE(lib->TrackList.isSorted);
    const QStringList order = pathsIn(lib->TrackList);
    lib->TrackList.at(4)->FPlayCount = 2;
    lib->TrackList.at(9)->FPlayCount = 7;
    // Only these three tracks are given plays; the list holds just them, most played first.
    lib->TrackList.at(20)->FPlayCount = 1;
    TAutoPlaylists lists(*lib);
    lists.SetPlaylistBitField(1);
    const TPlayList* top = lists.RandomiseAndGetPlaylist(0);
    ASSERT_EQ(top->Count(), 3);
    EXPECT_EQ(top->at(0)->FPlayCount, 7);
    EXPECT_EQ(top->at(1)->FPlayCount, 2);
    EXPECT_EQ(top->at(2)->FPlayCount, 1);
    // Ranking leaves the library alone: it keeps its order and its sorted flag.
    EXPECT_EQ(pathsIn(lib->TrackList), order);
    EXPECT_TRUE(lib->TrackList.isSorted);
}

TEST(AutoPlaylists, EmptyLibraryGivesEmptyPlaylists) {
    TMusicLists empty;
    TAutoPlaylists lists(empty);
    lists.SetPlaylistBitField(15);
    // An empty library still gives a playlist at each of the four indices, only with no tracks.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(lists.RandomiseAndGetPlaylist(i)->Count(), 0);
}

} // namespace
