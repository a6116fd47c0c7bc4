#include "base/text_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace velmor;

TEST(TextCodec, Utf8WhenValidElseWindows1252) {
    struct Case {
        QByteArray bytes;
        QString expected;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"caf\xc3\xa9", QString::fromUtf8("café")},
        {"\xf0\x9f\x8e\xb5", QString::fromUtf8("🎵")},
        {"caf\xe9", QString::fromUtf8("café")},           // Latin-1 byte
        {"\x80 \x99 \x9f", QString::fromUtf8("€ ™ Ÿ")},   // the code page's own range
        {"\x81\x8d", QString(QChar(0x81)) + QChar(0x8d)}, // undefined bytes are kept
        {"\xc0\xaf", QString(QChar(0xc0)) + QChar(0xaf)}, // overlong UTF-8 is not UTF-8
        {"\xed\xa0\x80", QString(QChar(0xed)) + QChar(0xa0) + QChar(0x20ac)}, // surrogate
        {"ab\xe2\x82", QString("ab") + QChar(0xe2) + QChar(0x201a)},          // truncated
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(DecodeSingleByteText(c.bytes), c.expected);
    }
}

// A multi-byte sequence cut by the end of the text is not UTF-8, whatever lies in memory after
// the text: here the bytes that would complete it (a view into a longer buffer), and nothing at
// all (a heap block of exactly the text's size, where AddressSanitizer sees any read past it).
TEST(TextCodec, SequenceCutByTheEndIsNotUtf8) {
    const QByteArray whole = "ab\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5";
    const qsizetype cuts[] = {3, 6, 7, 10, 11, 12};
    for (const qsizetype cut : cuts) {
        const QByteArrayView text(whole.constData(), cut);
        SCOPED_TRACE(text.toByteArray().toHex().toStdString());
        EXPECT_FALSE(IsValidUtf8(text));
        EXPECT_EQ(DecodeSingleByteText(text), DecodeWindows1252(text));

        const auto exact = std::make_unique<char[]>(size_t(cut));
        std::copy_n(whole.constData(), cut, exact.get());
        EXPECT_FALSE(IsValidUtf8(QByteArrayView(exact.get(), cut)));
    }
    EXPECT_TRUE(IsValidUtf8(whole));
}
