/*
 * Manages one player's play queue, whose entries live in a TCurrentlyPlayingListBox. The Add
 * methods append through appendWith, which recomputes the summary and may start play at the first
 * entry. The stepping methods move the position by RepeatState: 0 stops at the ends, 1 repeats the
 * current entry, 2 wraps. Changes are announced through raise, and a false result makes the method
 * stop at once. The queue persists as an m3u file named after the player in the program folder,
 * loaded once and saved only after that load.
 */
#include "player/track_queue.h"

#include "base/atomic_file.h"
#include "base/program_folder.h"
#include "playlists/playlist.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace velmor {

namespace {

// A player name that can name a file in the program folder and nothing outside it.
bool usableFileName(const QString& name) {
    // Rejects empty, "." and ".." and any name with a slash or NUL, so the name stays one file
    // name.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains(QLatin1Char('/')) &&
           !name.contains(QChar(0));
}

} // namespace

TTrackQueue::TTrackQueue(int SlotNumber, const QString& PlayerName, TTrackList& Library,
                         const TFrame2& Options)
    : lPlayerName(PlayerName), library_(Library), options_(Options),
      QueueListBox(std::make_unique<TCurrentlyPlayingListBox>(SlotNumber, Library)) {
    QueueListBox->PlayClick = [this](int Index) {
        if (TTrackHolder* holder = GetTrack(Index))
            raise(UserSelectedTrack, holder);
    };
    QueueListBox->DeleteClick = [this](int) { QueueSummaryUpdate(); };
    QueueListBox->QueueModified = [this] { QueueSummaryUpdate(); };
    // Stop reaches listeners as a UserSelectedTrack with no holder.
    QueueListBox->Stop = [this] { raise(UserSelectedTrack, static_cast<TTrackHolder*>(nullptr)); };
}

TTrackQueue::~TTrackQueue() {
    // Saved before the list is cleared, while its entries still exist.
    SaveCurrentQueue();
    // A copy of the flag, because ClearList can run the list box's callbacks; the copy stays
    // readable even if this object's own member is gone by then.
    const std::shared_ptr<bool> alive = alive_;
    QueueListBox->ClearList();
    if (*alive)
        raiseQueueChanged(IsQueueAllOneSource());
    *alive_ = false;
}

template <typename Append> void TTrackQueue::appendWith(bool oneSource, Append append) {
    // Read before appending: adding an album to an empty queue sets the one-source flag, adding it
    // after three tracks clears it.
    const bool wasEmpty = GetCount() == 0;
    const bool start = wasEmpty && options_.StartMusicOnFirstTrackAdd;
    QueueAllOneSource = oneSource && wasEmpty;
    append();
    // On a false result nothing more happens, starting play included.
    if (!QueueSummaryUpdate())
        return;
    if (start)
        GetTrackAtIndex(0);
}

void TTrackQueue::appendAlbumTracks(const TAlbum* Album) {
    if (!Album)
        return;
    for (TTrack* track : *Album)
        QueueListBox->AddItem(track);
}

void TTrackQueue::AddAlbum(const TAlbum* Album) {
    appendWith(true, [&] { appendAlbumTracks(Album); });
}

void TTrackQueue::AddArtist(const TArtist* Artist) {
    appendWith(true, [&] {
        if (Artist) {
            for (const TAlbum* album : *Artist)
                appendAlbumTracks(album);
        }
    });
}

void TTrackQueue::AddGenre(const TGenre* Genre) {
    appendWith(true, [&] {
        if (Genre) {
            for (const TAlbum* album : *Genre)
                appendAlbumTracks(album);
        }
    });
}

void TTrackQueue::AddYear(const TYear* Year) {
    appendWith(true, [&] {
        if (Year) {
            for (const TAlbum* album : *Year)
                appendAlbumTracks(album);
        }
    });
}

void TTrackQueue::AddPlayList(const TPlayList* PlayList) {
    appendWith(true, [&] { appendAlbumTracks(PlayList); });
}

void TTrackQueue::AddTrack(TTrack* NewTrack) {
    // A single track never marks the queue as one source.
    appendWith(false, [&] { QueueListBox->AddItem(NewTrack); });
}

void TTrackQueue::AddRadioStation(const TInternetRadioStation* Radio) {
    appendWith(true, [&] { QueueListBox->AddRadio(Radio); });
}

bool TTrackQueue::GetNextTrack() {
    const int n = GetCount();
    const int p = GetCurTrackIndex();
    // An empty queue has nothing to step to; a position set now would point at whatever is
    // added next.
    if (n == 0) {
        ResetTrackIndex();
        return false;
    }
    // With 3 entries at position 2: state 0 resets and returns false, 1 stays at 2, 2 goes back to
    // 0.
    switch (RepeatState) {
    case 0:
        if (p < n - 1) {
            setPosition(p + 1);
            return true;
        }
        ResetTrackIndex();
        return false;
    case 1:
        setPosition(p);
        return true;
    default:
        if (p == n - 1)
            setPosition(0);
        else if (p < n - 1)
            setPosition(p + 1);
        return true;
    }
}

