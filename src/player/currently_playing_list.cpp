/*
 * Holds one player's queue of track and radio entries, each stamped with a TimeStamp that rises by
 * one per added entry. The queue is mirrored in two places: pathCounts_ counts how often each
 * track path is queued, and the library track with that path carries this player's PosSlot bit in
 * InQueue until the path's last entry leaves. Removals go through removeAt, which stops playback
 * first when the current entry goes. Batch removals hold back the per-entry DeleteClick and send
 * one at the end. Every change bumps revision_, and reorderings relocate FCurPlayingIndex, by
 * stamp where positions move.
 */
#include "player/currently_playing_list.h"

#include "base/random.h"

#include <algorithm>

namespace velmor {

// Slots 0 to 30 get one bit, so slot 3 gives PosSlot 8. Any other slot gives 0, so marks are never
// set, and NegSlot, all ones, clears nothing.
TCurrentlyPlayingListBox::TCurrentlyPlayingListBox(int SlotNumber, TTrackList& Library)
    : library_(Library), PosSlot(SlotNumber >= 0 && SlotNumber < 31 ? 1 << SlotNumber : 0),
      NegSlot(~PosSlot) {}

TCurrentlyPlayingListBox::~TCurrentlyPlayingListBox() {
    *alive_ = false;
    // Normally emptied by now; entries left (a list destroyed from inside one of its own
    // removals) must not leave this player's mark on the library.
    for (auto it = pathCounts_.cbegin(); it != pathCounts_.cend(); ++it) {
        // Looks up by path, so the mark is cleared on whichever library track has that path.
        if (TTrack* track = FindLibraryTrack(library_, it.key()))
            track->InQueue &= NegSlot;
    }
}

bool TCurrentlyPlayingListBox::AddItem(TTrack* NewTrack) {
    if (!NewTrack || Count() >= MaxEntries)
        return false;
    NewTrack->InQueue |= PosSlot;
    entries_.push_back(TTrackHolder::ForTrack(*NewTrack, &library_, TimeStamp));
    notePathAdded(NewTrack->FPath());
    // Unique, rising stamps give the order of adding that UnShuffle restores, and they let
    // indexOfStamp find one entry.
    ++TimeStamp;
    return true;
}

bool TCurrentlyPlayingListBox::AddRadio(const TInternetRadioStation* NewRadio) {
    // Refused for slot 0, whose PosSlot is 1. Radio entries count no path and set no InQueue bit.
    if (!NewRadio || PosSlot == 1 || Count() >= MaxEntries)
        return false;
    entries_.push_back(TTrackHolder::ForRadio(*NewRadio, TimeStamp));
    ++TimeStamp;
    ++revision_;
    return true;
}

void TCurrentlyPlayingListBox::ClearList() {
    // A false from the Stop notice abandons the clear before anything is removed.
    if (!raise(Stop))
        return;
    // Per-entry DeleteClick notices are held back, and one DeleteClick(0) is sent after the loop.
    DontSendQueueCount = true;
    // A handler run by a removal may add entries; those added stay, the loop never chases them.
    for (int i = Count() - 1; i >= 0; --i) {
        // The bound check skips positions a handler has already emptied. A false from removeAt
        // ends the clear at once.
        if (i < Count() && !removeAt(i))
            return;
    }
    DontSendQueueCount = false;
    raise(DeleteClick, 0);
}

QString TCurrentlyPlayingListBox::GetName(int Index) const {
    const TTrackHolder* holder = GetTrack(Index);
    return holder ? holder->Name() : QString();
}

int TCurrentlyPlayingListBox::IndexOfID(int ID) const {
    // Searched from the end, so when IDs repeat, the last entry with that ID is found.
    for (int i = Count() - 1; i >= 0; --i) {
        if (entries_[size_t(i)]->ID() == ID)
            return i;
    }
    return -1;
}

TTrackHolder* TCurrentlyPlayingListBox::GetTrack(int Index) const {
    if (Index < 0 || Index >= Count())
        return nullptr;
    return entries_[size_t(Index)].get();
}

void TCurrentlyPlayingListBox::RemoveTrack(int Index) {
    removeAt(Index);
}

bool TCurrentlyPlayingListBox::removeAt(int Index) {
    // A removal reached from inside another removal's notice is ignored and reported as done.
    if (DontAllowDelete)
        return true;
    if (Index < 0 || Index >= Count())
        return true;
    DontAllowDelete = true;
    // The stamp lets the entry be found again after the Stop handler has run.
    const std::uint32_t stamp = entries_[size_t(Index)]->TimeStampValue;
    if (Index == FCurPlayingIndex) {
        if (!raise(Stop))
            return false;
        FCurPlayingIndex = -1;
        // The stop handler may have reordered the queue or added to it: find the entry again.
        Index = indexOfStamp(stamp);
        if (Index < 0) {
            DontAllowDelete = false;
            return true;
        }
    }
    TTrackHolder* holder = entries_[size_t(Index)].get();
    if (holder->TrackHandle) {
        const QString path = holder->TrackHandle->FPath();
        notePathRemoved(path);
        // Only when the path's last entry leaves is the library track unmarked, so a track queued
        // twice keeps its bit after one removal.
        if (PathCount(path) == 0) {
            if (TTrack* track = FindLibraryTrack(library_, path))
                track->InQueue &= NegSlot;
        }
    }
    dropEntry(Index);
    // Before the notification, so that its handlers read a position that fits the list.
    if (Index < FCurPlayingIndex)
        --FCurPlayingIndex;
    if (!DontSendQueueCount && !raise(DeleteClick, Index))
        return false;
    DontAllowDelete = false;
    return true;
}

void TCurrentlyPlayingListBox::RemoveTracks(std::vector<int> Indexes) {
    // Descending and without duplicates, so each removal leaves the lower indexes still to come in
    // place: {2, 5, 2} removes 5, then 2.
    std::sort(Indexes.begin(), Indexes.end(), std::greater<>());
    Indexes.erase(std::unique(Indexes.begin(), Indexes.end()), Indexes.end());
    DontSendQueueCount = true;
    for (int index : Indexes) {
        if (!removeAt(index))
            return;
    }
    DontSendQueueCount = false;
    // Reports the smallest index removed, which is last after the descending sort, or 0 when the
    // list of indexes is empty.
    raise(DeleteClick, Indexes.empty() ? 0 : Indexes.back());
}

void TCurrentlyPlayingListBox::Shuffle() {
    const int n = Count();
    if (n < 2)
        return;
    ++revision_;
    int begin = 0;
    if (FCurPlayingIndex >= 0) {
        // The current entry moves to the top, and FCurPlayingIndex follows it.
        std::swap(entries_[size_t(FCurPlayingIndex)], entries_[0]);
        FCurPlayingIndex = 0;
        begin = 1;
    }
    // Never exchanges with position 0, so a current entry stays at the top.
    for (int i = begin; i < n; ++i) {
        const int r = 1 + RandomBelow(n - 2);
        std::swap(entries_[size_t(i)], entries_[size_t(r)]);
    }
}

void TCurrentlyPlayingListBox::UnShuffle() {
    if (entries_.empty())
        return;
    ++revision_;
    const int current = FCurPlayingIndex;
    // The current entry's stamp, or entry 0's when none plays; in that case the stamp goes unused.
    const std::uint32_t stamp = entries_[size_t(std::max(current, 0))]->TimeStampValue;
    // Stamps are unique, so any sort gives the one order of adding; n log n where exchanging
    // pairs took seconds on a large queue.
    std::stable_sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a->TimeStampValue < b->TimeStampValue;
    });
    if (current >= 0)
        FCurPlayingIndex = indexOfStamp(stamp);
}

