// Reading and writing ".m3u" playlist files (user playlists and saved queues). Main thread.
#pragma once

#include "library/lists.h"

#include <QString>

#include <stdexcept>
#include <vector>

namespace velmor {

// A playlist file could not be written.
class EPlaylistWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Files beyond this size are read only this far: a playlist of 100,000 long paths is a few MB.
constexpr qint64 kMaxPlaylistFileBytes = 64 * 1024 * 1024;

// At most maxBytes of a regular file, following symbolic links. False in *opened (and nothing
// read) when the path names no regular file or it cannot be opened: a FIFO or device named like a
// playlist would block the reader or never end, so it is never read.
QByteArray ReadRegularFile(const QString& path, qint64 maxBytes, bool* opened = nullptr);

// The library tracks that the file's lines name, in file order (a line found twice gives the
// track twice). Empty lines and lines beginning with "#" or a blank are skipped; a line is
// looked up as it stands and then relative to relativeFolder; lines naming no library track
// are dropped. False in *opened when the file could not be read or is not a regular file (the
// result is then empty).
std::vector<TTrack*> ReadPlaylistFile(const QString& path, const QString& relativeFolder,
                                      TTrackList& library, bool* opened = nullptr);
// The same for the file's bytes.
std::vector<TTrack*> ReadPlaylistBytes(QByteArrayView bytes, const QString& relativeFolder,
                                       TTrackList& library);

// Replaces the file atomically with one path per line, each followed by CR LF, in UTF-8.
// Throws EPlaylistWriteError when it cannot.
void WritePlaylistFile(const QString& path, const TAlbum& tracks);

} // namespace velmor
