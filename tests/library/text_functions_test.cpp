/*
 * Checks the text, number and date helpers against tables of expected results. The helpers covered
 * are ASCII-only lowering and the ordinal and shadow comparisons built on it, joined-text
 * comparison, track-time and count formatting, half-up rounding, forbidden-character checks, an
 * event-processing wait, and conversion between dates and a day count whose day zero is
 * 1899-12-30. Most tests loop over a local Case array and stream the failing input into the gtest
 * message. The comparison tests also check each pair with its arguments swapped, and one
 * randomized test measures both comparisons against a plain one-unit-at-a-time reference. The
 * WaitSeconds tests post a queued call to QCoreApplication::instance(), so an application object
 * must exist while they run.
 */
#include "library/text_functions.h"
#include "library_fixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>

namespace velmor {
namespace {

TEST(LowerCaseShadow, LowersOnlyAsciiCapitals) {
    struct Case {
        QString in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"ABC xyz", "abc xyz"},
        {"@[`{", "@[`{"}, // neighbours of A-Z stay
        {QString::fromUtf8("ÄÖÉ İ Ω"), QString::fromUtf8("ÄÖÉ İ Ω")},
        {QString::fromUtf8("Beyoncé ÉTÉ"), QString::fromUtf8("beyoncé ÉtÉ")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LowerCaseShadow(c.in), c.out) << c.in.toStdString();
}

// The table asks for exactly -1, 0 or 1, not just any sign, and the loop checks each pair again
// with its arguments swapped.
TEST(CompareOrdinal, ComparesCodeUnitsShorterFirst) {
    struct Case {
        QString a, b;
        int expected;
    };
    // As a code point this lies above the fullwidth character, but its first UTF-16 unit is below
    // 0xFF5E, which is why the last case expects -1.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, lead unit D83D
    const QString fullwidth = QString::fromUtf8("\xEF\xBD\x9E"); // U+FF5E
    const Case cases[] = {
        {"", "", 0},
        {"abc", "abc", 0},
        {"a", "b", -1},
        {"b", "a", 1},
        {"ab", "abc", -1},
        {"abc", "ab", 1},
        {"", "a", -1},
        {"B", "a", -1},
        {QString::fromUtf8("é"), "z", 1},
        {emoji, fullwidth, -1}, // by code unit, not by code point
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareOrdinal(c.a, c.b), c.expected)
            << c.a.toStdString() << " / " << c.b.toStdString();
        // Swapping the arguments must negate the result; for the equal cases this checks that 0
        // stays 0.
        EXPECT_EQ(CompareOrdinal(c.b, c.a), -c.expected);
    }
}

// Only A to Z are lowered before the ordinal comparison, so "Ä" (0xC4) still sorts below "ä"
// (0xE4). "/Music/X" matches "/music/x/" up to its length and so ranks first as the shorter text.
TEST(CompareShadow, IgnoresAsciiCaseOnly) {
    struct Case {
        QString a, b;
        int expected;
    };
    const Case cases[] = {
        {"ABC", "abc", 0},
        {"B", "a", 1},
        {"[", "A", -1}, // "A" counts as "a", which is above "["
        {QString::fromUtf8("Ä"), QString::fromUtf8("ä"), -1},
        {"/Music/X", "/music/x/", -1},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareShadow(c.a, c.b), c.expected)
            << c.a.toStdString() << " / " << c.b.toStdString();
        EXPECT_EQ(CompareShadow(c.b, c.a), -c.expected);
    }
}

// The comparisons look at several code units at once; whatever the position of the first
// difference, and whichever byte of a unit differs, they must agree with one unit at a time.
TEST(CompareOrdinal, AgreesWithUnitByUnitAtEveryPosition) {
    // The reference compares one unit at a time, lowering through lowerCaseShadowChar when asked.
    // On a common prefix it ranks the shorter text first, turning the two size tests into 1, 0 or
    // -1.
    const auto plain = [](const QString& a, const QString& b, bool lowered) {
        const qsizetype n = std::min(a.size(), b.size());
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t x = lowered ? lowerCaseShadowChar(a[i]).unicode() : a[i].unicode();
            const char16_t y = lowered ? lowerCaseShadowChar(b[i]).unicode() : b[i].unicode();
            if (x != y)
                return x < y ? -1 : 1;
        }
        return (a.size() > b.size()) - (a.size() < b.size());
    };
    // 0x0141 and 0x0240: the low bytes order one way, the units the other.
    const char16_t units[] = {0,    u'A',  u'a',  u'Z', u'z',  u'@',   u'[',  u'`',
                              u'{', 0x141, 0x240, 0xff, 0x100, 0xd83d, 0xffff};
    // A fixed seed makes all 20000 rounds the same on every run, so the round number printed by a
    // failing assertion can be replayed.
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        QString a;
        // Lengths from 0 to 23 let the first difference fall at many different offsets.
        const int length = int(random() % 24);
        for (int i = 0; i < length; ++i)
            a += QChar(units[random() % std::size(units)]);
        // b shares a beginning of a, then goes its own way.
        QString b = a.left(qsizetype(random() % (length + 1)));
        const int extra = int(random() % 6);
        for (int i = 0; i < extra; ++i)
            b += QChar(units[random() % std::size(units)]);
        // ASSERT stops at the first failing round instead of flooding the output with the rounds
        // after it.
        ASSERT_EQ(CompareOrdinal(a, b), plain(a, b, false)) << round;
        ASSERT_EQ(CompareShadow(a, b), plain(a, b, true)) << round;
        // The same texts at an odd place in memory.
        const QString shiftedA = "x" + a;
        const QString shiftedB = "yy" + b;
        ASSERT_EQ(CompareOrdinal(QStringView(shiftedA).sliced(1), QStringView(shiftedB).sliced(2)),
                  plain(a, b, false))
            << round;
    }
}