std::vector<int> TCurrentlyPlayingListBox::MoveLines(const std::vector<int>& Selected,
                                                     int StartLine, int TargetLine) {
    const int n = Count();
    // One mark per line, so an index given twice counts once and an index out of range is dropped.
    std::vector<char> selected(size_t(n), 0);
    bool any = false;
    for (int s : Selected) {
        if (s >= 0 && s < n) {
            selected[size_t(s)] = 1;
            any = true;
        }
    }
    if (!any)
        return {};
    ++revision_;
    const long long offset = (long long)TargetLine - StartLine;
    std::vector<std::uint32_t> moved;
    auto moveOne = [&](int a) {
        const int b = int(std::clamp<long long>(a + offset, 0, n - 1));
        int& c = FCurPlayingIndex;
        if (c == a)
            c = b;
        else if (c == b && a > b)
            ++c;
        else if (c == b && a < b)
            --c;
        else if (b < c && c < a)
            ++c;
        else if (a < c && c < b)
            --c;
        moved.push_back(entries_[size_t(a)]->TimeStampValue);
        auto entry = std::move(entries_[size_t(a)]);
        entries_.erase(entries_.begin() + a);
        entries_.insert(entries_.begin() + b, std::move(entry));
        // The marks move with their lines, so the loop still finds the lines not yet moved.
        const char flag = selected[size_t(a)];
        selected.erase(selected.begin() + a);
        selected.insert(selected.begin() + b, flag);
    };
    // Walking against the direction of the move, every line still to be visited keeps its place.
    if (offset < 1) {
        for (int a = 0; a < n; ++a) {
            if (selected[size_t(a)])
                moveOne(a);
        }
    } else {
        for (int a = n - 1; a >= 0; --a) {
            if (selected[size_t(a)])
                moveOne(a);
        }
    }
    // One pass over the list rather than a search per moved line.
    std::sort(moved.begin(), moved.end());
    std::vector<int> positions;
    for (int i = 0; i < Count(); ++i) {
        if (std::binary_search(moved.begin(), moved.end(), entries_[size_t(i)]->TimeStampValue))
            positions.push_back(i);
    }
    // A false from QueueModified gives an empty result, although the lines have already moved.
    if (!raise(QueueModified))
        return {};
    return positions;
}

bool TCurrentlyPlayingListBox::ExchangeEntries(int First, int Second) {
    if (!GetTrack(First) || !GetTrack(Second))
        return false;
    std::swap(entries_[size_t(First)], entries_[size_t(Second)]);
    ++revision_;
    return true;
}

void TCurrentlyPlayingListBox::SetCurPlayingIndex(int Index) {
    // An index outside the list means nothing plays, and no PlayClick is raised.
    FCurPlayingIndex = (Index >= 0 && Index < Count()) ? Index : -1;
    ++revision_;
    if (FCurPlayingIndex >= 0)
        raise(PlayClick, FCurPlayingIndex);
}

void TCurrentlyPlayingListBox::RefreshInQueueBits() {
    // Sets this player's bit on the library track for every path the queue still holds.
    for (auto it = pathCounts_.cbegin(); it != pathCounts_.cend(); ++it) {
        if (TTrack* track = FindLibraryTrack(library_, it.key()))
            track->InQueue |= PosSlot;
    }
}

int TCurrentlyPlayingListBox::indexOfStamp(std::uint32_t Stamp) const {
    for (int i = 0; i < Count(); ++i) {
        if (entries_[size_t(i)]->TimeStampValue == Stamp)
            return i;
    }
    return -1;
}

void TCurrentlyPlayingListBox::dropEntry(int Index) {
    ++revision_;
    entries_.erase(entries_.begin() + Index);
}

void TCurrentlyPlayingListBox::notePathAdded(const QString& Path) {
    ++revision_;
    ++pathCounts_[Path];
}

void TCurrentlyPlayingListBox::notePathRemoved(const QString& Path) {
    ++revision_;
    auto it = pathCounts_.find(Path);
    if (it == pathCounts_.end())
        return;
    // A path's count is erased at zero, so pathCounts_ holds only queued paths. A path that is not
    // found is ignored.
    if (--it.value() <= 0)
        pathCounts_.erase(it);
}

} // namespace velmor
