/*
 * Tests TTrackQueue, one player's list of entries. It covers stepping under the three repeat
 * states, the names around the current entry, appends from every kind of source, summaries, button
 * and setter events, clearing, edits by id and by position, surviving a library reload, handlers
 * that destroy the queue, and saving to and loading from a per-player m3u file under home. The
 * fixture builds a small library and a queue for slot 1 whose four callbacks append text lines to
 * events_, so tests check the state and the ordered events together. The StartMusicOnFirstTrackAdd
 * option decides whether an append to an empty queue starts playing.
 */
#include "player/track_queue.h"

#include "base/random.h"
#include "base/settings_store.h"
#include "support/temp_tree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

using namespace velmor;
using velmor::test::TempTree;

namespace {

// A small library: album "A" (a0..a2, 60 s each), album "B" (b0, b1, 100 s each) and loose
// tracks t0..t5 (10 s each, one album "T"), with an artist, genre, year and playlist over them.
// The queue is player slot 1, "Kitchen", its events recorded as text.
class TrackQueueTest : public velmor::test::VelmorEnvTest {
protected:
    // The order matters: options_ is made from *store_, and the queue needs the filled library_
    // and options_.
    void SetUp() override {
        VelmorEnvTest::SetUp();
        store_ = std::make_unique<SettingsStore>(settingsFile_);
        options_ = std::make_unique<TFrame2>(*store_);
        for (int i = 0; i < 3; ++i)
            albumA_.Add(addTrack(QString("a%1").arg(i), "A", 60));
        for (int i = 0; i < 2; ++i)
            albumB_.Add(addTrack(QString("b%1").arg(i), "B", 100));
        for (int i = 0; i < 6; ++i)
            loose_.push_back(addTrack(QString("t%1").arg(i), "T", 10));
        queue_ = makeQueue(1, "Kitchen");
    }

    // The path is "/music/<album>/<name>.mp3", so each name has its own path. FTrackIndex is 500
    // plus the count after adding; in SetUp's order a0 gets 501 and t5 gets 511. byName_ keeps the
    // latest track for a repeated name.
    TTrack* addTrack(const QString& name, const QString& album, int seconds) {
        TTrack* track = library_[library_.AddTrack()];
        track->SetTrackName(name);
        track->SetAlbum(album);
        track->SetPath("/music/" + album + "/" + name + ".mp3");
        track->FTrackLength = seconds;
        track->FTrackIndex = 500 + library_.Count();
        byName_[name] = track;
        return track;
    }

    // Each queue gets the fixture's recording handlers, so several queues write to the one events_
    // list.
    std::unique_ptr<TTrackQueue> makeQueue(int slot, const QString& name) {
        auto queue = std::make_unique<TTrackQueue>(slot, name, library_, *options_);
        bind(*queue);
        return queue;
    }
    void bind(TTrackQueue& queue) {
        // A null item is recorded as "track null", which is what stops and clears show below.
        queue.UserSelectedTrack = [this](TTrackHolder* item) {
            events_ << (item ? "track " + item->Name() : QString("track null"));
        };
        queue.UserSelectedRepeatOne = [this](int s) { events_ << QString("repeat %1").arg(s); };
        queue.UserSelectedShuffleState = [this](int s) { events_ << QString("shuffle %1").arg(s); };
        // The bool is recorded as 0 or 1, so "changed 5 1" means five entries with the flag set.
        queue.QueueChanged = [this](int count, bool fixed) {
            events_ << QString("changed %1 %2").arg(count).arg(int(fixed));
        };
    }

