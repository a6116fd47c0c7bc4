/*
 * Tests TTrackHolder, the queue entry that keeps its own copy of a track in TrackHandle next to a
 * pointer into the library in LibraryHandle. ForTrack builds an entry from a library track and
 * ForRadio builds one from a station. CheckLibaryHandle finds the library track again by exact
 * path after a reload, or clears the pointer when the path is gone. Plays are counted only on the
 * library track, and Clone gives an entry that outlives the one it was made from. Each test builds
 * its own TTrackList through addTrack.
 */
#include "player/track_holder.h"

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// Appends a new track to the library and fills it. FPlayCount starts at 5 so increments show, for
// example two plays give 7. The id defaults to 0.
TTrack* addTrack(TTrackList& library, const QString& path, int id = 0) {
    TTrack* track = library[library.AddTrack()];
    track->SetPath(path);
    track->SetTrackName("Name of " + path);
    track->SetAlbum("Album");
    track->FTrackIndex = id;
    track->FPlayCount = 5;
    return track;
}

// The library is reloaded: every old track object is freed and new ones are made from the files.
// The holder must find its file again without reading the freed object (ASan reports any read).
TEST(TrackHolderTest, LibraryHandleFollowsAReloadedLibraryAndFailsOnceTheFileIsGone) {
    TTrackList library;
    addTrack(library, "/music/b.mp3");
    TTrack* original = addTrack(library, "/music/a.mp3", 42);
    // The 7 is the time stamp, read back unchanged as TimeStampValue.
    auto holder = TTrackHolder::ForTrack(*original, &library, 7);
    EXPECT_EQ(holder->LibraryHandle, original);
    EXPECT_EQ(holder->TimeStampValue, 7u);
    // The entry's TrackHandle is a separate copy, not the library object, so it survives the
    // library being cleared.
    EXPECT_NE(holder->TrackHandle.get(), original);
    EXPECT_EQ(holder->ID(), 42);

    // Clear frees the original track while LibraryHandle still holds its old address; only
    // CheckLibaryHandle may touch it after this.
    library.Clear();
    addTrack(library, "/music/c.mp3");
    TTrack* reloaded = addTrack(library, "/music/a.mp3", 42);
    // The path "/music/a.mp3" exists again, now as a new object at index 1, and the handle moves
    // to it.
    ASSERT_TRUE(holder->CheckLibaryHandle());
    EXPECT_EQ(holder->LibraryHandle, reloaded);

    library.Clear();
    addTrack(library, "/music/c.mp3");
    // No track has the path now, so the call returns false and nulls the handle.
    EXPECT_FALSE(holder->CheckLibaryHandle());
    EXPECT_EQ(holder->LibraryHandle, nullptr);
    // The entry keeps its copy and still plays.
    EXPECT_EQ(holder->TrackHandle->FPath(), "/music/a.mp3");
    EXPECT_EQ(holder->Name(), "Name of /music/a.mp3");
}

TEST(TrackHolderTest, PlaysAreCountedOnTheLibraryTrackOnly) {
    TTrackList library;
    TTrack* track = addTrack(library, "/music/a.mp3");
    auto holder = TTrackHolder::ForTrack(*track, &library, 0);
    holder->IncPlayCount();
    holder->IncPlayCount();
    // The two plays go to the library track, 5 + 2 = 7, while the entry's own copy stays at 5.
    EXPECT_EQ(track->FPlayCount, 7);
    EXPECT_EQ(holder->TrackHandle->FPlayCount, 5);

    library.Clear();
    TTrack* other = addTrack(library, "/music/other.mp3");
    // The entry's track is gone from the library, so this play lands nowhere, not on an unrelated
    // track.
    holder->IncPlayCount();
    EXPECT_EQ(other->FPlayCount, 5);

    TInternetRadioStation station;
    station.Description = "Radio";
    station.id = kFirstStationId + 3;
    auto radio = TTrackHolder::ForRadio(station, 1);
    radio->IncPlayCount();
    // A radio entry never has a library track, so the play above counts nowhere.
    EXPECT_FALSE(radio->CheckLibaryHandle());
    EXPECT_EQ(radio->ID(), kFirstStationId + 3);
    EXPECT_EQ(radio->DisplayText(), "Radio");
}

// Paths compare exactly; the library's own search ignores A-Z case.
TEST(TrackHolderTest, LookUpByPathTellsPathsThatDifferOnlyInCaseApart) {
    TTrackList library;
    TTrack* upper = addTrack(library, "/music/A.mp3");
    TTrack* lower = addTrack(library, "/music/a.mp3");
    addTrack(library, "/music/b.mp3");
    // Each of the two paths that differ only in case finds its own track.
    EXPECT_EQ(FindLibraryTrack(library, "/music/A.mp3"), upper);
    EXPECT_EQ(FindLibraryTrack(library, "/music/a.mp3"), lower);
    // "/music/b.mp3" exists, but the upper-case query does not match it.
    EXPECT_EQ(FindLibraryTrack(library, "/music/B.mp3"), nullptr);
    EXPECT_EQ(FindLibraryTrack(library, "/music/c.mp3"), nullptr);
    TTrackList empty;
    EXPECT_EQ(FindLibraryTrack(empty, "/music/a.mp3"), nullptr);
}

// What a player keeps of the entry it plays must outlive the entry.
TEST(TrackHolderTest, CloneOwnsItsOwnCopies) {
    TTrackList library;
    TTrack* track = addTrack(library, "/music/a.mp3", 9);
    track->SetArtist("Artist");
    auto holder = TTrackHolder::ForTrack(*track, &library, 3);
    auto clone = holder->Clone();
    holder.reset();
    // The clone's DisplayText joins name, album and artist with " - ", read after the original
    // holder is destroyed.
    EXPECT_EQ(clone->DisplayText(), "Name of /music/a.mp3 - Album - Artist");
    EXPECT_EQ(clone->TimeStampValue, 3u);
    EXPECT_TRUE(clone->CheckLibaryHandle());
    // The clone keeps pointing at the same library track as the original did.
    EXPECT_EQ(clone->LibraryHandle, track);

    TInternetRadioStation station;
    station.Description = "Radio";
    auto radio = TTrackHolder::ForRadio(station, 1);
    auto radioClone = radio->Clone();
    radio.reset();
    EXPECT_TRUE(radioClone->IsRadio());
    EXPECT_EQ(radioClone->Name(), "Radio");
    // A radio entry has no track copy at all.
    EXPECT_EQ(radioClone->TrackHandle, nullptr);
}

} // namespace
