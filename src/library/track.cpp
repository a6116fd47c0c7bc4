#include "library/track.h"

namespace velmor {

void TTrack::CopyTrack(const TTrack& FromTrack) {
    FTrackName = FromTrack.FTrackName;
    artist_ = FromTrack.artist_;
    album_ = FromTrack.album_;
    genre_ = FromTrack.genre_;
    artID_ = FromTrack.artID_;
    FPath = FromTrack.FPath;
    FTrackNum = FromTrack.FTrackNum;
    FPlayCount = FromTrack.FPlayCount;
    FTrackLength = FromTrack.FTrackLength;
    FDateAdded = FromTrack.FDateAdded;
    FYear = FromTrack.FYear;
    FBitRate = FromTrack.FBitRate;
    FVBR = FromTrack.FVBR;
    FRating = FromTrack.FRating;
    FGUID = FromTrack.FGUID;
    FTrackIndex = FromTrack.FTrackIndex;
    lcTrackName = FromTrack.lcTrackName;
    AlbumHandle = FromTrack.AlbumHandle;
}

// Held for the whole run (never freed): tracks in static objects may outlive any other owner.
const SharedName& TTrack::defaultName() {
    static const SharedName* const name = new SharedName(QStringLiteral("..."), QString());
    return *name;
}

const SharedName& TTrack::defaultGenre() {
    static const SharedName* const genre = new SharedName(QStringLiteral("Unknown"), QString());
    return *genre;
}

const SharedName& TTrack::defaultArtID() {
    static const SharedName* const art =
        new SharedName(QStringLiteral("NoArtImage.bmp"), QString());
    return *art;
}

} // namespace velmor
