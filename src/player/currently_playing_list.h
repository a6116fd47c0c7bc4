// TCurrentlyPlayingListBox, the ordered entries of a player's queue with the current position,
// without the visible list. Main thread only.
#pragma once

#include "player/track_holder.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velmor {

// Owns its entries (and so their copies). The library list it is given must outlive it; it
// refers to the library's tracks only to set and clear this player's InQueue bit.
//
// The notifications are plain callbacks run synchronously. A handler may do anything to the
// list, including destroying it (through its owner): every operation returns at once when that
// happens, and one that removes or moves entries finds the entry it works on again afterwards
// instead of trusting an old position.
class TCurrentlyPlayingListBox {
public:
    using TPlayClick = std::function<void(int Index)>;
    using TDeleteClick = std::function<void(int Index)>;
    using TNotify = std::function<void()>;

    TCurrentlyPlayingListBox(int SlotNumber, TTrackList& Library);
    ~TCurrentlyPlayingListBox();
    TCurrentlyPlayingListBox(const TCurrentlyPlayingListBox&) = delete;
    TCurrentlyPlayingListBox& operator=(const TCurrentlyPlayingListBox&) = delete;

    // A queue longer than this takes no more entries: a remote client that keeps appending
    // must not grow the server without bound. Tests may lower MaxEntries.
    static constexpr int kMaxEntries = 200'000;

    // Appends an entry for the library track and sets this player's InQueue bit on it. False
    // when nothing was added (no track, or the queue is full).
    bool AddItem(TTrack* NewTrack);
    // Appends an entry for the station; nothing for the "PC" player (slot 0), which plays no
    // radio.
    bool AddRadio(const TInternetRadioStation* NewRadio);
    // Stops the player and removes every entry; one DeleteClick (0) at the end.
    void ClearList();
    QString GetName(int Index) const;
    int Count() const { return int(entries_.size()); }
    // The last entry whose identifier is ID; -1 when none is.
    int IndexOfID(int ID) const;
    // The entry itself, still owned by the list; null outside the list.
    TTrackHolder* GetTrack(int Index) const;
    // Removes one entry; a position outside the list is ignored.
    void RemoveTrack(int Index);
    // Removes the entries at the given positions (the Delete key on selected lines), with one
    // DeleteClick at the end.
    void RemoveTracks(std::vector<int> Indexes);
    void Shuffle();
    void UnShuffle();
    // Moves the lines at the given positions by (target - start), as a drag from line start to
    // line target does; target may be Count() (dropped below the last line). The current
    // position follows the entries; nothing starts. Returns the new positions of the moved
    // lines, ascending. Raises QueueModified when anything was selected.
    std::vector<int> MoveLines(const std::vector<int>& Selected, int StartLine, int TargetLine);
    // Exchanges two entries; the current position keeps its number. False when either is
    // outside the list.
    bool ExchangeEntries(int First, int Second);

    int CurPlayingIndex() const { return FCurPlayingIndex; }
    // Stores the position and, when it is 0 or more, raises PlayClick with it. A position outside
    // the list is stored as -1: a stale number would point at whatever is added next.
    void SetCurPlayingIndex(int Index);
    void ResetCurPlayingIndex() {
        FCurPlayingIndex = -1;
        ++revision_;
    }
    // Changes with every change of the entries, their order or the current position: the
    // window redraws the list when it differs from the one it drew.
    std::uint64_t revision() const { return revision_; }

    // How many entries play this file; more than 1 draws the lines bold.
    int PathCount(const QString& Path) const { return pathCounts_.value(Path, 0); }
    // Sets this player's InQueue bit again on the library tracks of every entry, for instance
    // after the library was reloaded and its tracks replaced.
    void RefreshInQueueBits();

    std::uint32_t NextTimeStamp() const { return TimeStamp; }
    int PosSlotNumber() const { return PosSlot; }
    int NegSlotNumber() const { return NegSlot; }
    TTrackList& Library() const { return library_; }

    TPlayClick PlayClick;
    TDeleteClick DeleteClick;
    TNotify QueueModified;
    TNotify Stop;

    bool DontSendQueueCount = false;
    int MaxEntries = kMaxEntries;

private:
    // Runs a handler; false when the list was destroyed meanwhile.
    template <typename F, typename... Args> bool raise(const F& handler, Args... args) {
        if (!handler)
            return true;
        const std::shared_ptr<bool> alive = alive_;
        const F copy = handler; // the handler may rebind itself while it runs
        copy(args...);
        return *alive;
    }
    // RemoveTrack's work; false when a handler destroyed the list.
    bool removeAt(int Index);
    int indexOfStamp(std::uint32_t Stamp) const;
    // Removes the entry without notifications; the caller has dealt with the position.
    void dropEntry(int Index);
    void notePathAdded(const QString& Path);
    void notePathRemoved(const QString& Path);

    std::vector<std::unique_ptr<TTrackHolder>> entries_;
    QHash<QString, int> pathCounts_; // track entries per FPath
    TTrackList& library_;
    int FCurPlayingIndex = -1;
    std::uint32_t TimeStamp = 0;
    int PosSlot;
    int NegSlot;
    bool DontAllowDelete = false;
    std::uint64_t revision_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmor
