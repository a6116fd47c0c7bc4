// TTrack, one music file of the library; main thread, or a worker on tracks of its own lists.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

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
    void SetAlbum(const QString& value) { FAlbum = value; }
    void SetArtID(const QString& value) { FArtID = value; }
    void SetArtist(const QString& value) { FArtist = value; }
    void SetBitRate(int value) { FBitRate = value; }
    void SetDateAdded(double value) { FDateAdded = value; }
    void SetGenre(const QString& value) { FGenre = value; }
    void SetGUID(const QString& value) { FGUID = value; }
    void SetPath(const QString& value) { FPath = value; }
    void SetPlayCount(int value) { FPlayCount = value; }
    void SetRating(int value) { FRating = value; }
    void SetTrackLength(int value) { FTrackLength = value; }
    void SetTrackName(const QString& value) { FTrackName = value; }
    void SetTrackNum(int value) { FTrackNum = value; }
    void SetVBR(bool value) { FVBR = value; }
    void SetYear(int value) { FYear = value; }

    QString FTrackName = QStringLiteral("...");
    QString FArtist = QStringLiteral("...");
    QString FAlbum = QStringLiteral("...");
    QString FGenre = QStringLiteral("Unknown");
    QString FArtID = QStringLiteral("NoArtImage.bmp"); // full path of an image; empty: none
    QString FPath;                                     // full path; the track's identity
    int FTrackNum = 0;                                 // 0 or less: the tag gives none
    int FPlayCount = 0;
    int FTrackLength = 0;    // whole seconds
    double FDateAdded = 0.0; // days since 1899-12-30 (see text_functions.h)
    int FYear = 0;
    int FBitRate = 0;
    bool FVBR = false;
    int FRating = 0;
    QString FGUID;
    int FTrackIndex = 0; // number used by keypads and remote panels
    QString lcArtist;
    QString lcAlbum;
    QString lcTrackName;
    QString lcGenre;
    int InQueue = 0;               // bit set of the players whose queue holds this track
    TAlbum* AlbumHandle = nullptr; // album of the album view holding this track; not owned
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
    for (const QString* text : {&track->FTrackName, &track->FArtist, &track->FAlbum, &track->FGenre,
                                &track->FArtID, &track->FPath, &track->FGUID, &track->lcArtist,
                                &track->lcAlbum, &track->lcTrackName, &track->lcGenre})
        // The header of a text lies just before its characters; a prefetch never faults.
        __builtin_prefetch(reinterpret_cast<const void*>(
            reinterpret_cast<std::uintptr_t>(text->constData()) - 16));
}

} // namespace velmor
