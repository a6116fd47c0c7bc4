/*
 * Tests for TXMLWriter, which starts a document on a QIODevice with an XML declaration and an
 * optional comment line. It then writes elements indented two spaces per open level, with escaped
 * text kept on one line, and XMLEndDocument closes the device. The tests check exact bytes, read
 * the output back with the mini DOM reader, and check that existing content is replaced. They also
 * check that device failures raise XmlStreamError and that later writes throw std::logic_error.
 * The last test runs two writers on two threads at once.
 */
#include "storage/xml/xml_writer.h"

#include "storage/xml/mini_dom.h"
#include "storage/xml/xml_stream_error.h"
#include "support/temp_tree.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>
#include <thread>

namespace velmor {
namespace {

// The buffer is not opened here: the writer opens it, and the check that it is closed afterwards
// shows XMLEndDocument closes the device.
QByteArray writeToBuffer(const std::function<void(TXMLWriter&)>& body,
                         const QString& comment = "hooray") {
    QBuffer buffer;
    TXMLWriter writer;
    writer.XMLStartDocument(buffer, comment);
    body(writer);
    writer.XMLEndDocument();
    EXPECT_FALSE(buffer.isOpen());
    return buffer.data();
}

TEST(XmlWriterTest, WritesLinesByteForByte) {
    const QByteArray bytes = writeToBuffer([](TXMLWriter& w) {
        w.XMLOpenElement("Library");
        // Booleans are written as 1 and 0.
        w.XMLWriteBoolElement("AutoManage", true);
        w.XMLWriteBoolElement("Watch", false);
        w.XMLOpenElement("Track");
        w.XMLWriteElement("FPath", QString::fromUtf8("/m/Café & \"Co\" <1>.mp3"));
        w.XMLWriteElement("FGenre", "");
        // The newline becomes &#10;, so the element stays on one line.
        w.XMLWriteElement("FTrackName", "two\nlines");
        w.XMLCloseElement("Track");
        w.XMLCloseElement("Library");
        // After Library is closed the depth is 0, so Top has no indent.
        w.XMLWriteElement("Top", "x");
    });
    EXPECT_EQ(bytes, "<?xml version=\"1.0\"?>\n"
                     "<!-- hooray -->\n"
                     "<Library>\n"
                     "  <AutoManage>1</AutoManage>\n"
                     "  <Watch>0</Watch>\n"
                     "  <Track>\n"
                     "    <FPath>/m/Caf&#233; &amp; &quot;Co&quot; &lt;1&gt;.mp3</FPath>\n"
                     "    <FGenre></FGenre>\n"
                     "    <FTrackName>two&#10;lines</FTrackName>\n"
                     "  </Track>\n"
                     "</Library>\n"
                     "<Top>x</Top>\n");
}

TEST(XmlWriterTest, NoCommentLineAndDepthNeverBelowZero) {
    const QByteArray bytes = writeToBuffer(
        [](TXMLWriter& w) {
            // Closing at depth 0 still writes the tag but keeps the depth at 0, so b is written
            // unindented and c one level in.
            w.XMLCloseElement("a");
            w.XMLOpenElement("b");
            w.XMLWriteElement("c", "1");
            EXPECT_EQ(w.depth(), 1);
        },
        "");
    EXPECT_EQ(bytes, "<?xml version=\"1.0\"?>\n</a>\n<b>\n  <c>1</c>\n");
}

// Values the line-based reader is touchy about come back as they were written.
TEST(XmlWriterTest, ReaderReadsBackWhatWasWritten) {
    // Values that are empty, padded with blanks, tab-led, multi-line, tag-like, already escaped,
    // attribute-like, non-ASCII with a surrogate pair, or holding a lone high surrogate.
    const QString values[] = {
        "",
        "  blanks around  ",
        "\ttab",
        "line one\nline two\r\n",
        "<Track>not a tag</Track>",
        "&amp; &#65; &",
        "a=\"1\" />",
        QString::fromUtf8("Ünïcödé 😀 ẞ"),
        QString(QChar(0xD800)) + "lone",
    };
    const QByteArray bytes = writeToBuffer([&](TXMLWriter& w) {
        w.XMLOpenElement("Values");
        for (const QString& value : values)
            w.XMLWriteElement("V", value);
        w.XMLCloseElement("Values");
    });
    QBuffer buffer;
    buffer.setData(bytes);
    const MiniDOMPtr root = loadMiniDOMOwned(buffer);
    ASSERT_NE(root->FirstChild, nullptr);
    // The root's first child is Values, whose children are the V elements in the order written.
    const TMiniDOMNode* node = root->FirstChild->FirstChild;
    for (const QString& value : values) {
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->Data, value);
        node = node->NextSibling;
    }
    EXPECT_EQ(node, nullptr);
}

TEST(XmlWriterTest, StartReplacesTheContent) {
    test::TempTree tree;
    const QByteArray old(10000, 'x');
    const QByteArray expected = "<?xml version=\"1.0\"?>\n<!-- hooray -->\n<a>1</a>\n";
    auto writeOnce = [](QIODevice& device) {
        TXMLWriter writer;
        writer.XMLStartDocument(device, "hooray");
        writer.XMLWriteElement("a", "1");
        writer.XMLEndDocument();
    };

    // A file that is not open is opened by the writer and its old content is dropped.
    QFile closedFile(tree.writeFile("closed.xml", old));
    writeOnce(closedFile);
    EXPECT_EQ(test::TempTree::readFile(closedFile.fileName()), expected);

    // Even when the file is open and positioned at 500, the result is exactly `expected`: written
    // from the start and truncated.
    QFile openFile(tree.writeFile("open.xml", old));
    ASSERT_TRUE(openFile.open(QIODevice::ReadWrite));
    ASSERT_TRUE(openFile.seek(500));
    writeOnce(openFile);
    EXPECT_EQ(test::TempTree::readFile(openFile.fileName()), expected);

    QBuffer buffer;
    buffer.setData(old);
    ASSERT_TRUE(buffer.open(QIODevice::ReadWrite));
    ASSERT_TRUE(buffer.seek(500));
    writeOnce(buffer);
    EXPECT_EQ(buffer.data(), expected);
}

// Accepts a fixed number of bytes, then fails every write.
class FailingWriter : public QIODevice {
public:
    explicit FailingWriter(qint64 limit) : limit_(limit) {}
    bool isSequential() const override { return true; }
    QByteArray accepted;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        // n is the room left. For example, with a limit of 100, 90 bytes accepted and 30 offered,
        // 10 are taken. The next call gets n=0, sets the error string and returns -1.
        const qint64 n = std::min(size, limit_ - accepted.size());
        if (n <= 0) {
            setErrorString("device full");
            return -1;
        }
        accepted.append(data, n);
        return n;
    }

private:
    qint64 limit_;
};

