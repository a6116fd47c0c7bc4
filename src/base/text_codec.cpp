/*
 * Turns bytes read from files into QString text. DecodeTextWithBom is the widest entry: a
 * byte-order mark picks UTF-8 or one of the two UTF-16 byte orders. Without a mark,
 * DecodeSingleByteText first checks the bytes with IsValidUtf8 and otherwise falls back to
 * DecodeWindows1252, which maps each byte to exactly one UTF-16 unit.
 */
#include "base/text_codec.h"

namespace velmor {

namespace {
// 0x80..0x9F of Windows-1252; the rest of the code page equals Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
} // namespace

bool IsValidUtf8(QByteArrayView bytes) {
    qsizetype i = 0;
    const qsizetype n = bytes.size();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        char32_t cp;
        // Lead bytes 0xC0 and 0xC1 fall to the else branch, because any two-byte form they start
        // would encode a value below U+0080 and so be overlong.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead needs extra bytes after it. With n 5, i 3 and extra 2, only one byte follows,
        // so 5 - 3 <= 2 rejects the cut-off tail before the loop reads past the end.
        if (n - i <= extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = p[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds its low six bits. For E2 82 AC: 0x2, then (0x2 << 6) |
            // 0x2, then << 6 | 0x2C gives 0x20AC, which is at least 0x800 and so not overlong.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

QString DecodeWindows1252(QByteArrayView bytes) {
    // One output unit per input byte, so the string is sized up front and the loop writes every
    // slot.
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        d[i] = (c >= 0x80 && c <= 0x9F) ? QChar(kCp1252High[c - 0x80]) : QChar(c);
    }
    return out;
}

QString DecodeSingleByteText(QByteArrayView bytes) {
    if (IsValidUtf8(bytes))
        return QString::fromUtf8(bytes);
    return DecodeWindows1252(bytes);
}

QString DecodeTextWithBom(QByteArrayView bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.sliced(3));
    const bool little = bytes.startsWith("\xFF\xFE");
    if (little || bytes.startsWith("\xFE\xFF")) {
        const QByteArrayView body = bytes.sliced(2);
        // Two bytes make one unit, so a 5-byte body gives 2 units. Surrogate pairs are copied as
        // their two units.
        QString out(body.size() / 2, Qt::Uninitialized);
        const auto* p = reinterpret_cast<const unsigned char*>(body.data());
        for (qsizetype i = 0; i < out.size(); ++i) {
            const unsigned hi = little ? p[2 * i + 1] : p[2 * i];
            const unsigned lo = little ? p[2 * i] : p[2 * i + 1];
            out[i] = QChar(char16_t((hi << 8) | lo));
        }
        return out; // an odd last byte is half a character: dropped
    }
    return DecodeSingleByteText(bytes);
}

} // namespace velmor