void TTrackQueue::GetPrevTrack() {
    const int n = GetCount();
    const int p = GetCurTrackIndex();
    if (n == 0)
        return;
    switch (RepeatState) {
    case 0:
        // Without repeat the first entry stays the first.
        setPosition(p > 0 ? p - 1 : 0);
        break;
    case 1:
        setPosition(p);
        break;
    default:
        // Repeat all wraps from the first entry to the last.
        if (p == 0)
            setPosition(n - 1);
        else if (p > 0)
            setPosition(p - 1);
        break;
    }
}

void TTrackQueue::GetNextTrackNames(QString& NextName, QString& NextNextName) const {
    const int n = GetCount();
    const int p = GetCurTrackIndex();
    const bool all = RepeatState == 2;
    const TCurrentlyPlayingListBox& list = *QueueListBox;
    // With repeat all and 3 entries, position 1 gives names 2 and 0; position 2 gives 0 and 1.
    if (p + 1 < n)
        NextName = list.GetName(p + 1);
    else if (all)
        NextName = list.GetName(0);
    else
        NextName.clear();
    if (p + 2 < n)
        NextNextName = list.GetName(p + 2);
    else if (all && p + 1 < n)
        NextNextName = list.GetName(0);
    else if (all && p < n)
        NextNextName = list.GetName(1);
    else
        NextNextName.clear();
}

void TTrackQueue::GetPrevTrackNames(QString& PrevName, QString& PrevPrevName) const {
    const int n = GetCount();
    const int p = GetCurTrackIndex();
    const bool all = RepeatState == 2;
    const TCurrentlyPlayingListBox& list = *QueueListBox;
    if (p - 1 >= 0 && p - 1 < n)
        PrevName = list.GetName(p - 1);
    else if (all && p - 1 < 0)
        PrevName = list.GetName(n - 1);
    else
        PrevName.clear();
    // With repeat all and 3 entries, position 0 gives names 2 and 1; position 1 gives 0 and 2.
    if (p - 2 >= 0 && p - 1 < n)
        PrevPrevName = list.GetName(p - 2);
    else if (all && p - 1 < n)
        PrevPrevName = p == 1 ? list.GetName(n - 1) : p == 0 ? list.GetName(n - 2) : QString();
    else
        PrevPrevName.clear();
}

void TTrackQueue::GetTrackAtIndex(int Index) {
    // An index at or past the end is ignored.
    if (Index >= GetCount())
        return;
    setPosition(Index);
}

void TTrackQueue::Clear() {
    const std::shared_ptr<bool> alive = alive_;
    // ClearList can run this queue's list box callbacks; the copied flag tells whether the queue
    // outlived them.
    QueueListBox->ClearList();
    if (!*alive)
        return;
    QueueAllOneSource = true;
    // Listeners hear the unshuffle before SetShuffleState applies it and reports the changed
    // queue.
    if (!raise(UserSelectedShuffleState, 0))
        return;
    SetShuffleState(0);
}

void TTrackQueue::RemoveTrackID(int ID) {
    const int index = QueueListBox->IndexOfID(ID);
    // An unknown ID (-1) leaves the queue as it is.
    if (index != -1)
        QueueListBox->RemoveTrack(index);
}

void TTrackQueue::MoveTrack(int ID, int newIndex) {
    const int index = QueueListBox->IndexOfID(ID);
    if (index != -1)
        QueueListBox->ExchangeEntries(index, newIndex);
}

void TTrackQueue::SetRepeatState(int NewState) {
    // Values outside 0..2 are ignored.
    if (NewState >= 0 && NewState <= 2)
        RepeatState = NewState;
}

void TTrackQueue::SetShuffleState(int NewState) {
    if (NewState == 0) {
        ShuffleState = false;
        QueueListBox->UnShuffle();
    } else if (NewState == 1) {
        QueueListBox->Shuffle();
        ShuffleState = true;
    }
    // Reported even when NewState is neither 0 nor 1 and nothing changed.
    raiseQueueChanged(IsQueueAllOneSource());
}

bool TTrackQueue::IsQueueAllOneSource() const {
    const int n = GetCount();
    if (n == 0)
        return true;
    // A station has no album: it is one source on its own, and never one with anything else.
    const TTrackHolder* first = GetTrack(0);
    // Two tracks from one album give true; a track followed by a station, or two stations, give
    // false.
    if (!first->TrackHandle)
        return n == 1;
    const QString& album = first->TrackHandle->FAlbum();
    for (int i = 1; i < n; ++i) {
        const TTrackHolder* holder = GetTrack(i);
        if (!holder->TrackHandle || holder->TrackHandle->FAlbum() != album)
            return false;
    }
    return true;
}

QString TTrackQueue::SavedQueuePath() const {
    if (!usableFileName(lPlayerName))
        return QString();
    // e.g. a player named Kitchen saves to Kitchen.m3u in the program folder.
    return ProgramFolder() + "/" + lPlayerName + ".m3u";
}

