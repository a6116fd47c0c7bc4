/*
 * Turns commands into device bytes and device lines into handler calls. Outgoing commands go
 * through EncodeCommandLine. Incoming bytes go through ControlLineReader::append, then takeLine
 * yields one Latin-1 line at a time, ParseIncomingLine maps it to an IncomingLine, and
 * DispatchIncomingLine calls the matching PlayerCommands method. The reader's buffer, its start
 * offset and its discarding flag carry state between append and takeLine. A ReplyLineRule counts
 * the empty lines it has skipped, so each awaited reply needs a fresh one.
 */
#include "player/line_protocol.h"

#include "library/text_functions.h"
#include "player/player_commands.h"

#include <QStringView>

namespace velmor {

QByteArray EncodeCommandLine(const QString& command) {
    // The cut is in bytes, so a multi-byte character may be split at the 40th byte.
    const QByteArray cut = command.toUtf8().left(kMaxCommandBytes);
    // Decoding again turns a character the cut split into one replacement character.
    const QString text = QString::fromUtf8(cut);
    QByteArray out;
    out.reserve(kMaxCommandBytes + 2);
    // Example: "é" is two UTF-8 bytes but one UTF-16 unit (0xE9), which is outside 32..126 and
    // becomes a single "?".
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A surrogate pair is two UTF-16 units but one character, so the low half is skipped and
        // only one "?" is written for the pair.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode()))
            ++i; // one character, one "?"
        out += (c >= 32 && c < 127) ? char(c) : '?';
    }
    out += "\r\n";
    return out;
}

namespace {

// A leading number of the text before the next ".", which is removed with it; 0 and nothing
// removed when there is no "." or the part is not a number.
int takeVersionPart(QStringView* rest) {
    // Example: rest "1.12.5" has its dot at 1, so this gives 1 and leaves "12.5".
    const qsizetype dot = rest->indexOf(u'.');
    int value = 0;
    if (dot < 0 || !textToInt(rest->left(dot), &value))
        return 0;
    *rest = rest->mid(dot + 1);
    return value;
}

int numberOrZero(QStringView text) {
    int value = 0;
    return textToInt(text, &value) ? value : 0;
}

} // namespace

int ParseFirmwareVersion(const QString& reply) {
    if (!reply.startsWith(QLatin1String("VE=")))
        return 0;
    QStringView rest = QStringView(reply).mid(3);
    // These are 64-bit so that a * 1000000 cannot overflow before the range check.
    const qint64 a = takeVersionPart(&rest);
    const qint64 b = takeVersionPart(&rest);
    int c = 0;
    // Whatever follows the second dot must be a whole number. Without dots a and b stay 0, so
    // "VE=1012" reads as 1012.
    if (!textToInt(rest, &c))
        return 0;
    // Example: "VE=1.12.5" gives 5 + 1 * 1000000 + 12 * 1000 = 1012005.
    const qint64 version = c + a * 1000000 + b * 1000;
    // Nonsense beyond the 32-bit range is no version either.
    if (version < INT32_MIN || version > INT32_MAX)
        return 0;
    return int(version);
}

ReplyLineRule::Verdict ReplyLineRule::take(const QString& line, QString* reply) {
    const QString trimmed = line.trimmed();
    if (!trimmed.isEmpty()) {
        *reply = trimmed;
        return Verdict::Reply;
    }
    // The count is never reset within one rule, so the third empty line fails even when it comes
    // after other lines.
    if (skipped_ >= kMaxEmptyLinesSkipped)
        return Verdict::Fail;
    ++skipped_;
    return Verdict::Skip;
}

void ControlLineReader::append(QByteArrayView bytes) {
    // The bytes up to and including the next LF still belong to the over-long line and are counted
    // as dropped.
    if (discarding_) {
        const qsizetype end = bytes.indexOf('\n');
        if (end < 0) {
            dropped_ += bytes.size();
            return;
        }
        dropped_ += end + 1;
        discarding_ = false;
        bytes = bytes.sliced(end + 1);
    }
    // Once every line has been taken, the buffer is emptied before new bytes go in, so taken lines
    // do not pile up.
    if (start_ > 0 && start_ == pending_.size()) {
        pending_.clear();
        start_ = 0;
    }
    pending_.append(bytes.data(), bytes.size());
    // The unfinished tail, once longer than a line may be, is dropped up to its end.
    const qsizetype lastEnd = pending_.lastIndexOf('\n');
    const qsizetype tailStart = lastEnd < 0 ? start_ : lastEnd + 1;
    if (pending_.size() - tailStart > maxLineBytes_) {
        dropped_ += pending_.size() - tailStart;
        pending_.truncate(tailStart);
        discarding_ = true;
    }
}

bool ControlLineReader::takeLine(QString* line) {
    for (;;) {
        // The search starts at start_, so lines already taken are never read again.
        const qsizetype end = pending_.indexOf('\n', start_);
        if (end < 0) {
            // No complete line is left, so the taken bytes are removed and the unfinished tail
            // moves to the front.
            if (start_ > 0) {
                pending_.remove(0, start_);
                start_ = 0;
            }
            return false;
        }
        qsizetype length = end - start_;
        const qsizetype lineStart = start_;
        start_ = end + 1;
        // An over-long complete line is skipped together with its LF, and the loop looks for the
        // next line.
        if (length > maxLineBytes_) {
            dropped_ += length + 1;
            continue;
        }
        // A CR is dropped only when it comes right before the LF.
        if (length > 0 && pending_[lineStart + length - 1] == '\r')
            --length;
        *line = QString::fromLatin1(pending_.constData() + lineStart, length);
        if (start_ == pending_.size()) {
            pending_.clear();
            start_ = 0;
        }
        return true;
    }
}

