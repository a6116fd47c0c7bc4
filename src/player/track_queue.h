// TTrackQueue, the queue a player plays from: appends, stepping, names around the current entry,
// repeat and shuffle, and the saved queue file. No widgets. Main thread only.
#pragma once

#include "base/options.h"
#include "library/lists.h"
#include "library/radio_stations.h"
#include "player/currently_playing_list.h"
#include "player/track_holder.h"

#include <QString>

#include <functional>
#include <memory>

namespace velmor {

// Owns its list and through it every entry. The library list and the options are not owned and
// must outlive the queue (the combined collection and the options object outlive every player).
//
// The four events are callbacks run synchronously, in the middle of the operation that raised
// them. A handler may do anything, including destroying the queue (through its player): the
// operation then returns at once without touching the queue again.
//
// The saved queue file is "<program folder>/<player name>.m3u". The queue leaves it alone until
// LoadPreviousQueue has run: a queue that never read its file has nothing to save over it.
class TTrackQueue {
public:
    // NewItem is still owned by the queue and goes when its entry is removed: a player that
    // keeps what it plays keeps NewItem->Clone(). Null means stop.
    using TUserSelectedTrack = std::function<void(TTrackHolder* NewItem)>;
    using TUserSelectedRepeatState = std::function<void(int RepeatState)>;
    using TUserSelectedShuffleState = std::function<void(int ShuffleState)>;
    using TQueueChanged = std::function<void(int QueueCount, bool FixedSourceContents)>;

    TTrackQueue(int SlotNumber, const QString& PlayerName, TTrackList& Library,
                const TFrame2& Options);
    // Saves (once loaded), empties the list and reports the empty queue. Virtual: a player's
    // tests watch when its queue goes.
    virtual ~TTrackQueue();
    TTrackQueue(const TTrackQueue&) = delete;
    TTrackQueue& operator=(const TTrackQueue&) = delete;

    void AddAlbum(const TAlbum* Album);
    void AddArtist(const TArtist* Artist);
    void AddGenre(const TGenre* Genre);
    void AddYear(const TYear* Year);
    void AddPlayList(const TPlayList* PlayList);
    void AddTrack(TTrack* NewTrack);
    void AddRadioStation(const TInternetRadioStation* Radio);

    // False when the end was passed with repeat off, or the queue is empty.
    bool GetNextTrack();
    void GetPrevTrack();
    void GetNextTrackNames(QString& NextName, QString& NextNextName) const;
    void GetPrevTrackNames(QString& PrevName, QString& PrevPrevName) const;

    int GetCount() const { return QueueListBox->Count(); }
    // The entry itself, still owned by the queue; null outside the queue.
    TTrackHolder* GetTrack(int Index) const { return QueueListBox->GetTrack(Index); }
    int GetCurTrackIndex() const { return QueueListBox->CurPlayingIndex(); }
    // Starts the entry at Index; an index beyond the queue does nothing, a negative one leaves
    // no current entry.
    void GetTrackAtIndex(int Index);
    void ResetTrackIndex() { QueueListBox->ResetCurPlayingIndex(); }
    void Clear();
    void RemoveTrackID(int ID);
    // Exchanges the entry of ID with the one at newIndex; the current position keeps its number.
    void MoveTrack(int ID, int newIndex);
    void SetRepeatState(int NewState);
    void SetShuffleState(int NewState);
    bool IsQueueAllOneSource() const;

    // Writes the file (or removes it for an empty queue); false when it could not, and the old
    // file is then left as it was. Does nothing before the queue has loaded its file.
    bool SaveCurrentQueue();
    // Appends the saved queue's tracks that the library still has; never starts anything.
    void LoadPreviousQueue();
    bool HasLoadedQueue() const { return loaded_; }
    QString SavedQueuePath() const;

    // The window's buttons.
    void ShuffleButtonClick();
    void RepeatOneButtonClick();
    void RepeatAllButtonClick();
    // The library tracks of the track entries the library still has, in queue order: what
    // "Save as Playlist" stores.
    std::vector<TTrack*> LibraryTracks();

    // The footer: "- - -" until the first summary, then e.g. "12 Tracks - 1:02:05 play time".
    QString SummaryText() const { return summary_; }
    static QString FormatSummary(int Count, qint64 TotalSeconds);

    QString PlayerName() const { return lPlayerName; }
    bool GetShuffleState() const { return ShuffleState; }
    int GetRepeatState() const { return RepeatState; }
    bool GetQueueAllOneSource() const { return QueueAllOneSource; }
    TCurrentlyPlayingListBox& List() { return *QueueListBox; }

    TUserSelectedTrack UserSelectedTrack;
    TUserSelectedRepeatState UserSelectedRepeatOne;
    TUserSelectedShuffleState UserSelectedShuffleState;
    TQueueChanged QueueChanged;

private:
    template <typename F, typename... Args> bool raise(const F& handler, Args... args) {
        if (!handler)
            return true;
        const std::shared_ptr<bool> alive = alive_;
        const F copy = handler;
        copy(args...);
        return *alive;
    }
    // Runs the append steps around append(); false when a handler destroyed the queue.
    template <typename Append> void appendWith(bool oneSource, Append append);
    void appendAlbumTracks(const TAlbum* Album);
    // The summary and QueueChanged; false when a handler destroyed the queue.
    bool QueueSummaryUpdate();
    bool raiseQueueChanged(bool FixedSourceContents);
    void setPosition(int Index) { QueueListBox->SetCurPlayingIndex(Index); }

    QString lPlayerName;
    TTrackList& library_;
    const TFrame2& options_;
    bool QueueAllOneSource = true;
    bool ShuffleState = false;
    int RepeatState = 2;
    bool loaded_ = false;
    QString summary_ = QStringLiteral("- - -");
    std::unique_ptr<TCurrentlyPlayingListBox> QueueListBox;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmor
