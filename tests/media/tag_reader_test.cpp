// The tag reader on real MP3 files: the committed fixtures made by real tools, and the tone's
// audio tagged here byte by byte for the rules' edge cases.
#include "media_fixtures.h"
#include "support/id3_builder.h"

#include "library/text_functions.h"
#include "storage/scan/platform/taglib_tags.h"
#include "storage/scan/tag_reader.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <utility>
#include <vector>

namespace velmor {
namespace {

using test::id3v1Tag;
using test::Id3v2Builder;
using test::TextEncoding;

struct Expected {
    QString album, artist, title;
    int year;
    QString genre;
    int trackNum;
    int length;
};

void expectTrack(const TTrack& track, const Expected& e) {
    SCOPED_TRACE(track.FPath().toStdString());
    EXPECT_EQ(track.FAlbum(), e.album);
    EXPECT_EQ(track.FArtist(), e.artist);
    EXPECT_EQ(track.FTrackName(), e.title);
    EXPECT_EQ(track.FYear, e.year);
    EXPECT_EQ(track.FGenre(), e.genre);
    EXPECT_EQ(track.FTrackNum, e.trackNum);
    EXPECT_EQ(track.FTrackLength, e.length);
    EXPECT_EQ(track.lcAlbum(), LowerCaseShadow(e.album));
    EXPECT_EQ(track.lcArtist(), LowerCaseShadow(e.artist));
    EXPECT_EQ(track.lcTrackName(), LowerCaseShadow(e.title));
    EXPECT_EQ(track.lcGenre(), LowerCaseShadow(e.genre));
    // The same for every file read this way.
    EXPECT_EQ(track.FPlayCount, 0);
    EXPECT_EQ(track.FRating, 0);
    EXPECT_EQ(track.FArtID(), "");
    EXPECT_EQ(track.FBitRate, 0);
    EXPECT_FALSE(track.FVBR);
    EXPECT_EQ(track.FGUID(), "");
    EXPECT_EQ(track.FDateAdded, dateToDays(QDate::currentDate()));
}

// The fixtures were tagged by mutagen (versions 2.3 and 2.4) or by hand (version 2.2, ID3v1),
// each placed under a name and folder of the test's choosing.
TEST(TagReaderTest, ReadsTheFixtures) {
    struct Case {
        const char* fixture;
        const char* placedAs;
        Expected expected;
    };
    const Case cases[] = {
        // No tags at all: folder, file name and audio supply everything.
        {"tone.mp3",
         "Music/Jazz/05 - Blue.mp3",
         {"Jazz", "Unknown", "05 - Blue", -1, "Unknown", 5, 3}},
        // TP1 "Ann/Bo", TCO "(abc)", TPA "2/2", TLE "214500" (a half rounds to even).
        {"v22.mp3", "a/v22.mp3", {"Album 22 (disc 2)", "Ann", "Two Two", 1987, "Unknown", 4, 214}},
        // UTF-16 title, TPE1 "Ann/Bo", TCON "(17)", TLEN "215500"; its ID3v1 tag loses.
        {"v23.mp3",
         "a/v23.mp3",
         {"Greatest (disc 2)", "Ann", QString::fromUtf8("Caf\xC3\xA9 Song"), 1999, "Rock", 3, 216}},
        // TPE1 listing "Ann" and "Bo", TDRC "2004-05-06", TCON "(200)", TRCK "07".
        {"v24.mp3", "a/v24.mp3", {"Quatre", "Ann", "Four", 2004, "Unknown", 7, 3}},
        // ID3v1 genre 17 is not used: the genre comes from ID3v2 only.
        {"id3v1_only.mp3",
         "a/id3v1_only.mp3",
         {"V1 Album", "V1 Artist", "V1 Title", 1999, "Unknown", 0, 3}},
        {"vbr_xing.mp3", "Noise/vbr.mp3", {"Noise", "Unknown", "vbr", -1, "Unknown", 0, 3}},
        // No Xing header: the frames are counted rather than the first one's rate trusted.
        {"vbr_noxing.mp3", "Noise/vbr.mp3", {"Noise", "Unknown", "vbr", -1, "Unknown", 0, 3}},
    };
    for (const Case& c : cases) {
        test::TempTree tree;
        const QString path = tree.writeFile(c.placedAs, test::dataBytes(c.fixture));
        const auto track = CreateTrackFromFile(path);
        EXPECT_EQ(track->FPath(), path);
        expectTrack(*track, c.expected);
    }
}

// The VBR fixture without a Xing header only proves something while the library's own figure
// for it is wrong.
TEST(TagReaderTest, VbrFixtureDefeatsTheFirstFrameEstimate) {
    const TagLibFileInfo info = ReadTagsWithTagLib(test::dataFile("vbr_noxing.mp3"));
    ASSERT_TRUE(info.audio.found);
    EXPECT_FALSE(info.audio.hasVbrHeader);
    EXPECT_GE(info.audio.lengthSeconds, 4);
}

struct RuleCase {
    const char* name;
    QByteArray tag;
    QByteArray id3v1;
    QString fileName = QStringLiteral("Folder/file.mp3");
};

std::unique_ptr<TTrack> trackOf(const RuleCase& c) {
    test::TempTree tree;
    return CreateTrackFromFile(test::writeMp3(tree, c.fileName, c.tag, c.id3v1));
}

Id3v2Builder v23() {
    return Id3v2Builder(3);
}

TEST(TagReaderTest, GenreFromTheStoredContentType) {
    struct Case {
        QString stored;
        QString genre;
    };
    const Case cases[] = {
        {"(17)", "Rock"},         {"(17)Rock", "Rock"},
        {"(0)", "Blues"},         {"(1)", "Classic Rock"},
        {"(67)", "Psychadelic"},  {"(144)", "Trash Metal"},
        {"(146)", "Jpop"},        {"(147)", "Synthpop"},
        {"(148)", "Unknown"},     {"(200)", "Unknown"},
        {"(-1)", "Unknown"},      {"(abc)", "Unknown"},
        {"(17", "Unknown"},       {"()", "Unknown"},
        {"Trip-Hop", "Trip-Hop"}, {"17", "17"},
        {"  Acid  ", "Acid"},     {"Rock (Live)", "Rock (Live)"},
    };
    // TagLib rewrites this frame in every version; each must still give the stored text.
    for (const int version : {2, 3, 4}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("version " + std::to_string(version) + " " + c.stored.toStdString());
            const QByteArray id = version == 2 ? "TCO" : "TCON";
            const auto track =
                trackOf({"", Id3v2Builder(version).text(id, c.stored).padding(8).build(), {}});
            EXPECT_EQ(track->FGenre(), c.genre);
            EXPECT_EQ(track->lcGenre(), LowerCaseShadow(c.genre));
        }
    }
    // Version 2.4 lists entries; the first one counts.
    EXPECT_EQ(
        trackOf({"", Id3v2Builder(4).text("TCON", {"Trip-Hop", "Rock"}).build(), {}})->FGenre(),
        "Trip-Hop");
    EXPECT_EQ(trackOf({"", Id3v2Builder(4).text("TCON", {"(200)", "Rock"}).build(), {}})->FGenre(),
              "Unknown");
    EXPECT_EQ(trackOf({"", v23().text("TIT2", "x").build(), {}})->FGenre(), "Unknown");
}

TEST(TagReaderTest, TrackNumberFromTheTrackFrameOrTheFileName) {
    struct Case {
        const char* frame; // nullptr: no track frame
        const char* fileName;
        int trackNum;
    };
    const Case cases[] = {
        {"3/12", "Folder/09 x.mp3", 3},    {"03", "Folder/x.mp3", 3},
        {"3 of 12", "Folder/x.mp3", 3},    {"(3)", "Folder/07 Song.mp3", 7},
        {"(3)", "Folder/Song.mp3", 0},     {"abc", "Folder/x.mp3", 0},
        {"0", "Folder/09.mp3", 9},         {nullptr, "Folder/7-up.mp3", 7},
        {nullptr, "Folder/12345.mp3", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.frame ? c.frame : "(none)") + " " + c.fileName);
        Id3v2Builder tag = v23().text("TIT2", "t");
        if (c.frame)
            tag.text("TRCK", c.frame);
        EXPECT_EQ(trackOf({"", tag.build(), {}, c.fileName})->FTrackNum, c.trackNum);
    }
}

