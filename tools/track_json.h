// A library track as the JSON object velmor-tool prints for it. Main thread, one per process.
#pragma once

#include "json_writer.h"

namespace velmor {
class TTrack;
}

namespace velmor::tool {

// {"FPath", "FTrackName", "FArtist", "FAlbum", "FGenre", "FArtID", "FTrackNum", "FPlayCount",
// "FTrackLength", "FDateAdded" (YYYY-MM-DD), "FYear", "FTrackIndex", "lcArtist", "lcAlbum",
// "lcTrackName", "lcGenre"}
void writeTrack(JsonWriter& json, const TTrack& track);

} // namespace velmor::tool
