/*
 * Tests the library database and station file formats: the writer renderDatabase, the two database
 * loaders, the number and date text helpers, and the saves through a temporary file. Every load
 * goes through loadBytes, which runs three readers and requires them to agree: the general reader
 * on a parsed tree (loadMiniDOMOwned then readDatabase), loadDatabase on a copy with each tag on
 * its own line, and loadDatabase on the bytes as given. Agreement covers both the resulting
 * collection and the error thrown. The save tests put folders where the temporary or target file
 * must go, and use saveDatabaseFile's callback to change the collection or start a nested save
 * while a save is running.
 */
#include "storage/database/database_file.h"

#include "library/text_functions.h"
#include "storage/xml/mini_dom.h"
#include "support/qt_printers.h"
#include "support/temp_tree.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>

namespace velmor {
namespace {

// Values for addTrack; the numbers default to zero, so a test may give only the leading text
// fields.
struct TrackValues {
    QString name, artist, album, genre, artID, path;
    int trackNum = 0, playCount = 0, trackLength = 0;
    double dateAdded = 0.0;
    int year = 0;
};

// Appends through AddTrack, which returns the new track's index, and sets every stored field;
// FTrackIndex is left as AddTrack made it.
TTrack* addTrack(TMusicLists& list, const TrackValues& v) {
    TTrack* t = list.TrackList.at(list.TrackList.AddTrack());
    t->SetTrackName(v.name);
    t->SetArtist(v.artist);
    t->SetAlbum(v.album);
    t->SetGenre(v.genre);
    t->SetArtID(v.artID);
    t->SetPath(v.path);
    t->FTrackNum = v.trackNum;
    t->FPlayCount = v.playCount;
    t->FTrackLength = v.trackLength;
    t->FDateAdded = v.dateAdded;
    t->FYear = v.year;
    return t;
}

// Days as dateToDays counts them, plus secs as a fraction of 86400; for example 13:05:09 is 47109
// seconds, about 0.5452 of a day.
double day(int y, int m, int d, int secs = 0) {
    return dateToDays(QDate(y, m, d)) + secs / 86400.0;
}

// Everything a load may change, for comparing collections.
// The fields a database file stores, for comparing tracks.
QStringList storedFieldsOf(const TTrack& t) {
    // The date is printed with 17 significant digits, enough for a double to round-trip, so two
    // dates compare equal as text only when the values are equal.
    return {t.FTrackName(),
            t.FArtist(),
            t.FAlbum(),
            t.FGenre(),
            t.FArtID(),
            t.FPath(),
            QString::number(t.FTrackNum),
            QString::number(t.FPlayCount),
            QString::number(t.FTrackLength),
            QString::number(t.FDateAdded, 'g', 17),
            QString::number(t.FYear)};
}

// The stored fields of every track, for comparing collections.
QStringList storedFields(const TMusicLists& list) {
    // One '|'-joined entry per track, in list order.
    QStringList out;
    for (const TTrack* t : list.TrackList)
        out << storedFieldsOf(*t).join('|');
    return out;
}

// Also takes in the derived values a load sets: the info values, each hash item, and per track its
// index and lower-case shadows. Any difference between what two loaders produced therefore shows
// up in the comparison.
QStringList describe(const TMusicLists& list) {
    QStringList out{QString::number(list.AutoManage), list.SearchPath};
    for (const THashItem* item : list.HashList)
        out << item->LastKnownHash + "|" + item->FolderPath;
    for (const TTrack* t : list.TrackList)
        out << (storedFieldsOf(*t) + QStringList{QString::number(t->FTrackIndex), t->lcTrackName(),
                                                 t->lcArtist(), t->lcAlbum(), t->lcGenre()})
                   .join('|');
    return out;
}

// The collection is as describe gives it, stopReason is a DatabaseFileError's message, and
// malformed marks an EFileFormatError.
struct LoadOutcome {
    QStringList collection;
    QString stopReason; // a track that could not be read
    bool malformed = false;
};

// Turns the two loader errors into fields so the outcomes of different readers can be compared.
// describe runs after the catch, so whatever a failed load had already added is included; any
// other exception passes through.
template <typename Load> LoadOutcome outcome(TMusicLists& list, Load load) {
    LoadOutcome result;
    try {
        load();
    } catch (const DatabaseFileError& e) {
        result.stopReason = e.message();
    } catch (const EFileFormatError&) {
        result.malformed = true;
    }
    result.collection = describe(list);
    return result;
}

// A copy through Duplicate, so every reader starts from the same collection; some tests start with
// tracks and hash items already in place.
std::unique_ptr<TMusicLists> copyOf(const TMusicLists& list) {
    auto copy = std::make_unique<TMusicLists>();
    copy->AutoManage = list.AutoManage;
    copy->SearchPath = list.SearchPath;
    copy->HashList.Duplicate(list.HashList);
    copy->TrackList.Duplicate(list.TrackList);
    return copy;
}

// The reference result: the whole tree is parsed first, then readDatabase walks it.
LoadOutcome loadThroughTree(const QByteArray& bytes, const TMusicLists& start) {
    const std::unique_ptr<TMusicLists> list = copyOf(start);
    return outcome(*list, [&] {
        QBuffer buffer;
        buffer.setData(bytes);
        readDatabase(*loadMiniDOMOwned(buffer), *list);
    });
}

void expectSameOutcome(const LoadOutcome& actual, const LoadOutcome& expected) {
    EXPECT_EQ(actual.collection, expected.collection);
    EXPECT_EQ(actual.stopReason, expected.stopReason);
    EXPECT_EQ(actual.malformed, expected.malformed);
}

// Loads the bytes with loadDatabase and rethrows what it threw, after checking that the general
// reader on the parsed tree comes to exactly the same. The same file with every element on a
// line of its own (the shape the plain reader takes) must load the same way too.
void loadBytes(const QByteArray& bytes, TMusicLists& list) {
    // The reference runs on a copy, so list itself is touched only by the final load.
    const LoadOutcome expected = loadThroughTree(bytes, list);
    QByteArray spread = bytes;
    // Puts a line break between each pair of adjacent tags, so "<Info><AutoManage>" becomes
    // "<Info>\n<AutoManage>"; the extra run happens only when the bytes changed.
    spread.replace("><", ">\n<");
    if (spread != bytes) {
        const std::unique_ptr<TMusicLists> other = copyOf(list);
        expectSameOutcome(outcome(*other,
                                  [&] {
                                      QBuffer buffer;
                                      buffer.setData(spread);
                                      loadDatabase(buffer, *other);
                                  }),
                          expected);
    }
    const LoadOutcome actual = outcome(list, [&] {
        QBuffer buffer;
        buffer.setData(bytes);
        loadDatabase(buffer, list);
    });
    expectSameOutcome(actual, expected);
    // Rethrows so callers see loadDatabase's error as if they had called it directly. A stop keeps
    // its message; a malformed file comes back as a new EFileFormatError.
    if (!actual.stopReason.isEmpty())
        throw DatabaseFileError(actual.stopReason);
    if (actual.malformed)
        throw EFileFormatError("malformed");
}

// Accepted forms are leading spaces, one sign, and decimal or hex marked by "$" or "0x"/"0X", and
// the value must fit an int. For example "-$10" is -16, while "$80000000" is 2147483648, one above
// the largest int, and is refused. Tabs, trailing spaces, fractions and exponents are refused.
TEST(TextToIntTest, AcceptsTheSharedNumberForms) {
    struct Case {
        const char16_t* text;
        bool ok;
        int value;
    };
    const Case cases[] = {
        {u"0", true, 0},
        {u"42", true, 42},
        {u"   -7", true, -7},
        {u"+3", true, 3},
        {u"$1F", true, 31},
        {u"0x1f", true, 31},
        {u"0XA", true, 10},
        {u"-$10", true, -16},
        {u"2147483647", true, 2147483647},
        {u"-2147483648", true, std::numeric_limits<int>::min()},
        {u"$7FFFFFFF", true, 2147483647},
        {u"2147483648", false, 0},
        {u"-2147483649", false, 0},
        {u"$80000000", false, 0},
        {u"99999999999999999999999", false, 0},
        {u"", false, 0},
        {u"  ", false, 0},
        {u"-", false, 0},
        {u"$", false, 0},
        {u"0x", false, 0},
        {u"12a", false, 0},
        {u"1 ", false, 0},
        {u"1.5", false, 0},
        {u"x12", false, 0},
        {u"--1", false, 0},
        {u"\t1", false, 0},
        {u"$G", false, 0},
        {u"\uFF11", false, 0}, // a full-width digit is not a digit here
    };
    for (const Case& c : cases) {
        // A sentinel that shows a refused text leaves the output untouched.
        int value = -12345;
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(textToInt(text, &value), c.ok) << text.toStdString();
        EXPECT_EQ(value, c.ok ? c.value : -12345) << text.toStdString();
    }
}

// Day 0 is 30/12/1899. A whole day is written without a time, while even one second past midnight
// adds the full " HH:MM:SS". Reading the text back must give exactly the same double.
TEST(DateTextTest, WritesOnePatternAndReadsItBack) {
    struct Case {
        double days;
        const char* text;
    };
    const Case cases[] = {
        {day(2021, 3, 4), "04/03/2021"},
        {day(2021, 3, 4, 13 * 3600 + 5 * 60 + 9), "04/03/2021 13:05:09"},
        {day(2021, 3, 4, 1), "04/03/2021 00:00:01"},
        {0.0, "30/12/1899"},
        {day(1800, 1, 1, 6 * 3600), "01/01/1800 06:00:00"},
        {day(1, 1, 1), "01/01/0001"},
        {day(9999, 12, 31, 86399), "31/12/9999 23:59:59"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatDateText(c.days), QString(c.text));
        double back = -1.0;
        ASSERT_TRUE(parseDateText(QString(c.text), &back)) << c.text;
        EXPECT_EQ(back, c.days) << c.text;
    }
}

// A date the text cannot hold would make the next load stop at that track, losing every track
// after it; such dates are written as day 0 instead.
TEST(DateTextTest, WritesDatesOutsideItsRangeAsDayZero) {
    // Past year 9999, before year 1, far beyond any calendar, NaN and infinity.
    const double cases[] = {day(10000, 1, 1), day(-5, 1, 1), 1.0e12,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()};
    for (const double days : cases) {
        EXPECT_EQ(formatDateText(days), QString("30/12/1899")) << days;
    }
    // Less than a second past midnight has no time part to show.
    EXPECT_EQ(formatDateText(day(2020, 1, 1) + 0.4 / 86400.0), QString("01/01/2020"));
}

// Only exactly DD/MM/YYYY with an optional " HH:MM:SS" and a real calendar date from year 1 on is
// taken. A refused text leaves the output at its sentinel 7.0.
TEST(DateTextTest, RefusesEverythingElse) {
    const char* cases[] = {"",
                           "4/3/2021",
                           "04/03/21",
                           "04-03-2021",
                           "31/02/2021",
                           "00/01/2000",
                           "01/13/2000",
                           "01/01/0000",
                           " 04/03/2021",
                           "04/03/2021 ",
                           "04/03/2021 24:00:00",
                           "04/03/2021 12:60:00",
                           "04/03/2021 12:00:60",
                           "04/03/2021T12:00:00",
                           "04/03/2021 1:00:000",
                           "04/03/2021 12:00",
                           "+4/03/2021",
                           "04/03/2021 12:00:00 AM"};
    for (const char* text : cases) {
        double days = 7.0;
        EXPECT_FALSE(parseDateText(QString(text), &days)) << text;
        EXPECT_EQ(days, 7.0);
    }
}

// The exact bytes renderDatabase writes for fillSample's collection. The elements are Hashs, Info
// and Tracks in that order, indented by two spaces. Markup characters become entities, and é, the
// line break and the emoji become numeric references, the emoji as its two UTF-16 halves. Inside
// HashItem the hash comes before the path.
const QByteArray kSampleFile = R"(<?xml version="1.0"?>
<!-- hooray -->
<Hashs>
  <HashItem>
    <Hash>0123ABCD</Hash>
    <Path>/music/a</Path>
  </HashItem>
  <HashItem>
    <Hash>FFFF</Hash>
    <Path>/music/a/b &amp; c</Path>
  </HashItem>
</Hashs>
<Info>
  <AutoManage>1</AutoManage>
  <SearchPath>/music</SearchPath>
</Info>
<Tracks>
  <Track>
    <TrkNm>Caf&#233; &amp; &quot;Bar&quot; &#55357;&#56832;</TrkNm>
    <Arst>The Band</Arst>
    <Abm>&lt;live&gt;</Abm>
    <Gnr></Gnr>
    <ArtID></ArtID>
    <Path>/music/a/01 it&apos;s.mp3</Path>
    <TrkNo>1</TrkNo>
    <Pnt>-2</Pnt>
    <TrkLgth>245</TrkLgth>
    <DtAdd>04/03/2021</DtAdd>
    <Yr>1999</Yr>
  </Track>
  <Track>
    <TrkNm>two&#10;lines</TrkNm>
    <Arst>The Band</Arst>
    <Abm>&lt;live&gt;</Abm>
    <Gnr>Rock</Gnr>
    <ArtID>/music/a/cover.jpg</ArtID>
    <Path>/music/a/02.mp3</Path>
    <TrkNo>2</TrkNo>
    <Pnt>0</Pnt>
    <TrkLgth>0</TrkLgth>
    <DtAdd>05/03/2021 13:05:09</DtAdd>
    <Yr>0</Yr>
  </Track>
</Tracks>
)";

// AddItem takes the folder first and the hash second, the reverse of their order in the file. The
// negative play count is stored as it is.
void fillSample(TMusicLists& list) {
    list.HashList.AddItem("/music/a", "0123ABCD");
    list.HashList.AddItem("/music/a/b & c", "FFFF");
    list.AutoManage = true;
    list.SearchPath = "/music";
    addTrack(list, {QString::fromUtf8("Café & \"Bar\" 😀"), "The Band", "<live>", "", "",
                    "/music/a/01 it's.mp3", 1, -2, 245, day(2021, 3, 4), 1999});
    addTrack(list, {"two\nlines", "The Band", "<live>", "Rock", "/music/a/cover.jpg",
                    "/music/a/02.mp3", 2, 0, 0, day(2021, 3, 5, 13 * 3600 + 5 * 60 + 9), 0});
}

TEST(DatabaseFileTest, WritesTheFileByteForByte) {
    TMusicLists list;
    fillSample(list);
    EXPECT_EQ(renderDatabase(list), kSampleFile);
}

// An empty collection still writes all three elements, with AutoManage 0 and an empty SearchPath.
TEST(DatabaseFileTest, EmptyCollectionKeepsAllThreeElements) {
    TMusicLists list;
    EXPECT_EQ(renderDatabase(list), "<?xml version=\"1.0\"?>\n<!-- hooray -->\n"
                                    "<Hashs>\n</Hashs>\n"
                                    "<Info>\n  <AutoManage>0</AutoManage>\n"
                                    "  <SearchPath></SearchPath>\n</Info>\n"
                                    "<Tracks>\n</Tracks>\n");
}

// Loading assigns FTrackIndex from each track's position and builds the lower-case shadows;
// constData equality checks that equal texts share one buffer.
TEST(DatabaseFileTest, ReadsBackWhatItWrote) {
    TMusicLists saved;
    fillSample(saved);
    TMusicLists loaded;
    loadBytes(kSampleFile, loaded);

    EXPECT_EQ(storedFields(loaded), storedFields(saved));
    EXPECT_TRUE(loaded.AutoManage);
    EXPECT_EQ(loaded.SearchPath, "/music");
    ASSERT_EQ(loaded.HashList.Count(), 2);
    EXPECT_EQ(loaded.HashList[1]->FolderPath, "/music/a/b & c");
    EXPECT_EQ(loaded.HashList[1]->LastKnownHash, "FFFF");
    const TTrack& first = *loaded.TrackList[0];
    const TTrack& second = *loaded.TrackList[1];
    EXPECT_EQ(first.FTrackIndex, 0);
    EXPECT_EQ(second.FTrackIndex, 1);
    EXPECT_EQ(first.lcTrackName(), QString::fromUtf8("café & \"bar\" 😀"));
    EXPECT_EQ(first.lcArtist(), "the band");
    EXPECT_EQ(first.lcAlbum(), "<live>");
    EXPECT_EQ(second.lcGenre(), "rock");
    // Texts repeated across tracks are kept once; a shadow that lowers nothing is its name.
    EXPECT_EQ(first.FArtist().constData(), second.FArtist().constData());
    EXPECT_EQ(first.lcArtist().constData(), second.lcArtist().constData());
    EXPECT_EQ(first.FAlbum().constData(), second.FAlbum().constData());
    EXPECT_EQ(first.lcAlbum().constData(), first.FAlbum().constData());
    // Rendering the loaded collection gives the file again, which closes the round trip.
    EXPECT_EQ(renderDatabase(loaded), kSampleFile);
}

// Files as this program writes them are read without building the tree; files of any other
// shape are left to the general reader, untouched.
TEST(DatabaseLoadTest, PlainReaderTakesOnlyFilesInTheWrittenShape) {
    // The declined files, in order, have an attribute, a child on its parent's line, bare text, an
    // empty-element tag, a stray '>', a comment after a child, a space in a name, a wrong closing
    // tag, a missing closing tag, '>' inside a comment, and a lone '>'. On false the list is
    // unchanged, as the "kept" search path shows.
    TMusicLists written;
    EXPECT_TRUE(readPlainDatabase(kSampleFile, written));
    EXPECT_EQ(written.TrackList.Count(), 2);
    const QByteArray declined[] = {
        "<Tracks kind=\"x\">\n</Tracks>\n",
        "<Info><AutoManage>1</AutoManage></Info>\n",
        "<Info>\n  text\n</Info>\n",
        "<Info>\n  <AutoManage/>\n</Info>\n",
        "<Info>\n  <AutoManage>a>b</AutoManage>\n</Info>\n",
        "<Info>\n  <AutoManage>1</AutoManage> <!-- x -->\n</Info>\n",
        "<Info>\n  <Auto Manage>1</Auto Manage>\n</Info>\n",
        "<Info>\n</Other>\n",
        "<Info>\n",
        "<!-- a > b -->\n",
        ">\n",
    };
    for (const QByteArray& file : declined) {
        TMusicLists list;
        list.SearchPath = "kept";
        EXPECT_FALSE(readPlainDatabase(file, list)) << file.toStdString();
        EXPECT_EQ(describe(list), QStringList({"0", "kept"})) << file.toStdString();
    }
}

// One child per value, named in file order; values past the eleventh become "Extra". Values go in
// unescaped, so a test can place raw text or markup.
QByteArray trackElement(const QStringList& values) {
    static const QStringList kNames = {"TrkNm", "Arst", "Abm",     "Gnr",   "ArtID", "Path",
                                       "TrkNo", "Pnt",  "TrkLgth", "DtAdd", "Yr"};
    QByteArray out = "  <Track>\n";
    for (int i = 0; i < values.size(); ++i) {
        const QString name = i < kNames.size() ? kNames[i] : QString("Extra");
        out += ("    <" + name + ">" + values[i] + "</" + name + ">\n").toUtf8();
    }
    return out + "  </Track>\n";
}

// Eleven valid values: the numbers 1, 2 and 3, a plain date, and a year.
QStringList goodTrack(const QString& title) {
    return {title, "A", "B", "G",          "/art.jpg", "/m/" + title + ".mp3",
            "1",   "2", "3", "04/03/2021", "1999"};
}

// A top-level Paths is skipped, as are a Tracks nested inside Other and a NotATrack inside Tracks.
// The one real Track is read by child position whatever the children's names, and its twelfth
// child is ignored. Its numbers show the accepted forms: "$1F" is 31, " -3" is -3 and "0x10" is
// 16.
TEST(DatabaseLoadTest, ReadsChildrenByPositionAndSkipsOtherElements) {
    const QByteArray file = "<?xml version=\"1.0\"?>\n<Paths>\n  <Path>/old</Path>\n</Paths>\n"
                            "<Other><Tracks>\n" +
                            trackElement(goodTrack("hidden")) +
                            "</Tracks></Other>\n"
                            "<Tracks>\n"
                            "  <NotATrack><a>x</a></NotATrack>\n"
                            "  <Track><a>T</a><b>A</b><c>B</c><d>G</d><e>/art</e><f>/m/t.mp3</f>"
                            "<g>$1F</g><h> -3</h><i>0x10</i><j>04/03/2021</j><k>1999</k>"
                            "<l>ignored</l></Track>\n</Tracks>\n";
    TMusicLists list;
    loadBytes(file, list);
    ASSERT_EQ(list.TrackList.Count(), 1);
    const TTrack& t = *list.TrackList[0];
    EXPECT_EQ(storedFields(list).front(), "T|A|B|G|/art|/m/t.mp3|31|-3|16|" +
                                              QString::number(day(2021, 3, 4), 'g', 17) + "|1999");
    EXPECT_EQ(t.FTrackIndex, 0);
    EXPECT_EQ(list.HashList.Count(), 0);
}

// The first child is the hash and the second the path, whatever their names. An item with no
// children adds nothing, one with only a hash gets an empty path, and Other is skipped.
TEST(DatabaseLoadTest, ReadsHashItemsByPosition) {
    const QByteArray file = "<Hashs>\n"
                            "  <HashItem></HashItem>\n"
                            "  <Other><Hash>X</Hash><Path>/x</Path></Other>\n"
                            "  <HashItem><Path>H1</Path><Hash>/one</Hash></HashItem>\n"
                            "  <HashItem><Hash>H2</Hash></HashItem>\n"
                            "</Hashs>\n";
    TMusicLists list;
    loadBytes(file, list);
    ASSERT_EQ(list.HashList.Count(), 2);
    EXPECT_EQ(list.HashList[0]->LastKnownHash, "H1");
    EXPECT_EQ(list.HashList[0]->FolderPath, "/one");
    EXPECT_EQ(list.HashList[1]->LastKnownHash, "H2");
    EXPECT_EQ(list.HashList[1]->FolderPath, "");
}

// Each value is taken only when the element of that name stands at its own position: AutoManage
// first, SearchPath second. The text "true" reads as false, and a value whose element is absent or
// out of place keeps what the collection had.
TEST(DatabaseLoadTest, ReadsInfoOnlyFromTheExpectedPositions) {
    struct Case {
        QByteArray info;
        bool autoManage;
        QString searchPath;
    };
    // The collection starts with AutoManage true and SearchPath "before".
    const Case cases[] = {
        {"<AutoManage>1</AutoManage><SearchPath>/m</SearchPath>", true, "/m"},
        {"<AutoManage>0</AutoManage><SearchPath></SearchPath>", false, ""},
        {"<AutoManage>true</AutoManage>", false, "before"},
        {"<SearchPath>/m</SearchPath><AutoManage>1</AutoManage>", true, "before"},
        {"<X>1</X><SearchPath>/m</SearchPath>", true, "/m"},
        {"", true, "before"},
    };
    for (const Case& c : cases) {
        TMusicLists list;
        list.AutoManage = true;
        list.SearchPath = "before";
        loadBytes("<Info>" + c.info + "</Info>\n", list);
        EXPECT_EQ(list.AutoManage, c.autoManage) << c.info.toStdString();
        EXPECT_EQ(list.SearchPath, c.searchPath) << c.info.toStdString();
    }
}

// A load appends: the existing track and hash item stay, and new tracks get the indexes 1 and 2. A
// Hashs element after Tracks is read too.
TEST(DatabaseLoadTest, AppendsAndContinuesTheTrackNumbers) {
    TMusicLists list;
    addTrack(list, {"old", "", "", "", "", "/m/old.mp3"});
    list.TrackList[0]->FTrackIndex = 0;
    list.HashList.AddItem("/m", "OLD");
    loadBytes("<Tracks>\n" + trackElement(goodTrack("a")) + trackElement(goodTrack("b")) +
                  "</Tracks>\n<Hashs><HashItem><a>NEW</a><b>/n</b></HashItem></Hashs>\n",
              list);
    ASSERT_EQ(list.TrackList.Count(), 3);
    EXPECT_EQ(list.TrackList[1]->FTrackName(), "a");
    EXPECT_EQ(list.TrackList[1]->FTrackIndex, 1);
    EXPECT_EQ(list.TrackList[2]->FTrackIndex, 2);
    ASSERT_EQ(list.HashList.Count(), 2);
    EXPECT_EQ(list.HashList[1]->LastKnownHash, "NEW");
}

// A track that cannot be read stops the load there: it and every later element are left out,
// and everything before it stays.
TEST(DatabaseLoadTest, BadTrackStopsTheLoadKeepingWhatCameBefore) {
    // Positions in goodTrack: 6 is TrkNo, 7 Pnt, 8 TrkLgth, 9 DtAdd and 10 Yr; dropping the last
    // field leaves ten children.
    struct Case {
        int field; // -1: drop the last field
        QString text;
    };
    const Case cases[] = {
        {-1, ""},
        {6, "x"},
        {7, ""},
        {8, "1.5"},
        {9, "2021-03-04"},
        {9, "31/02/2021"},
        {9, ""},
        {10, "2147483648"},
        {6, "1e3"},
        {10, "٣"},
        // A byte-order mark inside a line is a character, not a mark to skip.
        {10, QChar(0xFEFF) + QString("1999")},
    };
    for (const Case& c : cases) {
        QStringList bad = goodTrack("bad");
        if (c.field < 0)
            bad.removeLast();
        else
            bad[c.field] = c.text;
        // The Hashs element before the tracks survives the stop, while the Info after it is never
        // read, so AutoManage stays false. Tracks in the message are counted from 1, so the bad
        // one is "track 2".
        const QByteArray file = "<Hashs><HashItem><a>H</a><b>/m</b></HashItem></Hashs>\n"
                                "<Tracks>\n" +
                                trackElement(goodTrack("first")) + trackElement(bad) +
                                trackElement(goodTrack("third")) +
                                "</Tracks>\n"
                                "<Info><AutoManage>1</AutoManage></Info>\n";
        TMusicLists list;
        try {
            loadBytes(file, list);
            ADD_FAILURE() << "no error for field " << c.field << " = " << c.text.toStdString();
        } catch (const DatabaseFileError& e) {
            EXPECT_TRUE(e.message().startsWith("track 2")) << e.message().toStdString();
        }
        ASSERT_EQ(list.TrackList.Count(), 1) << c.field << " " << c.text.toStdString();
        EXPECT_EQ(list.TrackList[0]->FTrackName(), "first");
        EXPECT_EQ(list.HashList.Count(), 1);
        EXPECT_FALSE(list.AutoManage);
    }
}

// A file cut anywhere is either malformed, and adds nothing at all, or ends after a whole
// top-level element, and adds exactly the elements before the cut.
TEST(DatabaseLoadTest, TruncatedFileAddsNothingOrWholeElements) {
    // For every prefix length the load either fails as malformed and adds nothing, or adds what
    // the closing tags in the prefix finish. For example, a cut just after "</Hashs>\n" gives two
    // hash items, an empty SearchPath and no tracks.
    TMusicLists whole;
    loadBytes(kSampleFile, whole);
    int malformed = 0;
    for (qsizetype cut = 0; cut < kSampleFile.size(); ++cut) {
        TMusicLists list;
        try {
            loadBytes(kSampleFile.left(cut), list);
        } catch (const EFileFormatError&) {
            ++malformed;
            EXPECT_EQ(list.TrackList.Count(), 0) << "cut at " << cut;
            EXPECT_EQ(list.HashList.Count(), 0) << "cut at " << cut;
            EXPECT_FALSE(list.AutoManage) << "cut at " << cut;
            continue;
        }
        const QByteArray prefix = kSampleFile.left(cut);
        EXPECT_EQ(list.HashList.Count(), prefix.contains("</Hashs>") ? 2 : 0) << "cut at " << cut;
        EXPECT_EQ(list.SearchPath, prefix.contains("</Info>") ? "/music" : "") << "cut at " << cut;
        EXPECT_EQ(storedFields(list),
                  prefix.contains("</Tracks>") ? storedFields(whole) : QStringList())
            << "cut at " << cut;
    }
    // Most cuts, more than half of them, must be malformed.
    EXPECT_GT(malformed, kSampleFile.size() / 2);
}

// Fifty rounds of 4096 random bytes from the fixed seed 7, so every run sees the same bytes. Any
// std::exception is allowed there; loadBytes still checks that the three readers agree. Then a 10
// MiB track name must load whole.
TEST(DatabaseLoadTest, SurvivesJunkAndHugeLines) {
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        QByteArray junk(4096, '\0');
        for (char& c : junk)
            c = char(random() & 0xFF);
        TMusicLists list;
        try {
            loadBytes(junk, list);
        } catch (const std::exception&) {
        }
    }

