// The remote display protocol without sockets: line framing, commands, the lines sent, discovery.
#include "remote/text_protocol.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velmor;

namespace {

std::vector<QString> drain(TextLineFramer& framer) {
    std::vector<QString> out;
    while (auto line = framer.next())
        out.push_back(*line);
    return out;
}

} // namespace

TEST(TextLineFramer, CutsAtLfDropsOneCrAndSplitsAcrossReads) {
    TextLineFramer framer;
    // "Play\r\n" gives "Play" without its CR, while "Sto" has no LF yet and stays buffered.
    framer.append("Play\r\nSto");
    EXPECT_EQ(drain(framer), std::vector<QString>{"Play"});
    // "p\n" completes "Stop", the lone "\n" gives an empty line, and "A\r\r\n" loses only the CR
    // right before the LF. Each of the two non-ASCII bytes comes out as "?".
    framer.append("p\n\nA\r\r\n\xC3\xA9\n");
    EXPECT_EQ(drain(framer), (std::vector<QString>{"Stop", "", "A\r", "??"}));
    // Zero shows that nothing is left behind once every byte up to the last LF has been taken.
    EXPECT_EQ(framer.buffered(), 0);
}

// With a cap of 8, a line of exactly 8 bytes plus its LF still passes. Nine bytes without an LF
// are over the cap, so no line comes out, overflowed() turns true and room() falls to 0.
TEST(TextLineFramer, ALineOverTheCapOverflowsAndTheBufferStaysBounded) {
    TextLineFramer framer(8);
    framer.append("12345678\n");
    EXPECT_EQ(drain(framer), std::vector<QString>{"12345678"});
    framer.append("123456789");
    EXPECT_FALSE(framer.next());
    EXPECT_TRUE(framer.overflowed());
    EXPECT_EQ(framer.room(), 0);
    // Even after more input arrives, the framer holds at most cap + 1 bytes, here 9.
    framer.append("more\n");
    EXPECT_LE(framer.buffered(), 9);

    // With a cap of 4, a single 8-byte line overflows the same way, and the buffer stays at most 5
    // bytes.
    TextLineFramer dropped(4);
    dropped.append("abcdefgh\n");
    EXPECT_TRUE(dropped.overflowed());
    EXPECT_LE(dropped.buffered(), 5);
}

// Each row pairs a line with the kind and value the parser must return, and every rejected line
// must give None with value 0. Matching is exact: a lowercase name or a trailing space is refused,
// and so is a number too large for an int. The rows also pin edge results as they are, such as
// "Repeat 12" giving 1 and "xListSelect 12" still read as a ListSelect.
TEST(ParseTextCommand, TheCommandsInTheirTestOrder) {
    using K = TextCommand::Kind;
    struct Case {
        const char* line;
        K kind;
        int value;
    };
    const Case cases[] = {
        {"Play", K::Play, 0},
        {"play", K::None, 0},
        {"Play ", K::None, 0},
        {"Stop", K::Stop, 0},
        {"Next", K::Next, 0},
        {"Prev", K::Prev, 0},
        {"ListSelect 3", K::ListSelect, 3},
        {"xListSelect 12", K::ListSelect, 12},
        {"ListSelect", K::None, 0},
        {"ListSelect x", K::None, 0},
        {"ListSelect 99999999999", K::None, 0},
        {"Menu", K::Menu, 0},
        {"FFPress", K::FFPress, 0},
        {"FFRelease", K::FFRelease, 0},
        {"FRPress", K::FRPress, 0},
        {"FRRelease", K::FRRelease, 0},
        {"Repeat 2", K::Repeat, 2},
        {"Repeat 0", K::Repeat, 0},
        {"Repeat 12", K::Repeat, 1},
        {"Repeat 7", K::None, 0},
        {"Repeat x", K::None, 0},
        {"Repeat", K::None, 0},
        {"Shuffle 1", K::Shuffle, 1},
        {"Shuffle 3", K::None, 0},
        {"Shuffle", K::None, 0},
        // "Repeat" is tested before "Shuffle".
        {"Shuffle 1 Repeat", K::Repeat, 1},
        {"Volume 40", K::Volume, 40},
        {"Volume -5", K::Volume, -5},
        {"Volume", K::None, 0},
        {"Volume loud", K::None, 0},
        // "ListSelect" is tested before "Volume".
        {"Volume ListSelect 4", K::None, 0},
        {"Client Ready", K::ClientReady, 0},
        {"Client Ready ", K::None, 0},
        {"Disconnect", K::None, 0},
        {"", K::None, 0},
    };
    // All rows share one test, so streaming the line into each failure names the row that failed.
    for (const Case& c : cases) {
        const TextCommand command = ParseTextCommand(QString::fromLatin1(c.line));
        EXPECT_EQ(command.kind, c.kind) << c.line;
        EXPECT_EQ(command.value, c.value) << c.line;
    }
}