// Seven pieces give 7^4 = 2401 quadruples, including empty pieces on either side and splits that
// put the first difference in different pieces.
TEST(CompareConcatenated, AgreesWithComparingTheJoinedTexts) {
    // Every split of every pair: the piece boundaries must never show in the result.
    const QString pieces[] = {"", "a", "ab", "b", "abc", "A", "ba"};
    for (const QString& a1 : pieces)
        for (const QString& a2 : pieces)
            for (const QString& b1 : pieces)
                for (const QString& b2 : pieces)
                    ASSERT_EQ(compareConcatenated(a1, a2, b1, b2), CompareOrdinal(a1 + a2, b1 + b2))
                        << '"' << a1.toStdString() << "\"+\"" << a2.toStdString() << "\" vs \""
                        << b1.toStdString() << "\"+\"" << b2.toStdString() << '"';
}

// Milliseconds are cut, not rounded: 999 gives 0:00 and 3599999 gives 59:59. Hours appear from
// 3600000 on, and minutes then take two digits. Any negative time, even the qint64 minimum, prints
// as 0:00.
TEST(FormatTrackTime, FormatsMinutesAndHours) {
    struct Case {
        qint64 ms;
        const char* text;
    };
    const Case cases[] = {
        {0, "0:00"},
        {999, "0:00"},
        {1000, "0:01"},
        {59999, "0:59"},
        {(3 * 60 + 5) * 1000, "3:05"},
        {600000, "10:00"},
        {3599999, "59:59"},
        {3600000, "1:00:00"},
        {(3600 + 2 * 60 + 3) * 1000, "1:02:03"},
        {100LL * 3600 * 1000, "100:00:00"},
        {-1, "0:00"},
        {-5000, "0:00"},
        {std::numeric_limits<qint64>::min(), "0:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatTrackTime(c.ms), QString::fromLatin1(c.text)) << c.ms;
}

// TwoDigits pads to at least two digits but never cuts a longer number. CountText adds "s" for
// every count but 1, zero included. EscapeAmpersands doubles each "&".
TEST(SmallTexts, TwoDigitsCountTextEscapeAmpersands) {
    EXPECT_EQ(TwoDigits(0), "00");
    EXPECT_EQ(TwoDigits(9), "09");
    EXPECT_EQ(TwoDigits(10), "10");
    EXPECT_EQ(TwoDigits(123), "123");

    EXPECT_EQ(CountText(1, "track"), "1 track");
    EXPECT_EQ(CountText(0, "track"), "0 tracks");
    EXPECT_EQ(CountText(12, "album"), "12 albums");

    EXPECT_EQ(EscapeAmpersands(""), "");
    EXPECT_EQ(EscapeAmpersands("Simon & Garfunkel"), "Simon && Garfunkel");
    EXPECT_EQ(EscapeAmpersands("&&x&"), "&&&&x&&");
}

// Positive values go up from a fraction of 0.5, so 2.49 gives 2 and 2.5 gives 3. Negative values
// go toward zero, NaN gives 0, and values beyond qint64 clamp to its limits.
TEST(RoundHalfUp, TruncatesThenRoundsHalfUp) {
    struct Case {
        double x;
        qint64 expected;
    };
    const Case cases[] = {
        {0.0, 0},
        {2.0, 2},
        {2.49, 2},
        {2.5, 3},
        {0.5, 1},
        {7.999, 8},
        {-2.5, -2}, // the fraction of a negative number is never 0.5 or more
        {-2.7, -2},
        {std::nan(""), 0},
        {1e300, std::numeric_limits<qint64>::max()},
        {-1e300, std::numeric_limits<qint64>::min()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RoundHalfUp(c.x), c.expected) << c.x;
}

// The flag true selects the file-name rule set and false the other. Each character is placed
// between "ab" and "cd", so it is checked away from both ends of the text.
TEST(HasNoForbiddenChars, EachRuleSetForbidsItsCharacters) {
    struct Case {
        char16_t c;
        bool forbiddenInFileNames, forbiddenOtherwise;
    };
    const Case cases[] = {
        {'"', true, true},
        {'*', true, false},
        {'/', true, true},
        {':', true, false},
        {'<', true, true},
        {'>', true, true},
        {'?', true, false},
        {'\\', true, true},
        {'|', true, true},
        {'\'', false, true},
        {'+', false, true},
        {';', false, true},
        {'=', false, true},
        {'[', false, true},
        {']', false, true},
        {'-', false, false},
        {'.', false, false},
        {' ', false, false},
        {0xE9, false, false},
        // Above 255 always allowed, also where the low byte is a forbidden character.
        {0x12A, false, false},
        {0x15C, false, false},
        {0x13C, false, false},
    };
    for (const Case& c : cases) {
        const QString text = QString("ab") + QChar(c.c) + "cd";
        EXPECT_EQ(HasNoForbiddenChars(text, true), !c.forbiddenInFileNames) << int(c.c);
        EXPECT_EQ(HasNoForbiddenChars(text, false), !c.forbiddenOtherwise) << int(c.c);
    }
    // An empty text fails under both rule sets, just like a text holding a forbidden character.
    EXPECT_FALSE(HasNoForbiddenChars("", true));
    EXPECT_FALSE(HasNoForbiddenChars("", false));
    EXPECT_TRUE(HasNoForbiddenChars("x", true));
}

// The queued call can only run if WaitSeconds processes events. calls == 1 shows it ran exactly
// once, and the timer shows at least 50 ms passed.
TEST(WaitSeconds, ProcessesEventsUntilTheTimeHasPassed) {
    int calls = 0;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&calls] { ++calls; }, Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    WaitSeconds(0.05);
    EXPECT_GE(clock.elapsed(), 50);
    EXPECT_EQ(calls, 1);
}

TEST(WaitSeconds, NoTimeLeftStillProcessesPendingEvents) {
    // Zero, negative and NaN durations still run the pending call once, so even a wait with no
    // time left gives queued events a pass.
    for (double seconds : {0.0, -3.0, std::nan("")}) {
        int calls = 0;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&calls] { ++calls; }, Qt::QueuedConnection);
        WaitSeconds(seconds);
        EXPECT_EQ(calls, 1) << seconds;
    }
}

