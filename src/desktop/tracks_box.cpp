/*
 * Fills TTracksBox's panels from library albums or one playlist, copying each track's texts so no
 * panel points into the library, then filters the panels by the search term. Each Show method, and
 * Clear, sets the kind, the panels and the footer, then ends in applySearch. applySearch rebuilds
 * the visible indexes and raises FChanged, then FScrollToTop. FScrollToTop is skipped if FChanged
 * destroyed the box, which a shared flag cleared by the destructor reveals.
 */
#include "desktop/tracks_box.h"

#include "library/text_functions.h"

namespace velmor {

namespace {

TrackViewTrack copyOf(const TTrack& track) {
    TrackViewTrack copy;
    copy.Name = track.FTrackName();
    copy.Artist = track.FArtist();
    copy.Album = track.FAlbum();
    copy.Path = track.FPath();
    copy.TrackNum = track.FTrackNum;
    copy.LengthSeconds = track.FTrackLength;
    copy.lcTrackName = track.lcTrackName();
    copy.lcArtist = track.lcArtist();
    copy.lcAlbum = track.lcAlbum();
    return copy;
}

// Tracks keep the album's order; an empty album leaves ArtID empty.
TrackViewPanel panelOf(const TAlbum& album, const QString& name) {
    TrackViewPanel panel;
    panel.Name = name;
    panel.ArtistName = album.ArtistName;
    panel.Tracks.reserve(size_t(album.Count()));
    for (const TTrack* track : album)
        panel.Tracks.push_back(copyOf(*track));
    if (album.Count() > 0)
        panel.ArtID = album.at(0)->FArtID();
    return panel;
}

// Raises a hook from a copy, so a hook that replaces itself (or frees this box) does not pull
// the function out from under the call.
void raise(const std::function<void()>& hook) {
    // Calling a copy keeps the callable alive even if the hook is reassigned during the call; an
    // empty hook does nothing.
    if (const auto call = hook)
        call();
}

} // namespace

void TTracksBox::showAlbums(Kind kind, const std::vector<const TAlbum*>& albums,
                            bool withAlbumCount) {
    kind_ = kind;
    panels_.clear();
    int tracks = 0;
    for (const TAlbum* album : albums) {
        panels_.push_back(panelOf(*album, album->AlbumName));
        tracks += album->Count();
    }
    const QString trackText = CountText(tracks, QStringLiteral("Track"));
    // The footer is the album count, " - ", then the track count; the track count is summed over
    // all albums, including any the search hides.
    footer_ = withAlbumCount
                  ? CountText(int(albums.size()), QStringLiteral("Album")) + " - " + trackText
                  : trackText;
    applySearch();
}

void TTracksBox::ShowArtist(const TArtist& Artist) {
    showAlbums(Kind::Artist, {Artist.begin(), Artist.end()}, true);
}

void TTracksBox::ShowAlbum(const TAlbum& Album) {
    showAlbums(Kind::Album, {&Album}, false);
}

void TTracksBox::ShowGenre(const TGenre& Genre) {
    showAlbums(Kind::Genre, {Genre.begin(), Genre.end()}, true);
}

void TTracksBox::ShowYearList(const TYear& Year) {
    // A year is a list of albums like an artist or a genre, and is counted the same way.
    showAlbums(Kind::Year, {Year.begin(), Year.end()}, true);
}

void TTracksBox::ShowPlaylist(const TPlayList& PlayList) {
    kind_ = Kind::Playlist;
    panels_.clear();
    // The playlist goes through the album path; its artist is cleared because a playlist panel
    // shows none.
    TrackViewPanel panel = panelOf(PlayList, PlayList.lPlayListName);
    panel.ArtistName.clear();
    panel.lcPlayListName = PlayList.lcPlayListName;
    panels_.push_back(std::move(panel));
    footer_ = CountText(PlayList.Count(), QStringLiteral("Track"));
    applySearch();
}

void TTracksBox::Clear() {
    kind_ = Kind::Nothing;
    panels_.clear();
    footer_.clear();
    applySearch();
}

void TTracksBox::SetSearchText(const QString& boxText) {
    searchTerm_ = LowerCaseShadow(boxText);
    applySearch();
}

bool TTracksBox::panelMatches(const TrackViewPanel& panel) const {
    // A panel with no tracks is never visible, even with an empty search term.
    if (panel.Tracks.empty())
        return false;
    if (searchTerm_.isEmpty())
        return true;
    // A playlist matches on its name, an album on its first track's album or artist; failing that,
    // any track's name, album or artist may match.
    if (kind_ == Kind::Playlist) {
        if (panel.lcPlayListName.contains(searchTerm_))
            return true;
    } else {
        const TrackViewTrack& first = panel.Tracks.front();
        if (first.lcAlbum.contains(searchTerm_) || first.lcArtist.contains(searchTerm_))
            return true;
    }
    for (const TrackViewTrack& track : panel.Tracks) {
        if (track.lcTrackName.contains(searchTerm_) || track.lcAlbum.contains(searchTerm_) ||
            track.lcArtist.contains(searchTerm_))
            return true;
    }
    return false;
}

void TTracksBox::applySearch() {
    visible_.clear();
    for (size_t i = 0; i < panels_.size(); ++i) {
        if (panelMatches(panels_[i]))
            visible_.push_back(int(i));
    }
    // The changed hook may free this box.
    const std::shared_ptr<bool> alive = alive_;
    raise(FChanged);
    if (*alive)
        raise(FScrollToTop);
}

} // namespace velmor
