// velmor-tool's frames, stream and play run as separate processes, streaming to the real
// switcher emulator, which decodes what arrives with libmpg123.
#include "streaming/mp3_file.h"

#include "support/switcher_emulator.h"
#include "support/temp_tree.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace velmor {
namespace {

// Directory of the test media files, taken from the build definition VELMOR_STREAM_MEDIA.
const QString kMedia = QStringLiteral(VELMOR_STREAM_MEDIA);

// Result of one velmor-tool run; exitCode stays -1 and json stays empty when the process had to be
// killed.
struct ToolRun {
    int exitCode = -1;
    QJsonObject json;
    QByteArray err;
};

// Runs velmor-tool with the system environment plus the fakesink sink, so "play" keeps real time
// without a sound device. It waits up to 60 s and kills the process otherwise. Standard output
// that is not a JSON object leaves json empty, which the error cases rely on.
ToolRun runTool(const QStringList& args) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELMOR_AUDIO_SINK", "fakesink sync=true");
    process.setProcessEnvironment(environment);
    process.start(VELMOR_TOOL_PATH, args);
    ToolRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        ADD_FAILURE() << "velmor-tool did not finish: " << args.join(' ').toStdString();
        return run;
    }
    run.exitCode = process.exitCode();
    run.json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    run.err = process.readAllStandardError();
    return run;
}

// A missing or non-numeric field reads as -1, so it never matches an expected count of 0 or more;
// fractional values are truncated.
qint64 number(const QJsonObject& o, const char* key) {
    return qint64(o[key].toDouble(-1));
}

// Streams the file with velmor-tool to a fresh emulator and checks that the emulator decoded
// exactly what the frame reader cut, without a gap, a cut frame or an underrun.
void expectStreamedWhole(const QString& path, qint64 expectedFrames) {
    // The frames command gives the reader's frame and byte counts, which the streamer's report and
    // the emulator's decode must both match.
    const ToolRun frames = runTool({"frames", path});
    ASSERT_EQ(frames.exitCode, 0) << frames.err.toStdString();
    EXPECT_EQ(number(frames.json, "frames"), expectedFrames);

    test::SwitcherEmulator emulator;
    // The 500 ms hold set here is the same one the timing bound below allows for.
    ASSERT_TRUE(emulator.start({"--buffer-ms", "500"}));
    const ToolRun stream = runTool({"stream", path, "--to", emulator.address()});
    ASSERT_EQ(stream.exitCode, 0) << stream.err.toStdString();
    EXPECT_TRUE(stream.json["completed"].toBool());
    EXPECT_EQ(number(stream.json, "frames"), expectedFrames);
    EXPECT_EQ(number(stream.json, "bytes"), number(frames.json, "bytes"));

    // Waits until exactly one stream connection has been seen and it has closed, so the emulator
    // has counted everything the sender wrote.
    const QJsonObject status = emulator.waitForStatus(
        [&](const QJsonObject& s) {
            return number(s, "streamConnections") == 1 && !s["connected"].toBool();
        },
        10000);
    EXPECT_EQ(number(status, "bytes"), number(frames.json, "bytes"));
    EXPECT_EQ(number(status, "frames"), expectedFrames);
    EXPECT_EQ(number(status, "decodeErrors"), 0);
    EXPECT_EQ(number(status, "underruns"), 0);
    // Skipped for files with no frames, where the audio time is 0 and the division below would be
    // by zero.
    if (expectedFrames > 0) {
        // The player takes the stream as fast as it plays: the sender can only be ahead by
        // what the socket buffers (about 13 kB on loopback) and the player's 500 ms hold.
        const double audio = status["seconds"].toDouble();
        // Worked example: 2.0 s of audio at 32000 bytes/s gives a floor of 2.0 - 0.6 - 0.512 =
        // 0.888 s for the sender's run time; the 0.6 s and 16384 bytes leave room beyond the 500
        // ms hold and the socket buffer.
        const double bytesPerSecond = double(number(status, "bytes")) / audio;
        EXPECT_GT(audio, 1.0);
        EXPECT_GT(stream.json["seconds"].toDouble(), audio - 0.6 - 16384 / bytesPerSecond);
    }
}

