// Cover art of a track: the picture embedded in its tag, written as an image file beside the
// library database files, or else the largest image file in its folder. Any thread; writes only
// the track it is given and new files in the art folder.
#pragma once

#include "library/track.h"
#include "storage/scan/id3_picture_walker.h"

#include <QString>

#include <array>

namespace velmor {

// Image files that count as folder art, compared after lowering A to Z.
inline const std::array<QString, 5> kImageFileExtensions = {
    QStringLiteral(".bmp"), QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
    QStringLiteral(".gif")};

// Extracted pictures go beside the database file: the folder part of its path.
QString ArtFolderOf(const QString& DBPath);

// Writes the front cover (picture type 0 or 3) of each picture frame of the track's ID3v2.2 or
// ID3v2.3 tag to a new file named by a GUID in the art folder, and sets FArtID to the last one
// written. When no picture could be written but a frame's file name was not acceptable, FArtID
// becomes empty; otherwise it is left as it was. I/O errors other than a failed write throw.
void ExtractAlbumArt(TTrack& Track, const QString& DBPath);
void ExtractAlbumArtToFolder(TTrack& Track, const QString& ArtFolder);

enum class PictureResult {
    NotTaken,      // not a front cover, or a frame without a picture: nothing written
    NotAcceptable, // the file name would hold a character file names cannot: nothing written
    WriteFailed,
    Written
};

// Writes the picture of one frame (its data from DataPos up to FrameEnd within Tag) as
// ArtFolder/{GUID}.extension. OutPath becomes the file's path when it is written, and empty
// when the name is not acceptable; otherwise it is left as it was.
PictureResult ExtractPicture(QByteArrayView Tag, qsizetype DataPos, qsizetype FrameEnd,
                             PictureFrameKind Kind, const QString& ArtFolder, QString& OutPath);

// Sets FArtID to the largest image file directly in the track's folder (the first listed among
// equals; never an empty file) and returns true; returns false, FArtID unchanged, when there is
// none.
bool FindFolderArt(TTrack& Track);

// The art step for an album's first track: when FArtID is empty, the embedded picture (any
// failure counts as none), then, if FArtID is still empty, the folder's art.
void LookForAlbumArt(TTrack& Track, const QString& ArtFolder);

} // namespace velmor
