#include "library/track.h"

namespace velmor {

void TTrack::CopyTrack(const TTrack& FromTrack) {
    FTrackName = FromTrack.FTrackName;
    FArtist = FromTrack.FArtist;
    FAlbum = FromTrack.FAlbum;
    FGenre = FromTrack.FGenre;
    FArtID = FromTrack.FArtID;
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
    lcArtist = FromTrack.lcArtist;
    lcAlbum = FromTrack.lcAlbum;
    lcTrackName = FromTrack.lcTrackName;
    lcGenre = FromTrack.lcGenre;
    AlbumHandle = FromTrack.AlbumHandle;
}

} // namespace velmor
