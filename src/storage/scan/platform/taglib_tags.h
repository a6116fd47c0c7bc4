// The one place that talks to TagLib: reads what an MP3 file's ID3v2 and ID3v1 tags and its
// audio stream say, without interpreting it. Any thread; calls share no state.
#pragma once

#include <QString>

namespace velmor {

// Text of the ID3v2 frames the tag reader uses, as stored; empty when a frame is missing.
// Version 2.2 frames are reported under their later names (TT2 as the title, and so on).
struct Id3v2Frames {
    bool present = false;
    int majorVersion = 0;
    QString length;        // TLEN, milliseconds as text
    QString trackNumber;   // TRCK
    QString album;         // TALB
    QString band;          // TPE2
    QString leadPerformer; // TPE1: the first of the names it lists
    QString title;         // TIT2
    QString contentType;   // TCON: the first entry, exactly as stored ("(17)", not "Rock")
    QString partOfSet;     // TPOS
    int year = 0;          // numeric value of the year (TYER, TDRC in version 2.4); 0 when none
};

// The ID3v1 fields, each cut at its first zero byte; all empty when the file has no such tag.
struct Id3v1Fields {
    QString title;
    QString artist;
    QString album;
    QString year;
};

struct MpegStreamInfo {
    bool found = false;          // an MPEG audio frame was found
    int lengthSeconds = 0;       // TagLib's figure; only exact when hasVbrHeader
    bool hasVbrHeader = false;   // a Xing, Info or VBRI header gives the frame count
    qint64 firstFrameOffset = 0; // where the audio starts
    qint64 audioEnd = 0;         // where it ends: before an ID3v1 tag, if there is one
};

struct TagLibFileInfo {
    bool opened = false;
    Id3v2Frames id3v2;
    Id3v1Fields id3v1;
    MpegStreamInfo audio;
};

// Whether the audio stream must be looked at, given what the ID3v2 tag says (present false when
// the file has none).
using AudioNeeded = bool (*)(const Id3v2Frames& tag);

// Reads a regular file; anything else (a folder, a pipe, a device, a missing path) gives a
// result with opened false, so nothing blocks or reads without end. With needsAudio, the audio
// stream is only looked at (and audio filled) when it answers true: finding the last frame of
// the stream is a good part of the cost of a file.
TagLibFileInfo ReadTagsWithTagLib(const QString& path, AudioNeeded needsAudio = nullptr);

} // namespace velmor
