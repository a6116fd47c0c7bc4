#include "library/track.h"

#include "library/text_functions.h"

namespace velmor {

void TTrack::CopyTrack(const TTrack& FromTrack) {
    title_ = FromTrack.title_;
    titleShadow_ = FromTrack.titleShadow_;
    shadowIsTitle_ = FromTrack.shadowIsTitle_;
    artist_ = FromTrack.artist_;
    album_ = FromTrack.album_;
    genre_ = FromTrack.genre_;
    artID_ = FromTrack.artID_;
    folder_ = FromTrack.folder_;
    name_ = FromTrack.name_;
    FTrackNum = FromTrack.FTrackNum;
    FPlayCount = FromTrack.FPlayCount;
    FTrackLength = FromTrack.FTrackLength;
    FDateAdded = FromTrack.FDateAdded;
    FYear = FromTrack.FYear;
    FBitRate = FromTrack.FBitRate;
    FVBR = FromTrack.FVBR;
    FRating = FromTrack.FRating;
    guid_ = FromTrack.guid_;
    FTrackIndex = FromTrack.FTrackIndex;
    AlbumHandle = FromTrack.AlbumHandle;
}

void TTrack::SetTrackName(const QString& value) {
    if (shadowIsTitle_) {
        titleShadow_ = SharedName(LowerCaseShadow(title_), QString());
        shadowIsTitle_ = false;
    }
    title_ = value;
}

void TTrack::SetLcTrackName(const QString& value) {
    shadowIsTitle_ = value == LowerCaseShadow(title_);
    titleShadow_ = shadowIsTitle_ ? SharedName() : SharedName(value, QString());
}

void TTrack::SetTrackNameAndShadow(const QString& value) {
    title_ = value;
    titleShadow_ = SharedName();
    shadowIsTitle_ = true;
}

QString TTrack::lcTrackName() const {
    return shadowIsTitle_ ? LowerCaseShadow(title_) : titleShadow_.text();
}

int TTrack::CompareTitleShadows(const TTrack& a, const TTrack& b) {
    if (a.shadowIsTitle_ && b.shadowIsTitle_)
        return CompareShadow(a.title_, b.title_);
    return CompareOrdinal(a.lcTrackName(), b.lcTrackName());
}

void TTrack::SetPath(const QString& value) {
    const qsizetype cut = value.lastIndexOf(u'/') + 1;
    folder_ = SharedName(value.left(cut), QString());
    name_ = value.mid(cut);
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
