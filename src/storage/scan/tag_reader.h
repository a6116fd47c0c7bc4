// Turns one music file into a new library track from its ID3v2 and ID3v1 tags, its name and its
// folder. Any thread; calls share no state, so several may run at once on different files.
#pragma once

#include "library/track.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>

namespace velmor {

// The text values taken from an ID3v2 tag.
struct TID3Frame {
    QString Length; // not filled by the reader
    QString TrackNum;
    QString CoverArt; // not filled by the reader
    QString Album;
    QString TrackName;
    QString Artist;
    QString Year;
    QString Genre;
    QString DiscNum;
};

// What ReadID3v2Details learns from a file; starts empty for each file.
struct TMP3Details {
    TID3Frame ID3Frame;
    int Length = 0;    // whole seconds
    bool VBR = false;  // not set by the reader
    int AvBitrate = 0; // not set by the reader
};

// The ID3v1 genre list with its extension, indices 0 to 147.
extern const std::array<QString, 148> ID3GenreNames;

// Never fails for a problem with the file: missing files, unreadable files and broken tags give
// the default values. Only a failure to make the object itself (out of memory) throws.
std::unique_ptr<TTrack> CreateTrackFromFile(const QString& FileName);

// Fills ID3Frame and Length from the ID3v2 tag and the audio stream; leaves the record as it is
// when no file exists at the path.
void ReadID3v2Details(const QString& FileName, TMP3Details& Details);

// The part before the first "/"; without one, before the first "("; without either, before the
// first blank; with none of the three, the whole text.
QString CutAtSeparator(const QString& Text);

// "(n)" with n from 0 to 147 gives that genre name, whatever follows the ")"; any other text
// beginning with "(" leaves Genre as it was; text not beginning with "(" is taken unchanged.
void ResolveGenre(const QString& Text, QString& Genre);

// Removes leading and trailing blanks and control characters.
void TrimField(QString& Field);

// Runs before each block of audio is read for timing a file by its frames, with the file's path
// and the block's offset in the audio; tests cut the file there. Not guarded: set it only while
// no scan runs.
void SetAudioBlockHookForTesting(std::function<void(const QString& path, qint64 offset)> hook);

} // namespace velmor
