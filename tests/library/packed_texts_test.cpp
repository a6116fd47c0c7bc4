/*
 * Checks that PackedTexts, a block holding a title, a file name, an optional lowercase shadow and
 * a GUID, gives each text back unchanged whatever its neighbours. It also checks that
 * comparePacked orders titles exactly as the ordinal and shadow comparisons of text_functions do.
 * Copies of a block share one address, and a moved-from block reads as a new track's texts. The
 * last test drives TTrack's setters to show each replaces only its own text while the rest
 * survive.
 */
#include "library/packed_texts.h"
#include "library/text_functions.h"
#include "library/track.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace velmor {
namespace {

// Texts of one byte per character, beyond Latin-1, a surrogate pair, and the edges of Latin-1.
const QString kTexts[] = {QString(),
                          QStringLiteral("Song"),
                          QString::fromUtf8("Café ÿ"),
                          QString::fromUtf8("東京 Night"),
                          QString::fromUtf8("\xF0\x9D\x84\x9E Clef"),
                          QString::fromUtf8("Ā"),
                          QString(reinterpret_cast<const QChar*>(u"a\0b"), 3)};

TEST(PackedTexts, EveryTextComesBackAsItWasStoredWhateverItsNeighbours) {
    // Three shadow states: none, kept but empty, and kept with text; the first two must stay
    // distinguishable.
    const std::optional<QString> shadows[] = {std::nullopt, QString(), QStringLiteral("kept")};
    for (const QString& title : kTexts) {
        for (const QString& name : kTexts) {
            for (const std::optional<QString>& shadow : shadows) {
                // The second GUID is outside Latin-1, so every title and name is also tried next
                // to such a text.
                for (const QString& guid : {QString(), QString::fromUtf8("{東}")}) {
                    const PackedTexts texts(
                        title, name, shadow ? std::optional<QStringView>(*shadow) : std::nullopt,
                        guid);
                    const std::string what =
                        (title + "|" + name + "|" + shadow.value_or("-") + "|" + guid)
                            .toStdString();
                    EXPECT_EQ(texts.title().toString(), title) << what;
                    EXPECT_EQ(texts.name().toString(), name) << what;
                    // keepsShadow separates an absent shadow from a stored empty one, while shadow
                    // reads both as empty.
                    EXPECT_EQ(texts.keepsShadow(), shadow.has_value()) << what;
                    EXPECT_EQ(texts.shadow().toString(), shadow.value_or(QString())) << what;
                    EXPECT_EQ(texts.guid().toString(), guid) << what;
                    // 32 units is well over the longest title here, which is 8 units.
                    char16_t units[32] = {};
                    // With true, copyUnits writes the title's lowercase shadow and returns one
                    // past the last unit written.
                    const char16_t* end = texts.title().copyUnits(units, true);
                    EXPECT_EQ(QStringView(units, end - units), LowerCaseShadow(title)) << what;
                }
            }
        }
    }
    const PackedTexts fresh;
    // A default-constructed block holds "..." as its title and keeps an empty shadow.
    EXPECT_EQ(fresh.title().toString(), "...");
    EXPECT_TRUE(fresh.keepsShadow());
    EXPECT_TRUE(fresh.shadow().toString().isEmpty());
    EXPECT_TRUE(fresh.name().toString().isEmpty());
}

TEST(PackedTexts, ComparesInUtf16OrderWhetherPackedNarrowOrWide) {
    // "[", "`" and "{" sit just outside the ASCII letter ranges, so case folding done wrongly
    // around them shows. U+FF21 against the surrogate pair checks UTF-16 unit order, in which
    // U+FF21 sorts after the pair although its code point is lower.
    const QString texts[] = {"",
                             "a",
                             "A",
                             "b",
                             "B",
                             "ab",
                             "Ab",
                             "aB",
                             "[",
                             "`",
                             "{",
                             QString::fromUtf8("ÿ"),
                             QString::fromUtf8("Ā"),
                             QString::fromUtf8("\xEF\xBC\xA1"), // U+FF21, above a surrogate
                             QString::fromUtf8("\xF0\x9D\x84\x9E")};
    // A name outside Latin-1, used for the second packing of each title.
    const QString wideName = QString::fromUtf8("東");
    for (const QString& x : texts) {
        for (const QString& y : texts) {
            // Each side packed narrow where it can be, and wide.
            const PackedTexts xs[] = {PackedTexts(x, {}, std::nullopt, {}),
                                      PackedTexts(x, wideName, std::nullopt, {})};
            const PackedTexts ys[] = {PackedTexts(y, {}, std::nullopt, {}),
                                      PackedTexts(y, wideName, std::nullopt, {})};
            for (const PackedTexts& a : xs) {
                for (const PackedTexts& b : ys) {
                    const std::string what = (x + " vs " + y).toStdString();
                    // A false flag compares the stored text of that side as it is.
                    EXPECT_EQ(comparePacked(a.title(), false, b.title(), false),
                              CompareOrdinal(x, y))
                        << what;
                    // A true flag on both sides compares their lowercase shadows.
                    EXPECT_EQ(comparePacked(a.title(), true, b.title(), true), CompareShadow(x, y))
                        << what;
                    // Mixed flags compare the left side's shadow against the right title as
                    // stored.
                    EXPECT_EQ(comparePacked(a.title(), true, b.title(), false),
                              CompareOrdinal(LowerCaseShadow(x), y))
                        << what;
                    // A plain QString also takes the flag, which lowers it before comparing.
                    EXPECT_EQ(comparePacked(a.title(), false, y, true),
                              CompareOrdinal(x, LowerCaseShadow(y)))
                        << what;
                }
            }
        }
    }
}

TEST(PackedTexts, CopiesShareTheBlockAndTheLastOneFreesIt) {
    PackedTexts a(QStringLiteral("Title"), QStringLiteral("01 Title.mp3"), std::nullopt, {});
    PackedTexts copy = a;
    // Copying shares the block rather than duplicating it.
    EXPECT_EQ(copy.address(), a.address());
    PackedTexts moved = std::move(a);
    EXPECT_EQ(moved.address(), copy.address());
    EXPECT_EQ(a.address(), nullptr); // NOLINT: a moved-from block is a new track's texts
    EXPECT_EQ(a.title().toString(), "...");
    copy = copy; // NOLINT: self-assignment keeps it
    // Move-assigning a fresh block into moved must not touch the block it shared with copy.
    moved = PackedTexts(QStringLiteral("Other"), {}, std::nullopt, {});
    EXPECT_EQ(copy.title().toString(), "Title"); // still held by the copy
    copy = moved;
    EXPECT_EQ(copy.title().toString(), "Other");
}

TEST(Track, EachOfATracksOwnTextsSurvivesTheSettersOfTheOthers) {
    TTrack t;
    t.SetPath(QString::fromUtf8("/music/東京/01 Song.mp3"));
    t.SetTrackNameAndShadow("Song");
    // Sets only the shadow, which the later setters leave as "kept" until SetTrackNameAndPath.
    t.SetLcTrackName("kept");
    t.SetGUID("{G}");
    t.SetPath("/music/Other/02 Song.mp3");
    EXPECT_EQ(t.FTrackName(), "Song");
    EXPECT_EQ(t.lcTrackName(), "kept");
    EXPECT_EQ(t.FGUID(), "{G}");
    EXPECT_EQ(t.FPath(), "/music/Other/02 Song.mp3");
    // A title outside Latin-1 must still leave the path and shadow as they were.
    t.SetTrackName(QString::fromUtf8("Новая"));
    EXPECT_EQ(t.FTrackName(), QString::fromUtf8("Новая"));
    EXPECT_EQ(t.lcTrackName(), "kept");
    EXPECT_EQ(t.FPath(), "/music/Other/02 Song.mp3");
    // The path becomes the SharedName's text followed by the file name. This setter derives the
    // shadow from the new title, replacing "kept" with "loaded".
    t.SetTrackNameAndPath(QStringLiteral("Loaded"), SharedName(QStringLiteral("/x/"), {}),
                          QStringLiteral("y.mp3"));
    EXPECT_EQ(t.FTrackName(), "Loaded");
    EXPECT_EQ(t.lcTrackName(), "loaded");
    EXPECT_EQ(t.FPath(), "/x/y.mp3");
    EXPECT_EQ(t.FGUID(), "{G}");
}

} // namespace
} // namespace velmor
