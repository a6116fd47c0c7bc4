// Finding the embedded pictures of an ID3v2.2 or ID3v2.3 tag by walking its bytes. The bytes come
// from files the user has, so nothing here trusts a size: every offset is checked against the
// buffer. Pure functions; any thread.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace velmor {

constexpr qsizetype kId3HeaderSize = 10;

enum class PictureFrameKind {
    Pic, // version 2.2: image format of three characters
    Apic // version 2.3: MIME type
};

// One picture frame: its data runs from dataStart up to, not including, frameEnd.
struct Id3PictureFrame {
    PictureFrameKind kind;
    qsizetype dataStart;
    qsizetype frameEnd;
};

// The size of the tag after its 10-byte header, from the header's size bytes taken whole; 0 when
// the bytes do not begin with "ID3", when the low four bits of the flags are not clear, or when
// fewer than 10 bytes are given.
qint64 Id3TagBodySize(QByteArrayView header);

// The tag with its unsynchronisation undone (each 0xFF 0x00 after the header back to 0xFF) when
// its header says the tag was unsynchronised, so sizes and picture bytes read as written;
// otherwise the tag unchanged.
QByteArray ResynchroniseId3Tag(QByteArrayView tag);

// The picture frames ("PIC" in version 2.2 and below, "APIC" in version 2.3), in tag order.
// tag starts at the header and may be cut short by the end of the file. Other versions, and a
// version 2.2 tag marked compressed, give none. The walk ends at the zero filler after the last
// frame and at a frame that runs past the end of the tag. Compressed and encrypted frames are
// left out, since their bytes are not the picture.
std::vector<Id3PictureFrame> FindId3PictureFrames(QByteArrayView tag);

struct PictureFrameContent {
    int pictureType = 0;
    QString extension;      // from the image format or MIME type; see ParsePictureFrame
    QByteArrayView picture; // up to the frame end
};

// Splits one picture frame's data: text encoding, image format ("PIC") or MIME type ("APIC"),
// picture type, description (ended by a zero byte, or by two zero bytes at an even offset in the
// UTF-16 encodings 1 and 2), then the picture. Nothing when the data ends before the picture.
// The extension is the image format as written, or the MIME type's last four characters
// ("image/jpeg" gives "jpeg") unless the character before its last three is "/" or missing,
// when it is the last three ("image/png" gives "png"). A MIME type without a subtype ("",
// "image/") takes the extension from the picture's own signature when it has a known one.
std::optional<PictureFrameContent> ParsePictureFrame(QByteArrayView data, PictureFrameKind kind);

} // namespace velmor
