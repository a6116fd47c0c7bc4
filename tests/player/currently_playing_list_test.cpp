#include "player/currently_playing_list.h"

#include "base/random.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// A library of tracks named "t0".."t<n-1>" (path "/m/t<i>.mp3", identifier 100 + i) and a list
// of player slot 2 whose notifications are recorded.
class CurrentlyPlayingListTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 12; ++i) {
            TTrack* track = library_[library_.AddTrack()];
            track->SetTrackName(QString("t%1").arg(i));
            track->SetPath(QString("/m/t%1.mp3").arg(i));
            track->FTrackIndex = 100 + i;
            tracks_.push_back(track);
        }
        list_ = std::make_unique<TCurrentlyPlayingListBox>(2, library_);
        list_->PlayClick = [this](int i) { events_ << QString("play %1").arg(i); };
        list_->DeleteClick = [this](int i) {
            events_ << QString("delete %1 at %2").arg(i).arg(list_->CurPlayingIndex());
        };
        list_->QueueModified = [this] { events_ << "modified"; };
        list_->Stop = [this] { events_ << "stop"; };
    }

    void add(std::initializer_list<int> indexes) {
        for (int i : indexes)
            list_->AddItem(tracks_[size_t(i)]);
    }
    QStringList names() const {
        QStringList result;
        for (int i = 0; i < list_->Count(); ++i)
            result << list_->GetName(i);
        return result;
    }

    TTrackList library_;
    std::vector<TTrack*> tracks_;
    std::unique_ptr<TCurrentlyPlayingListBox> list_;
    QStringList events_;
};

TEST_F(CurrentlyPlayingListTest, EntriesCarryCopiesStampsAndDisplayTexts) {
    tracks_[0]->SetAlbum("Al");
    tracks_[0]->SetArtist("Ar");
    add({0, 1});
    TInternetRadioStation station;
    station.Description = "Station";
    station.id = kFirstStationId;
    EXPECT_TRUE(list_->AddRadio(&station));
    ASSERT_EQ(list_->Count(), 3);
    EXPECT_EQ(list_->GetTrack(0)->DisplayText(), "t0 - Al - Ar");
    EXPECT_EQ(list_->GetTrack(2)->DisplayText(), "Station");
    EXPECT_EQ(list_->GetName(2), "Station");
    EXPECT_EQ(list_->GetName(3), "");
    EXPECT_EQ(list_->GetName(-1), "");
    EXPECT_EQ(list_->GetTrack(3), nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list_->GetTrack(i)->TimeStampValue, std::uint32_t(i));
    EXPECT_EQ(list_->NextTimeStamp(), 3u);
    EXPECT_EQ(list_->PosSlotNumber(), 4);
    EXPECT_EQ(list_->NegSlotNumber(), ~4);
    EXPECT_EQ(list_->CurPlayingIndex(), -1);
    EXPECT_TRUE(events_.isEmpty());

    // The "PC" player plays no radio.
    TCurrentlyPlayingListBox pc(0, library_);
    EXPECT_FALSE(pc.AddRadio(&station));
    EXPECT_EQ(pc.Count(), 0);
    EXPECT_FALSE(pc.AddItem(nullptr));
}

TEST_F(CurrentlyPlayingListTest, InQueueBitStaysWhileAnotherEntryHoldsTheFile) {
    tracks_[3]->InQueue = 1 | 8; // other players' bits are never touched
    add({3, 4, 3});
    EXPECT_EQ(tracks_[3]->InQueue, 1 | 4 | 8);
    EXPECT_EQ(list_->PathCount("/m/t3.mp3"), 2);
    list_->RemoveTrack(2);
    EXPECT_EQ(tracks_[3]->InQueue, 1 | 4 | 8);
    EXPECT_EQ(list_->PathCount("/m/t3.mp3"), 1);
    list_->RemoveTrack(0);
    EXPECT_EQ(tracks_[3]->InQueue, 1 | 8);
    EXPECT_EQ(tracks_[4]->InQueue, 4);
    EXPECT_EQ(names(), QStringList{"t4"});
}

