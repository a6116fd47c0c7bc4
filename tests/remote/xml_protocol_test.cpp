// The touch panel protocol without sockets: framing, request attributes, escaping, the texts.
#include "remote/xml_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmor;

namespace {

// Calls next() at the given time until it yields nothing, so a message ended only by a CR whose
// fallback time has not come stays in the framer.
std::vector<QString> drain(XmlMessageFramer& framer, qint64 nowMs) {
    std::vector<QString> out;
    while (auto message = framer.next(nowMs))
        out.push_back(*message);
    return out;
}

// Passes the size explicitly so that embedded NUL bytes are kept; a bare char pointer would be cut
// at the first NUL.
QByteArray bytes(const char* text, qsizetype size) {
    return QByteArray(text, size);
}

} // namespace

TEST(XmlMessageFramer, CutsAtNulDropsEmptyAndSplitsAcrossReads) {
    XmlMessageFramer framer;
    // The nine bytes are two NULs, "<a/>", a NUL and "<b". The two leading NULs would frame empty
    // messages, and those are dropped. "<b" waits for the rest that the next read brings.
    framer.append(bytes("\0\0<a/>\0<b", 9), 0);
    framer.append(bytes("/>\0", 3), 1);
    EXPECT_EQ(drain(framer, 1), (std::vector<QString>{"<a/>", "<b/>"}));
    // Once both messages are taken, nothing is left in the buffer, including the separating NULs.
    EXPECT_EQ(framer.buffered(), 0);
}

TEST(XmlMessageFramer, CrEndsAMessageOnlyAfterTheFallbackTime) {
    // The cap is the protocol maximum and the CR fallback is 10 ms.
    XmlMessageFramer framer(kMaxXmlMessageBytes, 10);
    framer.append("one\rtwo\r", 100);
    // The CR deadline is the append time plus the fallback: 100 + 10 = 110.
    EXPECT_EQ(framer.crDeadline(), 110);
    EXPECT_TRUE(drain(framer, 109).empty());
    // At the deadline, each CR ends a message. The deadline then returns to -1, which means none
    // is pending.
    EXPECT_EQ(drain(framer, 110), (std::vector<QString>{"one", "two"}));
    EXPECT_EQ(framer.crDeadline(), -1);
}

TEST(XmlMessageFramer, NulArrivingWithinTheFallbackKeepsTheCrInTheMessage) {
    XmlMessageFramer framer(kMaxXmlMessageBytes, 10);
    framer.append("abc\r", 0);
    // A NUL at 5 ms, inside the 10 ms fallback, cancels the deadline. The earlier CR becomes part
    // of the message text, so the drain at 50 ms gives one message.
    framer.append(bytes("def\0", 4), 5);
    EXPECT_EQ(framer.crDeadline(), -1);
    EXPECT_EQ(drain(framer, 50), (std::vector<QString>{"abc\rdef"}));
}

TEST(XmlMessageFramer, BytesAbove127ReadAsQuestionMarks) {
    XmlMessageFramer framer;
    framer.append(bytes("caf\xc3\xa9\0", 6), 0);
    EXPECT_EQ(drain(framer, 0), (std::vector<QString>{"caf??"}));
}

TEST(XmlMessageFramer, MessageAtTheCapPassesOneByteMoreOverflows) {
    constexpr qsizetype kCap = 16;
    {
        XmlMessageFramer framer(kCap, 10);
        // Exactly kCap bytes followed by the NUL make a whole message, and no overflow is flagged.
        framer.append(QByteArray(kCap, 'x') + '\0', 0);
        EXPECT_EQ(drain(framer, 0), (std::vector<QString>{QString(kCap, u'x')}));
        EXPECT_FALSE(framer.overflowed());
    }
    {
        XmlMessageFramer framer(kCap, 10);
        // kCap + 1 bytes with no terminator already go past the cap. The framer flags an overflow,
        // yields nothing and reports no room.
        framer.append(QByteArray(kCap + 1, 'x'), 0);
        EXPECT_TRUE(drain(framer, 0).empty());
        EXPECT_TRUE(framer.overflowed());
        EXPECT_EQ(framer.room(), 0);
    }
    {
        // More than room() in one go: the buffer stays bounded and the framer gives up.
        XmlMessageFramer framer(kCap, 10);
        framer.append(QByteArray(1000, 'x'), 0);
        EXPECT_TRUE(framer.overflowed());
        // The buffer may hold at most one byte past the cap, which is the byte that proved the
        // overflow.
        EXPECT_LE(framer.buffered(), kCap + 1);
    }
    {
        // A full buffer whose CR lies inside the cap waits for the fallback, not for an overflow.
        XmlMessageFramer framer(kCap, 10);
        // This is 4 + 13 = 17 bytes, one past the cap of 16. The CR at index 3 can still end a
        // message inside the cap.
        framer.append("abc\r" + QByteArray(kCap - 3, 'y'), 0);
        EXPECT_EQ(framer.room(), 0);
        EXPECT_TRUE(drain(framer, 5).empty());
        EXPECT_FALSE(framer.overflowed());
        // At 10 ms (append at 0 + fallback 10) "abc" is released. The remaining 13 'y' bytes free
        // some room, and no overflow is flagged.
        EXPECT_EQ(drain(framer, 10), (std::vector<QString>{"abc"}));
        EXPECT_GT(framer.room(), 0);
    }
}