void ControlLineReader::clear() {
    pending_.clear();
    start_ = 0;
    discarding_ = false;
}

IncomingLine ParseIncomingLine(const QString& line) {
    // The table's order: the exact lines and prefixes interleave, the first match wins.
    IncomingLine parsed;
    // Exact lines and prefixes are tested in one fixed order. Because "c=1" must match exactly,
    // "c=17,3" is not read as Play and reaches the "c=17," prefix.
    auto exact = [&](const char* text, IncomingCommand command) {
        if (line == QLatin1String(text)) {
            parsed.command = command;
            return true;
        }
        return false;
    };
    // The number after the first occurrence of separator, offset characters on.
    auto numberAfter = [&](QChar separator, int offset) {
        const qsizetype at = line.indexOf(separator);
        // Example: in "c=17,3" the comma is at 4, and offset 1 reads "3". Text that is not a
        // number gives 0.
        return at < 0 ? 0 : numberOrZero(QStringView(line).mid(at + offset));
    };
    auto prefix = [&](const char* text, IncomingCommand command) {
        if (line.startsWith(QLatin1String(text))) {
            parsed.command = command;
            return true;
        }
        return false;
    };
    using C = IncomingCommand;
    if (exact("c=1", C::Play) || exact("c=2", C::Stop) || exact("c=3", C::Pause) ||
        exact("c=4", C::Next) || exact("c=5", C::Prev) || exact("c=50", C::RepeatOff) ||
        exact("c=51", C::RepeatOne) || exact("c=52", C::RepeatAll) || exact("c=6", C::ShuffleOn) ||
        exact("c=7", C::ShuffleOff))
        return parsed;
    if (prefix("c=17,", C::FFStart) || prefix("c=18,", C::FRStart)) {
        parsed.number = numberAfter(u',', 1);
        return parsed;
    }
    if (prefix("T=", C::TrackSelect)) {
        parsed.number = numberAfter(u'=', 1);
        return parsed;
    }
    if (exact("c=15", C::PlayListNext) || exact("c=16", C::PlayListPrev))
        return parsed;
    if (prefix("P=", C::PlayListSelect)) {
        parsed.number = numberAfter(u'=', 1);
        return parsed;
    }
    if (exact("SR=1", C::SourceNext) || exact("SR=0", C::SourcePrev))
        return parsed;
    if (prefix("SA=", C::SourceSelect)) {
        parsed.number = numberAfter(u'=', 1);
        return parsed;
    }
    if (exact("GS=?", C::GetStatus) || exact("whoa", C::HaltStream) ||
        exact("hitme", C::ResumeStream))
        return parsed;
    if (prefix("radio:", C::StationResult)) {
        // The station text is everything after the first colon, and it may be empty.
        parsed.text = line.mid(line.indexOf(u':') + 1);
        return parsed;
    }
    if (exact("pwr=off", C::PowerOff) || exact("pwr=on", C::PowerOn))
        return parsed;
    if (prefix("ENUM=T", C::EnumTracks) || prefix("ENUM=P", C::EnumPlaylists) ||
        prefix("ENUM=S", C::EnumSources)) {
        // Offset 2 skips the "=" and the letter. Example: "ENUM=T12" reads "12".
        parsed.number = numberAfter(u'=', 2);
        return parsed;
    }
    // A line that matches nothing returns the default: None, number 0 and empty text.
    return {};
}

void DispatchIncomingLine(const IncomingLine& line, PlayerCommands& commands) {
    using C = IncomingCommand;
    // Every IncomingCommand has a case. Each passes on at most the number or the text, and None
    // calls nothing.
    switch (line.command) {
    case C::None:
        return;
    case C::Play:
        return commands.TalloPlay();
    case C::Stop:
        return commands.TalloStop();
    case C::Pause:
        return commands.TalloPause();
    case C::Next:
        return commands.TalloNext();
    case C::Prev:
        return commands.TalloPrev();
    case C::RepeatOff:
        return commands.TalloRepeatOff();
    case C::RepeatOne:
        return commands.TalloRepeatOne();
    case C::RepeatAll:
        return commands.TalloRepeatAll();
    case C::ShuffleOn:
        return commands.TalloShuffleOn();
    case C::ShuffleOff:
        return commands.TalloShuffleOff();
    case C::FFStart:
        return commands.TalloFFStart(line.number);
    case C::FRStart:
        return commands.TalloFRStart(line.number);
    case C::TrackSelect:
        return commands.TalloTrackSelect(line.number);
    case C::PlayListNext:
        return commands.TalloPlayListNext();
    case C::PlayListPrev:
        return commands.TalloPlayListPrev();
    case C::PlayListSelect:
        return commands.TalloPlayListSelect(line.number);
    case C::SourceNext:
        return commands.TalloSourceNext();
    case C::SourcePrev:
        return commands.TalloSourcePrev();
    case C::SourceSelect:
        return commands.TalloSourceSelect(line.number);
    case C::GetStatus:
        return commands.TalloGetStatus();
    case C::HaltStream:
        return commands.TalloHaltStream();
    case C::ResumeStream:
        return commands.TalloResumeStream();
    case C::StationResult:
        return commands.StationResult(line.text);
    case C::PowerOff:
        return commands.TalloPowerOff();
    case C::PowerOn:
        return commands.TalloPowerOn();
    case C::EnumTracks:
        return commands.EnumTracks(line.number);
    case C::EnumPlaylists:
        return commands.EnumPlaylists(line.number);
    case C::EnumSources:
        return commands.EnumSources(line.number);
    }
}

} // namespace velmor