TEST(TagReaderTest, AlbumWithDiscSuffixOnlyFromTheId3v2Album) {
    struct Case {
        const char* album;
        const char* disc;
        QByteArray id3v1Album;
        QString result;
    };
    const Case cases[] = {
        {"Greatest", "2", "", "Greatest (disc 2)"},
        {"Greatest", "1/2", "", "Greatest"},
        {"Greatest", "2/2", "", "Greatest (disc 2)"},
        {"Greatest", "01", "", "Greatest (disc 01)"},
        {"Greatest", nullptr, "", "Greatest"},
        {nullptr, "2", "V1 Album", "V1 Album"},
        {nullptr, "2", "", "Folder"},
        {"   ", nullptr, "V1 Album", "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.toStdString());
        Id3v2Builder tag = v23().text("TIT2", "t");
        if (c.album)
            tag.text("TALB", c.album);
        if (c.disc)
            tag.text("TPOS", c.disc);
        const QByteArray v1 =
            c.id3v1Album.isEmpty() ? QByteArray() : id3v1Tag("", "", c.id3v1Album, "");
        EXPECT_EQ(trackOf({"", tag.build(), v1})->FAlbum(), c.result);
    }
}

TEST(TagReaderTest, ArtistFromBandLeadPerformerOrId3v1) {
    const RuleCase cases[] = {
        {"Band", v23().text("TPE2", "Band").text("TPE1", "Lead").build(), {}},
        {"Ann", v23().text("TPE1", "Ann/Bo").build(), {}},
        {"Ann", Id3v2Builder(2).text("TP1", "Ann/Bo").build(), {}},
        {"Ann", Id3v2Builder(4).text("TPE1", {"Ann", "Bo"}, TextEncoding::Utf8).build(), {}},
        // Version 2.4 separates names with zero bytes only.
        {"AC/DC", Id3v2Builder(4).text("TPE1", "AC/DC").build(), {}},
        {"Bo", v23().text("TPE2", "").text("TPE1", "Bo").build(), {}},
        {"V1", v23().text("TIT2", "t").build(), id3v1Tag("", "V1", "", "")},
        {"Unknown", v23().text("TIT2", "t").build(), {}},
        // Present but blank: trimmed to nothing, which is not the same as missing.
        {"...", v23().text("TPE1", "  ").build(), {}},
    };
    for (const RuleCase& c : cases)
        EXPECT_EQ(trackOf(c)->FArtist(), c.name);
}

TEST(TagReaderTest, YearFromId3v2ElseAPlausibleId3v1Year) {
    struct Case {
        QByteArray tag;
        QByteArray id3v1Year;
        int year;
    };
    const Case cases[] = {
        {v23().text("TYER", "1999").build(), "", 1999},
        {Id3v2Builder(4).text("TDRC", "2004-05-06").build(), "", 2004},
        {Id3v2Builder(2).text("TYE", "1987").build(), "", 1987},
        {v23().text("TYER", "2001").build(), "1999", 2001},
        {v23().text("TIT2", "t").build(), "1999", 1999},
        {v23().text("TIT2", "t").build(), "1901", 1901},
        {v23().text("TIT2", "t").build(), "1900", -1},
        {v23().text("TIT2", "t").build(), "abcd", -1},
        {{}, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag.toHex().toStdString() + " / " + c.id3v1Year.toStdString());
        EXPECT_EQ(trackOf({"", c.tag, id3v1Tag("", "", "", c.id3v1Year)})->FYear, c.year);
    }
}

TEST(TagReaderTest, LengthFromTheLengthFrameElseFromTheAudio) {
    struct Case {
        const char* milliseconds;
        int seconds;
    };
    // The tone lasts 3 s; halves go to the even neighbour.
    const Case cases[] = {
        {"215500", 216}, {"214500", 214}, {"1500", 2}, {"2500", 2}, {"2501", 3},
        {"999", 1},      {"499", 3},      {"0", 3},    {"abc", 3},  {"-5000", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.milliseconds);
        EXPECT_EQ(trackOf({"", v23().text("TLEN", c.milliseconds).build(), {}})->FTrackLength,
                  c.seconds);
    }
    EXPECT_EQ(trackOf({"", Id3v2Builder(2).text("TLE", "61500").build(), {}})->FTrackLength, 62);
}

TEST(TagReaderTest, TitleFromId3v2Id3v1OrTheFileName) {
    const RuleCase cases[] = {
        {"Two", v23().text("TIT2", "Two").build(), id3v1Tag("One", "", "", "")},
        {"One", v23().text("TALB", "a").build(), id3v1Tag("One", "", "", "")},
        {"Intro", {}, {}, "Folder/Intro.final.mp3"},
        {"...", {}, {}, "Folder/.mp3"},
        {"X", v23().text("TIT2", QStringLiteral(" \tX\x01 ")).build(), {}},
    };
    for (const RuleCase& c : cases)
        EXPECT_EQ(trackOf(c)->FTrackName(), c.name);
}

TEST(TagReaderTest, Id3v1TextIsDecodedAndUnpadded) {
    const RuleCase cases[] = {
        {"Caf\xC3\xA9", {}, id3v1Tag("Caf\xE9", "", "", "")},     // Windows-1252
        {"Caf\xC3\xA9", {}, id3v1Tag("Caf\xC3\xA9", "", "", "")}, // UTF-8
        {"\xE2\x82\xAC", {}, id3v1Tag("\x80", "", "", "")},       // the euro sign
        {"Padded", {}, id3v1Tag("Padded" + QByteArray(24, ' '), "", "", "")},
    };
    for (const RuleCase& c : cases)
        EXPECT_EQ(trackOf(c)->FTrackName(), QString::fromUtf8(c.name));
}

TEST(TagReaderTest, ShadowsLowerOnlyAToZ) {
    const auto track = trackOf(
        {"",
         v23().text("TPE1", QString::fromUtf8("\xC3\x89MILE Zola"), TextEncoding::Utf16).build(),
         {}});
    EXPECT_EQ(track->FArtist(), QString::fromUtf8("\xC3\x89MILE Zola"));
    EXPECT_EQ(track->lcArtist(), QString::fromUtf8("\xC3\x89mile zola"));
}

// Nothing readable: every field comes from the path, and the reader neither fails nor blocks.
TEST(TagReaderTest, UnreadableFilesStillBecomeTracks) {
    test::TempTree tree;
    const QString fifo = tree.path("Music/Jazz/05 - Blue.mp3");
    tree.makeFolder("Music/Jazz");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const QString paths[] = {
        tree.path("Missing/Jazz/05 - Blue.mp3"),
        fifo,
        tree.makeFolder("Folder/Jazz/05 - Blue.mp3"),
        tree.writeFile("Zeros/Jazz/05 - Blue.mp3", QByteArray(5000, '\0')),
    };
    for (const QString& path : paths)
        expectTrack(*CreateTrackFromFile(path),
                    {"Jazz", "Unknown", "05 - Blue", -1, "Unknown", 5, 0});
}

// Folder watchers take a file closed after writing for a changed file, which would start
// another scan of it.
TEST(TagReaderTest, ReadsWithoutOpeningTheFileForWriting) {
    test::TempTree tree;
    const QString path = tree.writeFile("a/v23.mp3", test::dataBytes("vbr_noxing.mp3"));
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(::inotify_add_watch(watcher, QFile::encodeName(path).constData(),
                                  IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY | IN_ATTRIB),
              0);
    CreateTrackFromFile(path);
    alignas(inotify_event) char buffer[4096];
    std::vector<quint32> events;
    for (ssize_t n; (n = ::read(watcher, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            events.push_back(event->mask);
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watcher);
    ASSERT_FALSE(events.empty()); // it was read
    for (const quint32 mask : events)
        EXPECT_EQ(mask, quint32(IN_CLOSE_NOWRITE));
}

// Another program may cut a file short while the scan times its audio. The cut is a problem of
// that file only: it keeps the library's estimate, and the process lives on (touching a mapped
// page past the new end of a file kills the process with SIGBUS, test program included).
TEST(TagReaderTest, FileCutWhileItsAudioIsTimedKeepsTheEstimate) {
    // A first frame at 320 kbit/s, then 128 kbit/s ones: the estimate from the first frame is
    // far from the walked length, so the test can tell which one a track got. MPEG-1 Layer III
    // at 44.1 kHz, 1152 samples a frame; silent frames carry no Xing header.
    const auto frame = [](char rateByte, int length) {
        return QByteArray("\xFF\xFB", 2) + rateByte + '\0' + QByteArray(length - 4, '\0');
    };
    const QByteArray audio = frame('\xE0', 1044) + frame('\x90', 417).repeated(599);
    ASSERT_GT(audio.size(), 3 * 64 * 1024) << "the audio spans several blocks";
    const int walked = 600 * 1152 / 44100;
    test::TempTree tree;
    const QString path = tree.writeFile("a/cut.mp3", audio);
    const TagLibFileInfo info = ReadTagsWithTagLib(path);
    ASSERT_TRUE(info.audio.found);
    ASSERT_FALSE(info.audio.hasVbrHeader);
    ASSERT_NE(info.audio.lengthSeconds, walked);
    EXPECT_EQ(CreateTrackFromFile(path)->FTrackLength, walked);

    const QByteArray encoded = QFile::encodeName(path);
    int blocks = 0;
    SetAudioBlockHookForTesting([&](const QString& file, qint64 offset) {
        ++blocks;
        if (file == path && offset > 0) {
            EXPECT_EQ(::truncate(encoded.constData(), 4096), 0);
        }
    });
    const auto unhook = qScopeGuard([] { SetAudioBlockHookForTesting({}); });
    const auto track = CreateTrackFromFile(path);
    EXPECT_EQ(blocks, 2) << "the second block found the file cut";
    EXPECT_EQ(QFileInfo(path).size(), 4096);
    EXPECT_EQ(track->FPath(), path);
    EXPECT_EQ(track->FTrackLength, info.audio.lengthSeconds);
    EXPECT_EQ(track->FAlbum(), "a");
}

TEST(TagReaderTest, ReadID3v2DetailsLeavesTheRecordAloneForAMissingFile) {
    TMP3Details details;
    details.ID3Frame.Year = "kept";
    details.Length = 42;
    ReadID3v2Details("/nonexistent/x.mp3", details);
    EXPECT_EQ(details.ID3Frame.Year, "kept");
    EXPECT_EQ(details.Length, 42);

    TMP3Details fromTone;
    ReadID3v2Details(test::dataFile("tone.mp3"), fromTone);
    EXPECT_EQ(fromTone.ID3Frame.Year, "0"); // no year frame
    EXPECT_EQ(fromTone.Length, 3);
    EXPECT_EQ(fromTone.ID3Frame.Album, "");
    EXPECT_FALSE(fromTone.VBR);
    EXPECT_EQ(fromTone.AvBitrate, 0);
}

TEST(TagTextTest, CutAtSeparator) {
    const std::pair<QString, QString> cases[] = {
        {"3/12", "3"}, {"3 (of 12)", "3 "}, {"3 of 12", "3"}, {"(3)", ""}, {"12", "12"},
        {"", ""},      {"a(b/c", "a(b"},
    };
    for (const auto& [text, result] : cases)
        EXPECT_EQ(CutAtSeparator(text), result) << text.toStdString();
}

TEST(TagTextTest, ResolveGenreLeavesTheOutputForUnknownNumbers) {
    QString genre = "before";
    ResolveGenre("(200)", genre);
    EXPECT_EQ(genre, "before");
    ResolveGenre("(8)Whatever", genre);
    EXPECT_EQ(genre, "Jazz");
    ResolveGenre("", genre);
    EXPECT_EQ(genre, "");
}

TEST(TagTextTest, TrimFieldRemovesBlanksAndControlCharacters) {
    const std::pair<QString, QString> cases[] = {
        {" \t\r\n a b \x1F", "a b"},
        {"   ", ""},
        {"x", "x"},
        {QString::fromUtf8("\xC2\xA0x"), QString::fromUtf8("\xC2\xA0x")}};
    for (auto [text, result] : cases) {
        TrimField(text);
        EXPECT_EQ(text, result);
    }
}

TEST(TagTextTest, GenreListHasItsNamesWhereFilesExpectThem) {
    EXPECT_EQ(ID3GenreNames.size(), 148u);
    EXPECT_EQ(ID3GenreNames[0], "Blues");
    EXPECT_EQ(ID3GenreNames[17], "Rock");
    EXPECT_EQ(ID3GenreNames[80], "Folk");
    EXPECT_EQ(ID3GenreNames[147], "Synthpop");
    EXPECT_EQ(std::set<QString>(ID3GenreNames.begin(), ID3GenreNames.end()).size(), 148u);
}

} // namespace
} // namespace velmor
