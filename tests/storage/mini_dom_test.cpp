/*
 * Tests an XML reader that turns a byte stream into a tree of nodes linked through FirstChild,
 * LastChild and NextSibling, with an unnamed root above the top-level elements. In that tree an
 * element's attributes come before its child elements, as child nodes of their own. Table-driven
 * cases compare a text dump of the parsed root with an expected string, or compare the message of
 * the thrown EFileFormatError with an expected "Line N : ..." text. The remaining tests cover the
 * input device: reading from the start and closing it afterwards, opening a file itself, read
 * failures, freeing children, and nesting deep enough to rule out recursion.
 */
#include "storage/xml/mini_dom.h"
#include "storage/xml/xml_stream_error.h"
#include "support/temp_tree.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

namespace velmor {
namespace {

// A node as name="Data"{children}; the parts are left out when empty. Checks the sibling
// links on the way, since callers walk FirstChild..LastChild.
QString dump(const TMiniDOMNode& node) {
    QString out = node.TagName;
    if (!node.Data.isEmpty())
        out += "=\"" + node.Data + "\"";
    if (node.FirstChild) {
        QStringList children;
        const TMiniDOMNode* last = nullptr;
        for (const TMiniDOMNode* child = node.FirstChild; child; child = child->NextSibling) {
            children << dump(*child);
            last = child;
        }
        EXPECT_EQ(node.LastChild, last) << "LastChild of " << node.TagName.toStdString();
        out += "{" + children.join(' ') + "}";
    } else {
        // A childless node must also have a null LastChild, so a stale pointer left behind after
        // building fails here.
        EXPECT_EQ(node.LastChild, nullptr);
    }
    return out;
}

// The buffer is handed over unopened, so the loader has to open the device itself.
MiniDOMPtr parse(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    return loadMiniDOMOwned(buffer);
}

// Any exception other than EFileFormatError escapes and fails the calling test. A document that
// parses returns "(no error)", which then fails the comparison with a readable value. It also
// checks that what() and message() carry the same text.
QString formatError(const QByteArray& bytes) {
    try {
        parse(bytes);
    } catch (const EFileFormatError& e) {
        EXPECT_EQ(QString::fromStdString(e.what()), e.message());
        return e.message();
    }
    return "(no error)";
}

struct ParseCase {
    const char* name;
    QByteArray input;
    // The root's own tag name is empty, so top-level elements print as "{a b}" and an empty
    // document prints as "".
    const char* tree; // dump of the root, UTF-8
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, BuildsTree) {
    const MiniDOMPtr root = parse(GetParam().input);
    EXPECT_TRUE(root->TagName.isEmpty());
    EXPECT_EQ(dump(*root), QString::fromUtf8(GetParam().tree));
}

// Text spread over several lines keeps only its last non-blank line, trimmed, while blanks inside
// a single line stay. Text at top level, as after the comment, goes to the root's Data. Each line
// is decoded on its own: valid UTF-8 as such, and otherwise by a single-byte code page, so "\x80"
// reads as "€".
INSTANTIATE_TEST_SUITE_P(
    MiniDOM, ParseTest,
    ::testing::Values(
        ParseCase{"EmptyStream", "", ""}, ParseCase{"OnlyBlankLines", "\n \r\n\t\n\n", ""},
        ParseCase{"TextOnOneLine", "<a>x</a>", "{a=\"x\"}"},
        ParseCase{"NothingBetweenTags", "<a></a>", "{a}"},
        ParseCase{"EmptyTags", "<a/>\n<b />", "{a b}"},
        ParseCase{"SiblingsOnOneLine", "<a>1</a><b>2</b><c/>", "{a=\"1\" b=\"2\" c}"},
        ParseCase{"AttributesBeforeChildren", "<a b=\"1\" c=\"2\">t<d>4</d></a>",
                  "{a=\"t\"{b=\"1\" c=\"2\" d=\"4\"}}"},
        ParseCase{"EmptyTagWithAttributes", "<a b=\"1\"/><c>x</c>", "{a{b=\"1\"} c=\"x\"}"},
        ParseCase{"AttributesGoOnOnNextLine", "<a b=\"x>y\"\n   c=\"2\"\n>\nt\n</a>",
                  "{a=\"t\"{b=\"x>y\" c=\"2\"}}"},
        ParseCase{"LastTextLineWins", "<a>\nfirst\n second \n</a>", "{a=\"second\"}"},
        ParseCase{"DatabaseLikeDocument",
                  "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<!-- hooray -->\r\n<Library>\r\n"
                  "\t<Track>\r\n    <FPath>/m/a.mp3</FPath>\r\n  </Track>\r\n</Library>\r\n"
                  "<Other>1</Other>\r\n",
                  "{Library{Track{FPath=\"/m/a.mp3\"}} Other=\"1\"}"},
        ParseCase{"EscapesInTextAndValues",
                  "<a v=\"&lt;&amp;&quot;\">&#65;&apos;&gt;&#233;&#55357;&#56832;</a>",
                  "{a=\"A'>é😀\"{v=\"<&\"\"}}"},
        ParseCase{"BlanksInsideTextKept", "<a>  x  y </a>", "{a=\"  x  y \"}"},
        ParseCase{"TextAfterCommentBelongsToParent", "<!-- c --> tail\n<a/>", "=\" tail\"{a}"},
        ParseCase{"EachLineDecodedOnItsOwn", "<a>\xE9</a>\n<b>\xC3\xA9</b>\n<c>\x80</c>",
                  "{a=\"é\" b=\"é\" c=\"€\"}"},
        // A ">" with no tag to finish at its level used to be followed into a missing element.
        ParseCase{"StrayTagEndIgnored", ">\n<a>\n>\nx\n</a>", "{a=\"x\"}"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct ErrorCase {
    const char* name;
    QByteArray input;
    const char* message;
};

class ParseErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrorTest, ReportsLine) {
    EXPECT_EQ(formatError(GetParam().input), QString::fromUtf8(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    MiniDOM, ParseErrorTest,
    ::testing::Values(
        ErrorCase{"StartTagWithoutGt", "<a", "Line 1 : \">\" missing from tag"},
        ErrorCase{"CloseTagWithoutGt", "\n\n<a>\n</a", "Line 4 : \">\" missing from tag"},
        ErrorCase{"CommentWithoutGtOnItsLine", "<!-- a\n-->", "Line 1 : \">\" missing from tag"},
        ErrorCase{"DeclarationWithoutGt", "<?xml version=\"1.0\"",
                  "Line 1 : \">\" missing from tag"},
        ErrorCase{"ValueWithoutQuotes", "<a b=1>", "Line 1 : quote missing from tag"},
        ErrorCase{"ValueWithoutClosingQuote", "<a b=\"1>", "Line 1 : quote missing from tag"},
        ErrorCase{"AttributeWithoutEqualsOrQuote", "<a bc d>", "Line 1 : quote missing from tag"},
        ErrorCase{"AttributeTagWithoutGtOnFirstLine", "<a b=\"1\"\n>",
                  "Line 1 : \">\" missing from tag"},
        ErrorCase{"AttributeOnNextLine", "<a b=\"x>y\"\nc=2>", "Line 2 : quote missing from tag"},
        ErrorCase{"AttributeWithoutEquals", "<a \"b\">", "Line 1 : \"=\" missing from tag"},
        ErrorCase{"OtherCloseTag", "<a>\n</b>",
                  "Line 2 : Expected closing tag \"a\", but found \"b\""},
        ErrorCase{"CloseTagAtTopLevel", "</a>",
                  "Line 1 : Expected closing tag \"\", but found \"a\""},
        ErrorCase{"StartTagNameNotTrimmed", "<a >x</a>",
                  "Line 1 : Expected closing tag \"a \", but found \"a\""},
        ErrorCase{"ErrorAfterPartialTree", "<a><b x=\"1\"><c/></b>\n</d>",
                  "Line 2 : Expected closing tag \"a\", but found \"d\""},
        ErrorCase{"UnclosedCountsTrailingEmptyLines", "<a>\n<b>\n</b>\n\r\n",
                  "Line 4 : Closing tag \"a\" not found"},
        ErrorCase{"UnclosedInnermostNamed", "<a>\n<b>", "Line 2 : Closing tag \"b\" not found"},
        ErrorCase{"UnclosedAttributeTag", "<a b=\"1\">", "Line 1 : Closing tag \"a\" not found"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// One input parses and one fails, so both the success path and the throwing path must leave the
// device closed.
TEST(MiniDOMTest, ReadsFromTheStartAndClosesTheInput) {
    for (const QByteArray& bytes : {QByteArray("<a>1</a>"), QByteArray("<a>1</b>")}) {
        QBuffer buffer;
        buffer.setData(bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        // Placing the buffer at its end means a reader that did not rewind would see no bytes at
        // all and yield an empty tree instead of the "a" element.
        ASSERT_TRUE(buffer.seek(bytes.size()));
        try {
            const MiniDOMPtr root = loadMiniDOMOwned(buffer);
            EXPECT_EQ(dump(*root), "{a=\"1\"}");
        } catch (const EFileFormatError& e) {
            EXPECT_EQ(e.message(), "Line 1 : Expected closing tag \"a\", but found \"b\"");
        }
        EXPECT_FALSE(buffer.isOpen()) << bytes.toStdString();
    }
}

TEST(MiniDOMTest, OpensAFileItself) {
    test::TempTree tree;
    QFile file(tree.writeFile("Libraries/db.xml", "<?xml version=\"1.0\"?>\n<Track>\n"
                                                  "  <FPath>/m/x.mp3</FPath>\n</Track>\n"));
    const MiniDOMPtr root = loadMiniDOMOwned(file);
    EXPECT_EQ(dump(*root), "{Track{FPath=\"/m/x.mp3\"}}");
    EXPECT_FALSE(file.isOpen());

    QFile missing(tree.path("none.xml"));
    // A file that cannot be opened raises XmlStreamError, not the format error used for bad
    // content.
    EXPECT_THROW(LoadMiniDOM(missing), XmlStreamError);
}

// Hands out its bytes, then fails the read.
class FailingReader : public QIODevice {
public:
    explicit FailingReader(QByteArray bytes) : bytes_(std::move(bytes)) {}
    // Sequential, so the loader cannot seek back and retry the read.
    bool isSequential() const override { return true; }

protected:
    // The first call copies at most max bytes of the text; every later call reports failure with
    // -1.
    qint64 readData(char* data, qint64 max) override {
        if (given_)
            return -1;
        given_ = true;
        const qint64 n = std::min<qint64>(max, bytes_.size());
        memcpy(data, bytes_.constData(), size_t(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes_;
    bool given_ = false;
};

// The document is cut off inside an open element. The read failure must still surface as
// XmlStreamError rather than as "Closing tag not found", and the device must still end up closed.
TEST(MiniDOMTest, ReadFailureIsAStreamError) {
    FailingReader reader("<a>\n<b x=\"1\">\n");
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    EXPECT_THROW(LoadMiniDOM(reader), XmlStreamError);
    EXPECT_FALSE(reader.isOpen());
}

// The tree holds an attribute node, a nested element and a second top-level element, so the
// freeing has to reach every kind of child.
TEST(MiniDOMTest, FreeChildrenKeepsTheNode) {
    MiniDOMPtr root = parse("<a b=\"1\"><c><d/></c></a><e>2</e>");
    FreeMiniDOMChildren(root.get());
    EXPECT_EQ(root->FirstChild, nullptr);
    EXPECT_EQ(root->LastChild, nullptr);
    FreeMiniDOMChildren(root.get()); // nothing left to free twice
}

// Nesting far beyond what a recursive reader survives, built, reported and freed.
TEST(MiniDOMTest, DeepNesting) {
    constexpr int kDepth = 200000;
    // The first pass puts every tag on its own line and the second puts everything on one line, so
    // both the line counter and the one-line path are exercised at this depth.
    for (const char* separator : {"\n", ""}) {
        QByteArray open, close;
        for (int i = 0; i < kDepth; ++i) {
            open += QByteArray("<a>") + separator;
            close += QByteArray("</a>") + separator;
        }
        const MiniDOMPtr root = parse(open + close);
        int depth = 0;
        // Following only FirstChild down the chain works because each level must hold exactly one
        // child and no sibling.
        for (const TMiniDOMNode* n = root->FirstChild; n; n = n->FirstChild) {
            ASSERT_EQ(n->TagName, "a");
            ASSERT_EQ(n->FirstChild, n->LastChild);
            ASSERT_EQ(n->NextSibling, nullptr);
            ++depth;
        }
        EXPECT_EQ(depth, kDepth);

        // Dropping the last "</a>" and its separator leaves the outermost element open.
        close.chop(QByteArray("</a>").size() + qstrlen(separator));
        const int lines = *separator ? 2 * kDepth - 1 : 1;
        EXPECT_EQ(formatError(open + close),
                  QString("Line %1 : Closing tag \"a\" not found").arg(lines));
    }
}

} // namespace
} // namespace velmor
