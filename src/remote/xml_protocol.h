// The touch panels' XML socket protocol without any I/O: cutting received bytes into messages,
// reading a request's attributes, the escaping of library text, and the texts of the policy
// reply, the replies and the pushed event.
//
// Any thread; XmlMessageFramer is a plain value that one connection owns, and nothing here
// shares state.
#pragma once

#include "remote/remote_player.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace velmor {

// A message longer than this can only come from a broken or hostile client.
constexpr qsizetype kMaxXmlMessageBytes = 64 * 1024;
// How long a message may go without its NUL before the text up to a CR counts instead.
constexpr qint64 kXmlCrFallbackMs = 10;
constexpr int kMaxRequestAttributes = 20;

inline const QString kXmlPolicyRequest = QStringLiteral("<policy-file-request/>");
inline const QString kXmlAuthRequest = QStringLiteral(R"(<corvex_auth_cmd password="mz90276!" />)");
inline const QString kXmlAuthReply =
    QStringLiteral(R"(<corvex_api_version version="Mirt_1.24.210"/>)");
inline const QString kXmlKeepAlive = QStringLiteral("<ka/>");

// The browse sources by index, as the `field` attribute names them.
inline const std::array<QString, 7> kXmlSourceNames = {
    QStringLiteral("Artists"),       QStringLiteral("Albums"),    QStringLiteral("Genres"),
    QStringLiteral("Years"),         QStringLiteral("New Music"), QStringLiteral("Playlists"),
    QStringLiteral("Internet Radio")};

// Cuts one connection's byte stream into messages: the text up to a NUL; when no NUL has ended
// the waiting text within the CR fallback time, the text up to a CR instead. Empty messages are
// dropped, and bytes above 127 read as "?". The buffer never holds more than the cap plus one
// byte: a caller reads at most room() bytes at a time, and once that much text holds no
// terminator the framer reports overflowed() and the connection is to be dropped.
class XmlMessageFramer {
public:
    explicit XmlMessageFramer(qsizetype maxMessageBytes = kMaxXmlMessageBytes,
                              qint64 crFallbackMs = kXmlCrFallbackMs)
        : max_(maxMessageBytes), crFallbackMs_(crFallbackMs) {}

    // How many bytes append() takes now.
    qsizetype room() const { return overflowed_ ? 0 : max_ + 1 - buffer_.size(); }
    // Bytes beyond room() are dropped, and the framer reports overflow.
    void append(QByteArrayView bytes, qint64 nowMs);
    // The next complete message at nowMs, if any.
    std::optional<QString> next(qint64 nowMs);
    // When the CR fallback may cut the waiting text (nowMs scale), or -1 when it has nothing to
    // cut: no CR is waiting, or a NUL already ends a message.
    qint64 crDeadline() const;
    bool overflowed() const { return overflowed_; }
    qsizetype buffered() const { return buffer_.size(); }

private:
    QByteArray buffer_;
    qsizetype max_;
    qint64 crFallbackMs_;
    // When the reader began waiting for the waiting text's NUL.
    qint64 waitingSince_ = 0;
    bool overflowed_ = false;
};

// A request's attributes in order; lookups take the first of a name.
struct XmlRequest {
    QStringList names;
    QStringList values;

    std::optional<QString> value(const QString& name) const;
    bool isEmpty() const { return names.isEmpty(); }
};

// The attributes of a message holding "<request ", at most kMaxRequestAttributes; `selection`
// comes back unescaped. An attribute without its closing quote ends the list.
XmlRequest ParseRequestAttributes(const QString& M);

// A whole decimal number in 32 bits, else nothing.
std::optional<int> ParseXmlWholeNumber(const QString& text);

// Library text for an attribute value: the five markup characters as entities, every character
// from 128 up as a decimal reference, and control characters (below 32, and 127) as "?", so no
// title can end a message early or break a client's parser.
QString EscapeXmlProtocolText(const QString& text);

// One message as it goes on the wire: 7-bit ASCII (anything else as "?"), then a NUL.
QByteArray XmlWireBytes(const QString& message);

// The wire names of the state values; empty outside their tables.
QString XmlPlayStateName(int state);
QString XmlRepeatModeName(int mode);
QString XmlShuffleModeName(int mode);
std::optional<int> XmlRepeatModeFromName(const QString& name);
std::optional<int> XmlShuffleModeFromName(const QString& name);

// The cross-domain policy naming this server's port and the cover art server's next to it.
QString XmlPolicyText(int port);

// What the pushed event carries.
struct XmlPlayerState {
    QString track;
    QString artist;
    QString album;
    int songLength = 0;
    int songPosition = 0;
    int playState = 0;
    int repeatMode = 0;
    int shuffleMode = 0;
    int queueCount = 0;
    int queueIndex = 0;
    bool streaming = false;
};
QString BuildXmlEvent(const XmlPlayerState& state);

QString BuildXmlTrackElement(const RemoteTrackInfo& track);
// sourceName is put in as given: callers pass a canonical source name or escape it themselves.
QString BuildXmlGetCountReply(const QString& sourceName, int count);
QString BuildXmlGetListReply(const QString& sourceName, int startIndex, const QStringList& names);
// "gettracks" and "queueget": count as computed, one element per entry present.
QString BuildXmlTracksReply(const QString& cmd, int count, const QList<RemoteTrackInfo>& tracks);

} // namespace velmor