// Fields follow the command name, each after "| ". Some line kinds end in a trailing "| " and
// others do not, so each text is compared whole.
TEST(TextLines, ExactTextsWithPipesAndBlanks) {
    EXPECT_EQ(TextTrackTextLine("T", "Ar", "Al", "H"), "TrackText| T| Ar| Al| H| ");
    EXPECT_EQ(TextButtonStateLine(3903), "ButtonState| 3903| ");
    EXPECT_EQ(TextModeLine(2, 1), "SetMode| 2| 1| ");
    EXPECT_EQ(TextTrackInfoLine(1, 1500, 240000), "TrackInfo| 1| 1500| 240000| ");
    EXPECT_EQ(TextVolumeLine(40), "SetVolume| 40");
    EXPECT_EQ(TextClearListLine(), "ClearList");
    EXPECT_EQ(TextListItemLine("Albums"), "SetListItem| Albums");
    EXPECT_EQ(TextHighlightLine(3), "HighlightLine| 3");
    EXPECT_EQ(TextRaiseMessageLine("hi"), "RaiseMessage| hi");
    EXPECT_EQ(TextInitDisplayLine(kTextShowComponents), "InitDisplay| 16375| 1");
    // The status line lists play state, position, length, track, artist, album, repeat, shuffle,
    // list label, button state and volume in that order. It then adds a 0 that comes from no field
    // set here.
    TextScreenState s;
    s.playState = 2;
    s.songPosition = 5000;
    s.songLength = 60000;
    s.track = "T";
    s.artist = "Ar";
    s.album = "Al";
    s.repeatMode = 2;
    s.shuffleMode = 1;
    s.listLabel = "Living Room";
    s.buttonState = 32;
    s.volume = 7;
    EXPECT_EQ(TextStatusLine(s),
              "SetStatus| 2| 5000| 60000| T| Ar| Al| 2| 1| Living Room| 32| 7| 0| ");
}

TEST(TextLines, LibraryTextCannotForgeALine) {
    // The title holds a CR LF, a DEL, a tab and a non-ASCII character. Each of these becomes one
    // "?", so the title cannot end the line early and make the text after it read as its own
    // command.
    const QString title = QString::fromUtf8("Evil\r\nButtonState| 0| \x7f\tCaf\xC3\xA9");
    const QString line = TextTrackTextLine(title, "", "", "");
    EXPECT_EQ(line, "TrackText| Evil??ButtonState| 0| ??Caf?| | | | ");
    EXPECT_EQ(TextListItemLine(title), "SetListItem| Evil??ButtonState| 0| ??Caf?");
    // TextWireBytes appends CR LF, and a single '\n' in the result shows that this terminator is
    // the only line break.
    const QByteArray wire = TextWireBytes(TextListItemLine(title));
    EXPECT_EQ(wire, "SetListItem| Evil??ButtonState| 0| ??Caf?\r\n");
    EXPECT_EQ(wire.count('\n'), 1);
}

TEST(Discovery, OnlyTheExactRequestAndTheReplyText) {
    EXPECT_TRUE(IsDiscoveryRequest("Norvane Media Player Control Server Identification Request"));
    // Only the exact request text counts: a trailing space, a case change, one missing character
    // and an empty packet are all refused.
    for (const char* other : {"Norvane Media Player Control Server Identification Request ",
                              "norvane Media Player Control Server Identification Request",
                              "Norvane Media Player Control Server Identification Reques", ""})
        EXPECT_FALSE(IsDiscoveryRequest(other)) << other;
    // The explicit length keeps the trailing NUL bytes that a plain C string would stop at, and
    // those bytes also make the request differ.
    EXPECT_FALSE(IsDiscoveryRequest(
        QByteArray("Norvane Media Player Control Server Identification Request\0", 60)));
    // The reply is a fixed prefix, the address, the port and the server name, each followed by a
    // colon.
    EXPECT_EQ(DiscoveryReply("10.0.0.5", 20033, "QRX Server Kitchen"),
              "Norvane Media Server:10.0.0.5:20033:QRX Server Kitchen:");
}
