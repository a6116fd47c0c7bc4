/*
 * Takes apart an ID3v2.2 or ID3v2.3 tag to find its picture frames. Id3TagBodySize reads the
 * header, ResynchroniseId3Tag restores the bytes as written, FindId3PictureFrames steps from frame
 * to frame by each frame's size and records PIC or APIC positions, and ParsePictureFrame splits
 * one frame's data into picture type, extension and picture.
 */
#include "storage/scan/id3_picture_walker.h"

#include <algorithm>

namespace velmor {

namespace {

// Bits of the header's flag byte at offset 5; the frame bits are tested in the second flag byte of
// a version 2.3 frame header.
constexpr quint8 kUnsynchronisedFlag = 0x80;
constexpr quint8 kExtendedHeaderFlag = 0x40; // in version 2.2 the same bit means compressed
constexpr quint8 kFrameCompressedFlag = 0x80;
constexpr quint8 kFrameEncryptedFlag = 0x40;
constexpr quint8 kFrameGroupedFlag = 0x20;

quint8 byteAt(QByteArrayView bytes, qsizetype at) {
    return quint8(bytes[at]);
}

// Four bytes taken whole, the first one the highest, seven bits apart.
qint64 sizeFromFourBytes(QByteArrayView bytes, qsizetype at) {
    // Each byte is taken whole, high bit included: bytes 00 00 02 01 give 2·128 + 1 = 257.
    return (qint64(byteAt(bytes, at)) << 21) + (qint64(byteAt(bytes, at + 1)) << 14) +
           (qint64(byteAt(bytes, at + 2)) << 7) + qint64(byteAt(bytes, at + 3));
}

qint64 bigEndian(QByteArrayView bytes, qsizetype at, int count) {
    qint64 value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | byteAt(bytes, at + i);
    return value;
}

bool allZero(QByteArrayView bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

QString extensionFromSignature(QByteArrayView picture) {
    if (picture.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("jpeg");
    if (picture.startsWith("\x89PNG\r\n\x1A\n"))
        return QStringLiteral("png");
    if (picture.startsWith("GIF87a") || picture.startsWith("GIF89a"))
        return QStringLiteral("gif");
    if (picture.startsWith("BM"))
        return QStringLiteral("bmp");
    return {};
}

QString extensionFromMime(const QString& mime, QByteArrayView picture) {
    if (mime.isEmpty() || mime.endsWith(u'/')) {
        const QString fromPicture = extensionFromSignature(picture);
        if (!fromPicture.isEmpty())
            return fromPicture;
    }
    if (mime.size() >= 4 && mime[mime.size() - 4] != u'/')
        return mime.right(4);
    return mime.right(3);
}

// Where the description ends (just after its terminator), or -1 when it is not terminated.
qsizetype afterDescription(QByteArrayView data, qsizetype start, quint8 encoding) {
    // In the UTF-16 encodings the search steps two bytes at a time from start, so a zero pair that
    // straddles two characters does not end it. Every other encoding ends at the first zero byte.
    if (encoding == 1 || encoding == 2) {
        for (qsizetype i = start; i + 1 < data.size(); i += 2) {
            if (data[i] == '\0' && data[i + 1] == '\0')
                return i + 2;
        }
        return -1;
    }
    const qsizetype zero = data.sliced(start).indexOf('\0');
    return zero < 0 ? -1 : start + zero + 1;
}

} // namespace

qint64 Id3TagBodySize(QByteArrayView header) {
    if (header.size() < kId3HeaderSize || !header.startsWith("ID3") || (byteAt(header, 5) & 0x0F))
        return 0;
    return sizeFromFourBytes(header, 6);
}

QByteArray ResynchroniseId3Tag(QByteArrayView tag) {
    if (tag.size() <= kId3HeaderSize || !(byteAt(tag, 5) & kUnsynchronisedFlag))
        return tag.toByteArray();
    QByteArray result;
    result.reserve(tag.size());
    result.append(tag.first(kId3HeaderSize));
    // Only the bytes after the header are scanned: FF 00 E0 becomes FF E0, and an FF at the very
    // end is kept.
    for (qsizetype i = kId3HeaderSize; i < tag.size(); ++i) {
        result.append(tag[i]);
        if (byteAt(tag, i) == 0xFF && i + 1 < tag.size() && tag[i + 1] == '\0')
            ++i;
    }
    return result;
}

std::vector<Id3PictureFrame> FindId3PictureFrames(QByteArrayView tag) {
    std::vector<Id3PictureFrame> frames;
    const qint64 bodySize = Id3TagBodySize(tag);
    if (bodySize == 0)
        return frames;
    // The header may claim more than the file holds; only the bytes present are walked.
    const qint64 tagLength = std::min<qint64>(bodySize + kId3HeaderSize, tag.size());
    const int version = byteAt(tag, 3);
    const quint8 flags = byteAt(tag, 5);
    if (version > 3 || (version <= 2 && (flags & kExtendedHeaderFlag)))
        return frames;

    qint64 offset = kId3HeaderSize;
    // The extended header's size is added on top of its four size bytes; an offset pushed past the
    // tag simply ends the loop below.
    if (flags & kExtendedHeaderFlag) {
        if (offset + 4 > tagLength)
            return frames;
        offset += 4 + sizeFromFourBytes(tag, offset);
    }

    const bool threeCharacterIds = version <= 2;
    const qint64 idSize = threeCharacterIds ? 3 : 4;
    const qint64 frameHeaderSize = threeCharacterIds ? 6 : 10;
    while (offset + 10 < tagLength) {
        const QByteArrayView id = tag.sliced(offset, idSize);
        if (allZero(id))
            break; // the zero filler after the last frame
        const qint64 dataStart = offset + frameHeaderSize;
        // In version 2.2 the size is the three bytes after the three-character id, and in 2.3 the
        // four bytes after the four-character id. A 2.3 frame of size 256 at offset 10 has its
        // data from 20 up to 276.
        const qint64 frameEnd = dataStart + bigEndian(tag, offset + idSize, int(idSize));
        if (frameEnd > tagLength)
            break;
        if (threeCharacterIds) {
            if (id == "PIC")
                frames.push_back(
                    {PictureFrameKind::Pic, qsizetype(dataStart), qsizetype(frameEnd)});
        } else if (id == "APIC") {
            // A grouped frame carries one group byte before its data, so that byte is skipped.
            const quint8 format = byteAt(tag, offset + 9);
            const qint64 pictureData = dataStart + ((format & kFrameGroupedFlag) ? 1 : 0);
            if (!(format & (kFrameCompressedFlag | kFrameEncryptedFlag)) && pictureData <= frameEnd)
                frames.push_back(
                    {PictureFrameKind::Apic, qsizetype(pictureData), qsizetype(frameEnd)});
        }
        offset = frameEnd;
    }
    return frames;
}

std::optional<PictureFrameContent> ParsePictureFrame(QByteArrayView data, PictureFrameKind kind) {
    if (data.isEmpty())
        return std::nullopt;
    const quint8 encoding = byteAt(data, 0);
    PictureFrameContent content;
    QString mime;
    qsizetype at = 1;
    if (kind == PictureFrameKind::Pic) {
        if (data.size() < 4)
            return std::nullopt;
        content.extension = QString::fromLatin1(data.sliced(1, 3));
        at = 4;
    } else {
        const qsizetype zero = data.sliced(1).indexOf('\0');
        if (zero < 0)
            return std::nullopt;
        // For "image/png" the zero is at index 10, so the picture type is read at 11 and the
        // description starts at 12.
        mime = QString::fromLatin1(data.sliced(1, zero));
        at = 1 + zero + 1;
    }
    if (at >= data.size())
        return std::nullopt;
    content.pictureType = byteAt(data, at);
    at = afterDescription(data, at + 1, encoding);
    if (at < 0)
        return std::nullopt;
    // picture is a view into data, so it is valid only while the caller's tag bytes live.
    content.picture = data.sliced(at);
    if (kind == PictureFrameKind::Apic)
        content.extension = extensionFromMime(mime, content.picture);
    return content;
}

} // namespace velmor
