// Timing an MPEG audio stream by its frames.
#include "storage/scan/mpeg_duration.h"

#include <QByteArray>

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

TEST(MpegDurationTest, CountsTheFramesOfTheFirstStream) {
    struct Case {
        const char* name;
        QByteArray audio;
        std::optional<qint64> ms;
    };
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
    for (const Case& c : cases)
        EXPECT_EQ(MpegAudioDurationMs(c.audio), c.ms) << c.name;
}

} // namespace
} // namespace velmor
