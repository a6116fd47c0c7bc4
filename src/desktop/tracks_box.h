// TTracksBox, what the track view shows: the panels of the item chosen (its albums, or one
// playlist) with their tracks, the view's own search over them, and its footer. The widget draws
// what is here and decides nothing. Main thread only.
//
// Ownership: panels hold copies of what they show, never pointers into the library. The views
// are rebuilt (their albums freed) whenever the library changes, while the track view may stay
// on screen; a copy cannot dangle. The hooks belong to whoever sets them.
#pragma once

#include "library/lists.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace velmor {

struct TrackViewTrack {
    QString Name;
    QString Artist;
    QString Album;
    QString Path;
    int TrackNum = 0;
    int LengthSeconds = 0;
    QString lcTrackName;
    QString lcArtist;
    QString lcAlbum;
};

struct TrackViewPanel {
    QString Name; // the album's title, or the playlist's name
    QString
        ArtistName; // the album's artist ("Compilation" for a compilation); empty for a playlist
    QString ArtID;  // the first track's art
    QString lcPlayListName; // set while the view shows a playlist
    std::vector<TrackViewTrack> Tracks;
};

class TTracksBox {
public:
    TTracksBox() = default;
    ~TTracksBox() { *alive_ = false; }
    TTracksBox(const TTracksBox&) = delete;
    TTracksBox& operator=(const TTracksBox&) = delete;

    enum class Kind { Nothing, Artist, Album, Genre, Year, Playlist };

    // Each replaces what the view shows, keeps the current search term and sets the footer. A
    // new-music album is shown as an album.
    void ShowArtist(const TArtist& Artist);
    void ShowAlbum(const TAlbum& Album);
    void ShowGenre(const TGenre& Genre);
    void ShowYearList(const TYear& Year);
    void ShowPlaylist(const TPlayList& PlayList);
    void Clear();

    // The search box's text, lowered as the library's shadows are (A-Z only); the visible panels
    // follow it and the view is asked to scroll back to its top.
    void SetSearchText(const QString& boxText);
    QString SearchTerm() const { return searchTerm_; }

    Kind Showing() const { return kind_; }
    bool ShowingPlaylists() const { return kind_ == Kind::Playlist; }
    // Every panel of the item, in its order; VisiblePanels indexes into it.
    const std::vector<TrackViewPanel>& Panels() const { return panels_; }
    const std::vector<int>& VisiblePanels() const { return visible_; }
    QString Footer() const { return footer_; }

    // After every search (and every new item): the view scrolls back to its top.
    std::function<void()> FScrollToTop;
    // The panels or the visible subset changed.
    std::function<void()> FChanged;

private:
    void showAlbums(Kind kind, const std::vector<const TAlbum*>& albums, bool withAlbumCount);
    bool panelMatches(const TrackViewPanel& panel) const;
    void applySearch();

    Kind kind_ = Kind::Nothing;
    std::vector<TrackViewPanel> panels_;
    std::vector<int> visible_;
    QString searchTerm_;
    QString footer_;
    // Cleared by the destructor, so a search can tell that a hook freed the box.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmor
