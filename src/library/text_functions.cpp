#include "library/text_functions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTime>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

namespace velmor {

namespace {

int compareLengths(qsizetype a, qsizetype b) {
    return (a > b) - (a < b);
}

const QDate kDayZero(1899, 12, 30);
constexpr qint64 kMsecsPerDay = 86400000;
// Far beyond any real date, well inside what QDate and a double's integer range can hold.
constexpr double kDayLimit = 1.0e9;

// Splits a day number into whole days and milliseconds into the day, rounding to the
// millisecond. Returns false for numbers that name no date.
bool splitDays(double days, qint64* dayNumber, qint64* msecs) {
    if (!std::isfinite(days) || std::fabs(days) > kDayLimit)
        return false;
    const double whole = std::floor(days);
    qint64 d = static_cast<qint64>(whole);
    qint64 ms = std::llround((days - whole) * double(kMsecsPerDay));
    if (ms >= kMsecsPerDay) {
        ++d;
        ms -= kMsecsPerDay;
    }
    *dayNumber = d;
    *msecs = ms;
    return true;
}

} // namespace

QString LowerCaseShadow(const QString& text) {
    QString result = text;
    // Only touch (and so detach) the copy when there is something to lower.
    const QChar* begin = text.constData();
    const QChar* end = begin + text.size();
    const QChar* first = std::find_if(begin, end, [](QChar c) { return c >= u'A' && c <= u'Z'; });
    if (first == end)
        return result;
    QChar* out = result.data();
    for (qsizetype i = first - begin; i < result.size(); ++i)
        out[i] = lowerCaseShadowChar(out[i]);
    return result;
}

namespace {

// The index of the first code unit at which a and b differ, below n; n when none does. Four
// units at a time: the library's sorts compare long texts that share most of their beginning.
qsizetype firstDifference(const char16_t* a, const char16_t* b, qsizetype from, qsizetype n) {
    qsizetype i = from;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 4 <= n; i += 4) {
            std::uint64_t x;
            std::uint64_t y;
            std::memcpy(&x, a + i, sizeof x);
            std::memcpy(&y, b + i, sizeof y);
            if (x != y)
                return i + std::countr_zero(x ^ y) / 16;
        }
    }
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

} // namespace

int CompareOrdinal(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t* pa = a.utf16();
    const char16_t* pb = b.utf16();
    const qsizetype i = firstDifference(pa, pb, 0, n);
    if (i < n)
        return pa[i] < pb[i] ? -1 : 1;
    return compareLengths(a.size(), b.size());
}

int CompareShadow(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t* pa = a.utf16();
    const char16_t* pb = b.utf16();
    // Equal units have equal shadows; only a difference needs lowering.
    for (qsizetype i = firstDifference(pa, pb, 0, n); i < n;
         i = firstDifference(pa, pb, i + 1, n)) {
        const char16_t ca = lowerCaseShadowChar(QChar(pa[i])).unicode();
        const char16_t cb = lowerCaseShadowChar(QChar(pb[i])).unicode();
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return compareLengths(a.size(), b.size());
}

int compareConcatenated(QStringView a1, QStringView a2, QStringView b1, QStringView b2) {
    // Walk both texts segment by segment, comparing the overlap of the current pieces.
    QStringView a = a1;
    QStringView b = b1;
    bool aOnSecond = false;
    bool bOnSecond = false;
    for (;;) {
        if (a.isEmpty() && !aOnSecond) {
            a = a2;
            aOnSecond = true;
            continue;
        }
        if (b.isEmpty() && !bOnSecond) {
            b = b2;
            bOnSecond = true;
            continue;
        }
        if (a.isEmpty() || b.isEmpty())
            return int(!a.isEmpty()) - int(!b.isEmpty());
        const qsizetype n = std::min(a.size(), b.size());
        const int c = CompareOrdinal(a.first(n), b.first(n));
        if (c != 0)
            return c;
        a = a.sliced(n);
        b = b.sliced(n);
    }
}

bool textToInt(QStringView text, int* value) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == n)
        return false;
    // The magnitude is gathered in 64 bits and checked after every digit, so no input can
    // overflow on the way; -2147483648 is the one value whose magnitude exceeds INT_MAX.
    constexpr qint64 kLimit = qint64(std::numeric_limits<int>::max()) + 1;
    qint64 magnitude = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0)
            return false;
        magnitude = magnitude * base + digit;
        if (magnitude > kLimit)
            return false;
    }
    if (!negative && magnitude == kLimit)
        return false;
    *value = int(negative ? -magnitude : magnitude);
    return true;
}

QString FormatTrackTime(qint64 milliseconds) {
    // A negative length can only come from a broken tag or clock; show it as nothing played.
    const qint64 s = std::max<qint64>(milliseconds, 0) / 1000;
    const qint64 h = s / 3600;
    const int r = int(s % 3600);
    const int m = r / 60;
    const int sec = r % 60;
    if (h != 0)
        return QString::number(h) + u':' + TwoDigits(m) + u':' + TwoDigits(sec);
    return QString::number(m) + u':' + TwoDigits(sec);
}

QString TwoDigits(int n) {
    if (n > 9)
        return QString::number(n);
    return u'0' + QString::number(n);
}

QString CountText(int n, const QString& word) {
    if (n == 1)
        return QStringLiteral("1 ") + word;
    return QString::number(n) + u' ' + word + u's';
}

QString EscapeAmpersands(const QString& text) {
    QString result = text;
    result.replace(u'&', QStringLiteral("&&"));
    return result;
}

qint64 RoundHalfUp(double x) {
    if (std::isnan(x))
        return 0;
    // 2^63 is exact as a double; anything at or beyond it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    if (x >= kLimit)
        return std::numeric_limits<qint64>::max();
    if (x <= -kLimit)
        return std::numeric_limits<qint64>::min();
    const double whole = std::trunc(x);
    qint64 result = static_cast<qint64>(whole);
    if (x - whole >= 0.5)
        ++result;
    return result;
}

void WaitSeconds(double seconds) {
    // A monotonic clock: a clock change while waiting must neither hang nor cut the wait.
    QElapsedTimer clock;
    clock.start();
    const double limitMsecs = std::isnan(seconds) ? 0.0 : seconds * 1000.0;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (double(clock.elapsed()) > limitMsecs)
            return;
        QThread::msleep(10);
    }
}

bool HasNoForbiddenChars(const QString& text, bool FileNameRules) {
    if (text.isEmpty())
        return false;
    static constexpr std::u16string_view kFileNameForbidden = u"\"*/:<>?\\|";
    static constexpr std::u16string_view kOtherForbidden = u"\"'+/;<=>[\\]|";
    const std::u16string_view forbidden = FileNameRules ? kFileNameForbidden : kOtherForbidden;
    for (const QChar c : text) {
        if (c.unicode() < 256 && forbidden.find(c.unicode()) != std::u16string_view::npos)
            return false;
    }
    return true;
}

double dateTimeToDays(const QDateTime& dateTime) {
    if (!dateTime.isValid())
        return 0.0;
    return double(kDayZero.daysTo(dateTime.date())) +
           double(dateTime.time().msecsSinceStartOfDay()) / double(kMsecsPerDay);
}

double dateToDays(QDate date) {
    if (!date.isValid())
        return 0.0;
    return double(kDayZero.daysTo(date));
}

QDateTime daysToDateTime(double days) {
    qint64 dayNumber = 0;
    qint64 msecs = 0;
    if (!splitDays(days, &dayNumber, &msecs))
        return {};
    return QDateTime(kDayZero.addDays(dayNumber), QTime::fromMSecsSinceStartOfDay(int(msecs)),
                     Qt::LocalTime);
}

QDate daysToDate(double days) {
    qint64 dayNumber = 0;
    qint64 msecs = 0;
    if (!splitDays(days, &dayNumber, &msecs))
        return {};
    return kDayZero.addDays(dayNumber);
}

} // namespace velmor