    const QByteArray huge(10 * 1024 * 1024, 'a');
    QStringList values = goodTrack("t");
    values[0] = QString::fromLatin1(huge);
    TMusicLists list;
    loadBytes("<Tracks>\n" + trackElement(values) + "</Tracks>\n", list);
    ASSERT_EQ(list.TrackList.Count(), 1);
    EXPECT_EQ(list.TrackList[0]->FTrackName().size(), huge.size());

    // One line of junk without a line break holds no element at all.
    TMusicLists none;
    loadBytes(huge + "\x01\xFF", none);
    EXPECT_EQ(none.TrackList.Count(), 0);
}

class DatabaseSaveTest : public ::testing::Test {
protected:
    test::TempTree tree_;
};

// After both saves the folder holds only db.xml, so the ".new" temporary file was renamed over it
// each time.
TEST_F(DatabaseSaveTest, ReplacesTheFileAndLeavesNoTemporaryFile) {
    const QString path = tree_.writeFile("db.xml", "old contents");
    TMusicLists list;
    fillSample(list);
    saveDatabaseFile(path, list);
    EXPECT_EQ(test::TempTree::readFile(path), kSampleFile);
    // A second save replaces a file that now exists, this time with one track fewer.
    list.TrackList.Delete(0);
    saveDatabaseFile(path, list);
    EXPECT_EQ(test::TempTree::readFile(path), renderDatabase(list));
    EXPECT_FALSE(QFile::exists(path + ".new"));
    EXPECT_EQ(QDir(tree_.root()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{"db.xml"});
}

TEST_F(DatabaseSaveTest, FailedSaveLeavesTheOldFileUntouched) {
    const QString path = tree_.writeFile("db.xml", "old contents");
    TMusicLists list;
    fillSample(list);
    // A folder in the way of the temporary file cannot be deleted.
    tree_.writeFile("db.xml.new/keep", "x");
    EXPECT_THROW(saveDatabaseFile(path, list), DatabaseFileError);
    EXPECT_EQ(test::TempTree::readFile(path), "old contents");

    // A save into a folder that does not exist throws and does not create the folder.
    EXPECT_THROW(saveDatabaseFile(tree_.path("missing/db.xml"), list), DatabaseFileError);
    EXPECT_FALSE(QFile::exists(tree_.path("missing")));
}

// The last step, the rename over the target, can fail too (here a folder with something in it
// stands where the file goes): the save reports it and leaves no new file behind.
TEST_F(DatabaseSaveTest, FailedReplaceIsReportedAndLeavesNoNewFile) {
    const QString path = tree_.path("db.xml");
    tree_.writeFile("db.xml/keep", "x");
    TMusicLists list;
    fillSample(list);
    try {
        saveDatabaseFile(path, list);
        ADD_FAILURE() << "the save claimed success";
    } catch (const DatabaseFileError& error) {
        // The message names the step and the target path.
        EXPECT_TRUE(error.message().startsWith("cannot replace " + path)) << error.what();
    }
    EXPECT_EQ(test::TempTree::readFile(tree_.path("db.xml/keep")), "x");
    EXPECT_FALSE(QFile::exists(path + ".new"));

    // Once the way is clear the same save goes through.
    ASSERT_TRUE(QDir(path).removeRecursively());
    saveDatabaseFile(path, list);
    EXPECT_EQ(test::TempTree::readFile(path), kSampleFile);
}

// Events processed during a save may run handlers that change the collection: the save writes
// the collection as it was when it began, and never reads freed tracks.
TEST_F(DatabaseSaveTest, WritesTheCollectionAsItWasWhenTheSaveBegan) {
    // The callback runs while the save is going on, and its first call empties the collection. The
    // file still holds the sample, so the data was taken before the first call.
    const QString path = tree_.path("db.xml");
    TMusicLists list;
    fillSample(list);
    int calls = 0;
    saveDatabaseFile(path, list, [&] {
        if (calls++ == 0) {
            list.TrackList.Clear();
            list.HashList.Clear();
            list.SearchPath = "changed";
        }
    });
    EXPECT_GT(calls, 0);
    EXPECT_EQ(test::TempTree::readFile(path), kSampleFile);
}

// Of two overlapping saves of one file, the one that read its data later wins, even when the
// earlier one reaches the disk last.
TEST_F(DatabaseSaveTest, OlderSaveFinishingLastDoesNotOverwriteANewerOne) {
    // The nested save, started from inside the outer one, reads newer later; the file must end
    // with newer's data although the outer save finishes last.
    const QString path = tree_.path("db.xml");
    TMusicLists list;
    fillSample(list);
    TMusicLists newer;
    newer.SearchPath = "/newer";
    bool nested = false;
    saveDatabaseFile(path, list, [&] {
        if (!nested) {
            nested = true;
            saveDatabaseFile(path, newer);
        }
    });
    EXPECT_TRUE(nested);
    EXPECT_EQ(test::TempTree::readFile(path), renderDatabase(newer));
}

// The exact station file bytes: '&' is escaped in the URL as in the description, and é becomes a
// numeric reference.
const QByteArray kStationFile = R"(<?xml version="1.0"?>
<!-- hooray -->
<InternetRadio>
  <RadioStation>
    <Description>Radio &amp; Caf&#233;</Description>
    <URL>http://a.example/x.m3u?a=1&amp;b=2</URL>
  </RadioStation>
  <RadioStation>
    <Description></Description>
    <URL></URL>
  </RadioStation>
</InternetRadio>
)";