// Day 0 is 1899-12-30, so 1900-01-01 is day 2 and earlier dates are negative. daysToDate drops the
// fraction, as the +0.75 checks show, and an invalid QDate maps to 0.
TEST(DayNumbers, DatesCountFromTheLastDayOf1899) {
    struct Case {
        QDate date;
        double days;
    };
    const Case cases[] = {
        {QDate(1899, 12, 30), 0},   {QDate(1899, 12, 31), 1},  {QDate(1900, 1, 1), 2},
        {QDate(2000, 1, 1), 36526}, {QDate(1899, 12, 29), -1}, {QDate(2024, 2, 29), 45351},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dateToDays(c.date), c.days) << c.date.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(daysToDate(c.days), c.date);
        EXPECT_EQ(daysToDate(c.days + 0.75), c.date);
    }
    EXPECT_EQ(dateToDays(QDate()), 0.0);
}

TEST(DayNumbers, TimeOfDayIsTheFraction) {
    const QDateTime six(QDate(2000, 1, 1), QTime(6, 0), Qt::LocalTime);
    EXPECT_DOUBLE_EQ(dateTimeToDays(six), 36526.25);
    EXPECT_EQ(daysToDateTime(36526.25), six);
    // Before day zero the fraction still runs forward: -0.75 is 06:00 on 1899-12-29.
    EXPECT_EQ(daysToDateTime(-0.75), QDateTime(QDate(1899, 12, 29), QTime(6, 0), Qt::LocalTime));
    EXPECT_DOUBLE_EQ(dateTimeToDays(daysToDateTime(-0.75)), -0.75);
    // A hair before midnight rounds to the next day rather than to 24:00.
    EXPECT_EQ(daysToDateTime(2.0 - 1e-12), QDateTime(QDate(1900, 1, 1), QTime(0, 0)));
    // daysToDate agrees with daysToDateTime, so both conversions round the same way near midnight.
    EXPECT_EQ(daysToDate(2.0 - 1e-12), QDate(1900, 1, 1));
}

// Milliseconds must survive the trip through a double day count, including a moment a millisecond
// before midnight and one before day zero.
TEST(DayNumbers, RoundTripKeepsMilliseconds) {
    const QDateTime moments[] = {
        QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999)),
        QDateTime(QDate(1971, 6, 15), QTime(12, 34, 56, 789)),
        QDateTime(QDate(1850, 3, 1), QTime(0, 0, 0, 1)),
    };
    for (const QDateTime& m : moments)
        EXPECT_EQ(daysToDateTime(dateTimeToDays(m)), m)
            << m.toString(Qt::ISODateWithMs).toStdString();
}

// NaN, infinity and a huge negative count give invalid results rather than a clamped date, and an
// invalid QDateTime maps to 0.
TEST(DayNumbers, NumbersThatNameNoDateGiveInvalidResults) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300}) {
        EXPECT_FALSE(daysToDateTime(bad).isValid()) << bad;
        EXPECT_FALSE(daysToDate(bad).isValid()) << bad;
    }
    EXPECT_EQ(dateTimeToDays(QDateTime()), 0.0);
}

} // namespace
} // namespace velmor
