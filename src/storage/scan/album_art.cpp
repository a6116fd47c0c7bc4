/*
 * Finds a track's cover art in one of two places: pictures in its ID3v2 tag, written out as new
 * files named by a GUID, or else the largest image file beside the track. ExtractAlbumArtToFolder
 * reads only the tag bytes the file holds, undoes unsynchronisation and passes each picture frame
 * the walker finds to ExtractPicture. LookForAlbumArt runs that first and calls FindFolderArt only
 * while FArtID stays empty.
 */
#include "storage/scan/album_art.h"

#include "base/atomic_file.h"
#include "base/dir_handle.h"
#include "library/text_functions.h"

#include <QFile>
#include <QUuid>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace velmor {

namespace {

// The part before the last slash: "/music/a.mp3" gives "/music", and a path without a slash gives
// an empty string.
QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash >= 0 ? path.left(slash) : QString();
}

// Drops every character at or below the space, control characters included, from both ends.
QString trimmedOfBlanks(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin].unicode() <= u' ')
        ++begin;
    while (end > begin && text[end - 1].unicode() <= u' ')
        --end;
    return text.sliced(begin, end - begin);
}

// The characters file names cannot hold on any system the library may be shared with, and
// control characters, which a tag may carry but a path must not.
bool isAcceptableFileName(const QString& name) {
    return HasNoForbiddenChars(name, true) &&
           std::none_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < u' '; });
}

// stat follows symbolic links, so a link to a regular file counts; on false, size is left
// untouched.
bool isRegularFile(const QByteArray& path, qint64* size = nullptr) {
    struct stat status {};
    if (path.isEmpty() || ::stat(path.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    if (size)
        *size = status.st_size;
    return true;
}

// The extension keeps its dot, so "Cover.JPG" gives ".jpg" and matches, and a name with no dot
// never counts.
bool isImageFileName(QStringView name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    const QString extension = LowerCaseShadow(name.sliced(dot).toString());
    return std::find(kImageFileExtensions.begin(), kImageFileExtensions.end(), extension) !=
           kImageFileExtensions.end();
}

} // namespace

QString ArtFolderOf(const QString& DBPath) {
    return folderOf(DBPath);
}

PictureResult ExtractPicture(QByteArrayView Tag, qsizetype DataPos, qsizetype FrameEnd,
                             PictureFrameKind Kind, const QString& ArtFolder, QString& OutPath) {
    // Bounds are checked before slicing, so a frame position outside Tag gives NotTaken instead of
    // a read past the buffer.
    if (DataPos < 0 || FrameEnd > Tag.size() || DataPos > FrameEnd)
        return PictureResult::NotTaken;
    const std::optional<PictureFrameContent> content =
        ParsePictureFrame(Tag.sliced(DataPos, FrameEnd - DataPos), Kind);
    if (!content || (content->pictureType != 0 && content->pictureType != 3))
        return PictureResult::NotTaken;

    const QString guid = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    const QString name = guid + u'.' + content->extension;
    // The GUID part holds no forbidden character, so the extension taken from the tag is what
    // decides the check below.
    const QString path = trimmedOfBlanks(ArtFolder + u'/' + name);
    // The name is checked as the tag made it: a "/" in it must not pass for a folder.
    if (!isAcceptableFileName(trimmedOfBlanks(name))) {
        OutPath.clear();
        return PictureResult::NotAcceptable;
    }
    // Only a file that was really written may become the art; a path to nothing would keep the
    // folder's own art from being looked for.
    if (!AtomicWriteFile(path, content->picture))
        return PictureResult::WriteFailed;
    OutPath = path;
    return PictureResult::Written;
}

void ExtractAlbumArt(TTrack& Track, const QString& DBPath) {
    ExtractAlbumArtToFolder(Track, ArtFolderOf(DBPath));
}

void ExtractAlbumArtToFolder(TTrack& Track, const QString& ArtFolder) {
    // A missing path, or one that is not a regular file, returns quietly; only a regular file that
    // cannot be opened throws.
    const QByteArray encoded = QFile::encodeName(Track.FPath());
    qint64 fileSize = 0;
    if (!isRegularFile(encoded, &fileSize))
        return;
    QFile file(Track.FPath());
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot open " + encoded.toStdString());
    const QByteArray header = file.read(kId3HeaderSize);
    const qint64 bodySize = Id3TagBodySize(header);
    if (bodySize == 0)
        return;
    // A header may claim up to 256 MB; never read more than the file holds.
    const qint64 wanted = std::min(bodySize + kId3HeaderSize, fileSize);
    // For a 5 MB file whose header claims 20 MB, wanted is the 5 MB file size, and the walker then
    // sees a tag cut short.
    QByteArray tag = header;
    if (wanted > tag.size())
        tag += file.read(wanted - tag.size());
    tag = ResynchroniseId3Tag(tag);

    bool written = false, notAcceptable = false;
    QString artPath;
    // Each front cover is written to its own file; when several are written, the last one in tag
    // order becomes the art.
    for (const Id3PictureFrame& frame : FindId3PictureFrames(tag)) {
        QString out;
        switch (ExtractPicture(tag, frame.dataStart, frame.frameEnd, frame.kind, ArtFolder, out)) {
        case PictureResult::Written:
            written = true;
            artPath = out;
            break;
        case PictureResult::NotAcceptable:
            notAcceptable = true;
            break;
        case PictureResult::NotTaken:
        case PictureResult::WriteFailed:
            break;
        }
    }
    // A name failure clears FArtID only when no frame was written; write failures and frames not
    // taken leave it as it was.
    if (written)
        Track.SetArtID(artPath);
    else if (notAcceptable)
        Track.SetArtID(QString());
}

bool FindFolderArt(TTrack& Track) {
    const QString folder = folderOf(Track.FPath());
    // The trailing slash lets each raw entry name be appended to form the path for stat; the
    // decoded name serves only the extension test and the art path.
    const QByteArray listed = QFile::encodeName(folder) + '/';
    const DirHandle dir = OpenDir(listed);
    if (!dir)
        return false;
    QString best;
    qint64 bestSize = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QString name = QFile::decodeName(entry->d_name);
        qint64 size = 0;
        // Strictly larger: among equals the first listed stays; empty files never win.
        if (isImageFileName(name) && isRegularFile(listed + entry->d_name, &size) &&
            size > bestSize) {
            best = name;
            bestSize = size;
        }
    }
    if (best.isEmpty())
        return false;
    Track.SetArtID(folder + u'/' + best);
    return true;
}

void LookForAlbumArt(TTrack& Track, const QString& ArtFolder) {
    // Extraction runs only while no art is set; an exception from it clears FArtID, so the folder
    // search below still runs.
    if (Track.FArtID().isEmpty()) {
        try {
            ExtractAlbumArtToFolder(Track, ArtFolder);
        } catch (...) {
            Track.SetArtID(QString());
        }
    }
    if (Track.FArtID().isEmpty())
        FindFolderArt(Track);
}

} // namespace velmor
