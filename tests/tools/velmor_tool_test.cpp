// velmor-tool run as a separate process, as scripts and people run it.
#include "support/temp_tree.h"
#include "support/tool_runner.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>

namespace velmor {
namespace {

using test::runTool;
using test::ToolRun;

TEST(ToolXmlTest, PrintsTheTree) {
    test::TempTree tree;
    const QString file = tree.writeFile(
        "db.xml", "<?xml version=\"1.0\"?>\r\n<!-- hooray -->\n<Library Kind=\"a&amp;b\">\n"
                  "  <Track>\n    <FPath>/m/Caf&#233; \"x\"\\\t&#55357;&#56832;.mp3</FPath>\n"
                  "    <FGenre></FGenre>\n  </Track>\n  <Odd>&#1;&#55357;</Odd>\n</Library>\n"
                  "<AutoManage>1</AutoManage>\n");
    const ToolRun run = runTool({"xml", file});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, "");
    // Quotes, backslash and tab are JSON-escaped in Data, and an empty element has an empty Data.
    EXPECT_EQ(
        run.out,
        "{\"TagName\":\"\",\"Data\":\"\",\"children\":["
        "{\"TagName\":\"Library\",\"Data\":\"\",\"children\":["
        "{\"TagName\":\"Kind\",\"Data\":\"a&b\",\"children\":[]},"
        "{\"TagName\":\"Track\",\"Data\":\"\",\"children\":["
        "{\"TagName\":\"FPath\",\"Data\":\"/m/Caf\xC3\xA9 \\\"x\\\"\\\\\\t\xF0\x9F\x98\x80.mp3\","
        "\"children\":[]},"
        "{\"TagName\":\"FGenre\",\"Data\":\"\",\"children\":[]}]},"
        "{\"TagName\":\"Odd\",\"Data\":\"\\u0001\\ud83d\",\"children\":[]}]},"
        "{\"TagName\":\"AutoManage\",\"Data\":\"1\",\"children\":[]}]}\n");
}

TEST(ToolXmlTest, PrintsDeepNestingWithoutRecursion) {
    constexpr int kDepth = 100000;
    test::TempTree tree;
    // A hundred thousand nested a elements; the expected text is the nameless root, one open
    // object per level, and kDepth + 1 closings.
    const QString file = tree.writeFile("deep.xml", QByteArray("<a>\n").repeated(kDepth) +
                                                        QByteArray("</a>\n").repeated(kDepth));
    const ToolRun run = runTool({"xml", file});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QByteArray open = "{\"TagName\":\"a\",\"Data\":\"\",\"children\":[";
    // EXPECT_TRUE is used rather than EXPECT_EQ, so a mismatch does not print both multi-megabyte
    // texts.
    EXPECT_TRUE(run.out == "{\"TagName\":\"\",\"Data\":\"\",\"children\":[" +
                               open.repeated(kDepth) + QByteArray("]}").repeated(kDepth + 1) +
                               "\n");
}

struct RejectCase {
    QByteArray file;
    QByteArray message;
};

// A format error is the reader's message exactly, and nothing on standard output.
TEST(ToolXmlTest, FormatErrorExitsTwo) {
    // Each message starts "Line N : " with the line the reader had reached.
    const RejectCase cases[] = {
        {"<a>\n</b>\n", "Line 2 : Expected closing tag \"a\", but found \"b\""},
        {"<a>\n<b c=1>\n", "Line 2 : quote missing from tag"},
        {"<a>\n\n", "Line 2 : Closing tag \"a\" not found"},
    };
    test::TempTree tree;
    for (const auto& [bytes, message] : cases) {
        // The same file name is rewritten for each case.
        const ToolRun run = runTool({"xml", tree.writeFile("bad.xml", bytes)});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, message + "\n");
        EXPECT_EQ(run.out, "");
    }
}

TEST(ToolXmlTest, MissingFileExitsOne) {
    test::TempTree tree;
    const QString missing = tree.path("nowhere.xml");
    const ToolRun run = runTool({"xml", missing});
    EXPECT_EQ(run.exitCode, 1);
    // The message must name the missing path.
    EXPECT_TRUE(run.err.contains(missing.toUtf8())) << run.err.toStdString();
    EXPECT_EQ(run.out, "");
}

TEST(ToolEscapeTest, PrintsResultAndNewline) {
    struct Case {
        QStringList args;
        QByteArray out;
    };
    // escape works on UTF-16 units, so the emoji becomes two references. unescape drops the
    // ampersand of an unknown entity or a bare &#, and joins a surrogate pair back into one UTF-8
    // character.
    const Case cases[] = {
        {{"escape", QString::fromUtf8("a<b \"é\" & 😀")},
         "a&lt;b &quot;&#233;&quot; &amp; &#55357;&#56832;\n"},
        {{"escape", ""}, "\n"},
        {{"unescape", "&#65;&amp;&lt;x&nbsp;&#"}, "A&<xnbsp;#\n"},
        {{"unescape", "&#233;&#55357;&#56832;"}, "\xC3\xA9\xF0\x9F\x98\x80\n"},
    };
    for (const auto& [args, out] : cases) {
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, out) << args.join(' ').toStdString();
        EXPECT_EQ(run.err, "");
    }
}

TEST(ToolTest, HelpListsEachSubcommand) {
    const ToolRun run = runTool({"help"});
    EXPECT_EQ(run.exitCode, 0);
    const QList<QByteArray> lines = run.out.split('\n');
    // Lines are trimmed first, so usage lines may be indented and may run on past the usage text.
    for (const char* usage : {"velmor-tool help", "velmor-tool xml FILE", "velmor-tool escape TEXT",
                              "velmor-tool unescape TEXT"}) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QByteArray& l) {
            return l.trimmed().startsWith(usage);
        })) << usage;
    }
}

TEST(ToolTest, BadUsageExitsTwo) {
    // Covers no subcommand, an unknown one, a missing argument, and an extra argument.
    const QStringList cases[] = {{}, {"frobnicate"}, {"xml"}, {"escape", "a", "b"}, {"help", "x"}};
    for (const QStringList& args : cases) {
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_FALSE(run.err.isEmpty());
        EXPECT_EQ(run.out, "");
    }
}

} // namespace
} // namespace velmor