bool TTrackQueue::SaveCurrentQueue() {
    const QString path = SavedQueuePath();
    if (path.isEmpty())
        return false;
    // Until LoadPreviousQueue has run, saving writes nothing and reports success, so a queue that
    // never read the file cannot overwrite it.
    if (!loaded_)
        return true;
    if (GetCount() == 0) {
        // Nothing to keep: no file at all, so a start-up load adds nothing.
        if (!QFileInfo::exists(path))
            return true;
        // Reports false when the existing file cannot be removed.
        return QFile::remove(path);
    }
    QByteArray bytes;
    for (int i = 0; i < GetCount(); ++i) {
        const TTrackHolder* holder = GetTrack(i);
        // Stations are not saved; only track paths, one per line, in UTF-8 with CR LF endings.
        if (!holder->TrackHandle)
            continue;
        const QString& file = holder->TrackHandle->FPath();
        // One path per line: a path holding a line break would read back as other paths.
        if (file.contains(QLatin1Char('\r')) || file.contains(QLatin1Char('\n')))
            continue;
        bytes += file.toUtf8();
        bytes += "\r\n";
    }
    return AtomicWriteFile(path, bytes);
}

void TTrackQueue::LoadPreviousQueue() {
    if (loaded_)
        return;
    const QString path = SavedQueuePath();
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (info.exists() && !info.isReadable())
        return; // what cannot be read must not be overwritten either
    loaded_ = true;
    // A missing file still counts as loaded, so the next save creates it.
    if (!info.exists())
        return;
    const std::unique_ptr<TPlayList> saved = CreateQueueList(lPlayerName, library_);
    // Restored tracks are never marked as one source.
    QueueAllOneSource = false;
    for (TTrack* track : *saved)
        QueueListBox->AddItem(track);
    QueueSummaryUpdate();
}

void TTrackQueue::ShuffleButtonClick() {
    if (ShuffleState) {
        ShuffleState = false;
        QueueListBox->UnShuffle();
        if (!raise(UserSelectedShuffleState, 0))
            return;
    } else {
        QueueListBox->Shuffle();
        ShuffleState = true;
        if (!raise(UserSelectedShuffleState, 1))
            return;
    }
    raiseQueueChanged(IsQueueAllOneSource());
}

void TTrackQueue::RepeatOneButtonClick() {
    // Toggles between 1 and 0; from repeat all it goes to 1.
    RepeatState = RepeatState == 1 ? 0 : 1;
    raise(UserSelectedRepeatOne, RepeatState);
}

void TTrackQueue::RepeatAllButtonClick() {
    // Toggles between 2 and 0; from repeat one it goes to 2. The change is raised under the same
    // event as repeat one.
    RepeatState = RepeatState == 2 ? 0 : 2;
    if (!raise(UserSelectedRepeatOne, RepeatState))
        return;
    raiseQueueChanged(IsQueueAllOneSource());
}

std::vector<TTrack*> TTrackQueue::LibraryTracks() {
    std::vector<TTrack*> tracks;
    for (int i = 0; i < GetCount(); ++i) {
        TTrackHolder* holder = GetTrack(i);
        // Stations and tracks the library no longer has are left out.
        if (holder->TrackHandle && holder->CheckLibaryHandle())
            tracks.push_back(holder->LibraryHandle);
    }
    return tracks;
}

QString TTrackQueue::FormatSummary(int Count, qint64 TotalSeconds) {
    // 3 entries and 3725 s give "3 Tracks - 1:02:05 play time"; 1 entry and 59 s give "1 Track -
    // 0:59 play time"; a negative total counts as 0.
    const qint64 total = std::max<qint64>(TotalSeconds, 0);
    const qint64 hours = total / 3600;
    const qint64 minutes = total / 60 % 60;
    const qint64 seconds = total % 60;
    const auto two = [](qint64 v) {
        return QString::number(v).rightJustified(2, QLatin1Char('0'));
    };
    const QString time = hours > 0
                             ? QString::number(hours) + ":" + two(minutes) + ":" + two(seconds)
                             : QString::number(minutes) + ":" + two(seconds);
    return QString::number(Count) + " Track" + (Count != 1 ? "s" : "") + " - " + time +
           " play time";
}

bool TTrackQueue::QueueSummaryUpdate() {
    qint64 total = 0;
    for (int i = 0; i < GetCount(); ++i) {
        // Stations count as entries but add no time; a negative length adds 0.
        if (const TTrack* track = GetTrack(i)->TrackHandle.get())
            total += std::max(track->FTrackLength, 0);
    }
    summary_ = FormatSummary(GetCount(), total);
    // Reports the flag kept by the appends, not a recount by IsQueueAllOneSource.
    return raiseQueueChanged(QueueAllOneSource);
}

bool TTrackQueue::raiseQueueChanged(bool FixedSourceContents) {
    return raise(QueueChanged, GetCount(), FixedSourceContents);
}

} // namespace velmor
