#include "player/keypad_browser.h"

#include "streaming/mp3_file.h"

#include <algorithm>
#include <limits>

namespace velmor {

namespace {

// Indexed by source number. GetSourceName and GetSourceIndex both read it, so this order fixes the
// numbers reported as SA= and the ones a keypad selects with.
const char* const kSourceNames[TKeypadBrowser::kBrowseSources] = {
    "Artists", "Albums", "Genres", "Years", "New Music", "Playlists", "Internet Radio"};

// The window's wrap: x mod n into 0 .. n - 1, in 64 bits so that numbers from a keypad near the
// ends of the int range neither overflow nor land outside the list.
int wrapIndex(qint64 x, qint64 n) {
    // With n = 7: x = -2 gives -2 % 7 = -2, then (-2 + 7) % 7 = 5. x = 9 gives 2. The caller must
    // pass n > 0: ComputePlaylistWindow returns first when n <= 0, and the other callers pass
    // kBrowseSources.
    return int(((x % n) + n) % n);
}

// An int for a sum that may not fit one: -1 (outside every list) when it does not.
int fitOrNone(qint64 value) {
    // Used by the playlist steps, where the sum of a stored position and the automatic playlist
    // count can leave the int range. Such a sum becomes -1, which every range check then rejects.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return -1;
    return int(value);
}

// Matches by pointer identity, not by name, and returns the first match; -1 when the object is not
// in the list.
template <typename List, typename T> int positionIn(const List& list, const T* item) {
    const auto it = std::find(list.begin(), list.end(), item);
    return it == list.end() ? -1 : int(it - list.begin());
}

// Track k of a list of albums: through the albums in order, subtracting each one's count.
TTrack* walkAlbums(const ObjectList<TAlbum>& albums, int k) {
    if (k < 0)
        return nullptr;
    for (const TAlbum* album : albums) {
        if (k < album->Count())
            return album->at(k);
        k -= album->Count();
    }
    return nullptr;
}

int countAlbums(const ObjectList<TAlbum>& albums) {
    // Summed in 64 bits and clamped to INT_MAX, so a huge artist or genre cannot wrap into a
    // negative count.
    qint64 total = 0;
    for (const TAlbum* album : albums)
        total += album->Count();
    return int(std::min<qint64>(total, std::numeric_limits<int>::max()));
}

} // namespace

TKeypadBrowser::TKeypadBrowser(TMatrixSwitcher& link, const PlayerServices& services)
    : link_(link), services_(services) {
    // Fills the source window at once, so the name fields are set before anything is sent.
    ComputeSourceWindow();
    // Source names are put in only when the switcher holds no lines yet, so a menu that is already
    // open keeps its lines.
    if (link_.RemoteListLines.isEmpty())
        link_.RemoteListLines = sourceNames();
}

// --- look-ups ---------------------------------------------------------------------------------

int TKeypadBrowser::autoPlaylistCount() const {
    // Automatic playlists come before the user's playlists in the Playlists service's numbering.
    // Keypads count only the user's lists, so KeypadListNumber and TalloPlayListSelect shift by
    // this count.
    return services_.Playlists ? services_.Playlists->AutoPlaylistList.Count() : 0;
}

int TKeypadBrowser::userPlaylistCount() const {
    return services_.Playlists ? services_.Playlists->PlayListFileList.Count() : 0;
}

int TKeypadBrowser::GetSourceCount() const {
    // The radio source is offered to EnumSources only when at least one station exists. Source
    // windows and stepping still use kBrowseSources and kSourceRadio.
    const bool stations = services_.Radio && services_.Radio->InternetRadioStationList.Count() > 0;
    return stations ? 7 : 6;
}

QString TKeypadBrowser::GetSourceName(int SourceIndex) {
    // An unknown number gets an empty name, not a crash.
    if (SourceIndex < 0 || SourceIndex >= kBrowseSources)
        return {};
    return QString::fromLatin1(kSourceNames[SourceIndex]);
}

int TKeypadBrowser::GetSourceIndex(const QString& SourceName) {
    // Exact, case-sensitive comparison with the table; -1 when no name matches.
    for (int i = 0; i < kBrowseSources; ++i) {
        if (SourceName == QLatin1String(kSourceNames[i]))
            return i;
    }
    return -1;
}

QStringList TKeypadBrowser::sourceNames() const {
    QStringList names;
    for (int i = 0; i < kBrowseSources; ++i)
        names << GetSourceName(i);
    return names;
}

// For playlists this is the service's count, including automatic lists, which matches
// CurPlaylistIndex and the window. GetTovikPlaylistCount counts only user playlists, matching
// GetPlaylistName.
int TKeypadBrowser::GetPlaylistCount(int SourceIndex) const {
    if (SourceIndex == kSourcePlaylists)
        return services_.Playlists ? services_.Playlists->GetPlaylistCount() : 0;
    if (SourceIndex == kSourceQueue)
        return GetQueueCount();
    return GetTovikPlaylistCount(SourceIndex);
}

int TKeypadBrowser::GetTovikPlaylistCount(int SourceIndex) const {
    // Each case reports 0 when its service is missing, so later range checks against this count
    // also protect the service dereferences. Any other source gives -1.
    const TMusicLists* lib = services_.Library;
    switch (SourceIndex) {
    case kSourceArtists:
        return lib ? lib->ArtistList.Count() : 0;
    case kSourceAlbums:
        return lib ? lib->AlbumList.Count() : 0;
    case kSourceGenres:
        return lib ? lib->GenreList.Count() : 0;
    case kSourceYears:
        return lib ? lib->YearList.Count() : 0;
    case kSourceNewMusic:
        return lib ? lib->NewMusicList.Count() : 0;
    case kSourcePlaylists:
        return userPlaylistCount();
    case kSourceRadio:
        return services_.Radio ? services_.Radio->InternetRadioStationList.Count() : 0;
    case kSourceQueue:
        return GetQueueCount();
    default:
        return -1;
    }
}

QString TKeypadBrowser::GetPlaylistName(int SourceIndex, int PlaylistIndex) const {
    // The range check goes through GetTovikPlaylistCount, so a missing service (count 0) returns
    // here before lib, Playlists or Radio is dereferenced below. Sources past the radio source get
    // no name.
    if (PlaylistIndex < 0 || SourceIndex < 0 || SourceIndex > kSourceRadio ||
        PlaylistIndex >= GetTovikPlaylistCount(SourceIndex))
        return {};
    const TMusicLists* lib = services_.Library;
    switch (SourceIndex) {
    case kSourceArtists:
        return lib->ArtistList.at(PlaylistIndex)->FArtistName;
    case kSourceAlbums:
        return lib->AlbumList.at(PlaylistIndex)->AlbumName;
    case kSourceGenres:
        return lib->GenreList.at(PlaylistIndex)->Genre;
    case kSourceYears:
        // A year is named by its decimal number, and GetPlaylistIndex parses that back.
        return QString::number(lib->YearList.at(PlaylistIndex)->Year);
    case kSourceNewMusic:
        return lib->NewMusicList.at(PlaylistIndex)->AlbumName;
    case kSourcePlaylists:
        // The index here counts user playlists only; windowListName uses the service's own
        // numbering instead.
        return services_.Playlists->PlayListFileList.at(PlaylistIndex)->lPlayListName;
    case kSourceRadio:
        return services_.Radio->InternetRadioStationList.at(PlaylistIndex)->Description;
    default:
        return {};
    }
}

QString TKeypadBrowser::GetTovikPlaylistName(int SourceIndex, int PlaylistIndex) const {
    return GetPlaylistName(SourceIndex, PlaylistIndex);
}

// The reverse of GetPlaylistName, through each list's own search by name. -1 for a missing
// service, an unknown source or a name not found.
int TKeypadBrowser::GetPlaylistIndex(int SourceIndex, const QString& PlaylistName) const {
    const TMusicLists* lib = services_.Library;
    switch (SourceIndex) {
    case kSourceArtists:
        return lib ? lib->ArtistList.IndexOfArtist(PlaylistName) : -1;
    case kSourceAlbums:
        return lib ? lib->AlbumList.IndexOfAlbum(PlaylistName) : -1;
    case kSourceGenres:
        return lib ? lib->GenreList.IndexOfName(PlaylistName) : -1;
    case kSourceYears: {
        bool ok = false;
        const int year = PlaylistName.toInt(&ok);
        // A name that is not a whole number gives -1 without searching.
        return lib && ok ? lib->YearList.IndexOfYear(year) : -1;
    }
    case kSourceNewMusic:
        return lib ? lib->NewMusicList.IndexOfNewMusic(PlaylistName) : -1;
    case kSourcePlaylists:
        return services_.Playlists ? services_.Playlists->PlayListFileList.IndexOf(PlaylistName)
                                   : -1;
    case kSourceRadio:
        return services_.Radio
                   ? services_.Radio->InternetRadioStationList.IndexOfStation(PlaylistName)
                   : -1;
    default:
        return -1;
    }
}

// Artists, genres and years are each a list of albums, walked as one run of tracks. The count
// check rejects a missing library (count 0) before Library is dereferenced.
const ObjectList<TAlbum>* TKeypadBrowser::albumsOf(int SourceIndex, int PlaylistIndex) const {
    if (PlaylistIndex < 0 || PlaylistIndex >= GetTovikPlaylistCount(SourceIndex))
        return nullptr;
    switch (SourceIndex) {
    case kSourceArtists:
        return services_.Library->ArtistList.at(PlaylistIndex);
    case kSourceGenres:
        return services_.Library->GenreList.at(PlaylistIndex);
    case kSourceYears:
        return services_.Library->YearList.at(PlaylistIndex);
    default:
        return nullptr;
    }
}

// Albums, new music and user playlists are each a single track list. A user playlist is read
// through its place in PlayListFileList.
const TAlbum* TKeypadBrowser::singleListOf(int SourceIndex, int PlaylistIndex) const {
    if (PlaylistIndex < 0 || PlaylistIndex >= GetTovikPlaylistCount(SourceIndex))
        return nullptr;
    switch (SourceIndex) {
    case kSourceAlbums:
        return services_.Library->AlbumList.at(PlaylistIndex);
    case kSourceNewMusic:
        return services_.Library->NewMusicList.at(PlaylistIndex);
    case kSourcePlaylists:
        return services_.Playlists->PlayListFileList.at(PlaylistIndex);
    default:
        return nullptr;
    }
}

int TKeypadBrowser::GetTrackCount(int SourceIndex, int PlaylistIndex) const {
    // Radio and every source numbered after it have no track count here; GetTovikTrackCount adds
    // radio.
    if (SourceIndex < 0 || SourceIndex >= kSourceRadio)
        return -1;
    if (const ObjectList<TAlbum>* albums = albumsOf(SourceIndex, PlaylistIndex))
        return countAlbums(*albums);
    if (const TAlbum* list = singleListOf(SourceIndex, PlaylistIndex))
        return list->Count();
    return -1;
}

int TKeypadBrowser::GetTovikTrackCount(int SourceIndex, int PlaylistIndex) const {
    if (SourceIndex == kSourceRadio)
        return PlaylistIndex >= 0 && PlaylistIndex < GetTovikPlaylistCount(kSourceRadio) ? 1 : -1;
    return GetTrackCount(SourceIndex, PlaylistIndex);
}

TTrack* TKeypadBrowser::GetTrack(int SourceIndex, int PlaylistIndex, int TrackIndex) const {
    // Album lists are tried first, then single lists; a source that is neither gives null.
    if (TrackIndex < 0)
        return nullptr;
    if (const ObjectList<TAlbum>* albums = albumsOf(SourceIndex, PlaylistIndex))
        return walkAlbums(*albums, TrackIndex);
    if (const TAlbum* list = singleListOf(SourceIndex, PlaylistIndex))
        return TrackIndex < list->Count() ? list->at(TrackIndex) : nullptr;
    return nullptr;
}

QString TKeypadBrowser::GetTrackName(int SourceIndex, int PlaylistIndex, int TrackIndex) const {
    const TTrack* track = GetTrack(SourceIndex, PlaylistIndex, TrackIndex);
    return track ? track->FTrackName() : QString();
}

std::unique_ptr<TTrackHolder> TKeypadBrowser::GetTovikTrack(int SourceIndex, int PlaylistIndex,
                                                            int TrackIndex) const {
    // A station is only track 0 of its own list. Any other position gets an empty default holder
    // instead of null, so callers need no null check.
    if (SourceIndex == kSourceRadio) {
        if (TrackIndex != 0 || PlaylistIndex < 0 ||
            PlaylistIndex >= GetTovikPlaylistCount(kSourceRadio))
            return std::make_unique<TTrackHolder>();
        return TTrackHolder::ForRadio(*services_.Radio->InternetRadioStationList.at(PlaylistIndex),
                                      0);
    }
    const TTrack* track = GetTrack(SourceIndex, PlaylistIndex, TrackIndex);
    if (!track)
        return std::make_unique<TTrackHolder>();
    // The holder is built from the track and the library's TrackList.
    return TTrackHolder::ForTrack(*track, &services_.Library->TrackList, 0);
}

// --- the queue by identifier ------------------------------------------------------------------

int TKeypadBrowser::GetQueueCount() const {
    // Without a queue the browser reports an empty queue.
    return link_.TrackQueue ? link_.TrackQueue->GetCount() : 0;
}

std::unique_ptr<TTrackHolder> TKeypadBrowser::GetQueueTrack(int index) const {
    const TTrackHolder* entry = link_.TrackQueue ? link_.TrackQueue->GetTrack(index) : nullptr;
    // Returns a clone the caller owns, or an empty holder when the position has no entry.
    return entry ? entry->Clone() : std::make_unique<TTrackHolder>();
}

void TKeypadBrowser::AddTrackByID(int ID) {
    if (!link_.TrackQueue)
        return;
    if (services_.Library) {
        // A library track with this ID wins over a station with the same ID. When neither matches,
        // nothing is added.
        if (TTrack* track = services_.Library->TrackList.IndexOfID(ID)) {
            link_.TrackQueue->AddTrack(track);
            return;
        }
    }
    if (services_.Radio) {
        const int at = services_.Radio->InternetRadioStationList.IndexOfID(ID);
        if (at >= 0)
            link_.TrackQueue->AddRadioStation(services_.Radio->InternetRadioStationList.at(at));
    }
}

void TKeypadBrowser::RemoveTrackID(int ID) {
    if (link_.TrackQueue)
        link_.TrackQueue->RemoveTrackID(ID);
}

void TKeypadBrowser::ClearQueue() {
    if (link_.TrackQueue)
        link_.TrackQueue->Clear();
}

void TKeypadBrowser::MoveQueueTracks(int ID, int newIndex) {
    if (link_.TrackQueue)
        link_.TrackQueue->MoveTrack(ID, newIndex);
}

// --- appends ----------------------------------------------------------------------------------

template <typename Append> void TKeypadBrowser::appendAndStart(int Index, Append append) {
    // Every queue call may raise events whose handlers free the player and this browser with it.
    const std::shared_ptr<bool> alive = alive_;
    // Checks both the alive flag and the queue pointer, because a handler may leave the browser
    // alive but remove the queue.
    auto usable = [&] { return *alive && link_.TrackQueue; };
    if (!usable())
        return;
    // A non-negative Index replaces the queue: it is cleared, the items are appended, then entry
    // Index is requested. For example, Index 3 plays the fourth track of the new list.
    if (Index >= 0) {
        link_.TrackQueue->Clear();
        if (!usable())
            return;
    }
    append(*link_.TrackQueue);
    if (!usable())
        return;
    // With Index < 0 the items are appended to the existing queue, and GetTrackAtIndex(0) is
    // called unless the StartMusicOnFirstTrackAdd option is set.
    if (Index >= 0)
        link_.TrackQueue->GetTrackAtIndex(Index);
    else if (!(services_.Options && services_.Options->StartMusicOnFirstTrackAdd))
        link_.TrackQueue->GetTrackAtIndex(0);
}

void TKeypadBrowser::AddAlbum(const TAlbum* Album, int Index) {
    // A null or empty album does nothing at all, and the browsing position stays unchanged.
    if (!Album || Album->Count() == 0)
        return;
    link_.CurSourceIndex = kSourceAlbums;
    // Records where the music came from, so the keypad window shows this album. The value is -1
    // when the library is absent or the album is not in AlbumList.
    link_.CurPlaylistIndex =
        services_.Library ? positionIn(services_.Library->AlbumList, Album) : -1;
    appendAndStart(Index, [Album](TTrackQueue& q) { q.AddAlbum(Album); });
}

void TKeypadBrowser::AddArtist(const TArtist* Artist, int Index) {
    if (!Artist || Artist->Count() == 0)
        return;
    link_.CurSourceIndex = kSourceArtists;
    link_.CurPlaylistIndex =
        services_.Library ? positionIn(services_.Library->ArtistList, Artist) : -1;
    appendAndStart(Index, [Artist](TTrackQueue& q) { q.AddArtist(Artist); });
}

void TKeypadBrowser::AddGenre(const TGenre* Genre, int Index) {
    if (!Genre || Genre->Count() == 0)
        return;
    link_.CurSourceIndex = kSourceGenres;
    link_.CurPlaylistIndex =
        services_.Library ? positionIn(services_.Library->GenreList, Genre) : -1;
    appendAndStart(Index, [Genre](TTrackQueue& q) { q.AddGenre(Genre); });
}

void TKeypadBrowser::AddYear(const TYear* Year, int Index) {
    if (!Year || Year->Count() == 0)
        return;
    link_.CurSourceIndex = kSourceYears;
    link_.CurPlaylistIndex = services_.Library ? positionIn(services_.Library->YearList, Year) : -1;
    appendAndStart(Index, [Year](TTrackQueue& q) { q.AddYear(Year); });
}

void TKeypadBrowser::AddNewMusic(const TAlbum* NewMusic, int Index) {
    if (!NewMusic || NewMusic->Count() == 0)
        return;
    link_.CurSourceIndex = kSourceNewMusic;
    link_.CurPlaylistIndex =
        services_.Library ? positionIn(services_.Library->NewMusicList, NewMusic) : -1;
    appendAndStart(Index, [NewMusic](TTrackQueue& q) { q.AddAlbum(NewMusic); });
}

void TKeypadBrowser::AddPlayList(const TPlayList* PlayList, int Index) {
    if (!PlayList || PlayList->Count() == 0)
        return;
    link_.CurSourceIndex = kSourcePlaylists;
    // Found by lowercased name through the service, so the position uses the service's numbering
    // with automatic lists, not a pointer search.
    link_.CurPlaylistIndex =
        services_.Playlists
            ? services_.Playlists->IndexOfPlaylist(PlayList->lPlayListName.toLower())
            : -1;
    appendAndStart(Index, [PlayList](TTrackQueue& q) { q.AddPlayList(PlayList); });
}

void TKeypadBrowser::AddTrack(TTrack* NewTrack, int Index) {
    // A single track does not change the browsing position.
    if (!NewTrack)
        return;
    appendAndStart(Index, [NewTrack](TTrackQueue& q) { q.AddTrack(NewTrack); });
}

void TKeypadBrowser::AddArtistAlbum(int ArtistIndex, const TAlbum* Album, int Index) {
    if (!Album || Album->Count() == 0)
        return;
    link_.CurSourceIndex = kSourceArtists;
    // The artist position is the caller's number, stored unchecked; it is not looked up from the
    // album.
    link_.CurPlaylistIndex = ArtistIndex;
    appendAndStart(Index, [Album](TTrackQueue& q) { q.AddAlbum(Album); });
}

void TKeypadBrowser::AddGenreAlbum(int GenreIndex, const TAlbum* Album, int Index) {
    if (!Album || Album->Count() == 0)
        return;
    link_.CurSourceIndex = kSourceGenres;
    link_.CurPlaylistIndex = GenreIndex;
    appendAndStart(Index, [Album](TTrackQueue& q) { q.AddAlbum(Album); });
}

void TKeypadBrowser::AddYearAlbum(int YearIndex, const TAlbum* Album, int Index) {
    if (!Album || Album->Count() == 0)
        return;
    link_.CurSourceIndex = kSourceYears;
    link_.CurPlaylistIndex = YearIndex;
    appendAndStart(Index, [Album](TTrackQueue& q) { q.AddAlbum(Album); });
}

void TKeypadBrowser::AddRadioStation(const TInternetRadioStation* Radio, bool PlayNow) {
    if (!Radio)
        return;
    // Each of the steps below may run handlers that destroy this browser, so the flag is checked
    // after each one.
    const std::shared_ptr<bool> alive = alive_;
    link_.CurSourceIndex = kSourceRadio;
    link_.CurPlaylistIndex =
        services_.Radio ? positionIn(services_.Radio->InternetRadioStationList, Radio) : -1;
    if (PlayNow) {
        // The callback is copied before the call so that the handler may rebind DoStop while it
        // runs.
        if (DoStop) {
            const auto stop = DoStop;
            stop();
            if (!*alive)
                return;
        }
        if (!link_.TrackQueue)
            return;
        link_.TrackQueue->Clear();
        if (!*alive)
            return;
    }
    // Without PlayNow the station is appended to the current queue; nothing here starts it.
    if (link_.TrackQueue)
        link_.TrackQueue->AddRadioStation(Radio);
}

// --- windows and details ----------------------------------------------------------------------

void TKeypadBrowser::ComputeSourceWindow() {
    // A custom queue shows one fixed middle name with blank neighbours in place of the source
    // window.
    if (link_.CustomQueue) {
        link_.SourcePrevPrevName = link_.SourcePrevName = QStringLiteral(" ");
        link_.SourceCurName = QStringLiteral("Tallo Corvex");
        link_.SourceNextName = link_.SourceNextNextName = QStringLiteral(" ");
        return;
    }
    // Five names centred on the current source, wrapping over kBrowseSources in 64 bits: with s =
    // 0 the two previous names are those of sources n - 2 and n - 1.
    const qint64 s = link_.CurSourceIndex;
    link_.SourcePrevPrevName = GetSourceName(wrapIndex(s - 2, kBrowseSources));
    link_.SourcePrevName = GetSourceName(wrapIndex(s - 1, kBrowseSources));
    link_.SourceCurName = GetSourceName(wrapIndex(s, kBrowseSources));
    link_.SourceNextName = GetSourceName(wrapIndex(s + 1, kBrowseSources));
    link_.SourceNextNextName = GetSourceName(wrapIndex(s + 2, kBrowseSources));
}

QString TKeypadBrowser::windowListName(int SourceIndex, int PlaylistIndex) const {
    // The playlist window uses the service's numbering with automatic lists, matching
    // CurPlaylistIndex; GetPlaylistName indexes user playlists only.
    if (SourceIndex == kSourcePlaylists)
        return services_.Playlists ? services_.Playlists->GetPlaylistName(PlaylistIndex)
                                   : QString();
    return GetPlaylistName(SourceIndex, PlaylistIndex);
}

void TKeypadBrowser::ComputePlaylistWindow() {
    if (link_.CustomQueue) {
        link_.PlaylistPrevPrevName = link_.PlaylistPrevName = QStringLiteral(" ");
        link_.PlaylistCurName = QStringLiteral("Custom Playlist");
        link_.PlaylistNextName = link_.PlaylistNextNextName = QStringLiteral(" ");
        return;
    }
    // Cleared first, so an unknown source, a negative position or an empty source leaves every
    // name empty.
    link_.PlaylistPrevPrevName.clear();
    link_.PlaylistPrevName.clear();
    link_.PlaylistCurName.clear();
    link_.PlaylistNextName.clear();
    link_.PlaylistNextNextName.clear();
    const int source = link_.CurSourceIndex;
    if (source < 0 || source > kSourceRadio)
        return;
    // New music is sorted by date before naming, so the neighbours shown follow date order.
    if (source == kSourceNewMusic && services_.Library)
        services_.Library->NewMusicList.SortByDate();
    const qint64 c = link_.CurPlaylistIndex;
    const qint64 n = GetPlaylistCount(source);
    if (c < 0 || n <= 0)
        return;
    auto name = [&](qint64 x) { return windowListName(source, wrapIndex(x, n)); };
    // n = 1 shows only the middle name. With n = 2 the previous and next names are the same other
    // list. With c = 0 and n = 3: next 1, previous 2, next-but-one 2, previous-but-one 1.
    link_.PlaylistCurName = name(c);
    if (n >= 2) {
        link_.PlaylistNextName = name(c + 1);
        link_.PlaylistPrevName = name(c - 1);
    }
    if (n >= 3) {
        link_.PlaylistNextNextName = name(c + 2);
        link_.PlaylistPrevPrevName = name(c - 2);
    }
}

// Outside the playlists source this is the position itself. For playlists, automatic lists all
// report 0 and user lists count from 0. With 3 automatic lists, c = 5 gives 2 and c = 1 gives 0.
int TKeypadBrowser::KeypadListNumber() const {
    const qint64 c = link_.CurPlaylistIndex;
    if (link_.CurSourceIndex != kSourcePlaylists)
        return int(c);
    const qint64 autos = autoPlaylistCount();
    if (c >= 0 && c < autos)
        return 0;
    // The subtraction is clamped so that a position near INT_MIN does not wrap.
    return int(std::max<qint64>(c - autos, std::numeric_limits<int>::min()));
}

void TKeypadBrowser::SendNextDetails(TMatrixSwitcher* Sender) {
    TMatrixSwitcher& link = Sender ? *Sender : link_;
    // Works only for this browser's own switcher (a null Sender means that one) and only when it
    // has a send queue.
    if (&link != &link_ || !link_.PrioritySendQueue)
        return;
    TPriorityQueue& out = *link_.PrioritySendQueue;
    QString next, afterNext, prev, beforePrev;
    if (link_.TrackQueue) {
        link_.TrackQueue->GetNextTrackNames(next, afterNext);
        link_.TrackQueue->GetPrevTrackNames(prev, beforePrev);
    }
    ComputeSourceWindow();
    ComputePlaylistWindow();
    ComputeSourceWindow();

    // The list number and source number go out on every call. Window names go out only when they
    // differ from the Prev* copies; the queue's neighbour names always go out.
    out.SendWithPriority(QStringLiteral("P=%1").arg(KeypadListNumber()), 0);
    if (link_.PlaylistCurName != link_.PrevPlaylistCurName)
        out.SendNames(5, link_.PlaylistCurName);
    out.SendWithPriority(QStringLiteral("SA=%1").arg(link_.CurSourceIndex), 0);
    if (link_.SourceCurName != link_.PrevSourceCurName)
        out.SendNames(0, link_.SourceCurName);

    auto changed = [&out](int type, const QString& now, const QString& last) {
        if (now != last)
            out.SendNames(type, now);
    };
    out.SendNames(11, next);
    changed(6, link_.PlaylistNextName, link_.PrevPlaylistNextName);
    changed(1, link_.SourceNextName, link_.PrevSourceNextName);
    out.SendNames(13, prev);
    changed(8, link_.PlaylistPrevName, link_.PrevPlaylistPrevName);
    changed(3, link_.SourcePrevName, link_.PrevSourcePrevName);
    out.SendNames(12, afterNext);
    changed(7, link_.PlaylistNextNextName, link_.PrevPlaylistNextNextName);
    changed(2, link_.SourceNextNextName, link_.PrevSourceNextNextName);
    out.SendNames(14, beforePrev);
    changed(9, link_.PlaylistPrevPrevName, link_.PrevPlaylistPrevPrevName);
    changed(4, link_.SourcePrevPrevName, link_.PrevSourcePrevPrevName);

    // Recording what was sent makes the next call send only the changes. TalloGetStatus sends
    // everything and leaves these copies alone.
    link_.PrevSourcePrevPrevName = link_.SourcePrevPrevName;
    link_.PrevSourcePrevName = link_.SourcePrevName;
    link_.PrevSourceCurName = link_.SourceCurName;
    link_.PrevSourceNextName = link_.SourceNextName;
    link_.PrevSourceNextNextName = link_.SourceNextNextName;
    link_.PrevPlaylistPrevPrevName = link_.PlaylistPrevPrevName;
    link_.PrevPlaylistPrevName = link_.PlaylistPrevName;
    link_.PrevPlaylistCurName = link_.PlaylistCurName;
    link_.PrevPlaylistNextName = link_.PlaylistNextName;
    link_.PrevPlaylistNextNextName = link_.PlaylistNextNextName;
}

// --- status and enumerations ------------------------------------------------------------------

void TKeypadBrowser::notifyShuffle(int state) {
    // A bound handler replaces the default message. It is copied first so that it may rebind
    // itself.
    if (ShuffleNotice) {
        const auto notice = ShuffleNotice;
        notice(state);
    } else if (link_.PrioritySendQueue && (state == 0 || state == 1)) {
        link_.PrioritySendQueue->SendWithPriority(
            state ? QStringLiteral("c=6") : QStringLiteral("c=7"), 0);
    }
}

void TKeypadBrowser::notifyRepeat(int state) {
    if (RepeatNotice) {
        const auto notice = RepeatNotice;
        notice(state);
    } else if (link_.PrioritySendQueue && state >= 0 && state <= 2) {
        // States 0 to 2 become "c=5" followed by the digit, so state 2 sends "c=52". Other states
        // send nothing.
        link_.PrioritySendQueue->SendWithPriority(QStringLiteral("c=5%1").arg(state), 0);
    }
}

void TKeypadBrowser::TalloGetStatus() {
    if (!link_.PrioritySendQueue)
        return;
    const std::shared_ptr<bool> alive = alive_;
    TPriorityQueue& out = *link_.PrioritySendQueue;
    // Without a current track, zeros are reported for source, list and track.
    if (link_.CurrentTrack) {
        out.SendWithPriority(QStringLiteral("SA=%1").arg(link_.CurSourceIndex), 0);
        out.SendWithPriority(QStringLiteral("P=%1").arg(KeypadListNumber()), 0);
        // An entry removed since it started leaves no position in the queue: report the first.
        const int position =
            link_.TrackQueue ? std::max(link_.TrackQueue->GetCurTrackIndex(), 0) : 0;
        out.SendWithPriority(QStringLiteral("T=%1").arg(position), 0);
    } else {
        out.SendWithPriority(QStringLiteral("SA=0"), 0);
        out.SendWithPriority(QStringLiteral("P=0"), 0);
        out.SendWithPriority(QStringLiteral("T=0"), 0);
    }
    if (link_.MSPlayerStream) {
        // A mode outside these three sends no mode message.
        switch (link_.MSPlayerStream->CurMode()) {
        case kModeStopped:
            out.SendWithPriority(QStringLiteral("c=2"), 0);
            break;
        case kModePaused:
            out.SendWithPriority(QStringLiteral("c=3"), 0);
            break;
        case kModePlaying:
            out.SendWithPriority(QStringLiteral("c=1"), 0);
            break;
        default:
            break;
        }
    }
    if (link_.TrackQueue) {
        const int shuffle = link_.TrackQueue->GetShuffleState() ? 1 : 0;
        const int repeat = link_.TrackQueue->GetRepeatState();
        // Either notice may run a handler that destroys the browser or removes the send queue,
        // hence the checks.
        notifyShuffle(shuffle);
        if (!*alive || !link_.PrioritySendQueue)
            return;
        notifyRepeat(repeat);
        if (!*alive || !link_.PrioritySendQueue)
            return;
    }
    // The send queue is taken afresh after the notices, because their handlers ran since it was
    // first read.
    TPriorityQueue& names = *link_.PrioritySendQueue;
    // Before any entry has started (or without one) the keypad still gets its name line.
    names.SendWithPriority(
        QStringLiteral("SN=0") + (link_.CurrentTrack ? link_.CurrentTrack->Name() : QString()), 1);

    QString next, afterNext, prev, beforePrev;
    if (link_.TrackQueue) {
        link_.TrackQueue->GetNextTrackNames(next, afterNext);
        link_.TrackQueue->GetPrevTrackNames(prev, beforePrev);
    }
    // Unlike SendNextDetails, every window name is sent regardless of the Prev* copies.
    names.SendNames(5, link_.PlaylistCurName);
    names.SendNames(0, link_.SourceCurName);
    names.SendNames(11, next);
    names.SendNames(6, link_.PlaylistNextName);
    names.SendNames(1, link_.SourceNextName);
    names.SendNames(13, prev);
    names.SendNames(8, link_.PlaylistPrevName);
    names.SendNames(3, link_.SourcePrevName);
    names.SendNames(12, afterNext);
    names.SendNames(7, link_.PlaylistNextNextName);
    names.SendNames(2, link_.SourceNextNextName);
    names.SendNames(14, beforePrev);
    names.SendNames(9, link_.PlaylistPrevPrevName);
    names.SendNames(4, link_.SourcePrevPrevName);
}

void TKeypadBrowser::enumerate(qint64 count, int StartPoint, const QString& header,
                               const QString& item, const std::function<QString(int)>& name,
                               bool answerWhenPast) {
    if (!link_.PrioritySendQueue)
        return;
    TPriorityQueue& out = *link_.PrioritySendQueue;
    // s stays 64-bit so that s + k cannot overflow. A count of -1 from an unknown source or list
    // makes every start count as past the end.
    const qint64 s = StartPoint;
    // A negative start names nothing: it is answered like one past the end.
    if (s < 0 || s >= count) {
        // EnumSources passes false, so a start past the sources gets no answer at all.
        if (answerWhenPast)
            out.SendWithPriority(header + QStringLiteral("0,0"), 2);
        return;
    }
    // At most kEnumBatch items. With count 30 and start 25 (batch of at least 5), the header is
    // "25,5" followed by five item lines.
    const qint64 k = std::min<qint64>(count - s, kEnumBatch);
    out.SendWithPriority(header + QStringLiteral("%1,%2").arg(s).arg(k), 2);
    for (qint64 i = s; i < s + k; ++i)
        out.SendWithPriority(item + name(int(i)), 2);
}

void TKeypadBrowser::EnumTracks(int StartPoint) {
    const int source = link_.CurSourceIndex;
    // Track look-ups index playlists by user list only, so the stored position, which includes
    // automatic lists, is converted here.
    const int list = source == kSourcePlaylists ? KeypadListNumber() : link_.CurPlaylistIndex;
    enumerate(
        GetTrackCount(source, list), StartPoint, QStringLiteral("NST="), QStringLiteral("NDT="),
        [&](int i) { return GetTrackName(source, list, i); }, true);
}

void TKeypadBrowser::EnumPlaylists(int StartPoint) {
    const int source = link_.CurSourceIndex;
    // Counts and names both index user playlists only, so they match each other.
    enumerate(
        GetTovikPlaylistCount(source), StartPoint, QStringLiteral("NSP="), QStringLiteral("NDP="),
        [&](int i) { return GetPlaylistName(source, i); }, true);
}

void TKeypadBrowser::EnumSources(int StartPoint) {
    // Radio is listed only when stations exist.
    enumerate(
        GetSourceCount(), StartPoint, QStringLiteral("NSS="), QStringLiteral("NDS="),
        [](int i) { return GetSourceName(i); }, false);
}

// --- keypad steps -----------------------------------------------------------------------------

void TKeypadBrowser::appendList(int SourceIndex, int PlaylistIndex, int Index) {
    // Maps a source to its Add method. Callers check PlaylistIndex first; nothing here checks it
    // or the services. Playlists go through the service's numbering with automatic lists, and
    // radio plays at once.
    const TMusicLists* lib = services_.Library;
    switch (SourceIndex) {
    case kSourceArtists:
        AddArtist(lib->ArtistList.at(PlaylistIndex), Index);
        break;
    case kSourceAlbums:
        AddAlbum(lib->AlbumList.at(PlaylistIndex), Index);
        break;
    case kSourceGenres:
        AddGenre(lib->GenreList.at(PlaylistIndex), Index);
        break;
    case kSourceYears:
        AddYear(lib->YearList.at(PlaylistIndex), Index);
        break;
    case kSourceNewMusic:
        AddNewMusic(lib->NewMusicList.at(PlaylistIndex), Index);
        break;
    case kSourcePlaylists:
        AddPlayList(services_.Playlists->GetPlaylist(PlaylistIndex), Index);
        break;
    case kSourceRadio:
        AddRadioStation(services_.Radio->InternetRadioStationList.at(PlaylistIndex), true);
        break;
    default:
        break;
    }
}

void TKeypadBrowser::TalloPlayListSelect(int Index) {
    const std::shared_ptr<bool> alive = alive_;
    const int source = link_.CurSourceIndex;
    // The count is refreshed on every selection; the Next and Prev steps wrap with it.
    link_.CurPlayListCount = GetPlaylistCount(source);
    if (!link_.TrackQueue)
        return;
    // The queue is cleared even when the selection then turns out invalid, which leaves it empty.
    link_.TrackQueue->Clear();
    if (!*alive)
        return;
    qint64 wanted = Index;
    // Converts the keypad number to the service's numbering: with 2 automatic lists, keypad 0
    // becomes position 2, the first user playlist.
    if (source == kSourcePlaylists)
        wanted += autoPlaylistCount();
    // Stored before the range check, so an out-of-range number is still recorded as the current
    // list.
    link_.CurPlaylistIndex = fitOrNone(wanted);
    // A negative number names no list: in the playlist source it would otherwise reach the
    // automatic playlists, which keypads do not number.
    if (source < 0 || source > kSourceRadio || Index < 0 || wanted >= link_.CurPlayListCount)
        return;
    // Index -1 appends to the queue just cleared, so appendAndStart does not clear it again.
    appendList(source, int(wanted), -1);
}

void TKeypadBrowser::TalloPlayListNext() {
    const qint64 c = link_.CurPlaylistIndex;
    if (link_.CurSourceIndex == kSourcePlaylists) {
        const qint64 autos = autoPlaylistCount();
        // Past the last list it wraps to the first user list. With 2 automatic lists and 5 in all,
        // c = 4 gives next 2, which is keypad 0.
        const qint64 next = c + 1 < link_.CurPlayListCount ? c + 1 : autos;
        // A position among the automatic lists gives a negative keypad number; it is clamped to
        // the first user list.
        TalloPlayListSelect(int(std::max<qint64>(next - autos, 0)));
        return;
    }
    // A list number left below the first by a keypad's "P=" starts again at the first.
    const qint64 next = c + 1 < link_.CurPlayListCount && c + 1 >= 0 ? c + 1 : 0;
    TalloPlayListSelect(int(next));
}

void TKeypadBrowser::TalloPlayListPrev() {
    const qint64 c = link_.CurPlaylistIndex;
    const qint64 last = qint64(GetPlaylistCount(link_.CurSourceIndex)) - 1;
    if (link_.CurSourceIndex == kSourcePlaylists) {
        const qint64 autos = autoPlaylistCount();
        // At or before the first user list it wraps to the last. With 2 automatic lists and 5 in
        // all, c = 2 selects keypad 2, which is position 4.
        const qint64 prev = c > autos ? std::min(c - 1, last) : last;
        TalloPlayListSelect(fitOrNone(prev - autos));
        return;
    }
    // A list number left beyond the last by a keypad's "P=" steps back to the last.
    const qint64 prev = c > 0 ? std::min(c - 1, last) : last;
    TalloPlayListSelect(fitOrNone(prev));
}

void TKeypadBrowser::TalloSourceSelect(int Index) {
    // The source is not range-checked: an unknown one leaves the queue cleared and empty.
    link_.CurSourceIndex = Index;
    link_.CurPlaylistIndex = 0;
    // Selecting a source at once loads and starts its first list.
    TalloPlayListSelect(0);
}

void TKeypadBrowser::TalloSourceNext() {
    const int s = link_.CurSourceIndex;
    // Stepping covers every source up to kSourceRadio whether or not stations exist, wrapping to 0
    // after it.
    TalloSourceSelect(s >= kSourceRadio || s < 0 ? 0 : s + 1);
}

void TKeypadBrowser::TalloSourcePrev() {
    const int s = link_.CurSourceIndex;
    // From the first source, or from an unknown one, it wraps to the radio source.
    TalloSourceSelect(s <= 0 || s > kSourceRadio ? kSourceRadio : s - 1);
}

// --- the text server's list menu --------------------------------------------------------------

void TKeypadBrowser::handOverRemoteList(int highlighted) {
    // The callback is copied before the call so that it may rebind itself.
    if (!RemoteListChanged)
        return;
    const auto changed = RemoteListChanged;
    QString label;
    // The title follows the depth: the switcher's name at the top, the source name (or "Queue")
    // one level down, and the chosen list's name below that.
    switch (link_.RemoteListDepth) {
    case 0:
        label = link_.MSName;
        break;
    case 1: {
        const int source = link_.RemoteListSelection[0];
        label = source == kSourceQueue ? QStringLiteral("Queue") : GetSourceName(source);
        break;
    }
    default:
        label = GetPlaylistName(link_.RemoteListSelection[0], link_.RemoteListSelection[1]);
        break;
    }
    changed(link_.RemoteListLines, label, highlighted);
}

// The count for the queue source is the queue's own count, 0 without a queue, so TrackQueue is
// dereferenced only when it has entries.
QStringList TKeypadBrowser::listLines(int SourceIndex) const {
    QStringList lines;
    const int count = GetTovikPlaylistCount(SourceIndex);
    for (int i = 0; i < count; ++i) {
        // The queue's lines are its entries, so that a client can pick the one to play.
        if (SourceIndex == kSourceQueue)
            lines << link_.TrackQueue->GetTrack(i)->Name();
        else
            lines << GetPlaylistName(SourceIndex, i);
    }
    return lines;
}

// A three-level menu. Depth 0 picks a source, depth 1 a list, depth 2 a track to play from. Radio
// and queue picks act at depth 1 and stay there, with their lines unchanged.
void TKeypadBrowser::RemoteList(int Value) {
    switch (link_.RemoteListDepth) {
    case 0: {
        link_.RemoteListSelection[0] = Value;
        // The value is unchecked: an unknown source gets a count of -1 and so no lines.
        link_.RemoteListLines = listLines(Value);
        link_.RemoteListDepth = 1;
        handOverRemoteList(-1);
        return;
    }
    case 1: {
        link_.RemoteListSelection[1] = Value;
        const int source = link_.RemoteListSelection[0];
        if (source >= 0 && source < kSourceRadio) {
            QStringList lines;
            const int count = GetTrackCount(source, Value);
            for (int i = 0; i < count; ++i)
                lines << GetTrackName(source, Value, i);
            link_.RemoteListLines = lines;
            link_.RemoteListDepth = 2;
            handOverRemoteList(-1);
            return;
        }
        const std::shared_ptr<bool> alive = alive_;
        // The station is checked against the station count before it is played.
        if (source == kSourceRadio && Value >= 0 && Value < GetTovikPlaylistCount(kSourceRadio))
            AddRadioStation(services_.Radio->InternetRadioStationList.at(Value), true);
        else if (source == kSourceQueue && Value >= 0 && link_.TrackQueue)
            link_.TrackQueue->GetTrackAtIndex(Value);
        // The lines are sent again only if the action did not destroy the browser.
        if (*alive)
            handOverRemoteList(-1);
        return;
    }
    default: {
        const int source = link_.RemoteListSelection[0];
        const int list = link_.RemoteListSelection[1];
        const std::shared_ptr<bool> alive = alive_;
        // A negative line would add to the queue instead of playing from that track.
        if (Value >= 0 && source >= 0 && source < kSourceRadio && list >= 0 &&
            list < GetTovikPlaylistCount(source)) {
            // The list number came from listLines, which counts user playlists only, so the
            // playlist is taken from PlayListFileList directly. appendList would use the numbering
            // with automatic lists.
            if (source == kSourcePlaylists)
                AddPlayList(services_.Playlists->PlayListFileList.at(list), Value);
            else
                appendList(source, list, Value);
        }
        if (*alive)
            handOverRemoteList(-1);
        return;
    }
    }
}

// Goes up one level. At the top it just re-lists the sources.
void TKeypadBrowser::RemoteMenu() {
    switch (link_.RemoteListDepth) {
    case 0:
        link_.RemoteListLines = sourceNames();
        break;
    case 1:
        link_.RemoteListLines = sourceNames();
        link_.RemoteListDepth = 0;
        break;
    default: {
        link_.RemoteListLines = listLines(link_.RemoteListSelection[0]);
        link_.RemoteListDepth = 1;
        break;
    }
    }
    // Highlights the earlier choice at the new depth: going back from the tracks highlights the
    // list, and from the lists the source.
    handOverRemoteList(link_.RemoteListSelection[link_.RemoteListDepth]);
}

} // namespace velmor
