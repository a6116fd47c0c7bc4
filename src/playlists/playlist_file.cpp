#include "playlists/playlist_file.h"

#include "base/atomic_file.h"
#include "base/text_codec.h"

#include <QDir>
#include <QFile>

namespace velmor {

namespace {

// A Linux path is at most 4096 bytes, so a longer line cannot name a track; skipping it keeps
// a file of huge lines from costing a look-up each.
constexpr qsizetype kMaxPathLength = 4096;

} // namespace

std::vector<TTrack*> ReadPlaylistFile(const QString& path, const QString& relativeFolder,
                                      TTrackList& library, bool* opened) {
    QFile file(path);
    const bool ok = file.open(QIODevice::ReadOnly);
    if (opened)
        *opened = ok;
    if (!ok)
        return {};
    return ReadPlaylistBytes(file.read(kMaxPlaylistFileBytes), relativeFolder, library);
}

std::vector<TTrack*> ReadPlaylistBytes(QByteArrayView bytes, const QString& relativeFolder,
                                       TTrackList& library) {
    std::vector<TTrack*> tracks;
    const QString text = DecodeTextWithBom(bytes);
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start < n) {
        qsizetype end = start;
        while (end < n && text[end] != QLatin1Char('\r') && text[end] != QLatin1Char('\n'))
            ++end;
        const QStringView line = QStringView(text).sliced(start, end - start);
        // CR LF is one line end; a lone CR or LF is one too.
        start = end + ((end + 1 < n && text[end] == QLatin1Char('\r') &&
                        text[end + 1] == QLatin1Char('\n'))
                           ? 2
                           : 1);
        if (line.isEmpty() || line[0] == QLatin1Char('#') || line[0] == QLatin1Char(' ') ||
            line.size() > kMaxPathLength)
            continue;
        const QString entry = line.toString();
        int index = library.IndexOfTrackPath(entry);
        if (index < 0)
            index = library.IndexOfTrackPath(QDir::cleanPath(relativeFolder + "/" + entry));
        if (index >= 0)
            tracks.push_back(library.at(index));
    }
    return tracks;
}

void WritePlaylistFile(const QString& path, const TAlbum& tracks) {
    QByteArray bytes;
    for (const TTrack* track : tracks) {
        bytes += track->FPath.toUtf8();
        bytes += "\r\n";
    }
    if (!AtomicWriteFile(path, bytes))
        throw EPlaylistWriteError("cannot write the playlist file " + path.toStdString());
}

} // namespace velmor
