/*
 * Writes one library track as a JSON object whose keys come in a fixed order, text fields through
 * one member overload and integer fields through the other. The day added is turned from a day
 * count into a "yyyy-MM-dd" string, and the lowercase "lc" fields follow the display fields.
 */
#include "track_json.h"

#include "library/text_functions.h"
#include "library/track.h"

namespace velmor::tool {

namespace {

void member(JsonWriter& json, QStringView name, const QString& text) {
    json.key(name);
    json.writeString(text);
}

// The int is widened to qint64 before writeNumber, so every integer field goes through the same
// number path.
void member(JsonWriter& json, QStringView name, int number) {
    json.key(name);
    json.writeNumber(qint64(number));
}

} // namespace

void writeTrack(JsonWriter& json, const TTrack& track) {
    json.beginObject();
    member(json, u"FPath", track.FPath());
    member(json, u"FTrackName", track.FTrackName());
    member(json, u"FArtist", track.FArtist());
    member(json, u"FAlbum", track.FAlbum());
    member(json, u"FGenre", track.FGenre());
    member(json, u"FArtID", track.FArtID());
    member(json, u"FTrackNum", track.FTrackNum);
    member(json, u"FPlayCount", track.FPlayCount);
    member(json, u"FTrackLength", track.FTrackLength);
    // The day only: tracks are stamped with the day they were added.
    member(json, u"FDateAdded", daysToDate(track.FDateAdded).toString(u"yyyy-MM-dd"));
    member(json, u"FYear", track.FYear);
    member(json, u"FTrackIndex", track.FTrackIndex);
    member(json, u"lcArtist", track.lcArtist());
    member(json, u"lcAlbum", track.lcAlbum());
    member(json, u"lcTrackName", track.lcTrackName());
    member(json, u"lcGenre", track.lcGenre());
    json.endObject();
}

} // namespace velmor::tool
