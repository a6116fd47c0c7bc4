#include "storage/xml/mini_dom.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

struct TextCase {
    QString input;
    QString expected;
};

TEST(XmlEscapeTest, Escape) {
    const TextCase cases[] = {
        {"plain text 123", "plain text 123"},
        {"a\"b&c'd<e>f", "a&quot;b&amp;c&apos;d&lt;e&gt;f"},
        {"&amp;", "&amp;amp;"},
        {QString::fromUtf8("Café ÿĀ"), "Caf&#233; &#255;&#256;"},
        // One UTF-16 code unit at a time: a character outside the BMP gives two references.
        {QString::fromUtf8("😀"), "&#55357;&#56832;"},
        {QString(QChar(0xFFFF)), "&#65535;"},
        {QString::fromUtf8("\t\x01\x7F"), QString::fromUtf8("\t\x01\x7F")},
        // Line breaks would split an element's line; they become references.
        {"a\nb\r\nc", "a&#10;b&#13;&#10;c"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(EscapeXMLText(input), expected) << input.toStdString();
}

TEST(XmlEscapeTest, Unescape) {
    const TextCase cases[] = {
        {"&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
        {"&#65;", "A"},
        {"x&#233;y", QString::fromUtf8("xéy")},
        {"&#55357;&#56832;", QString::fromUtf8("😀")},
        // Names are compared exactly; an unknown one loses only its "&".
        {"&LT;&nbsp;a&b", "LT;nbsp;ab"},
        {"&amp;lt;", "&lt;"},
        // The number keeps its lowest 16 bits.
        {"&#65601;", "A"},
        {"&#-1;", QString(QChar(0xFFFF))},
        {"&# 65;&#+66;", "AB"},
        {"&#x41;&#X4a;", "AJ"},
        // Not a number reads as code 0.
        {"&#;", QString(QChar(0))},
        {"&#6a;", QString(QChar(0))},
        {"&#x;", QString(QChar(0))},
        // No ";" within 7 characters of the "&": the "&" goes, the rest stays.
        {"&#65", "#65"},
        {"&#123456;", "#123456;"},
        {"&#", "#"},
        {"&", ""},
        {"a&", "a"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(UnescapeXMLText(input), expected) << input.toStdString();
}

// Every UTF-16 code unit, lone surrogates included, and real surrogate pairs survive the round
// trip, and the escaped form is ASCII on a single line.
TEST(XmlEscapeTest, RoundTripsEveryCodeUnit) {
    QString all;
    for (int c = 0; c <= 0xFFFF; ++c)
        all += QChar(char16_t(c));
    all += QString::fromUtf8("\"&'<>😀𝄞 &#65; &lt;");
    const QString escaped = EscapeXMLText(all);
    for (const QChar c : escaped)
        ASSERT_LE(c.unicode(), 127);
    EXPECT_FALSE(escaped.contains('\n'));
    EXPECT_FALSE(escaped.contains('\r'));
    EXPECT_EQ(UnescapeXMLText(escaped), all);
}

} // namespace
} // namespace velmor
