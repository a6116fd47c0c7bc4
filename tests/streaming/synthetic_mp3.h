// MP3-shaped test files whose layout is known byte for byte: frames with real headers whose
// bytes 4 to 7 carry the frame's number and byte 8 a mark telling files apart, ID3 tags and
// junk. What the frame reader must make of them follows from how they were built.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstring>

namespace velmor::test {

struct FrameShape {
    quint8 b1, b2, b3;
    int length;
};

// MPEG-1 Layer III 128 kbit/s 44100 Hz, unpadded and padded.
constexpr FrameShape kNormalFrame{0xFB, 0x90, 0x00, 417};
constexpr FrameShape kPaddedFrame{0xFB, 0x92, 0x00, 418};
// MPEG-1 Layer III 320 kbit/s 32000 Hz: longer than 1045 bytes.
constexpr FrameShape kBigFrame{0xFB, 0xE8, 0x00, 1440};
// MPEG-2 Layer III 8 kbit/s 22050 Hz mono: the shortest frame that is sent.
constexpr FrameShape kSmallFrame{0xF3, 0x10, 0xC0, 26};
// MPEG-2 Layer III 8 kbit/s 24000 Hz mono: 24 bytes, skipped.
constexpr FrameShape kTinyFrame{0xF3, 0x14, 0xC0, 24};

constexpr quint8 kFill = 0x11;

inline QByteArray Frame(const FrameShape& shape, quint32 index, quint8 mark = 1) {
    QByteArray frame(shape.length, char(kFill));
    frame[0] = char(0xFF);
    frame[1] = char(shape.b1);
    frame[2] = char(shape.b2);
    frame[3] = char(shape.b3);
    if (shape.length >= 9) {
        for (int i = 0; i < 4; ++i)
            frame[4 + i] = char(index >> (24 - 8 * i));
        frame[8] = char(mark);
    }
    return frame;
}

inline QByteArray Frames(const FrameShape& shape, int count, quint32 first = 0, quint8 mark = 1) {
    QByteArray all;
    all.reserve(qsizetype(count) * shape.length);
    for (int i = 0; i < count; ++i)
        all += Frame(shape, first + quint32(i), mark);
    return all;
}

inline quint32 FrameIndex(const quint8* frame) {
    return quint32(frame[4]) << 24 | quint32(frame[5]) << 16 | quint32(frame[6]) << 8 | frame[7];
}

inline quint8 FrameMark(const quint8* frame) {
    return frame[8];
}

// An ID3v2.3 tag whose header declares bodySize bytes (written as a sync-safe number); the body
// is zeros, cut to actualBody bytes when that is given.
inline QByteArray Id3v2Tag(int bodySize, int actualBody = -1) {
    QByteArray tag("ID3\x03\x00\x00", 6);
    tag += char((bodySize >> 21) & 0x7F);
    tag += char((bodySize >> 14) & 0x7F);
    tag += char((bodySize >> 7) & 0x7F);
    tag += char(bodySize & 0x7F);
    tag += QByteArray(actualBody < 0 ? bodySize : actualBody, '\0');
    return tag;
}

inline QByteArray Id3v1Tag() {
    QByteArray tag("TAG");
    tag += QByteArray(125, ' ');
    return tag;
}

// Bytes that hold sync-like patterns whose headers the reader must refuse: 0xFF runs, a
// reserved layer, a reserved version, bit-rate index 15, free format, sample-rate index 3.
inline QByteArray RefusedHeaders() {
    return QByteArray::fromHex("00FFFFFFFF"
                               "FFF99000" // layer code 0
                               "FFEB9000" // version code 1
                               "FFFBF000" // bit-rate index 15
                               "FFFB0000" // free format
                               "FFFB9C00" // sample-rate index 3
                               "FF7B9000" // no sync: top bits of the second byte
                               "1234");
}

} // namespace velmor::test
