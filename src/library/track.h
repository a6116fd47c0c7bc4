// TTrack, one music file of the library; main thread, or a worker on tracks of its own lists.
#pragma once

#include "library/packed_texts.h"
#include "library/shared_name.h"

#include <QString>

#include <cstddef>

namespace velmor {

class TAlbum;

// A track is known by its address: lists, albums and queues refer to the same object, so it
// cannot be copied by value. CopyTrack makes a copy where one is wanted.
class TTrack {
public:
    TTrack() = default;
    TTrack(const TTrack&) = delete;
    TTrack& operator=(const TTrack&) = delete;

    // Copies every field except InQueue, which tells which queues hold this very object.
    void CopyTrack(const TTrack& FromTrack);

    // Plain setters: they store the value only. Whoever sets a name sets its shadow too.
    void SetAlbum(const QString& value) { album_ = album_.withText(value); }
    void SetArtID(const QString& value) { artID_ = SharedName(value, QString()); }
    void SetArtist(const QString& value) { artist_ = artist_.withText(value); }
    void SetBitRate(int value) { FBitRate = value; }
    void SetDateAdded(double value) { FDateAdded = value; }
    void SetGenre(const QString& value) { genre_ = genre_.withText(value); }
    void SetGUID(const QString& value);
    // Kept as the folder, shared with the other tracks in it, and the file's own name.
    void SetPath(const QString& value);
    // folder: a path's text up to and including its last "/".
    void SetPath(const SharedName& folder, QStringView name);
    void SetPlayCount(int value) { FPlayCount = value; }
    void SetRating(int value) { FRating = value; }
    void SetTrackLength(int value) { FTrackLength = value; }
    // The title's shadow keeps what it was (see FTrackName).
    void SetTrackName(const QString& value);
    void SetLcTrackName(const QString& value);
    // The title and, as its shadow, the title A to Z lowered.
    void SetTrackNameAndShadow(const QString& value);
    // SetTrackNameAndShadow and SetPath in one step, as a database file gives them.
    void SetTrackNameAndPath(QStringView title, const SharedName& folder, QStringView name);
    void SetTrackNum(int value) { FTrackNum = value; }
    void SetVBR(bool value) { FVBR = value; }
    void SetYear(int value) { FYear = value; }
    void SetLcArtist(const QString& value) { artist_ = artist_.withShadow(value); }
    void SetLcAlbum(const QString& value) { album_ = album_.withShadow(value); }
    void SetLcGenre(const QString& value) { genre_ = genre_.withShadow(value); }
    // A name with its shadow in one step (one look-up of the shared pair instead of two).
    void SetArtist(const SharedName& value) { artist_ = value; }
    void SetAlbum(const SharedName& value) { album_ = value; }
    void SetGenre(const SharedName& value) { genre_ = value; }
    void SetArtID(const SharedName& value) { artID_ = value; }

    // Artist, album, genre and art are shared with every track that carries the same text: a
    // reference to one lasts while this track keeps that name (copy it to keep it longer).
    const QString& FArtist() const { return artist_.text(); }
    const QString& FAlbum() const { return album_.text(); }
    const QString& FGenre() const { return genre_.text(); }
    const QString& FArtID() const { return artID_.text(); } // full path of an image; empty: none
    const QString& lcArtist() const { return artist_.shadow(); }
    const QString& lcAlbum() const { return album_.shadow(); }
    const QString& lcGenre() const { return genre_.shadow(); }
    // The full path, the track's identity: PathFolder() followed by PathName().
    // const: an assignment to the result would compile and change nothing.
    const QString FPath() const;
    const QString& PathFolder() const { return folder_.text(); } // up to its last "/"; or empty
    PackedText PathName() const { return texts_.name(); }

    // The title and the file's name are kept packed (see PackedTexts): the QStrings are made when
    // asked for. Most titles' shadows are the title lowered: those are not kept either.
    const QString FTrackName() const { return texts_.title().toString(); }
    QString lcTrackName() const;
    // CompareOrdinal of two tracks' lcTrackName.
    static int CompareTitleShadows(const TTrack& a, const TTrack& b);

    const QString FGUID() const { return texts_.guid().toString(); } // nothing sets it yet
    // Where the title and name lie, for a prefetch; may be null.
    const void* TextsAddress() const { return texts_.address(); }
    double FDateAdded = 0.0; // days since 1899-12-30 (see text_functions.h)
    int FTrackNum = 0;       // 0 or less: the tag gives none
    int FPlayCount = 0;
    int FTrackLength = 0; // whole seconds
    int FYear = 0;
    int FBitRate = 0;
    int FRating = 0;
    int FTrackIndex = 0;           // number used by keypads and remote panels
    int InQueue = 0;               // bit set of the players whose queue holds this track
    TAlbum* AlbumHandle = nullptr; // album of the album view holding this track; not owned
    bool FVBR = false;

private:
    PackedTexts texts_;
    SharedName folder_;
    SharedName artist_ = defaultName();
    SharedName album_ = defaultName();
    SharedName genre_ = defaultGenre();
    SharedName artID_ = defaultArtID();

    // A new track's names ("..." with an empty shadow, "Unknown", "NoArtImage.bmp").
    static const SharedName& defaultName();
    static const SharedName& defaultGenre();
    static const SharedName& defaultArtID();
};

// Ask the processor for a track's memory ahead of use, in walks over a whole library whose tracks
// lie all over the heap: the record itself, or the shared headers of its texts (which a copy
// of the track counts references in).
inline void prefetchTrack(const TTrack* track) {
    const char* bytes = reinterpret_cast<const char*>(track);
    for (size_t at = 0; at < sizeof(TTrack); at += 64)
        __builtin_prefetch(bytes + at);
}

inline void prefetchTrackTexts(const TTrack* track) {
    __builtin_prefetch(track->TextsAddress()); // a prefetch never faults, even on null
}

} // namespace velmor
