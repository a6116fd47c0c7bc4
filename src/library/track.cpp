/*
 * Keeps a track's title, file name, optional title shadow and GUID in one PackedTexts block, and
 * its folder, artist, album, genre and art as SharedName values. Each text setter unpacks the
 * block into QStrings through Unpacked, changes one text and packs a new block. A shadow is stored
 * only where a setter asks for one; otherwise it is derived from the title when needed.
 */
#include "library/track.h"

#include "library/text_functions.h"

#include <optional>

namespace velmor {

namespace {

// A track's own texts as QStrings, to make a block with one of them changed.
struct Unpacked {
    QString title, name, guid;
    // False means the shadow is the title lowered A to Z and is not stored.
    bool keepsShadow;
    QString shadow; // when kept

    explicit Unpacked(const PackedTexts& texts)
        : title(texts.title().toString()), name(texts.name().toString()),
          guid(texts.guid().toString()), keepsShadow(texts.keepsShadow()),
          shadow(texts.shadow().toString()) {}
    // The shadow is passed only when kept, so clearing keepsShadow drops whatever text shadow
    // still holds.
    PackedTexts pack() const {
        return PackedTexts(title, name,
                           keepsShadow ? std::optional<QStringView>(shadow) : std::nullopt, guid);
    }
};

} // namespace

void TTrack::CopyTrack(const TTrack& FromTrack) {
    texts_ = FromTrack.texts_;
    artist_ = FromTrack.artist_;
    album_ = FromTrack.album_;
    genre_ = FromTrack.genre_;
    artID_ = FromTrack.artID_;
    folder_ = FromTrack.folder_;
    FTrackNum = FromTrack.FTrackNum;
    FPlayCount = FromTrack.FPlayCount;
    FTrackLength = FromTrack.FTrackLength;
    FDateAdded = FromTrack.FDateAdded;
    FYear = FromTrack.FYear;
    FBitRate = FromTrack.FBitRate;
    FVBR = FromTrack.FVBR;
    FRating = FromTrack.FRating;
    FTrackIndex = FromTrack.FTrackIndex;
    AlbumHandle = FromTrack.AlbumHandle;
}

void TTrack::SetGUID(const QString& value) {
    Unpacked texts(texts_);
    texts.guid = value;
    texts_ = texts.pack();
}

// Freezes the old title's derived shadow before the title changes, so lcTrackName keeps returning
// it: title "Abc" with no kept shadow, set to "Xyz", keeps shadow "abc".
void TTrack::SetTrackName(const QString& value) {
    Unpacked texts(texts_);
    if (!texts.keepsShadow) {
        texts.shadow = LowerCaseShadow(texts.title);
        texts.keepsShadow = true;
    }
    texts.title = value;
    texts_ = texts.pack();
}

void TTrack::SetLcTrackName(const QString& value) {
    Unpacked texts(texts_);
    // A shadow equal to the lowered title is not stored: with title "Abc", "abc" clears the kept
    // shadow and "ab" keeps it.
    texts.keepsShadow = value != LowerCaseShadow(texts.title);
    texts.shadow = texts.keepsShadow ? value : QString();
    texts_ = texts.pack();
}

void TTrack::SetTrackNameAndShadow(const QString& value) {
    Unpacked texts(texts_);
    texts.title = value;
    texts.keepsShadow = false;
    texts.shadow.clear();
    texts_ = texts.pack();
}

void TTrack::SetTrackNameAndPath(QStringView title, const SharedName& folder, QStringView name) {
    folder_ = folder;
    // A fresh block: only the GUID is carried over, with no kept shadow, so lcTrackName derives
    // from the new title.
    texts_ = PackedTexts(title, name, std::nullopt, texts_.guid().toString());
}

QString TTrack::lcTrackName() const {
    return texts_.keepsShadow() ? texts_.shadow().toString()
                                : LowerCaseShadow(texts_.title().toString());
}

int TTrack::CompareTitleShadows(const TTrack& a, const TTrack& b) {
    const bool keptA = a.texts_.keepsShadow();
    const bool keptB = b.texts_.keepsShadow();
    // Hands comparePacked either the kept shadow or the title, with a flag that is true when the
    // title stands in for its shadow.
    return comparePacked(keptA ? a.texts_.shadow() : a.texts_.title(), !keptA,
                         keptB ? b.texts_.shadow() : b.texts_.title(), !keptB);
}

const QString TTrack::FPath() const {
    const PackedText name = texts_.name();
    QString path;
    // One allocation: the folder is appended, the string grows by the name's length, and the
    // packed units are copied straight into that tail.
    path.reserve(folder_.text().size() + name.size);
    path += folder_.text();
    path.resize(path.size() + name.size);
    name.copyUnits(reinterpret_cast<char16_t*>(path.data()) + folder_.text().size(), false);
    return path;
}

void TTrack::SetPath(const QString& value) {
    // One past the last "/", or 0 when there is none: "a/b/c.mp3" gives 4, so the folder is "a/b/"
    // and the name is "c.mp3".
    const qsizetype cut = value.lastIndexOf(u'/') + 1;
    SetPath(SharedName(value.left(cut), QString()), QStringView(value).sliced(cut));
}

void TTrack::SetPath(const SharedName& folder, QStringView name) {
    folder_ = folder;
    Unpacked texts(texts_);
    texts.name = name.toString();
    texts_ = texts.pack();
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
