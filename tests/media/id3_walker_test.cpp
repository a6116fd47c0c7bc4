// The picture walker on tag bytes alone: sizes, bounds and extensions.
#include "support/id3_builder.h"

#include "storage/scan/id3_picture_walker.h"

#include <gtest/gtest.h>

#include <utility>

namespace velmor {
namespace {

using test::Id3v2Builder;

// A header's four size bytes count seven bits each, so 0x02 then 0x01 give 2 * 128 + 1 = 257, and
// four 0x7F bytes give 2^28 - 1. A header that is not "ID3", is shorter than ten bytes or has a
// set low flag bit gives 0, but a set high flag bit leaves the size as read.
TEST(Id3WalkerTest, TagSizeFromTheHeader) {
    struct Case {
        QByteArray header;
        qint64 size;
    };
    const Case cases[] = {
        {QByteArray("ID3\x03\x00\x00\x00\x00\x02\x01", 10), 257},
        {QByteArray("ID3\x03\x00\x00\x7F\x7F\x7F\x7F", 10), 0x0FFFFFFF},
        // Size bytes are taken whole, high bits and all.
        {QByteArray("ID3\x03\x00\x00\x00\x00\x01\x80", 10), 256},
        {QByteArray("ID3\x03\x00\x80\x00\x00\x00\x05", 10), 5},
        {QByteArray("ID3\x03\x00\x01\x00\x00\x00\x05", 10), 0}, // low flag bits set
        {QByteArray("ID2\x03\x00\x00\x00\x00\x00\x05", 10), 0},
        {QByteArray("ID3\x03\x00\x00\x00\x00\x00", 9), 0},
        {QByteArray("ID3\x03\x00\x00\x00\x00\x00\x00", 10), 0},
    };
    // The header is printed in hex on failure, since its bytes are mostly unprintable.
    for (const Case& c : cases)
        EXPECT_EQ(Id3TagBodySize(c.header), c.size) << c.header.toHex().toStdString();
}

// Files end anywhere: every cut of a tag walks within the bytes it has.
TEST(Id3WalkerTest, EveryTruncationStaysWithinTheBytes) {
    // Version 2 uses three-letter frame ids and a three-letter image format; version 3 uses
    // four-letter ids and a MIME type. Each is cut the same way.
    for (const int version : {2, 3}) {
        const QByteArray tag = Id3v2Builder(version)
                                   .text(version == 2 ? "TT2" : "TIT2", "title")
                                   .picture(3, version == 2 ? "PNG" : "image/png", "picture1")
                                   .picture(0, version == 2 ? "JPG" : "image/jpeg", "picture2",
                                            test::TextEncoding::Utf16, "desc")
                                   .padding(4)
                                   .build();
        // The whole tag must give both pictures, or the cuts below could pass by finding nothing
        // at all.
        EXPECT_EQ(FindId3PictureFrames(tag).size(), 2u);
        // Every prefix is tried, from zero bytes up to the full tag.
        for (qsizetype size = 0; size <= tag.size(); ++size) {
            const QByteArrayView cut(tag.constData(), size);
            // A cut may drop frames, but any frame it reports must end inside the cut and parse in
            // full.
            for (const Id3PictureFrame& frame : FindId3PictureFrames(cut)) {
                ASSERT_LE(frame.dataStart, frame.frameEnd);
                ASSERT_LE(frame.frameEnd, size);
                const auto content = ParsePictureFrame(
                    cut.sliced(frame.dataStart, frame.frameEnd - frame.dataStart), frame.kind);
                ASSERT_TRUE(content);
                // A picture cut in half is never reported; each reported frame holds one of the
                // two complete pictures.
                EXPECT_TRUE(content->picture == "picture1" || content->picture == "picture2");
            }
        }
    }
}

// The extension is the MIME subtype, or a slash-less MIME or format taken as is with its case
// kept. An empty or bare "image/" type falls back to the picture's leading bytes, and no known
// signature gives an empty extension.
TEST(Id3WalkerTest, ExtensionFromMimeTypeFormatOrSignature) {
    struct Case {
        QByteArray mime;
        QByteArray picture;
        QString extension;
    };
    const Case cases[] = {
        {"image/jpeg", "x", "jpeg"},
        {"image/png", "x", "png"},
        {"image/gif", "x", "gif"},
        {"image/webp", "x", "webp"},
        {"jpg", "x", "jpg"},
        {"PNG", "x", "PNG"},
        {"jpeg", "x", "jpeg"},
        {"image/x-png", "x", "-png"},
        {"", "\x89PNG\r\n\x1A\n", "png"},
        {"image/", "\xFF\xD8\xFF\xE0", "jpeg"},
        {"", "GIF89a", "gif"},
        {"", "BMxx", "bmp"},
        {"", "????", ""},
        {"-->", "http://x", "-->"},
    };
    for (const Case& c : cases) {
        QByteArray data("\x00", 1);
        // An APIC body as built here: encoding byte 0, the MIME type ended by a zero, picture type
        // 3, the description "d" ended by a zero, then the picture bytes.
        data += c.mime + '\0' + '\3' + "d" + '\0' + c.picture;
        const auto content = ParsePictureFrame(data, PictureFrameKind::Apic);
        ASSERT_TRUE(content) << c.mime.toStdString();
        EXPECT_EQ(content->extension, c.extension) << c.mime.toStdString();
        EXPECT_EQ(content->picture, c.picture);
        // The picture type is the byte after the MIME terminator, so every case gives 3.
        EXPECT_EQ(content->pictureType, 3);
    }
    // A PIC body: encoding 0, the format "JPG", picture type 4, an empty description (one zero),
    // then five bytes of data, 1 + 3 + 1 + 1 + 5 = 11.
    const QByteArray picData("\x00JPG\x04\x00"
                             "bytes",
                             11);
    const auto pic = ParsePictureFrame(picData, PictureFrameKind::Pic); // views into picData
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->extension, "JPG");
    EXPECT_EQ(pic->pictureType, 4);
    EXPECT_EQ(pic->picture, "bytes");
    // Data that ends before the picture begins.
    const std::pair<QByteArray, PictureFrameKind> broken[] = {
        {QByteArray(), PictureFrameKind::Apic},
        {QByteArray("\x00", 1), PictureFrameKind::Apic},
        {QByteArray("\x00image/png", 10), PictureFrameKind::Apic},
        {QByteArray("\x00image/png\x00", 11), PictureFrameKind::Apic},
        {QByteArray("\x00image/png\x00\x03"
                    "abc",
                    15),
         PictureFrameKind::Apic},
        {QByteArray("\x01image/png\x00\x03\x00", 13), PictureFrameKind::Apic},
        {QByteArray("\x00JP", 3), PictureFrameKind::Pic},
        {QByteArray("\x00JPG", 4), PictureFrameKind::Pic},
        {QByteArray("\x00JPG\x03"
                    "abc",
                    8),
         PictureFrameKind::Pic},
    };
    // Each of these ends before the picture begins: no terminator after the type or description, a
    // format shorter than three letters, or encoding 1 with a single zero byte after the type.
    // Every one must give no result rather than an empty picture.
    for (const auto& [data, kind] : broken)
        EXPECT_FALSE(ParsePictureFrame(data, kind)) << data.toHex().toStdString();
}

} // namespace
} // namespace velmor