// An empty list still writes the InternetRadio element.
TEST(StationFileTest, WritesTheFileByteForByte) {
    TInternetRadioStationList list;
    list.AddStation(QString::fromUtf8("Radio & Café"), "http://a.example/x.m3u?a=1&b=2", 0);
    list.AddStation("", "", 0);
    EXPECT_EQ(renderStations(list), kStationFile);
    TInternetRadioStationList empty;
    EXPECT_EQ(renderStations(empty),
              "<?xml version=\"1.0\"?>\n<!-- hooray -->\n<InternetRadio>\n</InternetRadio>\n");
}

// Stations with the same name (A to Z case aside) keep the order they had in the file, so a
// save and a restart give every station the same place in the list (keypads choose by place).
TEST(StationFileTest, StationsOfTheSameNameKeepTheirOrderThroughASaveAndALoad) {
    // Sixty stations drawn from five names that differ only in case, with the fixed seed 3; each
    // URL ends in the station's number i. After a load the list is in ordinal order of
    // lcDescription, and equal names keep rising numbers, which is their file order. A second save
    // and load must give every URL the same place.
    TInternetRadioStationList written;
    std::mt19937 random(3);
    for (int i = 0; i < 60; ++i) {
        const char* names[] = {"Same", "same", "Other", "SAME", "Zed"};
        written.AddStation(names[random() % 5], QString("http://station/%1").arg(i), 0);
    }
    const auto read = [](const QByteArray& bytes, TInternetRadioStationList& list) {
        QBuffer buffer;
        buffer.setData(bytes);
        readStations(*loadMiniDOMOwned(buffer), list);
    };
    TInternetRadioStationList loaded;
    read(renderStations(written), loaded);
    ASSERT_EQ(loaded.Count(), written.Count());
    for (int i = 1; i < loaded.Count(); ++i) {
        ASSERT_LE(CompareOrdinal(loaded[i - 1]->lcDescription, loaded[i]->lcDescription), 0);
        if (loaded[i - 1]->lcDescription == loaded[i]->lcDescription) { // file order: by number
            EXPECT_LT(loaded[i - 1]->URL.section('/', -1).toInt(),
                      loaded[i]->URL.section('/', -1).toInt());
        }
    }
    TInternetRadioStationList again;
    read(renderStations(loaded), again);
    ASSERT_EQ(again.Count(), loaded.Count());
    for (int i = 0; i < again.Count(); ++i)
        EXPECT_EQ(again[i]->URL, loaded[i]->URL) << i;
}

// The station save follows the same rule: with its temporary file blocked it throws and leaves the
// old file as it was, and once the way is clear it replaces the file and leaves no ".new" behind.
TEST(StationFileTest, SaveIsAtomicToo) {
    test::TempTree tree;
    const QString path = tree.writeFile("Stations.xml", "old");
    TInternetRadioStationList list;
    list.AddStation("One", "http://one", 0);
    tree.writeFile("Stations.xml.new/keep", "x");
    EXPECT_THROW(saveStationFile(path, list), DatabaseFileError);
    EXPECT_EQ(test::TempTree::readFile(path), "old");
    QDir(tree.path("Stations.xml.new")).removeRecursively();
    saveStationFile(path, list);
    EXPECT_EQ(test::TempTree::readFile(path), renderStations(list));
    EXPECT_FALSE(QFile::exists(path + ".new"));
}

} // namespace
} // namespace velmor
