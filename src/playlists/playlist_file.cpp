#include "playlists/playlist_file.h"

#include "base/atomic_file.h"
#include "base/text_codec.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {

namespace {

// A Linux path is at most 4096 bytes, so a longer line cannot name a track; skipping it keeps
// a file of huge lines from costing a look-up each.
constexpr qsizetype kMaxPathLength = 4096;

} // namespace

QByteArray ReadRegularFile(const QString& path, qint64 maxBytes, bool* opened) {
    if (opened)
        *opened = false;
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    // The name may have been swapped for a FIFO since the check: opening without blocking and
    // checking what was opened keeps the read from waiting for a writer that never comes.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {};
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    if (opened)
        *opened = true;
    return file.read(maxBytes);
}

std::vector<TTrack*> ReadPlaylistFile(const QString& path, const QString& relativeFolder,
                                      TTrackList& library, bool* opened) {
    bool ok = false;
    const QByteArray bytes = ReadRegularFile(path, kMaxPlaylistFileBytes, &ok);
    if (opened)
        *opened = ok;
    if (!ok)
        return {};
    return ReadPlaylistBytes(bytes, relativeFolder, library);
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
        bytes += track->FPath().toUtf8();
        bytes += "\r\n";
    }
    if (!AtomicWriteFile(path, bytes))
        throw EPlaylistWriteError("cannot write the playlist file " + path.toStdString());
}

} // namespace velmor
