/*
 * Tests the line protocol's pure parts, with no network involved. EncodeCommandLine cuts and
 * cleans outgoing commands, and ParseFirmwareVersion reads the version reply. ReplyLineRule picks
 * the reply out of incoming lines, and ControlLineReader splits a byte stream into lines under a
 * length limit. ParseIncomingLine and DispatchIncomingLine route one line to at most one call on
 * RecordingCommands. Most tests run a table of cases and print the input on failure.
 */
#include "player/line_protocol.h"

#include "player/recording_commands.h"

#include <gtest/gtest.h>

using namespace velmor;

namespace {

TEST(LineWriter, CutsToFortyBytesAndSendsPrintableAsciiOnly) {
    struct Case {
        QString command;
        QByteArray written;
    };
    // After the four-byte "SN=1", only 36 of these 50 letters fit, so the written line is 4 + 36 =
    // 40 bytes before "\r\n".
    const QString longName = QString(50, u'x');
    const Case cases[] = {
        {"c=1", "c=1\r\n"},
        {"", "\r\n"},
        {"SN=1" + longName, "SN=1" + QByteArray(36, 'x') + "\r\n"},
        // One accented letter is one "?", however many bytes it took.
        {QString::fromUtf8("SN=0Caf\u00e9 Olé"), "SN=0Caf? Ol?\r\n"},
        {QString::fromUtf8("SN=0\u65e5\u672c"), "SN=0??\r\n"},
        {QString::fromUtf8("SN=0\U0001F3B5!"), "SN=0?!\r\n"},
        // A letter the 40-byte cut splits leaves one "?".
        {"SN=0" + QString(35, u'a') + QString::fromUtf8("\u00e9\u00e9"),
         "SN=0" + QByteArray(35, 'a') + "?\r\n"},
        // Control characters would end the line early and forge another one.
        {"SN=0a\r\nradio 127.0.0.9:80 /x", "SN=0a??radio 127.0.0.9:80 /x\r\n"},
        {QString("SN=0\t\x1b[2J") + QChar(127) + QChar(0) + "z", "SN=0??[2J??z\r\n"},
    };
    for (const Case& c : cases) {
        const QByteArray written = EncodeCommandLine(c.command);
        EXPECT_EQ(written, c.written) << c.command.toStdString();
        // The bound holds for every case: the cut command plus the two bytes of "\r\n".
        EXPECT_LE(written.size(), kMaxCommandBytes + 2);
    }
}

TEST(FirmwareVersion, ReadsThreePartsAndFallsBackToZero) {
    struct Case {
        QString reply;
        int version;
    };
    // Each part weighs a thousand times the next. For example, 1.2.3 gives 1·1000000 + 2·1000 + 3
    // = 1002003, and 0.1.12 gives 1012, the same as the plain number 1012. A lowercase key, four
    // parts or an overflowing part give 0.
    const Case cases[] = {
        {"VE=1.2.3", 1002003},
        {"VE=0.1.11", 1011},
        {"VE=0.1.12", 1012},
        {"VE=1012", 1012},
        {"VE=2.5", 2000005},
        {"ve=1.2.3", 0},
        {"OK", 0},
        {"VE=", 0},
        {"VE=1.2.x", 0},
        // A first part that is no number stays in place, so the rest is no number either.
        {"VE=x.2.3", 0},
        {"VE=1.2.3.4", 0},
        {"SUP?", 0},
        {"VE=99999.99999.99999", 0}, // beyond 32 bits: no version
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseFirmwareVersion(c.reply), c.version) << c.reply.toStdString();
}

TEST(ReplyLine, SkipsAtMostTwoEmptyLinesAndTrims) {
    struct Case {
        QStringList lines;
        ReplyLineRule::Verdict last;
        QString reply;
    };
    using V = ReplyLineRule::Verdict;
    // Up to two empty or blank lines are skipped, and the third empty line fails. Surrounding
    // spaces and tabs are trimmed off the reply.
    const Case cases[] = {
        {{"  OK \t"}, V::Reply, "OK"},      {{"", "OK"}, V::Reply, "OK"},
        {{"", "  ", "OK"}, V::Reply, "OK"}, {{"", "", ""}, V::Fail, ""},
        {{"c=4"}, V::Reply, "c=4"}, // a keypad line is the reply
    };
    for (const Case& c : cases) {
        ReplyLineRule rule;
        QString reply;
        // Only the verdict after the last line is checked; the earlier lines are expected to be
        // skipped.
        V verdict = V::Skip;
        for (const QString& line : c.lines)
            verdict = rule.take(line, &reply);
        EXPECT_EQ(verdict, c.last) << c.lines.join('|').toStdString();
        if (c.last == V::Reply) {
            EXPECT_EQ(reply, c.reply);
        }
    }
}

TEST(ControlLineReader, SplitsLinesAcrossChunksAndDropsCarriageReturns) {
    ControlLineReader reader;
    QString line;
    reader.append("c=");
    EXPECT_FALSE(reader.takeLine(&line));
    reader.append("1\r\nT=4\nGS");
    ASSERT_TRUE(reader.takeLine(&line));
    EXPECT_EQ(line, "c=1");
    ASSERT_TRUE(reader.takeLine(&line));
    EXPECT_EQ(line, "T=4");
    EXPECT_FALSE(reader.takeLine(&line));
    // A "\r" at the end of a chunk does not end the line; the reader waits for the "\n" that
    // follows.
    reader.append("=?\r");
    EXPECT_FALSE(reader.takeLine(&line));
    // The second "\r\n" here yields an empty line of its own.
    reader.append("\n\r\n");
    ASSERT_TRUE(reader.takeLine(&line));
    EXPECT_EQ(line, "GS=?");
    ASSERT_TRUE(reader.takeLine(&line));
    EXPECT_EQ(line, "");
    // Once both lines are taken, nothing from the chunks stays buffered.
    EXPECT_EQ(reader.bufferedBytes(), 0);
}

// A peer that never ends its line costs a bounded buffer; the line after it comes through.
TEST(ControlLineReader, DropsAnEndlessLineAndKeepsTheNext) {
    constexpr qsizetype kLimit = 64;
    // With a limit of 64 bytes, each 1000-byte chunk of one unended line is dropped, so the buffer
    // never grows past the limit.
    ControlLineReader reader(kLimit);
    QString line;
    const QByteArray chunk(1000, 'g');
    for (int i = 0; i < 1000; ++i) {
        reader.append(chunk);
        EXPECT_LE(reader.bufferedBytes(), kLimit);
        EXPECT_FALSE(reader.takeLine(&line));
    }
    reader.append("still garbage\r\nc=4\r\n");
    ASSERT_TRUE(reader.takeLine(&line));
    EXPECT_EQ(line, "c=4");
    // Every byte of the endless line counts as dropped, including "still garbage\r\n" (15 bytes).
    // That tail is what ends the dropped line, so the next line, "c=4", arrives whole.
    EXPECT_EQ(reader.droppedBytes(), 1000 * 1000 + qint64(strlen("still garbage\r\n")));

    // An over-long line that arrives whole in one chunk is dropped too.
    reader.append(QByteArray(kLimit + 1, 'h') + "\nc=5\n");
    ASSERT_TRUE(reader.takeLine(&line));
    EXPECT_EQ(line, "c=5");
    // A line of exactly the limit is kept.
    reader.append(QByteArray(kLimit, 'k') + "\n");
    ASSERT_TRUE(reader.takeLine(&line));
    EXPECT_EQ(line.size(), kLimit);
}

// The whole dispatch table, in its order: the first match wins.
TEST(Dispatch, EachLineReachesItsHandler) {
    struct Case {
        QString line;
        QString call; // empty: ignored
    };
    // Numeric arguments that do not parse become 0, as "c=18,fast" and "T=abc" show. A "radio:"
    // line passes on everything after the colon, so "radio: ok" keeps its leading space and is
    // recorded with two spaces.
    const Case cases[] = {
        {"c=1", "TalloPlay"},
        {"c=2", "TalloStop"},
        {"c=3", "TalloPause"},
        {"c=4", "TalloNext"},
        {"c=5", "TalloPrev"},
        {"c=50", "TalloRepeatOff"},
        {"c=51", "TalloRepeatOne"},
        {"c=52", "TalloRepeatAll"},
        {"c=6", "TalloShuffleOn"},
        {"c=7", "TalloShuffleOff"},
        {"c=17,4", "TalloFFStart 4"},
        {"c=17,0", "TalloFFStart 0"},
        {"c=18,8", "TalloFRStart 8"},
        {"c=18,fast", "TalloFRStart 0"},
        {"T=12", "TalloTrackSelect 12"},
        {"T=abc", "TalloTrackSelect 0"},
        {"T=", "TalloTrackSelect 0"},
        {"c=15", "TalloPlayListNext"},
        {"c=16", "TalloPlayListPrev"},
        {"P=3", "TalloPlayListSelect 3"},
        {"SR=1", "TalloSourceNext"},
        {"SR=0", "TalloSourcePrev"},
        {"SA=6", "TalloSourceSelect 6"},
        {"GS=?", "TalloGetStatus"},
        {"whoa", "TalloHaltStream"},
        {"hitme", "TalloResumeStream"},
        {"radio: ok", "StationResult  ok"},
        {"radio:failed: 404", "StationResult failed: 404"},
        {"pwr=off", "TalloPowerOff"},
        {"pwr=on", "TalloPowerOn"},
        {"ENUM=T25", "EnumTracks 25"},
        {"ENUM=T", "EnumTracks 0"},
        {"ENUM=P7", "EnumPlaylists 7"},
        {"ENUM=S2", "EnumSources 2"},
        // Exact lines are whole lines.
        {"c=1 ", ""},
        {"c=10", ""},
        {"c=17", ""},
        {"SUP?", ""},
        {"radio stop", ""},
        {"", ""},
        {"\x01\x02garbage", ""},
    };
    for (const Case& c : cases) {
        test::RecordingCommands commands;
        // Each line is parsed, then dispatched; RecordingCommands keeps one string per handler
        // call, so an ignored line leaves the list empty.
        DispatchIncomingLine(ParseIncomingLine(c.line), commands);
        EXPECT_EQ(commands.calls, c.call.isEmpty() ? QStringList() : QStringList{c.call})
            << c.line.toStdString();
    }
}

} // namespace
