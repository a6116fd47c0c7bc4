// Timing an MPEG audio stream by its frames.
#include "storage/scan/mpeg_duration.h"

#include <QByteArray>

#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace velmor {
namespace {

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417 bytes, 1152 samples.
QByteArray mpeg1Frame(char fill = '\x11') {
    return QByteArray("\xFF\xFB\x90\x00", 4) + QByteArray(413, fill);
}
// MPEG-2.5 Layer III, 8 kbit/s, 8 kHz: 72 bytes, 576 samples.
QByteArray mpeg25Frame() {
    return QByteArray("\xFF\xE3\x18\x00", 4) + QByteArray(68, '\x22');
}
// MPEG-1 Layer III at 48 kHz: another stream.
QByteArray otherRateFrame() {
    return QByteArray("\xFF\xFB\x94\x00", 4) + QByteArray(380, '\x33');
}

struct Case {
    const char* name;
    QByteArray audio;
    std::optional<qint64> ms;
};

// A reader over bytes in memory that counts its calls.
struct MemoryReader {
    QByteArray audio;
    int reads = 0;
    bool operator()(qint64 offset, char* out, qint64 length) {
        ++reads;
        if (offset < 0 || length < 0 || offset + length > audio.size())
            return false;
        std::copy_n(audio.constData() + offset, length, out);
        return true;
    }
};

TEST(MpegDurationTest, CountsTheFramesOfTheFirstStream) {
    const QByteArray hundred = mpeg1Frame().repeated(100);
    const Case cases[] = {
        {"100 frames", hundred, 100 * 1152 * 1000 / 44100},
        {"leading junk", QByteArray("junk\xFF\xFB", 6) + hundred, 100 * 1152 * 1000 / 44100},
        {"junk between frames",
         mpeg1Frame().repeated(50) + "\xFF\x00 junk" + mpeg1Frame().repeated(50),
         100 * 1152 * 1000 / 44100},
        {"a cut last frame does not count", hundred + mpeg1Frame().left(200),
         100 * 1152 * 1000 / 44100},
        {"frames of another stream do not count",
         mpeg1Frame().repeated(60) + otherRateFrame().repeated(30) + mpeg1Frame().repeated(40),
         100 * 1152 * 1000 / 44100},
        {"MPEG-2.5", mpeg25Frame().repeated(125), 125 * 576 * 1000 / 8000},
        {"one frame", mpeg1Frame(), 1152 * 1000 / 44100},
        {"no frames", QByteArray(5000, '\xFF'), std::nullopt},
        {"nothing", QByteArray(), std::nullopt},
        {"a lone header", QByteArray("\xFF\xFB\x90\x00", 4), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MpegAudioDurationMs(c.audio), c.ms) << c.name;
        MemoryReader reader{c.audio};
        EXPECT_EQ(MpegAudioDurationMs(c.audio.size(), std::ref(reader)), c.ms) << c.name;
    }
}

// Read a block at a time, the walk must give what it gives over the whole audio, wherever the
// blocks end: inside a frame, inside a header, inside junk that has to be searched through.
TEST(MpegDurationTest, BlockReadsGiveTheWholeWalksResult) {
    QByteArray mixed;
    for (int i = 0; i < 40; ++i) {
        mixed += mpeg1Frame(char(i)).repeated(7 + i % 5);
        mixed += QByteArray(i * 37 % 700, char(0xFF)); // junk of every length up to 700
        if (i % 9 == 0)
            mixed += otherRateFrame().repeated(3);
        if (i % 4 == 0)
            mixed += mpeg1Frame().left(i * 11); // cut frames
    }
    const Case cases[] = {
        {"mixed", mixed, MpegAudioDurationMs(mixed)},
        {"junk first", QByteArray(100000, '\x07') + mpeg25Frame().repeated(3000),
         3000 * 576 * 1000 / 8000},
        {"no frames", QByteArray(70000, '\xFF'), std::nullopt},
    };
    ASSERT_TRUE(cases[0].ms.has_value());
    for (const Case& c : cases) {
        for (const qint64 block : {qint64(1), qint64(16384), qint64(16385), qint64(20000),
                                   kMpegReadBlock, qint64(1) << 24}) {
            SCOPED_TRACE(std::string(c.name) + " in blocks of " + std::to_string(block));
            MemoryReader reader{c.audio};
            EXPECT_EQ(MpegAudioDurationMs(c.audio.size(), std::ref(reader), block), c.ms);
            EXPECT_EQ(reader.reads, (c.audio.size() + std::max<qint64>(block, 16384) - 1) /
                                        std::max<qint64>(block, 16384))
                << "each byte is read once";
        }
    }
}

// A file cut short while it is read: the reads past the new end fail, and the walk gives
// nothing rather than a figure for part of the file.
TEST(MpegDurationTest, AFailedReadGivesNothing) {
    const QByteArray audio = mpeg1Frame().repeated(1000);
    for (const qint64 failAt : {qint64(0), kMpegReadBlock, 5 * kMpegReadBlock}) {
        SCOPED_TRACE(failAt);
        MemoryReader inner{audio};
        const auto reader = [&](qint64 offset, char* out, qint64 length) {
            return offset < failAt && inner(offset, out, length);
        };
        EXPECT_EQ(MpegAudioDurationMs(audio.size(), reader), std::nullopt);
    }
}

} // namespace
} // namespace velmor
