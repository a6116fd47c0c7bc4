#include "storage/scan/platform/taglib_tags.h"

#include "base/text_codec.h"

#include <QFile>

#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegproperties.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/tstring.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {

namespace {

// TagLib turns the content type frame into genre names while it parses it: "(17)" comes back
// as "17", and "(200)" or "(abc)" vanish. The frame is renamed before that conversion runs,
// to an ID no file can hold (stored IDs are upper case letters and digits), and read under
// that name as it was stored.
const TagLib::ByteVector kStoredContentTypeId("Tcon");

class StoredGenreFrameFactory : public TagLib::ID3v2::FrameFactory {
public:
    static StoredGenreFrameFactory* instance() {
        static StoredGenreFrameFactory factory;
        return &factory;
    }

protected:
    // TagLib keeps the frame header class out of reach of factories other than its own; its
    // type is taken from the function being overridden instead of by name.
    template <typename> struct ParameterOf;
    template <typename R, typename C, typename P> struct ParameterOf<R (C::*)(P) const> {
        using type = P;
    };
    using HeaderPointer = ParameterOf<decltype(&StoredGenreFrameFactory::updateFrame)>::type;

    bool updateFrame(HeaderPointer header) const override {
        // The base maps version 2.2 IDs to later ones (TCO to TCON) first.
        if (!FrameFactory::updateFrame(header))
            return false;
        if (header->frameID() == "TCON")
            header->setFrameID(kStoredContentTypeId);
        return true;
    }
};

QString toQString(const TagLib::String& text) {
    return QString::fromStdWString(text.toWString());
}

const TagLib::ID3v2::FrameList* framesOf(const TagLib::ID3v2::Tag& tag,
                                         const TagLib::ByteVector& id) {
    const TagLib::ID3v2::FrameListMap& map = tag.frameListMap();
    const auto it = map.find(id);
    if (it == map.end() || it->second.isEmpty())
        return nullptr;
    return &it->second;
}

QString frameText(const TagLib::ID3v2::Tag& tag, const TagLib::ByteVector& id) {
    const TagLib::ID3v2::FrameList* frames = framesOf(tag, id);
    return frames ? toQString(frames->front()->toString()) : QString();
}

// The first entry of a text frame that may list several: TagLib splits at the zero bytes
// that separate entries.
QString firstEntry(const TagLib::ID3v2::Tag& tag, const TagLib::ByteVector& id) {
    const TagLib::ID3v2::FrameList* frames = framesOf(tag, id);
    if (!frames)
        return {};
    const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frames->front());
    if (!text)
        return toQString(frames->front()->toString());
    const TagLib::StringList entries = text->fieldList();
    return entries.isEmpty() ? QString() : toQString(entries.front());
}

Id3v2Frames readId3v2(TagLib::ID3v2::Tag& tag) {
    Id3v2Frames frames;
    frames.present = true;
    frames.majorVersion = int(tag.header()->majorVersion());
    frames.length = frameText(tag, "TLEN");
    frames.trackNumber = frameText(tag, "TRCK");
    frames.album = frameText(tag, "TALB");
    frames.band = frameText(tag, "TPE2");
    frames.leadPerformer = firstEntry(tag, "TPE1");
    // Before version 2.4 the performers of one frame are separated by "/".
    if (frames.majorVersion <= 3) {
        const qsizetype slash = frames.leadPerformer.indexOf(u'/');
        if (slash >= 0)
            frames.leadPerformer.truncate(slash);
    }
    frames.title = frameText(tag, "TIT2");
    frames.contentType = firstEntry(tag, kStoredContentTypeId);
    frames.partOfSet = frameText(tag, "TPOS");
    frames.year = int(tag.year());
    return frames;
}

QString id3v1Field(const TagLib::ByteVector& block, int offset, int size) {
    QByteArrayView bytes(block.data() + offset, size);
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes = bytes.first(zero);
    // Some taggers pad with blanks instead of zero bytes; padding is not part of the text.
    while (!bytes.isEmpty() && bytes.back() == ' ')
        bytes.chop(1);
    return DecodeSingleByteText(bytes);
}

// ID3v1 text is read from the bytes, so it gets the same 8-bit decoding as every other
// single-byte text the server reads, and the year stays text.
Id3v1Fields readId3v1(TagLib::MPEG::File& file) {
    constexpr int kTagSize = 128;
    file.seek(-kTagSize, TagLib::File::End);
    const TagLib::ByteVector block = file.readBlock(kTagSize);
    if (block.size() != kTagSize || !block.startsWith("TAG"))
        return {};
    return {id3v1Field(block, 3, 30), id3v1Field(block, 33, 30), id3v1Field(block, 63, 30),
            id3v1Field(block, 93, 4)};
}

} // namespace

TagLibFileInfo ReadTagsWithTagLib(const QString& path, AudioNeeded needsAudio) {
    TagLibFileInfo info;
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty())
        return info;
    // Read-only: TagLib would otherwise open the file for writing, and closing it would tell
    // every folder watcher that the file changed. Non-blocking, so a pipe cannot hold the scan;
    // the type is checked on the open file itself.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return info;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return info;
    }
    TagLib::FileStream stream(fd, true); // closes fd from here on
    if (!stream.isOpen()) {
        ::close(fd);
        return info;
    }
    // The audio is read apart from the tags, once they show whether it is wanted at all.
    TagLib::MPEG::File file(&stream, StoredGenreFrameFactory::instance(), false);
    if (!file.isOpen())
        return info;
    info.opened = true;
    if (file.hasID3v2Tag())
        info.id3v2 = readId3v2(*file.ID3v2Tag());
    const bool hasId3v1 = file.hasID3v1Tag();
    if (hasId3v1)
        info.id3v1 = readId3v1(file);
    if (needsAudio && !needsAudio(info.id3v2))
        return info;

    const TagLib::MPEG::Properties properties(&file, TagLib::AudioProperties::Average);
    info.audio.lengthSeconds = properties.lengthInSeconds();
    info.audio.hasVbrHeader = properties.xingHeader() != nullptr;
    if (!info.audio.hasVbrHeader) {
        const long first = file.firstFrameOffset();
        info.audio.found = first >= 0;
        info.audio.firstFrameOffset = first;
    } else {
        info.audio.found = true;
    }
    info.audio.audioEnd = file.length() - (hasId3v1 ? 128 : 0);
    return info;
}

} // namespace velmor
