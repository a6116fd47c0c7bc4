// Writes one mini XML document: one element per line, two blanks of indentation per level.
// One writer per document, used by one thread at a time; writers of different documents are
// independent and may run on different threads at once.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringView>

#include <initializer_list>

namespace velmor {

// Each document gets its own writer, so each has its own output and depth: several saves may
// run at once on different threads without their lines interleaving, and a document abandoned
// halfway cannot leave the next one indented deeper. Each document is the declaration line, the
// comment line when there is a comment, then one element per line; LF line ends, ASCII text.
class TXMLWriter {
public:
    TXMLWriter() = default;
    TXMLWriter(const TXMLWriter&) = delete;
    TXMLWriter& operator=(const TXMLWriter&) = delete;

    // Attaches output, replacing its content from the start (a closed device is opened for
    // writing and truncated), and writes the declaration and, unless comment is empty, the
    // comment line. Depth starts at 0.
    void XMLStartDocument(QIODevice& output, const QString& comment);
    // "<name>" at the current depth, then one level deeper.
    void XMLOpenElement(const QString& name);
    // One level up (never below 0), then "</name>".
    void XMLCloseElement(const QString& name);
    // "<name>escaped value</name>" on one line.
    void XMLWriteElement(const QString& name, const QString& value);
    // XMLWriteElement with "1" or "0".
    void XMLWriteBoolElement(const QString& name, bool flag);
    // Writes what is buffered, flushes and closes the output, and detaches from it.
    void XMLEndDocument();

    int depth() const { return depth_; }

    // Output is gathered and handed to the device in blocks of this size.
    static constexpr qsizetype kFlushBytes = 64 * 1024;

private:
    // One line: the indentation, the pieces and a line feed.
    void writeLine(std::initializer_list<QStringView> pieces);
    void flushBuffer();
    [[noreturn]] void failWrite();
    QIODevice& requireOutput();

    QIODevice* output_ = nullptr;
    int depth_ = 0;
    QByteArray buffer_;
};

} // namespace velmor
