#include "storage/scan/tag_reader.h"

#include "library/text_functions.h"
#include "storage/scan/mpeg_duration.h"
#include "storage/scan/platform/taglib_tags.h"

#include <QDate>
#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {

// Spelled as the ID3v1 list and its extension spell them, typos included, so a genre reads the
// same here as in the tools that wrote it.
const std::array<QString, 148> ID3GenreNames = {
    QStringLiteral("Blues"),
    QStringLiteral("Classic Rock"),
    QStringLiteral("Country"),
    QStringLiteral("Dance"),
    QStringLiteral("Disco"),
    QStringLiteral("Funk"),
    QStringLiteral("Grunge"),
    QStringLiteral("Hip-Hop"),
    QStringLiteral("Jazz"),
    QStringLiteral("Metal"),
    QStringLiteral("New Age"),
    QStringLiteral("Oldies"),
    QStringLiteral("Other"),
    QStringLiteral("Pop"),
    QStringLiteral("R&B"),
    QStringLiteral("Rap"),
    QStringLiteral("Reggae"),
    QStringLiteral("Rock"),
    QStringLiteral("Techno"),
    QStringLiteral("Industrial"),
    QStringLiteral("Alternative"),
    QStringLiteral("Ska"),
    QStringLiteral("Death Metal"),
    QStringLiteral("Pranks"),
    QStringLiteral("Soundtrack"),
    QStringLiteral("Euro-Techno"),
    QStringLiteral("Ambient"),
    QStringLiteral("Trip-Hop"),
    QStringLiteral("Vocal"),
    QStringLiteral("Jazz+Funk"),
    QStringLiteral("Fusion"),
    QStringLiteral("Trance"),
    QStringLiteral("Classical"),
    QStringLiteral("Instrumental"),
    QStringLiteral("Acid"),
    QStringLiteral("House"),
    QStringLiteral("Game"),
    QStringLiteral("Sound Clip"),
    QStringLiteral("Gospel"),
    QStringLiteral("Noise"),
    QStringLiteral("AlternRock"),
    QStringLiteral("Bass"),
    QStringLiteral("Soul"),
    QStringLiteral("Punk"),
    QStringLiteral("Space"),
    QStringLiteral("Meditative"),
    QStringLiteral("Instrumental Pop"),
    QStringLiteral("Instrumental Rock"),
    QStringLiteral("Ethnic"),
    QStringLiteral("Gothic"),
    QStringLiteral("Darkwave"),
    QStringLiteral("Techno-Industrial"),
    QStringLiteral("Electronic"),
    QStringLiteral("Pop-Folk"),
    QStringLiteral("Eurodance"),
    QStringLiteral("Dream"),
    QStringLiteral("Southern Rock"),
    QStringLiteral("Comedy"),
    QStringLiteral("Cult"),
    QStringLiteral("Gangsta"),
    QStringLiteral("Top 40"),
    QStringLiteral("Christian Rap"),
    QStringLiteral("Pop/Funk"),
    QStringLiteral("Jungle"),
    QStringLiteral("Native American"),
    QStringLiteral("Cabaret"),
    QStringLiteral("New Wave"),
    QStringLiteral("Psychadelic"),
    QStringLiteral("Rave"),
    QStringLiteral("Showtunes"),
    QStringLiteral("Trailer"),
    QStringLiteral("Lo-Fi"),
    QStringLiteral("Tribal"),
    QStringLiteral("Acid Punk"),
    QStringLiteral("Acid Jazz"),
    QStringLiteral("Polka"),
    QStringLiteral("Retro"),
    QStringLiteral("Musical"),
    QStringLiteral("Rock & Roll"),
    QStringLiteral("Hard Rock"),
    QStringLiteral("Folk"),
    QStringLiteral("Folk-Rock"),
    QStringLiteral("National Folk"),
    QStringLiteral("Swing"),
    QStringLiteral("Fast Fusion"),
    QStringLiteral("Bebob"),
    QStringLiteral("Latin"),
    QStringLiteral("Revival"),
    QStringLiteral("Celtic"),
    QStringLiteral("Bluegrass"),
    QStringLiteral("Avantgarde"),
    QStringLiteral("Gothic Rock"),
    QStringLiteral("Progressive Rock"),
    QStringLiteral("Psychedelic Rock"),
    QStringLiteral("Symphonic Rock"),
    QStringLiteral("Slow Rock"),
    QStringLiteral("Big Band"),
    QStringLiteral("Chorus"),
    QStringLiteral("Easy Listening"),
    QStringLiteral("Acoustic"),
    QStringLiteral("Humour"),
    QStringLiteral("Speech"),
    QStringLiteral("Chanson"),
    QStringLiteral("Opera"),
    QStringLiteral("Chamber Music"),
    QStringLiteral("Sonata"),
    QStringLiteral("Symphony"),
    QStringLiteral("Booty Bass"),
    QStringLiteral("Primus"),
    QStringLiteral("Porn Groove"),
    QStringLiteral("Satire"),
    QStringLiteral("Slow Jam"),
    QStringLiteral("Club"),
    QStringLiteral("Tango"),
    QStringLiteral("Samba"),
    QStringLiteral("Folklore"),
    QStringLiteral("Ballad"),
    QStringLiteral("Power Ballad"),
    QStringLiteral("Rhythmic Soul"),
    QStringLiteral("Freestyle"),
    QStringLiteral("Duet"),
    QStringLiteral("Punk Rock"),
    QStringLiteral("Drum Solo"),
    QStringLiteral("A capella"),
    QStringLiteral("Euro-House"),
    QStringLiteral("Dance Hall"),
    QStringLiteral("Goa"),
    QStringLiteral("Drum & Bass"),
    QStringLiteral("Club-House"),
    QStringLiteral("Hardcore"),
    QStringLiteral("Terror"),
    QStringLiteral("Indie"),
    QStringLiteral("BritPop"),
    QStringLiteral("Worldbeat"), // the name later lists give this number
    QStringLiteral("Polsk Punk"),
    QStringLiteral("Beat"),
    QStringLiteral("Christian Gangsta Rap"),
    QStringLiteral("Heavy Metal"),
    QStringLiteral("Black Metal"),
    QStringLiteral("Crossover"),
    QStringLiteral("Contemporary Christian"),
    QStringLiteral("Christian Rock"),
    QStringLiteral("Merengue"),
    QStringLiteral("Salsa"),
    QStringLiteral("Trash Metal"),
    QStringLiteral("Anime"),
    QStringLiteral("Jpop"),
    QStringLiteral("Synthpop"),
};

