// Shared text helpers and day-number dates; any thread, except WaitSeconds: main thread only.
#pragma once

#include <QChar>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QtGlobal>

namespace velmor {

// Lowers A-Z only; accented and non-Latin letters keep their case on purpose, so the shadow
// sorts the same on every machine and locale.
QString LowerCaseShadow(const QString& text);

// The shadow of a single code unit.
inline QChar lowerCaseShadowChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') ? QChar(char16_t(u + (u'a' - u'A'))) : c;
}

// Three-way compares (-1, 0, 1) by UTF-16 code unit value, the shorter first on a common prefix.
// None of them allocates: they run inside sorts of whole libraries.
int CompareOrdinal(QStringView a, QStringView b);
// As CompareOrdinal, on the A-Z-lowered texts.
int CompareShadow(QStringView a, QStringView b);
// Compares the text a1 followed directly by a2 with b1 followed directly by b2, ordinally.
int compareConcatenated(QStringView a1, QStringView a2, QStringView b1, QStringView b2);

// A whole number from text: optional leading blanks, an optional sign, then decimal digits, or
// hexadecimal digits after a "$" or "0x" prefix, and nothing after them. False, with value
// untouched, for anything else and for numbers outside the 32-bit range.
bool textToInt(QStringView text, int* value);

// Milliseconds as "h:mm:ss" or "m:ss"; a negative time shows as "0:00".
QString FormatTrackTime(qint64 milliseconds);
// "05" for 5, "12" for 12.
QString TwoDigits(int n);
// "1 track", "0 tracks", "7 tracks".
QString CountText(int n, const QString& word);
// Doubles every "&" for controls that take "&" as an accelerator marker.
QString EscapeAmpersands(const QString& text);
// Truncates toward zero and adds 1 when the fraction is 0.5 or more (so negatives just truncate).
// NaN gives 0; values beyond the 64-bit range are clamped.
qint64 RoundHalfUp(double x);

// Processes pending events in rounds 10 ms apart until the given time has passed; never a bare
// sleep of the event loop. Main thread only.
void WaitSeconds(double seconds);

// True when text is not empty and holds none of the forbidden characters below code 256.
// File name rules forbid " * / : < > ? \ |; otherwise " ' + / ; < = > [ \ ] | are forbidden.
bool HasNoForbiddenChars(const QString& text, bool FileNameRules);

// Dates as a day number: days since 1899-12-30, the fraction being the time of day. Negative
// numbers count back from that day with the fraction still moving forward in time, so the
// number orders the same way as the moment it stands for.
double dateTimeToDays(const QDateTime& dateTime); // uses the date and time as given; invalid: 0
double dateToDays(QDate date);                    // midnight of that day; invalid date: 0
QDateTime daysToDateTime(double days);            // local time, rounded to the millisecond;
                                                  // invalid when days is not a finite date
QDate daysToDate(double days);                    // the day part only

} // namespace velmor
