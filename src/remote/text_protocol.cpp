/*
 * Holds both directions of the text protocol. TextLineFramer cuts incoming bytes into lines, and
 * ParseTextCommand turns one line into a TextCommand. The Text…Line builders produce outgoing
 * lines, which TextWireBytes turns into ASCII bytes ending in CR LF. The discovery request test
 * and the discovery reply are built here too.
 */
#include "remote/text_protocol.h"

#include <limits>

namespace velmor {

namespace {

// Every field, including the last, is followed by "| ": "ButtonState" with 4095 gives
// "ButtonState| 4095| ".
QString fieldsLine(const char* keyword, const QStringList& fields) {
    QString line = QString::fromLatin1(keyword) + QStringLiteral("| ");
    for (const QString& field : fields)
        line += field + QStringLiteral("| ");
    return line;
}

std::optional<int> wholeNumber(const QString& text) {
    bool ok = false;
    // Parses as 64-bit first so that a value beyond int range is rejected rather than wrapped:
    // "3000000000" gives nothing.
    const qlonglong n = text.toLongLong(&ok, 10);
    if (!ok || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(n);
}

// The text after the first blank; nothing without a blank.
std::optional<QString> argument(const QString& line) {
    const qsizetype blank = line.indexOf(u' ');
    if (blank < 0)
        return std::nullopt;
    // Everything after the blank: "Volume 40" gives "40", and "Volume " gives an empty string,
    // which wholeNumber then rejects.
    return line.mid(blank + 1);
}

// The one character after the first blank as a digit.
std::optional<int> oneDigit(const QString& line) {
    const std::optional<QString> arg = argument(line);
    if (!arg || arg->isEmpty())
        return std::nullopt;
    const QChar c = arg->front();
    if (c < u'0' || c > u'9')
        return std::nullopt;
    // Only the first character counts, so "Repeat 21" yields 2.
    return c.unicode() - u'0';
}

} // namespace

void TextLineFramer::append(QByteArrayView bytes) {
    // Bytes beyond room() are dropped and overflowed_ is set.
    const qsizetype take = std::min(room(), bytes.size());
    buffer_.append(bytes.first(take));
    if (take < bytes.size())
        overflowed_ = true;
}

std::optional<QString> TextLineFramer::next() {
    // The search resumes at scanned_, so bytes already searched without finding a line feed are
    // not searched again.
    const qsizetype lf = buffer_.indexOf('\n', scanned_);
    if (lf < 0) {
        scanned_ = buffer_.size();
        if (buffer_.size() > max_)
            overflowed_ = true;
        return std::nullopt;
    }
    qsizetype end = lf;
    // A CR right before the LF is dropped: "Play\r\n" gives lf 5 and end 4, produces the line
    // "Play", and removes 6 bytes.
    if (end > 0 && buffer_[end - 1] == '\r')
        --end;
    QString line(end, Qt::Uninitialized);
    for (qsizetype i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(buffer_[i]);
        // Bytes of 128 and up become '?', so the line is plain ASCII.
        line[i] = QChar(c < 128 ? char16_t(c) : u'?');
    }
    buffer_.remove(0, lf + 1);
    scanned_ = 0;
    return line;
}

TextCommand ParseTextCommand(const QString& line) {
    using Kind = TextCommand::Kind;
    const auto none = TextCommand{};
    // Most commands must match the whole line. ListSelect, Repeat, Shuffle and Volume are found
    // anywhere in the line, in that order, and take their value after the first blank.
    if (line == u"Play")
        return {Kind::Play};
    if (line == u"Stop")
        return {Kind::Stop};
    if (line == u"Next")
        return {Kind::Next};
    if (line == u"Prev")
        return {Kind::Prev};
    if (line.contains(u"ListSelect")) {
        const std::optional<QString> arg = argument(line);
        const std::optional<int> n = arg ? wholeNumber(*arg) : std::nullopt;
        return n ? TextCommand{Kind::ListSelect, *n} : none;
    }
    if (line == u"Menu")
        return {Kind::Menu};
    if (line == u"FFPress")
        return {Kind::FFPress};
    if (line == u"FFRelease")
        return {Kind::FFRelease};
    if (line == u"FRPress")
        return {Kind::FRPress};
    if (line == u"FRRelease")
        return {Kind::FRRelease};
    if (line.contains(u"Repeat")) {
        const std::optional<int> n = oneDigit(line);
        // Repeat allows 0 to 2 and Shuffle allows 0 to 1; a larger digit or a missing one gives
        // None.
        return n && *n <= 2 ? TextCommand{Kind::Repeat, *n} : none;
    }
    if (line.contains(u"Shuffle")) {
        const std::optional<int> n = oneDigit(line);
        return n && *n <= 1 ? TextCommand{Kind::Shuffle, *n} : none;
    }
    if (line.contains(u"Volume")) {
        const std::optional<QString> arg = argument(line);
        const std::optional<int> n = arg ? wholeNumber(*arg) : std::nullopt;
        return n ? TextCommand{Kind::Volume, *n} : none;
    }
    if (line == u"Client Ready")
        return {Kind::ClientReady};
    return none;
}

QString TextFieldText(const QString& text) {
    // Keeps the length: each character outside 32 to 126 becomes '?', so a tab or a non-ASCII
    // letter shows as one '?'.
    QString out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        out[i] = QChar(c >= 32 && c < 127 ? c : u'?');
    }
    return out;
}

QByteArray TextWireBytes(const QString& line) {
    // One byte per UTF-16 unit plus CR and LF, so "ClearList" becomes 11 bytes; a character
    // outside the BMP is two units and so becomes two '?'.
    QByteArray out(line.size() + 2, Qt::Uninitialized);
    char* dst = out.data();
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        *dst++ = u >= 32 && u < 127 ? static_cast<char>(u) : '?';
    }
    *dst++ = '\r';
    *dst = '\n';
    return out;
}

