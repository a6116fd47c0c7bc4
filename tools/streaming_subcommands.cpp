// frames, stream, play: the frame reader, the stream sender and the local player, as the server
// runs them.
#include "json_writer.h"
#include "subcommand.h"

#include "library/track.h"
#include "streaming/mp3_file.h"
#include "streaming/ms_player_stream.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace velmor::tool {

namespace {

// The local player gives up on a track that has not ended this long after its length.
constexpr qint64 kPlayGraceMs = 15000;

// Directories are rejected. The returned path is absolute with "." and ".." removed.
QString existingFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile())
        throw std::runtime_error("no such file: " + path.toStdString());
    return QDir::cleanPath(info.absoluteFilePath());
}

double seconds(const QElapsedTimer& timer) {
    return std::round(double(timer.nsecsElapsed()) / 1e6) / 1000.0;
}

void runFrames(const QStringList& args, QIODevice& out) {
    requireArgumentCount(args, 1);
    TMP3File reader(existingFile(args[0]));
    const FrameCount count = CountFrames(reader);
    JsonWriter json(out);
    json.beginObject();
    json.key(u"FileCurPos");
    json.writeNumber(reader.FileCurPos);
    json.key(u"EndOfFileNegOffset");
    json.writeNumber(qint64(reader.EndOfFileNegOffset));
    json.key(u"blocks");
    json.writeNumber(count.blocks);
    json.key(u"frames");
    json.writeNumber(count.frames);
    json.key(u"lastBlockFrames");
    json.writeNumber(count.lastBlockFrames);
    json.key(u"bytes");
    json.writeNumber(count.bytes);
    json.endObject();
    json.finish();
}

// --to is required and removed from the arguments first; exactly one file must remain after it.
void runStream(const QStringList& args, QIODevice& out) {
    QStringList rest = args;
    const QString address = takeOptionValue(rest, QStringLiteral("--to"), "ADDRESS");
    if (rest.size() != 1)
        throw UsageError("expects 1 file");
    TTrack track;
    track.SetPath(existingFile(rest[0]));

    TMSPlayerStream stream(address);
    stream.OpenStream();
    // The connection is checked right after OpenStream, so an unreachable player fails before any
    // file is read. The message names kStreamPort.
    if (!stream.Mp3Stream->isConnected())
        throw std::runtime_error("cannot connect to " + address.toStdString() + " port " +
                                 std::to_string(kStreamPort));
    // The loop below waits on StreamRunning, not on this callback, so completed is reported
    // separately from the end of the loop.
    bool completed = false;
    stream.FTrackComplete = [&completed](TMSPlayerStream*) { completed = true; };
    QElapsedTimer timer;
    timer.start();
    stream.PlayFile(track);
    stream.Resume();
    while (stream.StreamRunning)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double elapsed = seconds(timer);
    const auto statistics = stream.trackStatistics();

    JsonWriter json(out);
    json.beginObject();
    json.key(u"completed");
    json.writeBool(completed);
    json.key(u"frames");
    // When no statistics exist, frames and bytes are written as 0.
    json.writeNumber(statistics ? statistics->frames.load() : 0);
    json.key(u"bytes");
    json.writeNumber(statistics ? statistics->bytes.load() : 0);
    json.key(u"seconds");
    json.writeNumber(elapsed);
    json.endObject();
    json.finish();
}

void runPlay(const QStringList& args, QIODevice& out) {
    requireArgumentCount(args, 1);
    TTrack track;
    track.SetPath(existingFile(args[0]));

    // An empty address is passed here, unlike in stream.
    TMSPlayerStream stream(QString{});
    QEventLoop loop;
    bool completed = false;
    stream.FTrackComplete = [&](TMSPlayerStream*) {
        completed = true;
        loop.quit();
    };
    QElapsedTimer timer;
    timer.start();
    stream.PlayFile(track);
    stream.Resume();
    // The server's player stays silent on such a file and waits for ever; the tool says so.
    if (stream.PCPlayer->lMediaPlayer->mode() == MediaPlayer::Mode::NotOpen)
        throw std::runtime_error("cannot play " + track.FPath().toStdString());
    // With no length, the timer below could not bound the wait, so the command refuses instead of
    // hanging.
    if (stream.PCPlayer->PlayLength == 0)
        throw std::runtime_error("no length known for " + track.FPath().toStdString() +
                                 "; the player would never report its end");
    // The limit is the track length plus the grace period; a 200000 ms track gives up at 215000
    // ms. The timer is tied to loop, so it cannot fire once loop is gone.
    QTimer::singleShot(stream.PCPlayer->PlayLength + kPlayGraceMs, &loop, &QEventLoop::quit);
    // Completion may already have run during PlayFile or Resume. In that case exec is skipped,
    // because otherwise the wait would last until the timer fired.
    if (!completed)
        loop.exec();
    const double elapsed = seconds(timer);

    JsonWriter json(out);
    json.beginObject();
    json.key(u"completed");
    json.writeBool(completed);
    json.key(u"seconds");
    json.writeNumber(elapsed);
    json.endObject();
    json.finish();
}

constexpr std::array kStreamingSubcommands{
    Subcommand{"frames", "FILE", "cuts FILE into frames with the frame reader", runFrames},
    Subcommand{"stream", "FILE --to ADDRESS",
               "streams FILE to the player at ADDRESS (port 20054) until the track completes",
               runStream},
    Subcommand{"play", "FILE", "plays FILE on the local player until its end", runPlay},
};

} // namespace

std::span<const Subcommand> streamingSubcommands() {
    return kStreamingSubcommands;
}

} // namespace velmor::tool