TEST_F(CurrentlyPlayingListTest, RemovalKeepsThePositionOnItsEntry) {
    add({0, 1, 2, 3, 4});
    list_->SetCurPlayingIndex(3);
    events_.clear();

    list_->RemoveTrack(1); // above the current entry: it moves up, nothing restarts
    EXPECT_EQ(list_->CurPlayingIndex(), 2);
    EXPECT_EQ(list_->GetName(2), "t3");
    list_->RemoveTrack(3); // below: stays
    EXPECT_EQ(list_->CurPlayingIndex(), 2);
    list_->RemoveTrack(2); // the current entry: the player stops, nothing is current
    EXPECT_EQ(list_->CurPlayingIndex(), -1);
    list_->RemoveTrack(5); // outside: ignored
    list_->RemoveTrack(-1);
    EXPECT_EQ(names(), (QStringList{"t0", "t2"}));
    // The notification sees the position already adjusted.
    EXPECT_EQ(events_, (QStringList{"delete 1 at 2", "delete 3 at 2", "stop", "delete 2 at -1"}));

    events_.clear();
    list_->DontSendQueueCount = true;
    list_->RemoveTrack(0);
    EXPECT_TRUE(events_.isEmpty());
}

TEST_F(CurrentlyPlayingListTest, RemovingSelectedLinesAndClearingNotifyOnce) {
    add({0, 1, 2, 3, 4, 5});
    list_->SetCurPlayingIndex(4);
    events_.clear();
    list_->RemoveTracks({1, 3, 1, 9});
    EXPECT_EQ(names(), (QStringList{"t0", "t2", "t4", "t5"}));
    EXPECT_EQ(list_->CurPlayingIndex(), 2);
    EXPECT_EQ(events_, (QStringList{"delete 1 at 2"}));

    events_.clear();
    list_->ClearList();
    EXPECT_EQ(list_->Count(), 0);
    EXPECT_EQ(list_->CurPlayingIndex(), -1);
    EXPECT_EQ(events_, (QStringList{"stop", "stop", "delete 0 at -1"}));
    for (TTrack* track : tracks_)
        EXPECT_EQ(track->InQueue, 0);
    EXPECT_FALSE(list_->DontSendQueueCount);
}

TEST_F(CurrentlyPlayingListTest, IndexOfIdFindsTheLastMatch) {
    add({5, 6, 5, 7});
    TInternetRadioStation station;
    station.id = kFirstStationId + 1;
    list_->AddRadio(&station);
    EXPECT_EQ(list_->IndexOfID(105), 2);
    EXPECT_EQ(list_->IndexOfID(106), 1);
    EXPECT_EQ(list_->IndexOfID(kFirstStationId + 1), 4);
    EXPECT_EQ(list_->IndexOfID(999), -1);
}

TEST_F(CurrentlyPlayingListTest, SetPositionStartsOnlyEntriesThatExist) {
    add({0, 1});
    list_->SetCurPlayingIndex(1);
    list_->SetCurPlayingIndex(2);
    EXPECT_EQ(list_->CurPlayingIndex(), -1);
    list_->SetCurPlayingIndex(-7);
    EXPECT_EQ(list_->CurPlayingIndex(), -1);
    list_->SetCurPlayingIndex(0);
    list_->ResetCurPlayingIndex();
    EXPECT_EQ(list_->CurPlayingIndex(), -1);
    EXPECT_EQ(events_, (QStringList{"play 1", "play 0"}));
}

// The exchange rule draws r from 1 to n - 2 only: three entries always end the same way, and two
// entries without a current one always exchange.
TEST_F(CurrentlyPlayingListTest, ShuffleFollowsItsExchangeRule) {
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        SeedRandomGenerator(seed);
        list_->ClearList();
        add({0, 1, 2});
        list_->Shuffle();
        EXPECT_EQ(names(), (QStringList{"t1", "t2", "t0"})) << seed;

        list_->ClearList();
        add({0, 1});
        list_->Shuffle();
        EXPECT_EQ(names(), (QStringList{"t1", "t0"})) << seed;
    }
    list_->ClearList();
    add({4});
    list_->Shuffle();
    EXPECT_EQ(names(), QStringList{"t4"});
}