TEST(XmlRequestAttributes, ParsesAsTheClientsWriteThem) {
    struct Case {
        const char* message;
        QStringList names;
        QStringList values;
    };
    // Expected results: whitespace around a value is trimmed. The selection's entities are decoded
    // while the field here keeps "&amp;" as written. The element must be exactly "request". An
    // unclosed value gives nothing. An attribute whose quote runs past "/>" is dropped, but the
    // attributes before it stay.
    const std::vector<Case> cases = {
        {R"(<request cmd="getlist" field="Albums" startindex="0" count="20"/>)",
         {"cmd", "field", "startindex", "count"},
         {"getlist", "Albums", "0", "20"}},
        {R"(<request cmd=" play " />)", {"cmd"}, {"play"}},
        {R"(<request cmd="gettracks" field="A&amp;B" selection="Tom &amp; Jerry &lt;3"/>)",
         {"cmd", "field", "selection"},
         {"gettracks", "A&amp;B", "Tom & Jerry <3"}},
        {R"(<requestx cmd="play"/>)", {}, {}},
        {R"(<request cmd="play)", {}, {}},
        {R"(<request cmd="play" id="12/>)", {"cmd"}, {"play"}},
        {"<request />", {}, {}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        // The messages are UTF-8 literals and are turned into QString before parsing.
        const XmlRequest request = ParseRequestAttributes(QString::fromUtf8(c.message));
        EXPECT_EQ(request.names, c.names) << c.message;
        EXPECT_EQ(request.values, c.values) << c.message;
    }
}

TEST(XmlRequestAttributes, TakesAtMostTwentyAndLooksUpTheFirstOfAName) {
    QString message = QStringLiteral("<request ");
    // This builds a0 to a29, each with its own index as value.
    for (int i = 0; i < 30; ++i)
        message += QStringLiteral("a%1=\"%1\" ").arg(i);
    message += QStringLiteral("/>");
    const XmlRequest many = ParseRequestAttributes(message);
    // Only the first kMaxRequestAttributes are kept. The checks below show that this is twenty:
    // a19 is present and a20 is not.
    EXPECT_EQ(many.names.size(), kMaxRequestAttributes);
    EXPECT_EQ(many.value("a19"), QString("19"));
    EXPECT_EQ(many.value("a20"), std::nullopt);

    const XmlRequest twice =
        ParseRequestAttributes(QStringLiteral(R"(<request cmd="stop" cmd="play"/>)"));
    // With a duplicated name, value() returns the first occurrence.
    EXPECT_EQ(twice.value("cmd"), QString("stop"));
}

TEST(XmlWholeNumber, AcceptsOnlyWholeNumbersIn32Bits) {
    EXPECT_EQ(ParseXmlWholeNumber("12"), 12);
    EXPECT_EQ(ParseXmlWholeNumber("-3"), -3);
    // 2147483647 is the largest 32-bit signed value and is accepted. One more, 2147483648, is in
    // the rejected list below.
    EXPECT_EQ(ParseXmlWholeNumber("2147483647"), 2147483647);
    // Empty text, letters, decimals, trailing text and hex notation all give nullopt.
    for (const char* bad : {"", "abc", "1.5", "12abc", "2147483648", "0x10"})
        EXPECT_EQ(ParseXmlWholeNumber(bad), std::nullopt) << bad;
}

TEST(XmlEscaping, MarkupEntitiesReferencesAndControlCharacters) {
    struct Case {
        QString in;
        QString out;
    };
    // "%1" passes untouched. The five markup characters become named entities. Non-ASCII
    // characters become decimal references per UTF-16 unit: é is 233, and U+1F3B5 is the surrogate
    // pair 0xD83C 0xDFB5, so 55356 and 57269. Each control character becomes '?', including tab,
    // CR, LF, DEL and NUL.
    const std::vector<Case> cases = {
        {"plain 100%1", "plain 100%1"},
        {R"(a"b&c'd<e>f)", "a&quot;b&amp;c&apos;d&lt;e&gt;f"},
        {QString::fromUtf8("Caf\xc3\xa9"), "Caf&#233;"},
        {QString::fromUtf8("\xf0\x9f\x8e\xb5"), "&#55356;&#57269;"},
        {QString::fromUtf8("a\x01"
                           "b\nc\rd\te\x7f"
                           "f"),
         "a?b?c?d?e?f"},
        {QString(QChar(0)) + "x", "?x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EscapeXmlProtocolText(c.in), c.out) << c.in.toStdString();
}

TEST(XmlWire, AsciiThenOneNul) {
    // On the wire the é is one QChar above 127, so it becomes a single '?'. This differs from the
    // framer, which sees two bytes. A single NUL ends every message, even an empty one.
    EXPECT_EQ(XmlWireBytes(QString::fromUtf8("<ka/>\xc3\xa9")), QByteArray("<ka/>?\0", 7));
    EXPECT_EQ(XmlWireBytes(QString()), QByteArray(1, '\0'));
}

TEST(XmlTexts, PolicyListsThisPortAndTheNext) {
    // The policy text uses CR line breaks, so splitting on CR yields its five lines.
    const QStringList lines = XmlPolicyText(20035).split(u'\r');
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], R"(<?xml version="1.0"?>)");
    EXPECT_TRUE(lines[1].startsWith(R"(<!DOCTYPE cross-domain-policy SYSTEM ")"));
    EXPECT_TRUE(lines[2].startsWith("<!--Policy file for xmlsocket://"));
    EXPECT_TRUE(lines[2].endsWith(" --><cross-domain-policy>"));
    // to-ports holds the given port and the one after it, 20035 and 20036.
    EXPECT_EQ(lines[3], R"(<allow-access-from domain="*" secure="false" to-ports="20035,20036"/>)");
    EXPECT_EQ(lines[4], "</cross-domain-policy>");
}

TEST(XmlTexts, EventCarriesEveryFieldEscaped) {
    XmlPlayerState state;
    state.track = QString::fromUtf8("Say \"%10\" Caf\xc3\xa9");
    state.artist = "A&B";
    state.album = "<Live>";
    state.songLength = 245;
    state.songPosition = 12;
    state.playState = 2;
    state.repeatMode = 1;
    state.shuffleMode = 1;
    state.queueCount = 7;
    state.queueIndex = 3;
    state.streaming = true;
    // The expected text fixes the attribute order. Play state 2 gives "pause", repeat 1 gives
    // "track" and shuffle 1 gives "on". Every text field is escaped, and "%10" stays literal.
    EXPECT_EQ(BuildXmlEvent(state),
              R"(<event state="pause" length="245" position="12" artist="A&amp;B" )"
              R"(album="&lt;Live&gt;" track="Say &quot;%10&quot; Caf&#233;" shuffle="on" )"
              R"(repeat="track" queuecount="7" queueindex="3" streaming="true"/>)");
    // A default-constructed state maps to stop, off, zeros, empty texts and false.
    EXPECT_EQ(BuildXmlEvent(XmlPlayerState{}),
              R"(<event state="stop" length="0" position="0" artist="" album="" track="" )"
              R"(shuffle="off" repeat="off" queuecount="0" queueindex="0" streaming="false"/>)");
}

TEST(XmlTexts, Replies) {
    EXPECT_EQ(BuildXmlGetCountReply("Albums", 12),
              R"(<resp cmd="getcount" field="Albums" count="12"/>)");
    // In a list reply, count is the number of names sent (2), not a requested size.
    EXPECT_EQ(BuildXmlGetListReply("Albums", 10, {"K", "L&M"}),
              R"(<resp cmd="getlist" field="Albums" startindex="10" count="2">)"
              R"(<data name="K"/><data name="L&amp;M"/></resp>)");
    // An empty list still has both the opening and the closing resp tag.
    EXPECT_EQ(BuildXmlGetListReply("Years", 0, {}),
              R"(<resp cmd="getlist" field="Years" startindex="0" count="0"></resp>)");
    // In a tracks reply, count is the number passed in (3), apart from how many tracks follow (2).
    EXPECT_EQ(BuildXmlTracksReply("queueget", 3,
                                  {{"T'1", "Ar", "Al", 5}, {"Radio One", "", "", 1000002}}),
              R"(<resp cmd="queueget" count="3">)"
              R"(<track name="T&apos;1" artist="Ar" album="Al" id="5"/>)"
              R"(<track name="Radio One" artist="" album="" id="1000002"/></resp>)");
}

TEST(XmlTexts, ModeNamesRoundTripAndRejectOthers) {
    // Repeat modes 0 to 2 and shuffle modes 0 to 1 turn into a name and back unchanged.
    for (int mode = 0; mode <= 2; ++mode)
        EXPECT_EQ(XmlRepeatModeFromName(XmlRepeatModeName(mode)), mode);
    for (int mode = 0; mode <= 1; ++mode)
        EXPECT_EQ(XmlShuffleModeFromName(XmlShuffleModeName(mode)), mode);
    EXPECT_EQ(XmlRepeatModeFromName("shuffle"), std::nullopt);
    // Names are matched by case, so "All" is rejected.
    EXPECT_EQ(XmlRepeatModeFromName("All"), std::nullopt);
    EXPECT_EQ(XmlShuffleModeFromName("track"), std::nullopt);
    // A mode or state outside the known range has an empty name.
    EXPECT_TRUE(XmlRepeatModeName(3).isEmpty());
    EXPECT_TRUE(XmlPlayStateName(-1).isEmpty());
}
