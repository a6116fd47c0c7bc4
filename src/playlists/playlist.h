// Making playlists: user playlists (empty or read from a file), automatic playlists (filled
// later) and saved queues read back. Main thread.
#pragma once

#include "library/lists.h"

#include <QString>

#include <memory>

namespace velmor {

// The names of the automatic playlist kinds 1 to 4; empty for any other kind.
QString AutoPlaylistName(int AutoType);

// With CreateNew an empty playlist named NewName; otherwise NewName is a playlist file: its
// tracks are read against the library, relative lines against the file's folder, and the name
// is the file name up to the first occurrence of its extension. False in *opened when the file
// could not be read.
std::unique_ptr<TPlayList> CreateUserList(const QString& NewName, bool CreateNew,
                                          TTrackList& library, bool* opened = nullptr);

// An empty automatic playlist of the kind (1 to 4) with that kind's name.
std::unique_ptr<TPlayList> CreateAuto(int AutoType);

// The saved queue "<program folder>/<QueueName>.m3u", relative lines against the program folder;
// its name stays empty. The caller checks that the file exists.
std::unique_ptr<TPlayList> CreateQueueList(const QString& QueueName, TTrackList& library);

} // namespace velmor