namespace {

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool regularFileExists(const QString& path) {
    struct stat status {};
    const QByteArray encoded = QFile::encodeName(path);
    return !encoded.isEmpty() && ::stat(encoded.constData(), &status) == 0 &&
           S_ISREG(status.st_mode);
}

// Milliseconds to whole seconds, a half going to the even neighbour.
int roundMillisecondsToSeconds(int milliseconds) {
    const int seconds = milliseconds / 1000;
    const int rest = milliseconds % 1000;
    if (rest > 500 || (rest == 500 && seconds % 2 != 0))
        return seconds + 1;
    return seconds;
}

std::function<void(const QString&, qint64)> audioBlockHook;

// Copies length bytes from offset, or fails: on a read error, and when the file ends first
// because it was cut while it was being read.
bool readExactly(int fd, qint64 offset, char* out, qint64 length) {
    while (length > 0) {
        const ssize_t n = ::pread(fd, out, size_t(length), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        offset += n;
        length -= n;
    }
    return true;
}

// TagLib times a stream without a Xing header by its first frame's bit rate, which is far off
// for VBR; walking the frames costs a read of the file but gives the real time. The file is read,
// not mapped: another program may cut it short meanwhile, and touching a mapped page past the
// new end would kill the whole server. A file cut short keeps TagLib's figure.
int measuredAudioSeconds(const QString& path, const MpegStreamInfo& audio) {
    if (!audio.found)
        return 0;
    if (audio.hasVbrHeader)
        return audio.lengthSeconds;
    const qint64 size = audio.audioEnd - audio.firstFrameOffset;
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = size > 0 ? ::open(encoded.constData(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        return audio.lengthSeconds;
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    const std::optional<qint64> ms =
        MpegAudioDurationMs(size, [&](qint64 offset, char* out, qint64 length) {
            if (audioBlockHook)
                audioBlockHook(path, offset);
            return readExactly(fd, audio.firstFrameOffset + offset, out, length);
        });
    return ms ? int(*ms / 1000) : audio.lengthSeconds;
}

// The whole seconds the tag's length frame gives; zero when it gives none. A length of zero or
// less says nothing.
int taggedSeconds(const Id3v2Frames& frames) {
    int lengthMs = 0;
    if (textToInt(frames.length, &lengthMs) && lengthMs > 0)
        return roundMillisecondsToSeconds(lengthMs);
    return 0;
}

// Without a length from the tag, the audio is timed instead.
bool audioNeeded(const Id3v2Frames& frames) {
    return taggedSeconds(frames) == 0;
}

void fillDetails(const QString& path, const TagLibFileInfo& info, TMP3Details& Details) {
    const Id3v2Frames& frames = info.id3v2;
    if (const int seconds = taggedSeconds(frames); seconds > 0)
        Details.Length = seconds;
    if (Details.Length == 0)
        Details.Length = measuredAudioSeconds(path, info.audio);

    // Track number, album, artist and title are kept back until the end, so a failure part-way
    // drops them together.
    const QString trackNum = CutAtSeparator(frames.trackNumber);
    const QString album = frames.album;
    QString artist = frames.band;
    if (artist.isEmpty())
        artist = frames.leadPerformer;
    const QString trackName = frames.title;
    Details.ID3Frame.Year = QString::number(frames.year);
    if (!frames.contentType.isEmpty())
        ResolveGenre(frames.contentType, Details.ID3Frame.Genre);
    Details.ID3Frame.DiscNum = CutAtSeparator(frames.partOfSet);

    Details.ID3Frame.TrackNum = trackNum;
    Details.ID3Frame.Album = album;
    Details.ID3Frame.Artist = artist;
    Details.ID3Frame.TrackName = trackName;
}

// "07 Song.mp3" gives 7, "3.mp3" 3, anything else 0.
int trackNumberFromFileName(const QString& fileName) {
    if (fileName.isEmpty() || !isAsciiDigit(fileName[0]))
        return 0;
    const int first = fileName[0].unicode() - u'0';
    if (fileName.size() > 1 && isAsciiDigit(fileName[1]))
        return first * 10 + (fileName[1].unicode() - u'0');
    return first;
}

} // namespace

QString CutAtSeparator(const QString& Text) {
    for (const QChar separator : {u'/', u'(', u' '}) {
        const qsizetype at = Text.indexOf(separator);
        if (at >= 0)
            return Text.left(at);
    }
    return Text;
}

void ResolveGenre(const QString& Text, QString& Genre) {
    if (!Text.startsWith(u'(')) {
        Genre = Text;
        return;
    }
    int number = -1;
    const qsizetype close = Text.indexOf(u')');
    if (close < 0 || !textToInt(QStringView(Text).sliced(1, close - 1), &number))
        number = -1;
    if (number >= 0 && number < int(ID3GenreNames.size()))
        Genre = ID3GenreNames[size_t(number)];
}

void TrimField(QString& Field) {
    qsizetype begin = 0;
    qsizetype end = Field.size();
    while (begin < end && Field[begin].unicode() <= u' ')
        ++begin;
    while (end > begin && Field[end - 1].unicode() <= u' ')
        --end;
    if (begin > 0 || end < Field.size())
        Field = Field.sliced(begin, end - begin);
}

void SetAudioBlockHookForTesting(std::function<void(const QString& path, qint64 offset)> hook) {
    audioBlockHook = std::move(hook);
}

void ReadID3v2Details(const QString& FileName, TMP3Details& Details) {
    if (!regularFileExists(FileName))
        return;
    fillDetails(FileName, ReadTagsWithTagLib(FileName), Details);
}

std::unique_ptr<TTrack> CreateTrackFromFile(const QString& FileName) {
    auto track = std::make_unique<TTrack>();
    track->SetPath(FileName);

    TMP3Details details;
    Id3v1Fields id3v1;
    // One opening of the file serves both tags and the audio, and tells whether it is a regular
    // file at all: anything else reads as a file without tags.
    try {
        const TagLibFileInfo info = ReadTagsWithTagLib(FileName, audioNeeded);
        if (info.opened) {
            id3v1 = info.id3v1;
            fillDetails(FileName, info, details);
        }
    } catch (...) {
        details.ID3Frame.TrackNum.clear();
        details.ID3Frame.Album.clear();
        details.ID3Frame.TrackName.clear();
        details.ID3Frame.Artist.clear();
    }
    const TID3Frame& v2 = details.ID3Frame;

    const qsizetype lastSlash = FileName.lastIndexOf(u'/');
    const QString fileName = FileName.mid(lastSlash + 1);
    const QString folderPath = lastSlash >= 0 ? FileName.left(lastSlash) : QString();

    QString album;
    if (!v2.Album.isEmpty()) {
        album = v2.Album;
        if (!v2.DiscNum.isEmpty() && v2.DiscNum != u"1")
            album += QStringLiteral(" (disc ") + v2.DiscNum + u')';
    } else if (!id3v1.album.isEmpty()) {
        album = id3v1.album;
    } else {
        album = folderPath.mid(folderPath.lastIndexOf(u'/') + 1);
    }

    QString artist = !v2.Artist.isEmpty()      ? v2.Artist
                     : !id3v1.artist.isEmpty() ? id3v1.artist
                                               : QStringLiteral("Unknown");

    QString title = !v2.TrackName.isEmpty() ? v2.TrackName : id3v1.title;
    if (title.isEmpty())
        title = fileName.left(fileName.indexOf(u'.')); // the whole name when there is no "."

    int year = 0;
    if (!v2.Year.isEmpty() && v2.Year != u"0") {
        if (!textToInt(v2.Year, &year))
            year = -1;
    } else {
        int id3v1Year = 0;
        if (!textToInt(id3v1.year, &id3v1Year))
            id3v1Year = 0;
        year = id3v1Year < 1901 ? -1 : id3v1Year;
    }

    QString genre = !v2.Genre.isEmpty() ? v2.Genre : QStringLiteral(" ");

    int trackNum = 0;
    if (!textToInt(v2.TrackNum, &trackNum))
        trackNum = 0;
    if (trackNum == 0)
        trackNum = trackNumberFromFileName(fileName);

    TrimField(album);
    TrimField(artist);
    TrimField(title);
    TrimField(genre);
    if (album.isEmpty())
        album = QStringLiteral("...");
    if (artist.isEmpty())
        artist = QStringLiteral("...");
    if (title.isEmpty())
        title = QStringLiteral("...");
    if (genre.isEmpty())
        genre = QStringLiteral("Unknown");

    // Each name with its search key (A to Z lowered), in one look-up of the shared pair.
    track->SetAlbum(SharedName(album, LowerCaseShadow(album)));
    track->SetArtist(SharedName(artist, LowerCaseShadow(artist)));
    track->SetTrackNameAndShadow(title);
    track->FYear = year;
    track->SetGenre(SharedName(genre, LowerCaseShadow(genre)));
    track->FPlayCount = 0;
    track->FRating = 0;
    track->SetArtID(QString()); // the art step fills it
    track->FTrackNum = trackNum;
    track->FTrackLength = details.Length;
    track->FBitRate = 0;
    track->FVBR = false;
    track->FDateAdded = dateToDays(QDate::currentDate());
    return track;
}

} // namespace velmor