TEST(StreamToolTest, StreamsEachKindOfFileAsDecodableWholeFrames) {
    const std::pair<const char*, qint64> cases[] = {
        {"cbr_stereo_tags.mp3", 79},
        {"vbr_mono_mpeg2.mp3", 80},
        {"cbr_320_32k.mp3", 44}, // frames of 1440 and 1441 bytes go out whole
    };
    for (const auto& [name, frames] : cases) {
        SCOPED_TRACE(name);
        expectStreamedWhole(kMedia + "/" + name, frames);
    }
}

TEST(StreamToolTest, DamagedFilesSendOnlyWholeFrames) {
    test::TempTree tree;
    QFile source(kMedia + "/cbr_stereo_tags.mp3");
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray good = source.readAll();
    // Frame boundaries of the fixture, to damage it where it matters.
    TMP3File reader(std::make_unique<MemoryFrameSource>(good), "fixture");
    // The first block is read and dropped; index 10 of the second block is taken as frame 30, and
    // the assertion checks its offset lies further in than 30 * 417 bytes.
    reader.NextBlock();
    const qint64 frame30 = reader.NextBlock()->MP3Frames[10].FileOffset;
    ASSERT_GT(frame30, 30 * 417);
    // Offset 128 bytes before the end of the file; the cut case stops 200 bytes short of it.
    const qint64 audioEnd = good.size() - 128;

    QByteArray withJunk = good;
    // The junk bytes go exactly at a frame boundary; the expected count stays 79, the same as the
    // intact file.
    withJunk.insert(frame30, QByteArray::fromHex("FFFBF0FF00FFE1123456789A"));
    // Each case pairs the damaged bytes with the whole frames expected. A cut last frame gives 78.
    // The ID3v2 header's size field claims more than the file holds, and both it and the empty
    // file give 0.
    const std::pair<const char*, std::pair<QByteArray, qint64>> cases[] = {
        {"last frame cut in half", {good.left(audioEnd - 200), 78}},
        {"junk between two frames", {withJunk, 79}},
        {"ID3v2 size beyond the file",
         {QByteArray("ID3\x03\x00\x00\x7F\x7F\x7F\x7F", 10) + good.mid(10), 0}},
        {"zero length", {QByteArray(), 0}},
    };
    for (const auto& [name, variant] : cases) {
        SCOPED_TRACE(name);
        // Every variant overwrites the same file name in the temporary tree.
        expectStreamedWhole(tree.writeFile("damaged.mp3", variant.first), variant.second);
    }
}

// Exit code 1 marks a file or address the tool cannot use, 2 a missing argument. Every case must
// also write to standard error and leave standard output without a JSON object.
TEST(StreamToolTest, ReportsWhatItCannotDo) {
    test::TempTree tree;
    const QString file = kMedia + "/cbr_320_32k.mp3";
    struct Case {
        const char* name;
        QStringList args;
        int exitCode;
    };
    const Case cases[] = {
        {"frames of a missing file", {"frames", tree.path("missing.mp3")}, 1},
        {"stream without --to", {"stream", file}, 2},
        {"stream to a port nobody listens on", {"stream", file, "--to", "127.0.0.1"}, 1},
        {"stream of a missing file", {"stream", tree.path("x.mp3"), "--to", "127.0.0.1"}, 1},
        {"play of a file that is not audio",
         {"play", tree.writeFile("text.mp3", QByteArray(4000, 't'))},
         1},
        {"play without a file", {"play"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_FALSE(run.err.isEmpty());
        EXPECT_TRUE(run.json.isEmpty());
    }
}

// The thresholds sit a little under the files' 1.5 s and 2 s lengths. The played time must come
// from real-time playback, and the report must hold exactly the two keys.
TEST(PlayToolTest, PlaysTheFileToItsEndInRealTime) {
    const std::pair<const char*, double> cases[] = {
        {"/cbr_320_32k.mp3", 1.4}, {"/cbr_no_xing.mp3", 1.9}, // timed by its frames alone
    };
    for (const auto& [file, seconds] : cases) {
        SCOPED_TRACE(file);
        const ToolRun run = runTool({"play", kMedia + file});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.json["completed"].toBool());
        EXPECT_GE(run.json["seconds"].toDouble(), seconds);
        EXPECT_EQ(run.json.keys(), (QStringList{"completed", "seconds"}));
    }
}

} // namespace
} // namespace velmor