QString TextTrackTextLine(const QString& track, const QString& artist, const QString& album,
                          const QString& label) {
    return fieldsLine("TrackText", {TextFieldText(track), TextFieldText(artist),
                                    TextFieldText(album), TextFieldText(label)});
}

QString TextButtonStateLine(int mask) {
    return fieldsLine("ButtonState", {QString::number(mask)});
}

QString TextModeLine(int repeat, int shuffle) {
    return fieldsLine("SetMode", {QString::number(repeat), QString::number(shuffle)});
}

QString TextTrackInfoLine(int playState, int position, int length) {
    return fieldsLine("TrackInfo", {QString::number(playState), QString::number(position),
                                    QString::number(length)});
}

QString TextVolumeLine(int volume) {
    // Unlike the fieldsLine builders, these single-value lines have no trailing separator: 40
    // gives "SetVolume| 40".
    return QStringLiteral("SetVolume| ") + QString::number(volume);
}

QString TextClearListLine() {
    return QStringLiteral("ClearList");
}

QString TextListItemLine(const QString& line) {
    return QStringLiteral("SetListItem| ") + TextFieldText(line);
}

QString TextHighlightLine(int lineNo) {
    return QStringLiteral("HighlightLine| ") + QString::number(lineNo);
}

QString TextRaiseMessageLine(const QString& message) {
    return QStringLiteral("RaiseMessage| ") + TextFieldText(message);
}

QString TextStatusLine(const TextScreenState& s) {
    // Twelve fields in this fixed order, the last always "0"; the text fields pass through
    // TextFieldText, and the numbers go out as they are.
    return fieldsLine("SetStatus", {QString::number(s.playState), QString::number(s.songPosition),
                                    QString::number(s.songLength), TextFieldText(s.track),
                                    TextFieldText(s.artist), TextFieldText(s.album),
                                    QString::number(s.repeatMode), QString::number(s.shuffleMode),
                                    TextFieldText(s.listLabel), QString::number(s.buttonState),
                                    QString::number(s.volume), QStringLiteral("0")});
}

QString TextInitDisplayLine(int showComponents) {
    // For 5 this gives "InitDisplay| 5| 1".
    return QStringLiteral("InitDisplay| ") + QString::number(showComponents) +
           QStringLiteral("| 1");
}

bool IsDiscoveryRequest(QByteArrayView datagram) {
    // Only a byte-for-byte match of the whole datagram counts, so a trailing CR LF or any extra
    // byte means it is not a request.
    return datagram == QByteArrayView(kDiscoveryRequest.toLatin1());
}

QByteArray DiscoveryReply(const QString& address, int port, const QString& name) {
    // Built like a wire line, so non-printable characters in the address or name become '?', and
    // then the final CR LF is cut: port 20030 and name "Den" end the reply with ":20030:Den:".
    return TextWireBytes(QStringLiteral("Norvane Media Server:") + address + QLatin1Char(':') +
                         QString::number(port) + QLatin1Char(':') + name + QLatin1Char(':'))
        .chopped(2);
}

} // namespace velmor