    // A queue of the loose tracks t0..t(n-1), nothing started, no events recorded.
    void fillLoose(int n) {
        // Turning the option off keeps appends from starting anything, and clearing events_ gives
        // each case a clean log.
        options_->StartMusicOnFirstTrackAdd = false;
        for (int i = 0; i < n; ++i)
            queue_->AddTrack(loose_[size_t(i)]);
        events_.clear();
    }
    QStringList names(const TTrackQueue& queue) const {
        QStringList result;
        for (int i = 0; i < queue.GetCount(); ++i)
            result << queue.GetTrack(i)->Name();
        return result;
    }
    // The file a queue saves to and loads from for the given player name.
    QString savedPath(const QString& player) const { return home_ + "/" + player + ".m3u"; }

    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<TFrame2> options_;
    TTrackList library_;
    TAlbum albumA_, albumB_;
    std::vector<TTrack*> loose_;
    QHash<QString, TTrack*> byName_;
    QStringList events_; // before the queue: its destruction still reports
    // As the last member, queue_ is destroyed first, so its destructor can save and report while
    // library_, options_ and events_ still exist.
    std::unique_ptr<TTrackQueue> queue_;
};

// A fresh queue reads "- - -" as its summary; after Clear the same empty queue reads "0 Tracks -
// 0:00 play time".
TEST_F(TrackQueueTest, StartsEmptyWithRepeatAllAndNoShuffle) {
    EXPECT_EQ(queue_->GetCount(), 0);
    EXPECT_EQ(queue_->GetCurTrackIndex(), -1);
    EXPECT_EQ(queue_->GetRepeatState(), 2);
    EXPECT_FALSE(queue_->GetShuffleState());
    EXPECT_TRUE(queue_->GetQueueAllOneSource());
    EXPECT_EQ(queue_->SummaryText(), "- - -");
    EXPECT_EQ(queue_->PlayerName(), "Kitchen");
}

// Repeat 0 is off, 1 is one track and 2 is all. For example {2, 3, 2, 'n'} wraps from the last of
// three to 0 and starts t0, while {0, 3, 2, 'n'} runs off the end: the index becomes -1, the
// result is false and nothing starts. Previous from 0 with repeat off stays at 0 and restarts t0.
TEST_F(TrackQueueTest, SteppingFollowsTheRepeatState) {
    struct Case {
        int repeat, count, current;
        char step; // 'n' next, 'p' previous
        int position;
        bool result;
        QString started; // empty: nothing starts
    };
    const Case cases[] = {
        {0, 3, 1, 'n', 2, true, "t2"},  {0, 3, 2, 'n', -1, false, ""},
        {0, 3, -1, 'n', 0, true, "t0"}, {0, 0, -1, 'n', -1, false, ""},
        {1, 3, 1, 'n', 1, true, "t1"},  {2, 3, 2, 'n', 0, true, "t0"},
        {2, 3, 0, 'n', 1, true, "t1"},  {2, 0, -1, 'n', -1, false, ""},
        {2, 1, 0, 'n', 0, true, "t0"},  {0, 3, -1, 'p', 0, true, "t0"},
        {0, 3, 2, 'p', 1, true, "t1"},  {0, 3, 0, 'p', 0, true, "t0"},
        {1, 3, 2, 'p', 2, true, "t2"},  {2, 3, 0, 'p', 2, true, "t2"},
        {2, 3, -1, 'p', -1, true, ""},  {0, 0, -1, 'p', -1, true, ""},
        {2, 0, -1, 'p', -1, true, ""},
    };
    for (const Case& c : cases) {
        // A fresh queue for each case, so no position or repeat state carries over.
        queue_ = makeQueue(1, "Kitchen");
        fillLoose(c.count);
        queue_->SetRepeatState(c.repeat);
        // A current value of -1 leaves no current entry and starts nothing.
        queue_->GetTrackAtIndex(c.current);
        // Clearing here leaves only what the step itself started.
        events_.clear();
        // GetPrevTrack returns nothing, so the 'p' cases keep true.
        bool result = true;
        if (c.step == 'n')
            result = queue_->GetNextTrack();
        else
            queue_->GetPrevTrack();
        const std::string label = QString("repeat %1 count %2 current %3 step %4")
                                      .arg(c.repeat)
                                      .arg(c.count)
                                      .arg(c.current)
                                      .arg(c.step)
                                      .toStdString();
        EXPECT_EQ(queue_->GetCurTrackIndex(), c.position) << label;
        EXPECT_EQ(result, c.result) << label;
        EXPECT_EQ(events_, c.started.isEmpty() ? QStringList{} : QStringList{"track " + c.started})
            << label;
    }
}

// The names around the entry: {2, 3, 2} gives next t0 then t1, and previous t1 then t0. Repeat one
// acts like off here, so {1, 3, 2} has no next names. With one entry and repeat all, next and
// previous are t0 and the second names are empty.
TEST_F(TrackQueueTest, NamesAroundTheCurrentEntryWrapOnlyWithRepeatAll) {
    struct Case {
        int repeat, count, current;
        QString next, nextNext, prev, prevPrev;
    };
    const Case cases[] = {
        {2, 1, 0, "t0", "", "t0", ""},     {0, 1, 0, "", "", "", ""},
        {2, 3, 2, "t0", "t1", "t1", "t0"}, {2, 3, 0, "t1", "t2", "t2", "t1"},
        {2, 3, 1, "t2", "t0", "t0", "t2"}, {1, 3, 2, "", "", "t1", "t0"},
        {1, 3, 0, "t1", "t2", "", ""},     {0, 3, -1, "t0", "t1", "", ""},
        {2, 3, -1, "t0", "t1", "t2", ""},  {2, 0, -1, "", "", "", ""},
        {0, 5, 2, "t3", "t4", "t1", "t0"}, {2, 2, 1, "t0", "t1", "t0", "t1"},
    };
    for (const Case& c : cases) {
        queue_ = makeQueue(1, "Kitchen");
        fillLoose(c.count);
        queue_->SetRepeatState(c.repeat);
        queue_->GetTrackAtIndex(c.current);
        // The "x" start values show that every name is written, including the empty ones.
        QString next = "x", nextNext = "x", prev = "x", prevPrev = "x";
        queue_->GetNextTrackNames(next, nextNext);
        queue_->GetPrevTrackNames(prev, prevPrev);
        const std::string label = QString("repeat %1 count %2 current %3")
                                      .arg(c.repeat)
                                      .arg(c.count)
                                      .arg(c.current)
                                      .toStdString();
        EXPECT_EQ(next, c.next) << label;
        EXPECT_EQ(nextNext, c.nextNext) << label;
        EXPECT_EQ(prev, c.prev) << label;
        EXPECT_EQ(prevPrev, c.prevPrev) << label;
    }
}

TEST_F(TrackQueueTest, AppendsKeepTheOrdersAndStartOnlyAnEmptyQueue) {
    TArtistList artists;
    TArtist* artist = artists[artists.AddArtist()];
    artist->Add(&albumB_);
    artist->Add(&albumA_);
    // The artist's albums are appended in the order they were added to it, B before A.
    queue_->AddArtist(artist);
    EXPECT_EQ(names(*queue_), (QStringList{"b0", "b1", "a0", "a1", "a2"}));
    // The change notice comes before the start of the first entry.
    EXPECT_EQ(events_, (QStringList{"changed 5 1", "track b0"}));
    EXPECT_EQ(queue_->GetCurTrackIndex(), 0);
    // The field says one source was added; the test looks at the albums.
    EXPECT_TRUE(queue_->GetQueueAllOneSource());
    EXPECT_FALSE(queue_->IsQueueAllOneSource());
    // 2 × 100 + 3 × 60 = 380 s, which reads 6:20.
    EXPECT_EQ(queue_->SummaryText(), "5 Tracks - 6:20 play time");

    events_.clear();
    queue_->AddTrack(loose_[0]);
    // Appending to a queue that is not empty starts nothing, and the flag drops to 0.
    EXPECT_EQ(events_, QStringList{"changed 6 0"});
    queue_->AddAlbum(&albumA_);
    EXPECT_FALSE(queue_->GetQueueAllOneSource());
    EXPECT_EQ(queue_->GetCurTrackIndex(), 0);
    // For the slot-1 queue the mark is 2, even though a1 now holds two entries.
    EXPECT_EQ(byName_["a1"]->InQueue, 2);

    TGenreList genres;
    TGenre genre(&genres);
    genre.Add(&albumA_);
    genre.Add(&albumB_);
    TYear year;
    year.Add(&albumB_);
    TPlayList playlist;
    playlist.Add(loose_[3]);
    playlist.Add(loose_[1]);
    playlist.Add(loose_[3]);
    struct Case {
        std::function<void(TTrackQueue&)> append;
        QStringList order;
    };
    // Genres keep the order their albums were added in, and playlists keep their repeats.
    const Case cases[] = {
        {[&](TTrackQueue& q) { q.AddGenre(&genre); }, {"a0", "a1", "a2", "b0", "b1"}},
        {[&](TTrackQueue& q) { q.AddYear(&year); }, {"b0", "b1"}},
        {[&](TTrackQueue& q) { q.AddPlayList(&playlist); }, {"t3", "t1", "t3"}},
        {[&](TTrackQueue& q) { q.AddAlbum(&albumA_); }, {"a0", "a1", "a2"}},
    };
    options_->StartMusicOnFirstTrackAdd = false;
    for (const Case& c : cases) {
        auto queue = makeQueue(2, "Den");
        events_.clear();
        c.append(*queue);
        EXPECT_EQ(names(*queue), c.order);
        EXPECT_EQ(queue->GetCurTrackIndex(), -1);
        // Each fresh queue reports a single change for the whole append, with the flag set.
        EXPECT_EQ(events_, QStringList{QString("changed %1 1").arg(c.order.size())});
    }
    // Nothing to append: nothing starts, even with the option set.
    options_->StartMusicOnFirstTrackAdd = true;
    auto queue = makeQueue(2, "Den");
    TAlbum empty;
    // An empty album and a null one both add nothing and start nothing.
    queue->AddAlbum(&empty);
    queue->AddAlbum(nullptr);
    EXPECT_EQ(queue->GetCount(), 0);
    EXPECT_EQ(queue->GetCurTrackIndex(), -1);
}

TEST_F(TrackQueueTest, StationsJoinNetworkedQueuesOnly) {
    TInternetRadioStation station;
    station.Description = "Jazz FM";
    station.id = kFirstStationId + 2;
    // Slot 0, "PC", takes no stations but still reports a change with the flag set.
    auto pc = makeQueue(0, "PC");
    events_.clear();
    pc->AddRadioStation(&station);
    EXPECT_EQ(pc->GetCount(), 0);
    EXPECT_EQ(events_, QStringList{"changed 0 1"});

    events_.clear();
    queue_->AddRadioStation(&station);
    EXPECT_EQ(events_, (QStringList{"changed 1 1", "track Jazz FM"}));
    // A lone station is one source, and a track added after it makes two.
    EXPECT_TRUE(queue_->IsQueueAllOneSource());
    queue_->AddTrack(loose_[0]);
    EXPECT_FALSE(queue_->IsQueueAllOneSource());
    // The station adds no play time, so only t0's 10 s counts.
    EXPECT_EQ(queue_->SummaryText(), "2 Tracks - 0:10 play time");
    // The copy is the queue's own.
    station.Description = "Renamed";
    // The queue copied the station, so renaming the original leaves the entry's name as it was.
    EXPECT_EQ(queue_->GetTrack(0)->Name(), "Jazz FM");
}

// Hours appear only from 3600 s up, and minutes and seconds are then two digits. "Track" is
// singular only for 1, so 0 reads "Tracks". The last case is 16,000,000 s = 4444 h 26 min 40 s:
// hours are not wrapped at 24, and seconds are qint64 to hold it.
TEST_F(TrackQueueTest, SummaryTexts) {
    struct Case {
        int count;
        qint64 seconds;
        QString text;
    };
    const Case cases[] = {
        {1, 187, "1 Track - 3:07 play time"},
        {12, 3725, "12 Tracks - 1:02:05 play time"},
        {0, 0, "0 Tracks - 0:00 play time"},
        {2, 59, "2 Tracks - 0:59 play time"},
        {3, 36000, "3 Tracks - 10:00:00 play time"},
        {4, 3600, "4 Tracks - 1:00:00 play time"},
        {40000, 40000LL * 400, "40000 Tracks - 4444:26:40 play time"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TTrackQueue::FormatSummary(c.count, c.seconds), c.text);
}

TEST_F(TrackQueueTest, ButtonsAndSettersRaiseTheirEvents) {
    options_->StartMusicOnFirstTrackAdd = false;
    queue_->AddAlbum(&albumA_);
    events_.clear();
    // A fixed seed makes the shuffle repeatable; turning it off restores a0 a1 a2.
    SeedRandomGenerator(4);
    queue_->ShuffleButtonClick();
    EXPECT_TRUE(queue_->GetShuffleState());
    queue_->ShuffleButtonClick();
    EXPECT_FALSE(queue_->GetShuffleState());
    EXPECT_EQ(names(*queue_), (QStringList{"a0", "a1", "a2"}));
    // Each click reports its shuffle state first and the queue change after it.
    EXPECT_EQ(events_, (QStringList{"shuffle 1", "changed 3 1", "shuffle 0", "changed 3 1"}));

    events_.clear();
    queue_->RepeatOneButtonClick(); // 2 -> 1
    queue_->RepeatOneButtonClick(); // 1 -> 0
    queue_->RepeatAllButtonClick(); // 0 -> 2
    queue_->RepeatAllButtonClick(); // 2 -> 0
    queue_->RepeatOneButtonClick(); // 0 -> 1
    queue_->RepeatAllButtonClick(); // 1 -> 2
    // Each RepeatAllButtonClick adds "changed 3 1" after its repeat notice, and
    // RepeatOneButtonClick adds none.
    EXPECT_EQ(events_, (QStringList{"repeat 1", "repeat 0", "repeat 2", "changed 3 1", "repeat 0",
                                    "changed 3 1", "repeat 1", "repeat 2", "changed 3 1"}));

    events_.clear();
    // Out-of-range values 3 and -1 are ignored, leaving 2. The repeat setter raises no event.
    queue_->SetRepeatState(3);
    queue_->SetRepeatState(-1);
    EXPECT_EQ(queue_->GetRepeatState(), 2);
    queue_->SetRepeatState(1);
    EXPECT_EQ(queue_->GetRepeatState(), 1);
    EXPECT_TRUE(events_.isEmpty());
    // The shuffle setter treats any nonzero value as on and raises a change on every call, even 9
    // while already on, but no shuffle notice.
    queue_->SetShuffleState(1);
    EXPECT_TRUE(queue_->GetShuffleState());
    queue_->SetShuffleState(9);
    EXPECT_TRUE(queue_->GetShuffleState());
    queue_->SetShuffleState(0);
    EXPECT_FALSE(queue_->GetShuffleState());
    EXPECT_EQ(names(*queue_), (QStringList{"a0", "a1", "a2"}));
    EXPECT_EQ(events_, (QStringList{"changed 3 1", "changed 3 1", "changed 3 1"}));
}

TEST_F(TrackQueueTest, ClearStopsEmptiesAndResetsTheShuffle) {
    queue_->AddAlbum(&albumB_);
    queue_->AddTrack(loose_[0]);
    queue_->SetShuffleState(1);
    events_.clear();
    // Clearing the queue resets the shuffle state and drops every track's mark in the queue.
    queue_->Clear();
    EXPECT_EQ(queue_->GetCount(), 0);
    EXPECT_EQ(queue_->GetCurTrackIndex(), -1);
    EXPECT_FALSE(queue_->GetShuffleState());
    EXPECT_TRUE(queue_->GetQueueAllOneSource());
    // The field is set again only after the list has reported its removals.
    EXPECT_EQ(events_,
              (QStringList{"track null", "track null", "changed 0 0", "shuffle 0", "changed 0 1"}));
    EXPECT_EQ(byName_["b0"]->InQueue, 0);
    EXPECT_EQ(loose_[0]->InQueue, 0);
    // Once cleared, the summary shows zero counts rather than the fresh queue's "- - -".
    EXPECT_EQ(queue_->SummaryText(), "0 Tracks - 0:00 play time");
}

TEST_F(TrackQueueTest, EditsByIdentifierAndPosition) {
    // t1 is now at positions 1 and 4, and t2 at position 2 becomes current.
    fillLoose(4);
    queue_->AddTrack(loose_[1]);
    const int id1 = loose_[1]->FTrackIndex;
    queue_->GetTrackAtIndex(2);
    events_.clear();

    queue_->RemoveTrackID(id1); // the later of the two
    EXPECT_EQ(names(*queue_), (QStringList{"t0", "t1", "t2", "t3"}));
    EXPECT_EQ(events_, QStringList{"changed 4 0"});
    // An unknown id leaves the queue as it is.
    queue_->RemoveTrackID(12345);
    EXPECT_EQ(queue_->GetCount(), 4);

    queue_->MoveTrack(loose_[3]->FTrackIndex, 0); // an exchange, the position keeps its number
    EXPECT_EQ(names(*queue_), (QStringList{"t3", "t1", "t2", "t0"}));
    EXPECT_EQ(queue_->GetCurTrackIndex(), 2);
    // Position 4 equals the count and -1 is below 0, so neither move happens, and neither does a
    // move of an unknown id.
    queue_->MoveTrack(loose_[3]->FTrackIndex, 4);
    queue_->MoveTrack(loose_[3]->FTrackIndex, -1);
    queue_->MoveTrack(12345, 1);
    EXPECT_EQ(names(*queue_), (QStringList{"t3", "t1", "t2", "t0"}));

    events_.clear();
    queue_->GetTrackAtIndex(4); // beyond: nothing
    EXPECT_EQ(queue_->GetCurTrackIndex(), 2);
    queue_->GetTrackAtIndex(-3); // a keypad's negative number: no current entry, nothing starts
    EXPECT_EQ(queue_->GetCurTrackIndex(), -1);
    queue_->GetTrackAtIndex(2);
    queue_->GetTrackAtIndex(2); // the same entry starts again
    queue_->ResetTrackIndex();
    EXPECT_EQ(queue_->GetCurTrackIndex(), -1);
    // Only the two selections of position 2 start anything; 4, -3 and the reset start nothing.
    EXPECT_EQ(events_, (QStringList{"track t2", "track t2"}));
}

TEST_F(TrackQueueTest, EntriesOutliveALibraryReload) {
    fillLoose(3);
    queue_->GetTrackAtIndex(1);
    TTrackHolder* playing = queue_->GetTrack(1);
    // The library reloads t1 and t2 as new objects and loses t0.
    const QString p1 = loose_[1]->FPath();
    const QString p2 = loose_[2]->FPath();
    // Tracks are removed from the library by path.
    library_.RemoveTrack(loose_[0]->FPath());
    library_.RemoveTrack(p1);
    library_.RemoveTrack(p2);
    TTrack* fresh1 = library_[library_.AddTrack()];
    fresh1->SetPath(p1);
    TTrack* fresh2 = library_[library_.AddTrack()];
    fresh2->SetPath(p2);

    // The playing entry finds the new t1 by its path, so the play counts there.
    playing->IncPlayCount();
    EXPECT_EQ(fresh1->FPlayCount, 1);
    // The entry whose path left the library still holds its own copy and name.
    EXPECT_EQ(queue_->GetTrack(0)->TrackHandle->FTrackName(), "t0");
    // Only entries that still have a library track are listed, in queue order.
    EXPECT_EQ(queue_->LibraryTracks(), (std::vector<TTrack*>{fresh1, fresh2}));
    queue_->GetTrack(0)->IncPlayCount(); // not counted anywhere, and no crash
    // RefreshInQueueBits marks the new objects; removing position 2 drops t2's mark.
    queue_->List().RefreshInQueueBits();
    EXPECT_EQ(fresh2->InQueue, 2);
    queue_->List().RemoveTrack(2);
    EXPECT_EQ(fresh2->InQueue, 0);
}

// Handlers run inside the operations; the player that owns the queue may go away in any of them.
TEST_F(TrackQueueTest, HandlersMayDestroyTheQueue) {
    struct Case {
        const char* label;
        std::function<void()> arm;
        std::function<void(TTrackQueue&)> act;
    };
    const Case cases[] = {
        {"changed during an append that starts the queue",
         [&] {
             // The queue is emptied and the option turned on so that the album append starts it.
             queue_->Clear();
             options_->StartMusicOnFirstTrackAdd = true;
             queue_->QueueChanged = [&](int, bool) { queue_.reset(); };
         },
         [&](TTrackQueue& q) { q.AddAlbum(&albumA_); }},
        {"track start during next",
         [&] { queue_->UserSelectedTrack = [&](TTrackHolder*) { queue_.reset(); }; },
         [&](TTrackQueue& q) { q.GetNextTrack(); }},
        {"stop during clear",
         [&] { queue_->UserSelectedTrack = [&](TTrackHolder*) { queue_.reset(); }; },
         [&](TTrackQueue& q) { q.Clear(); }},
        {"shuffle notice during clear",
         [&] { queue_->UserSelectedShuffleState = [&](int) { queue_.reset(); }; },
         [&](TTrackQueue& q) { q.Clear(); }},
        {"changed during removal",
         [&] { queue_->QueueChanged = [&](int, bool) { queue_.reset(); }; },
         [&](TTrackQueue& q) { q.RemoveTrackID(q.GetTrack(0)->ID()); }},
        {"repeat notice", [&] { queue_->UserSelectedRepeatOne = [&](int) { queue_.reset(); }; },
         [&](TTrackQueue& q) { q.RepeatAllButtonClick(); }},
        {"shuffle button", [&] { queue_->UserSelectedShuffleState = [&](int) { queue_.reset(); }; },
         [&](TTrackQueue& q) { q.ShuffleButtonClick(); }},
    };
    for (const Case& c : cases) {
        queue_ = makeQueue(1, "Kitchen");
        fillLoose(3);
        // Making entry 0 current gives next and clear something to start or stop.
        queue_->GetTrackAtIndex(0);
        c.arm();
        // The raw pointer keeps the object reachable for act while queue_ is reset inside it.
        TTrackQueue* raw = queue_.get();
        c.act(*raw);
        // A null queue_ shows that the handler fired during the operation.
        EXPECT_EQ(queue_, nullptr) << c.label;
    }
}

// One path per line in UTF-8, with CRLF after every line including the last. Stations are left out
// and repeated tracks kept.
TEST_F(TrackQueueTest, SavedQueueIsUtf8WithCrLfAndReadsBackWithoutStarting) {
    TTrack* foreign = addTrack(QString::fromUtf8("Åsa – 日本 ü"), "Ωmega", 30);
    TInternetRadioStation station;
    station.Description = "Radio";
    // With no file yet, loading still counts as loaded, which the save below needs.
    queue_->LoadPreviousQueue(); // no file yet
    queue_->AddTrack(loose_[0]);
    queue_->AddRadioStation(&station);
    queue_->AddTrack(foreign);
    queue_->AddTrack(loose_[0]);
    ASSERT_TRUE(queue_->SaveCurrentQueue());
    const QByteArray expected = loose_[0]->FPath().toUtf8() + "\r\n" + foreign->FPath().toUtf8() +
                                "\r\n" + loose_[0]->FPath().toUtf8() + "\r\n";
    EXPECT_EQ(TempTree::readFile(savedPath("Kitchen")), expected);

    // t0 left the library meanwhile: its lines do not come back.
    library_.RemoveTrack(loose_[2]->FPath());
    auto again = makeQueue(1, "Kitchen");
    events_.clear();
    // Loading appends without starting anything and raises one change with the flag off.
    again->LoadPreviousQueue();
    EXPECT_EQ(names(*again), (QStringList{"t0", QString::fromUtf8("Åsa – 日本 ü"), "t0"}));
    EXPECT_EQ(again->GetCurTrackIndex(), -1);
    EXPECT_FALSE(again->GetQueueAllOneSource());
    EXPECT_EQ(events_, QStringList{"changed 3 0"});
    again->LoadPreviousQueue(); // once only
    EXPECT_EQ(again->GetCount(), 3);
}

// A queue holding only stations saves an empty file, while an empty queue removes the file an
// earlier save left.
TEST_F(TrackQueueTest, StationsOnlySaveAnEmptyFileAndAnEmptyQueueNone) {
    TInternetRadioStation station;
    queue_->LoadPreviousQueue();
    queue_->AddRadioStation(&station);
    ASSERT_TRUE(queue_->SaveCurrentQueue());
    ASSERT_TRUE(QFileInfo::exists(savedPath("Kitchen")));
    EXPECT_EQ(TempTree::readFile(savedPath("Kitchen")), QByteArray());

    auto again = makeQueue(1, "Kitchen");
    events_.clear();
    again->LoadPreviousQueue();
    EXPECT_EQ(again->GetCount(), 0);
    // Loading the empty file adds nothing but still reports one change.
    EXPECT_EQ(events_, QStringList{"changed 0 0"});

    queue_->Clear();
    ASSERT_TRUE(queue_->SaveCurrentQueue());
    EXPECT_FALSE(QFileInfo::exists(savedPath("Kitchen")));
}

// A queue that never read its file (closed during the start-up load, recreated by a settings
// change) must not replace it by what little it holds.
TEST_F(TrackQueueTest, AQueueLeavesItsFileAloneUntilItHasLoadedIt) {
    const QByteArray saved = loose_[4]->FPath().toUtf8() + "\r\n";
    // The file is written before the queue made in SetUp loads it, and that queue never loads.
    tree_.writeFile("home/Kitchen.m3u", saved);
    queue_->AddTrack(loose_[1]);
    queue_.reset();
    EXPECT_EQ(TempTree::readFile(savedPath("Kitchen")), saved);

    queue_ = makeQueue(1, "Kitchen");
    // A queue that is made and destroyed without loading also leaves the file as it was.
    queue_.reset();
    EXPECT_EQ(TempTree::readFile(savedPath("Kitchen")), saved);

    // Once loaded, the destruction saves what the queue holds then.
    queue_ = makeQueue(1, "Kitchen");
    // Loading brings back t4; t1 then comes after it.
    queue_->LoadPreviousQueue();
    queue_->AddTrack(loose_[1]);
    events_.clear();
    queue_.reset();
    EXPECT_EQ(TempTree::readFile(savedPath("Kitchen")),
              saved + loose_[1]->FPath().toUtf8() + "\r\n");
    // The destruction empties the queue and reports it as Clear would, without the shuffle notice,
    // and clears the marks.
    EXPECT_EQ(events_, (QStringList{"track null", "changed 0 0", "changed 0 1"}));
    EXPECT_EQ(loose_[1]->InQueue, 0);
    EXPECT_EQ(loose_[4]->InQueue, 0);
}

TEST_F(TrackQueueTest, SavingNeverWritesWhatCannotReadBackAsTheSameQueue) {
    // A path with a line break would read back as two other paths, one of them a library track.
    TTrack* odd = addTrack("odd", "T", 1);
    odd->SetPath("/music/x\n" + loose_[5]->FPath());
    queue_->LoadPreviousQueue();
    queue_->AddTrack(odd);
    ASSERT_TRUE(queue_->SaveCurrentQueue());
    auto again = makeQueue(1, "Kitchen");
    again->LoadPreviousQueue();
    // The save succeeds, yet nothing from it loads back.
    EXPECT_EQ(again->GetCount(), 0);

    // A name that is no plain file name saves and loads nothing, anywhere.
    auto escaping = makeQueue(2, "../outside");
    // An empty path means there is neither a file to load nor one to save to.
    EXPECT_EQ(escaping->SavedQueuePath(), "");
    escaping->LoadPreviousQueue();
    escaping->AddTrack(loose_[0]);
    EXPECT_FALSE(escaping->SaveCurrentQueue());
    escaping.reset();
    EXPECT_FALSE(QFileInfo::exists(tree_.path("outside.m3u")));
    // No file is written anywhere in the tree, not only outside home.
    EXPECT_EQ(QDir(tree_.root()).entryList(QDir::Files), QStringList{});

    // A save that fails says so.
    auto blocked = makeQueue(3, "Blocked");
    blocked->LoadPreviousQueue();
    // The folder is made after the load, so the load found nothing and only the save meets it.
    tree_.makeFolder("home/Blocked.m3u/inside");
    blocked->AddTrack(loose_[0]);
    EXPECT_FALSE(blocked->SaveCurrentQueue());
    EXPECT_TRUE(QFileInfo(savedPath("Blocked")).isDir());
}

} // namespace