TEST(XmlWriterTest, DeviceFailureIsRaised) {
    // Small enough to stay in the buffer until the end, and large enough to need flushing.
    for (const int tracks : {3, 20000}) {
        FailingWriter device(100);
        ASSERT_TRUE(device.open(QIODevice::WriteOnly));
        TXMLWriter writer;
        try {
            writer.XMLStartDocument(device, "hooray");
            for (int i = 0; i < tracks; ++i)
                writer.XMLWriteElement("FPath", QString("/music/%1.mp3").arg(i));
            writer.XMLEndDocument();
            // Reaching here means nothing threw.
            ADD_FAILURE() << "no error for " << tracks << " tracks";
        } catch (const XmlStreamError& e) {
            EXPECT_TRUE(e.message().contains("device full")) << e.what();
        }
        // What was written stays; nothing is written after the failure.
        EXPECT_EQ(device.accepted,
                  QByteArray("<?xml version=\"1.0\"?>\n<!-- hooray -->\n<FPath>/music/0.mp3"
                             "</FPath>\n<FPath>/music/1.mp3</FPath>\n<FPath>/music/2.mp3</FPath>\n")
                      .left(100));
        // After a failure the writer refuses further writes.
        EXPECT_THROW(writer.XMLWriteElement("a", "b"), std::logic_error);
    }
}

TEST(XmlWriterTest, FullDiskIsRaised) {
    QFile full("/dev/full");
    if (!full.exists())
        GTEST_SKIP() << "no /dev/full";
    TXMLWriter writer;
    // /dev/full opens, but writes to it fail; the earlier writes stay buffered, so the failure
    // surfaces at XMLEndDocument.
    writer.XMLStartDocument(full, "hooray");
    writer.XMLWriteElement("a", "1");
    EXPECT_THROW(writer.XMLEndDocument(), XmlStreamError);
}

// Mirrors what the threads write, with é escaped as &#233;.
QByteArray expectedLibrary(int id, int tracks) {
    QByteArray out = "<?xml version=\"1.0\"?>\n<!-- hooray -->\n<Library>\n";
    for (int i = 0; i < tracks; ++i) {
        const QByteArray n = QByteArray::number(id) + "-" + QByteArray::number(i);
        out += "  <Track>\n    <FPath>/music/" + n + ".mp3</FPath>\n    <FTrackName>Caf&#233; " +
               n + "</FTrackName>\n  </Track>\n";
    }
    return out + "</Library>\n";
}

// Each save has its own writer: two saves at once produce two intact files.
TEST(XmlWriterTest, TwoWritersOnTwoThreads) {
    test::TempTree tree;
    constexpr int kTracks = 20000;
    // Both threads wait at the latch, so they start writing their documents at the same moment.
    std::latch start(2);
    auto save = [&](int id) {
        QFile file(tree.path(QString("lib%1.xml").arg(id)));
        TXMLWriter writer;
        start.arrive_and_wait();
        writer.XMLStartDocument(file, "hooray");
        writer.XMLOpenElement("Library");
        for (int i = 0; i < kTracks; ++i) {
            const QString n = QString("%1-%2").arg(id).arg(i);
            writer.XMLOpenElement("Track");
            writer.XMLWriteElement("FPath", "/music/" + n + ".mp3");
            writer.XMLWriteElement("FTrackName", QString::fromUtf8("Café ") + n);
            writer.XMLCloseElement("Track");
        }
        writer.XMLCloseElement("Library");
        writer.XMLEndDocument();
    };
    std::thread first(save, 1);
    std::thread second(save, 2);
    first.join();
    second.join();
    EXPECT_EQ(test::TempTree::readFile(tree.path("lib1.xml")), expectedLibrary(1, kTracks));
    EXPECT_EQ(test::TempTree::readFile(tree.path("lib2.xml")), expectedLibrary(2, kTracks));
}

} // namespace
} // namespace velmor
