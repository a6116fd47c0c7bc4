/*
 * Implements the XML protocol helpers. XmlMessageFramer buffers one connection's bytes and hands
 * out messages ended by a NUL, or by a CR once the text has waited crFallbackMs_.
 * ParseRequestAttributes and ParseXmlWholeNumber read requests. The Build functions assemble
 * replies and events from escaped library text, which XmlWireBytes turns into 7-bit bytes ended by
 * a NUL. Only the framer keeps state between calls.
 */
#include "remote/xml_protocol.h"

#include "storage/xml/mini_dom.h"

#include <limits>

namespace velmor {

namespace {

// One character per byte, so the output is exactly as long as the input.
QString latinToAscii(QByteArrayView bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* dst = out.data();
    for (const char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        *dst++ = u > 127 ? QChar(u'?') : QChar(static_cast<char16_t>(u));
    }
    return out;
}

} // namespace

void XmlMessageFramer::append(QByteArrayView bytes, qint64 nowMs) {
    if (bytes.isEmpty() || overflowed_)
        return;
    // room() is max_ + 1 minus what is buffered. With max_ 65536 and 65530 bytes buffered, 7 of 10
    // offered bytes are taken and the framer overflows.
    const qsizetype take = std::min(bytes.size(), room());
    // The wait is timed from the first byte of the waiting text; later appends do not restart it.
    if (buffer_.isEmpty())
        waitingSince_ = nowMs;
    buffer_.append(bytes.first(take));
    if (take < bytes.size())
        overflowed_ = true;
}

std::optional<QString> XmlMessageFramer::next(qint64 nowMs) {
    while (!overflowed_ && !buffer_.isEmpty()) {
        // A NUL always wins, while a CR counts only after the wait. For "abc\rdef" appended at 0
        // with a fallback of 10, next at 5 gives nothing and next at 10 gives "abc".
        const qsizetype nul = buffer_.indexOf('\0');
        const qsizetype cr = buffer_.indexOf('\r');
        qsizetype end = nul;
        if (end < 0 && nowMs - waitingSince_ >= crFallbackMs_)
            end = cr;
        // A terminator at index max_ still ends a message of exactly max_ bytes.
        if (end < 0 || end > max_) {
            // Full, and nothing inside the cap can end a message: no later byte helps.
            if (buffer_.size() > max_ && (nul < 0 || nul > max_) && (cr < 0 || cr > max_))
                overflowed_ = true;
            return std::nullopt;
        }
        QString message = latinToAscii(QByteArrayView(buffer_).first(end));
        // The extra byte removes the terminator itself.
        buffer_.remove(0, end + 1);
        // After a NUL the reader waits afresh for the rest; text cut at a CR had already
        // waited its time, and so has whatever follows it.
        if (end == nul)
            waitingSince_ = nowMs;
        // Empty messages, such as the one between two adjacent NULs, are skipped and the loop
        // tries again.
        if (!message.isEmpty())
            return message;
    }
    return std::nullopt;
}

qint64 XmlMessageFramer::crDeadline() const {
    // A waiting NUL needs no deadline, because next() cuts it without waiting.
    if (overflowed_ || buffer_.contains('\0') || !buffer_.contains('\r'))
        return -1;
    return waitingSince_ + crFallbackMs_;
}

std::optional<QString> XmlRequest::value(const QString& name) const {
    const qsizetype i = names.indexOf(name);
    if (i < 0)
        return std::nullopt;
    return values.at(i);
}

XmlRequest ParseRequestAttributes(const QString& M) {
    XmlRequest request;
    if (!M.contains(QStringLiteral("<request ")))
        return request;
    // Skips the nine characters of "<request " and then reads name="value" pairs until the rest is
    // exactly "/>", the attribute cap is reached, or a quote is missing.
    QStringView rest = QStringView(M).mid(9);
    for (int n = 0; n < kMaxRequestAttributes && rest != u"/>"; ++n) {
        const qsizetype open = rest.indexOf(u'"');
        if (open < 0)
            break;
        // The text before the quote ends with the equals sign.
        const QString name = rest.first(open).chopped(open > 0 ? 1 : 0).trimmed().toString();
        rest = rest.mid(open + 1);
        const qsizetype close = rest.indexOf(u'"');
        if (close < 0)
            break;
        QString value = rest.first(close).trimmed().toString();
        rest = rest.mid(close + 1);
        // Only selection is unescaped; every other value stays as sent.
        if (name == u"selection")
            value = UnescapeXMLText(value);
        request.names.append(name);
        request.values.append(value);
    }
    return request;
}

std::optional<int> ParseXmlWholeNumber(const QString& text) {
    bool ok = false;
    const qlonglong n = text.toLongLong(&ok, 10);
    // Checking the 64-bit result bounds the value, so "2147483648" gives nothing instead of
    // wrapping.
    if (!ok || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(n);
}

QString EscapeXmlProtocolText(const QString& text) {
    // Panels take no control characters, not even as references; the rest is the stored
    // documents' escaping.
    QString clean = text;
    for (QChar& c : clean) {
        // Control characters become "?" before escaping, so a tab never reaches the text as a
        // reference.
        if (c.unicode() < 32 || c.unicode() == 127)
            c = u'?';
    }
    return EscapeXMLText(clean);
}

QByteArray XmlWireBytes(const QString& message) {
    // One byte per UTF-16 unit plus the NUL, so a character outside the BMP becomes two "?".
    QByteArray out(message.size() + 1, Qt::Uninitialized);
    char* dst = out.data();
    for (const QChar c : message)
        *dst++ = c.unicode() < 128 ? static_cast<char>(c.unicode()) : '?';
    *dst = '\0';
    return out;
}

QString XmlPlayStateName(int state) {
    switch (state) {
    case 0:
        return QStringLiteral("stop");
    case 1:
        return QStringLiteral("play");
    case 2:
        return QStringLiteral("pause");
    default:
        return {};
    }
}

QString XmlRepeatModeName(int mode) {
    switch (mode) {
    case 0:
        return QStringLiteral("off");
    case 1:
        return QStringLiteral("track");
    case 2:
        return QStringLiteral("all");
    default:
        return {};
    }
}

QString XmlShuffleModeName(int mode) {
    switch (mode) {
    case 0:
        return QStringLiteral("off");
    case 1:
        return QStringLiteral("on");
    default:
        return {};
    }
}

std::optional<int> XmlRepeatModeFromName(const QString& name) {
    // Reverse lookup by trying each table entry. No entry is empty, so an empty name never
    // matches.
    for (int mode = 0; mode <= 2; ++mode) {
        if (name == XmlRepeatModeName(mode))
            return mode;
    }
    return std::nullopt;
}

std::optional<int> XmlShuffleModeFromName(const QString& name) {
    for (int mode = 0; mode <= 1; ++mode) {
        if (name == XmlShuffleModeName(mode))
            return mode;
    }
    return std::nullopt;
}

QString XmlPolicyText(int port) {
    return QStringLiteral(
               "<?xml version=\"1.0\"?>\r"
               "<!DOCTYPE cross-domain-policy SYSTEM "
               "\"http://www.adobe.com/xml/dtds/cross-domain-policy.dtd\">\r"
               "<!--Policy file for xmlsocket://panel.example.com --><cross-domain-policy>\r"
               "<allow-access-from domain=\"*\" secure=\"false\" to-ports=\"%1,%2\"/>\r"
               "</cross-domain-policy>")
        .arg(port)
        .arg(static_cast<qint64>(port) + 1);
}

// Built by concatenation: library text may hold "%1" and must never meet QString::arg twice.
QString BuildXmlEvent(const XmlPlayerState& s) {
    // The state names come straight from the tables, which the setters keep in range.
    return QStringLiteral("<event state=\"") + XmlPlayStateName(s.playState) +
           QStringLiteral("\" length=\"") + QString::number(s.songLength) +
           QStringLiteral("\" position=\"") + QString::number(s.songPosition) +
           QStringLiteral("\" artist=\"") + EscapeXmlProtocolText(s.artist) +
           QStringLiteral("\" album=\"") + EscapeXmlProtocolText(s.album) +
           QStringLiteral("\" track=\"") + EscapeXmlProtocolText(s.track) +
           QStringLiteral("\" shuffle=\"") + XmlShuffleModeName(s.shuffleMode) +
           QStringLiteral("\" repeat=\"") + XmlRepeatModeName(s.repeatMode) +
           QStringLiteral("\" queuecount=\"") + QString::number(s.queueCount) +
           QStringLiteral("\" queueindex=\"") + QString::number(s.queueIndex) +
           QStringLiteral("\" streaming=\"") +
           (s.streaming ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral("\"/>");
}

QString BuildXmlTrackElement(const RemoteTrackInfo& track) {
    return QStringLiteral("<track name=\"") + EscapeXmlProtocolText(track.name) +
           QStringLiteral("\" artist=\"") + EscapeXmlProtocolText(track.artist) +
           QStringLiteral("\" album=\"") + EscapeXmlProtocolText(track.album) +
           QStringLiteral("\" id=\"") + QString::number(track.id) + QStringLiteral("\"/>");
}

QString BuildXmlGetCountReply(const QString& sourceName, int count) {
    return QStringLiteral("<resp cmd=\"getcount\" field=\"") + sourceName +
           QStringLiteral("\" count=\"") + QString::number(count) + QStringLiteral("\"/>");
}

QString BuildXmlGetListReply(const QString& sourceName, int startIndex, const QStringList& names) {
    // Count is the number of names actually found, not the count that was requested.
    QString out = QStringLiteral("<resp cmd=\"getlist\" field=\"") + sourceName +
                  QStringLiteral("\" startindex=\"") + QString::number(startIndex) +
                  QStringLiteral("\" count=\"") + QString::number(names.size()) +
                  QStringLiteral("\">");
    for (const QString& name : names)
        out +=
            QStringLiteral("<data name=\"") + EscapeXmlProtocolText(name) + QStringLiteral("\"/>");
    out += QStringLiteral("</resp>");
    return out;
}

QString BuildXmlTracksReply(const QString& cmd, int count, const QList<RemoteTrackInfo>& tracks) {
    // Count is written as given and may exceed the number of track elements that follow.
    QString out = QStringLiteral("<resp cmd=\"") + cmd + QStringLiteral("\" count=\"") +
                  QString::number(count) + QStringLiteral("\">");
    for (const RemoteTrackInfo& track : tracks)
        out += BuildXmlTrackElement(track);
    out += QStringLiteral("</resp>");
    return out;
}

} // namespace velmor