TEST_F(CurrentlyPlayingListTest, ShuffleMovesTheCurrentEntryToTheTopWithoutRestartingIt) {
    add({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    SeedRandomGenerator(11);
    list_->SetCurPlayingIndex(6);
    events_.clear();
    list_->Shuffle();
    EXPECT_EQ(list_->CurPlayingIndex(), 0);
    EXPECT_EQ(list_->GetName(0), "t6");
    EXPECT_TRUE(events_.isEmpty());
    QStringList sorted = names();
    sorted.sort();
    EXPECT_EQ(sorted, (QStringList{"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9"}));
    // Never the order of adding for ten entries with this seed: something did move.
    EXPECT_NE(names(), (QStringList{"t6", "t1", "t2", "t3", "t4", "t5", "t0", "t7", "t8", "t9"}));
}

TEST_F(CurrentlyPlayingListTest, UnShuffleRestoresTheOrderOfAddingAfterRemovalsAndAdds) {
    add({0, 1, 2, 3, 4, 5, 6, 7});
    SeedRandomGenerator(5);
    list_->SetCurPlayingIndex(5);
    list_->Shuffle();
    list_->RemoveTrack(list_->IndexOfID(102));
    add({9, 8});
    list_->Shuffle();
    const int current = list_->CurPlayingIndex();
    ASSERT_GE(current, 0);
    const std::uint32_t currentStamp = list_->GetTrack(current)->TimeStampValue;
    events_.clear();
    list_->UnShuffle();
    EXPECT_EQ(names(), (QStringList{"t0", "t1", "t3", "t4", "t5", "t6", "t7", "t9", "t8"}));
    EXPECT_EQ(list_->GetTrack(list_->CurPlayingIndex())->TimeStampValue, currentStamp);
    EXPECT_EQ(list_->GetName(list_->CurPlayingIndex()), "t5");
    EXPECT_TRUE(events_.isEmpty());

    // Nothing current stays nothing current.
    list_->ResetCurPlayingIndex();
    list_->Shuffle();
    list_->UnShuffle();
    EXPECT_EQ(list_->CurPlayingIndex(), -1);
    EXPECT_EQ(names().first(), "t0");
}

// Dragging the selected lines from line `start` to line `target`.
TEST_F(CurrentlyPlayingListTest, DraggedLinesMoveAndTheCurrentPositionFollows) {
    struct Case {
        std::vector<int> selected;
        int start, target, current;
        QStringList order;
        int newCurrent;
        std::vector<int> moved;
    };
    const Case cases[] = {
        // one line down past the current one
        {{1}, 1, 4, 2, {"t0", "t2", "t3", "t4", "t1", "t5"}, 1, {4}},
        // one line up past the current one
        {{4}, 4, 1, 2, {"t0", "t4", "t1", "t2", "t3", "t5"}, 3, {1}},
        // the current line itself
        {{2}, 2, 5, 2, {"t0", "t1", "t3", "t4", "t5", "t2"}, 5, {5}},
        // onto the current line from above and from below
        {{0}, 0, 3, 3, {"t1", "t2", "t3", "t0", "t4", "t5"}, 2, {3}},
        {{5}, 5, 3, 3, {"t0", "t1", "t2", "t5", "t3", "t4"}, 4, {3}},
        // below the last line: both lines stop at the last position in turn, the one moved
        // last ending there
        {{0, 1}, 1, 6, -1, {"t2", "t3", "t4", "t5", "t1", "t0"}, -1, {4, 5}},
        // two lines up, one clamped at the top
        {{1, 4}, 4, 2, 0, {"t1", "t0", "t4", "t2", "t3", "t5"}, 1, {0, 2}},
        // offset 0 and an empty selection change nothing
        {{3}, 3, 3, 3, {"t0", "t1", "t2", "t3", "t4", "t5"}, 3, {3}},
        {{}, 0, 4, 3, {"t0", "t1", "t2", "t3", "t4", "t5"}, 3, {}},
    };
    for (const Case& c : cases) {
        list_->ClearList();
        add({0, 1, 2, 3, 4, 5});
        if (c.current >= 0)
            list_->SetCurPlayingIndex(c.current);
        events_.clear();
        const std::vector<int> moved = list_->MoveLines(c.selected, c.start, c.target);
        const QString label = QString("start %1 target %2").arg(c.start).arg(c.target);
        EXPECT_EQ(names(), c.order) << label.toStdString();
        EXPECT_EQ(list_->CurPlayingIndex(), c.newCurrent) << label.toStdString();
        EXPECT_EQ(moved, c.moved) << label.toStdString();
        EXPECT_EQ(events_, c.selected.empty() ? QStringList{} : QStringList{"modified"});
    }
}

TEST_F(CurrentlyPlayingListTest, ExchangeKeepsThePositionNumber) {
    add({0, 1, 2});
    list_->SetCurPlayingIndex(0);
    EXPECT_TRUE(list_->ExchangeEntries(0, 2));
    EXPECT_EQ(names(), (QStringList{"t2", "t1", "t0"}));
    EXPECT_EQ(list_->CurPlayingIndex(), 0);
    EXPECT_FALSE(list_->ExchangeEntries(0, 3));
    EXPECT_FALSE(list_->ExchangeEntries(-1, 1));
}

TEST_F(CurrentlyPlayingListTest, AFullQueueTakesNoMoreEntries) {
    list_->MaxEntries = 3;
    add({0, 1, 2, 3});
    TInternetRadioStation station;
    EXPECT_FALSE(list_->AddRadio(&station));
    EXPECT_EQ(list_->Count(), 3);
    EXPECT_EQ(tracks_[3]->InQueue, 0);
    EXPECT_EQ(list_->NextTimeStamp(), 3u);
}

// Handlers run inside the operations; one that destroys the list, or rearranges it, must leave
// the operation sound.
TEST_F(CurrentlyPlayingListTest, HandlersMayDestroyOrRearrangeTheListMidOperation) {
    add({0, 1, 2});
    list_->SetCurPlayingIndex(1);
    list_->Stop = [this] { list_.reset(); };
    list_->RemoveTrack(1);
    EXPECT_EQ(list_, nullptr);
    // Its entries went with it, and so did this player's bits.
    EXPECT_EQ(tracks_[0]->InQueue, 0);
    EXPECT_EQ(tracks_[1]->InQueue, 0);

    list_ = std::make_unique<TCurrentlyPlayingListBox>(2, library_);
    add({0, 1, 2});
    list_->PlayClick = [this](int) { list_.reset(); };
    list_->SetCurPlayingIndex(2);
    EXPECT_EQ(list_, nullptr);

    list_ = std::make_unique<TCurrentlyPlayingListBox>(2, library_);
    add({0, 1, 2});
    list_->DeleteClick = [this](int) { list_.reset(); };
    list_->ClearList();
    EXPECT_EQ(list_, nullptr);

    // The stop handler exchanges the playing entry away: the entry that was asked for goes.
    list_ = std::make_unique<TCurrentlyPlayingListBox>(2, library_);
    add({0, 1, 2});
    list_->SetCurPlayingIndex(1);
    list_->Stop = [this] {
        list_->ExchangeEntries(1, 2);
        list_->RemoveTrack(0); // refused: a removal is running
    };
    list_->RemoveTrack(1);
    EXPECT_EQ(names(), (QStringList{"t0", "t2"}));
    EXPECT_EQ(tracks_[1]->InQueue, 0);
    list_->Stop = nullptr;
    list_->RemoveTrack(0); // the guard is released again
    EXPECT_EQ(names(), QStringList{"t2"});
}

TEST_F(CurrentlyPlayingListTest, InQueueBitsComeBackAfterTheLibraryReplacedItsTracks) {
    add({0, 1});
    library_.Clear();
    tracks_.clear();
    TTrack* fresh = library_[library_.AddTrack()];
    fresh->SetPath("/m/t1.mp3");
    list_->RefreshInQueueBits();
    EXPECT_EQ(fresh->InQueue, 4);
    list_->RemoveTrack(1);
    EXPECT_EQ(fresh->InQueue, 0);
}

} // namespace
