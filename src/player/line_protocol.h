// The switcher control link's text protocol without the socket: the line writer's encoding, the
// reply-line rules of an exchange, the bounded reader of incoming lines, the firmware version
// and the parsing and dispatch of incoming lines. Pure functions and small value types; any
// thread, one thread per object.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace velmor {

class PlayerCommands;

// The device reads at most this many bytes of a command before the line end.
constexpr int kMaxCommandBytes = 40;

// The line writer's bytes for one command: its UTF-8 cut to 40 bytes, then every character
// outside printable ASCII (also control characters, so that a tag cannot forge a second line,
// and what is left of a character the cut split) as "?", then CR LF.
QByteArray EncodeCommandLine(const QString& command);

// The firmware number of a reply to "?VE": a.b.c as c + a * 1000000 + b * 1000; 0 when the
// reply does not start with "VE=" or its last part is not a number.
int ParseFirmwareVersion(const QString& reply);
constexpr int kMinimumFirmwareVersion = 1012;

// Reading one reply line: lines are trimmed, and at most two empty ones are skipped.
class ReplyLineRule {
public:
    static constexpr int kMaxEmptyLinesSkipped = 2;
    enum class Verdict { Skip, Reply, Fail };

    // Reply: *reply holds the trimmed line. Fail: one empty line too many.
    Verdict take(const QString& line, QString* reply);

private:
    int skipped_ = 0;
};

// Collects the bytes of the control link into lines ended by LF (a CR before it is dropped).
// A line longer than maxLineBytes is dropped whole, up to its end, so a peer that never ends a
// line costs at most maxLineBytes of memory here. The caller adds bytes only while no complete
// line waits, at most readChunkBytes at a time, which bounds the rest.
class ControlLineReader {
public:
    static constexpr qsizetype kMaxLineBytes = 4096;
    static constexpr qsizetype kReadChunkBytes = 4096;

    explicit ControlLineReader(qsizetype maxLineBytes = kMaxLineBytes)
        : maxLineBytes_(maxLineBytes) {}

    void append(QByteArrayView bytes);
    // The next complete line (Latin-1, without its end); false when none is complete.
    bool takeLine(QString* line);
    bool hasLine() const { return pending_.indexOf('\n', start_) >= 0; }
    void clear();
    // Bytes held now, and bytes of over-long lines dropped so far.
    qsizetype bufferedBytes() const { return pending_.size() - start_; }
    qint64 droppedBytes() const { return dropped_; }

private:
    qsizetype maxLineBytes_;
    QByteArray pending_;
    qsizetype start_ = 0;     // the start of the first line not yet taken
    bool discarding_ = false; // inside an over-long line, dropped up to its end
    qint64 dropped_ = 0;
};

// An incoming line as the dispatch table reads it; first match wins.
enum class IncomingCommand {
    None, // matches nothing: ignored
    Play,
    Stop,
    Pause,
    Next,
    Prev,
    RepeatOff,
    RepeatOne,
    RepeatAll,
    ShuffleOn,
    ShuffleOff,
    FFStart,
    FRStart,
    TrackSelect,
    PlayListNext,
    PlayListPrev,
    PlayListSelect,
    SourceNext,
    SourcePrev,
    SourceSelect,
    GetStatus,
    HaltStream,
    ResumeStream,
    StationResult,
    PowerOff,
    PowerOn,
    EnumTracks,
    EnumPlaylists,
    EnumSources,
};

struct IncomingLine {
    IncomingCommand command = IncomingCommand::None;
    int number = 0; // speed, position, list, source or start; 0 when absent or not a number
    QString text;   // the station result's text
};

IncomingLine ParseIncomingLine(const QString& line);
// Calls the handler for the line; nothing for a line that matches nothing.
void DispatchIncomingLine(const IncomingLine& line, PlayerCommands& commands);

} // namespace velmor
