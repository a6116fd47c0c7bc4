// The remote displays' text protocol and the discovery datagrams without any I/O: cutting
// received bytes into lines, reading a display's command, and every line the server sends.
//
// Any thread; TextLineFramer is a plain value that one connection owns, and nothing here shares
// state.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmor {

// A display's lines are a command word and a short number; anything this long is broken or
// hostile.
constexpr qsizetype kMaxTextLineBytes = 4 * 1024;

constexpr int kTextButtonsAll = 4095;
constexpr int kTextButtonsList = 3903; // without 64 and 128: after a list selection or "Menu"
constexpr int kTextButtonsFastForward = 32;
constexpr int kTextButtonsFastRewind = 16;
// The display configuration the link sends in "InitDisplay| ".
constexpr int kTextShowComponents = 16375;

inline const QString kDiscoveryRequest =
    QStringLiteral("Norvane Media Player Control Server Identification Request");
inline const QString kDiscoveryNamePrefix = QStringLiteral("QRX Server ");

// Cuts one connection's bytes into lines ended by LF; a CR right before the LF is dropped and
// bytes above 127 read as "?". The buffer never holds more than the cap plus one byte: a caller
// appends at most room() bytes at a time, and once that much text holds no LF the framer reports
// overflowed() and the connection is to be dropped.
class TextLineFramer {
public:
    explicit TextLineFramer(qsizetype maxLineBytes = kMaxTextLineBytes) : max_(maxLineBytes) {}

    qsizetype room() const { return overflowed_ ? 0 : max_ + 1 - buffer_.size(); }
    // Bytes beyond room() are dropped, and the framer reports overflow.
    void append(QByteArrayView bytes);
    std::optional<QString> next();
    bool overflowed() const { return overflowed_; }
    qsizetype buffered() const { return buffer_.size(); }

private:
    QByteArray buffer_;
    qsizetype scanned_ = 0; // bytes already known to hold no LF
    qsizetype max_;
    bool overflowed_ = false;
};

// A display's command, as ExecuteCmd tests them in order.
struct TextCommand {
    enum class Kind {
        None,
        Play,
        Stop,
        Next,
        Prev,
        ListSelect,
        Menu,
        FFPress,
        FFRelease,
        FRPress,
        FRRelease,
        Repeat,
        Shuffle,
        Volume,
        ClientReady,
    };
    Kind kind = Kind::None;
    int value = 0; // ListSelect, Repeat, Shuffle, Volume
};

// The command of one line. A command whose number does not parse, and a repeat mode outside
// 0-2 or a shuffle mode outside 0-1, is Kind::None.
TextCommand ParseTextCommand(const QString& line);

// Library text as a field: 7-bit, with "?" for control characters and for characters above 126,
// so that no title can end a line or forge one.
QString TextFieldText(const QString& text);
// The bytes of one line on the wire: the line and CR LF.
QByteArray TextWireBytes(const QString& line);

// The state the displays show, for the status line.
struct TextScreenState {
    int playState = 0;
    int songPosition = 0;
    int songLength = 0;
    QString track;
    QString artist;
    QString album;
    int repeatMode = 0;
    int shuffleMode = 0;
    QString listLabel;
    int buttonState = kTextButtonsAll;
    int volume = 0;
};

QString TextTrackTextLine(const QString& track, const QString& artist, const QString& album,
                          const QString& label);
QString TextButtonStateLine(int mask);
QString TextModeLine(int repeat, int shuffle);
QString TextTrackInfoLine(int playState, int position, int length);
QString TextVolumeLine(int volume);
QString TextClearListLine();
QString TextListItemLine(const QString& line);
QString TextHighlightLine(int lineNo);
QString TextRaiseMessageLine(const QString& message);
QString TextStatusLine(const TextScreenState& state);
QString TextInitDisplayLine(int showComponents);

// Whether a datagram is the discovery request: each byte one character, the exact text.
bool IsDiscoveryRequest(QByteArrayView datagram);
// The answer for one announced server.
QByteArray DiscoveryReply(const QString& address, int port, const QString& name);

} // namespace velmor
