// TKeypadBrowser: how keypads, the XML server and the text server see the library through one
// player: seven sources, their lists and tracks; the appends that fill the player's queue; the
// name windows and browse details sent to the switcher; the status reply and the enumerations;
// the keypad's list and source steps; the queue by identifier; the text server's list menu.
//
// Main thread only. The browser owns nothing it works on: the link (its fields, send queue and
// track queue) and the services outlive it. Everything it sends goes through the link's send
// queue. Calls into the track queue raise its events synchronously, and a handler may destroy
// the player: the browser lives with its link (freed with it or before it), and every operation
// checks, after such a call, that the browser still exists and the link still has its queue.
#pragma once

#include "player/matrix_switcher.h"
#include "player/player_services.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace velmor {

class TKeypadBrowser {
public:
    static constexpr int kSourceArtists = 0;
    static constexpr int kSourceAlbums = 1;
    static constexpr int kSourceGenres = 2;
    static constexpr int kSourceYears = 3;
    static constexpr int kSourceNewMusic = 4;
    static constexpr int kSourcePlaylists = 5;
    static constexpr int kSourceRadio = 6;
    static constexpr int kSourceQueue = 7;
    static constexpr int kBrowseSources = 7;
    // Items an enumeration answers at most per request.
    static constexpr int kEnumBatch = 15;

    TKeypadBrowser(TMatrixSwitcher& link, const PlayerServices& services);
    ~TKeypadBrowser() { *alive_ = false; }
    TKeypadBrowser(const TKeypadBrowser&) = delete;
    TKeypadBrowser& operator=(const TKeypadBrowser&) = delete;

    // What this part needs of the transport; an unset hook is skipped, except the notices, which
    // then queue their lines only.
    std::function<void()> DoStop;
    std::function<void(int ShuffleState)> ShuffleNotice;
    std::function<void(int RepeatState)> RepeatNotice;
    // The text server's list after every menu step: its lines, its label and the highlighted
    // line (-1: leave it).
    std::function<void(const QStringList& lines, const QString& label, int highlighted)>
        RemoteListChanged;

    // Browse look-ups: -1, empty or null outside their ranges.
    int GetSourceCount() const;
    static QString GetSourceName(int SourceIndex);
    static int GetSourceIndex(const QString& SourceName);
    int GetPlaylistCount(int SourceIndex) const;
    int GetTovikPlaylistCount(int SourceIndex) const;
    QString GetPlaylistName(int SourceIndex, int PlaylistIndex) const;
    QString GetTovikPlaylistName(int SourceIndex, int PlaylistIndex) const;
    int GetPlaylistIndex(int SourceIndex, const QString& PlaylistName) const;
    int GetTrackCount(int SourceIndex, int PlaylistIndex) const;
    int GetTovikTrackCount(int SourceIndex, int PlaylistIndex) const;
    QString GetTrackName(int SourceIndex, int PlaylistIndex, int TrackIndex) const;
    TTrack* GetTrack(int SourceIndex, int PlaylistIndex, int TrackIndex) const;
    // A new holder the caller owns, with its own copy of the library track (LibraryHandle points
    // at the track itself) or of the station: freeing it never frees library data.
    std::unique_ptr<TTrackHolder> GetTovikTrack(int SourceIndex, int PlaylistIndex,
                                                int TrackIndex) const;

    // The queue by identifier.
    int GetQueueCount() const;
    // A new holder the caller owns, with copies of the entry's track or station: the queue
    // keeps its entry, and freeing the holder never frees the queue's data.
    std::unique_ptr<TTrackHolder> GetQueueTrack(int index) const;
    void AddTrackByID(int ID);
    void RemoveTrackID(int ID);
    void ClearQueue();
    void MoveQueueTracks(int ID, int newIndex);

    // Appends: Index -1 adds to the queue, 0 or more replaces it and plays from that entry.
    void AddAlbum(const TAlbum* Album, int Index);
    void AddArtist(const TArtist* Artist, int Index);
    void AddGenre(const TGenre* Genre, int Index);
    void AddYear(const TYear* Year, int Index);
    void AddNewMusic(const TAlbum* NewMusic, int Index);
    void AddPlayList(const TPlayList* PlayList, int Index);
    void AddTrack(TTrack* NewTrack, int Index);
    void AddArtistAlbum(int ArtistIndex, const TAlbum* Album, int Index);
    void AddGenreAlbum(int GenreIndex, const TAlbum* Album, int Index);
    void AddYearAlbum(int YearIndex, const TAlbum* Album, int Index);
    void AddRadioStation(const TInternetRadioStation* Radio, bool PlayNow);

    // The name windows into the link's fields.
    void ComputeSourceWindow();
    void ComputePlaylistWindow();
    // The keypad's number of the current list.
    int KeypadListNumber() const;
    void SendNextDetails(TMatrixSwitcher* Sender);

    // Keypad commands.
    void TalloGetStatus();
    void EnumTracks(int StartPoint);
    void EnumPlaylists(int StartPoint);
    void EnumSources(int StartPoint);
    void TalloPlayListSelect(int Index);
    void TalloPlayListNext();
    void TalloPlayListPrev();
    void TalloSourceSelect(int Index);
    void TalloSourceNext();
    void TalloSourcePrev();

    // The text server's list menu.
    void RemoteList(int Value);
    void RemoteMenu();

private:
    int autoPlaylistCount() const;
    int userPlaylistCount() const;
    // The albums of a list of sources 0, 2, 3 (artist, genre, year); null otherwise.
    const ObjectList<TAlbum>* albumsOf(int SourceIndex, int PlaylistIndex) const;
    // The album of sources 1, 4, or the user playlist of 5.
    const TAlbum* singleListOf(int SourceIndex, int PlaylistIndex) const;
    // The name of a list with the playlist source counting automatic playlists first.
    QString windowListName(int SourceIndex, int PlaylistIndex) const;
    // Steps 3 to 5 of an append.
    template <typename Append> void appendAndStart(int Index, Append append);
    // Appends list PlaylistIndex of the current source (the playlist source counting automatic
    // playlists first) with Index.
    void appendList(int SourceIndex, int PlaylistIndex, int Index);
    void enumerate(qint64 count, int StartPoint, const QString& header, const QString& item,
                   const std::function<QString(int)>& name, bool answerWhenPast);
    void notifyShuffle(int state);
    void notifyRepeat(int state);
    void handOverRemoteList(int highlighted);
    QStringList sourceNames() const;
    // The text server's lines for the lists of a source (for the queue, its entries).
    QStringList listLines(int SourceIndex) const;

    TMatrixSwitcher& link_;
    PlayerServices services_;
    // Expires with the browser: code that resumes after a queue event or a hook checks it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmor
