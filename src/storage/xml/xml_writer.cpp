#include "storage/xml/xml_writer.h"

#include "storage/xml/mini_dom.h"
#include "storage/xml/xml_stream_error.h"

#include <QBuffer>
#include <QFileDevice>

#include <stdexcept>

namespace velmor {

void TXMLWriter::XMLStartDocument(QIODevice& output, const QString& comment) {
    output_ = nullptr;
    depth_ = 0;
    buffer_.clear();
    if (!output.isOpen()) {
        if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw XmlStreamError(QStringLiteral("cannot open the XML document for writing: ") +
                                 output.errorString());
    } else if (!output.isWritable()) {
        throw XmlStreamError(QStringLiteral("the XML document is not open for writing"));
    } else if (!output.isSequential()) {
        bool emptied = true;
        if (auto* file = qobject_cast<QFileDevice*>(&output))
            emptied = file->resize(0);
        else if (auto* buffer = qobject_cast<QBuffer*>(&output))
            buffer->buffer().clear();
        if (!emptied || !output.seek(0))
            throw XmlStreamError(QStringLiteral("cannot replace the XML document: ") +
                                 output.errorString());
    }
    output_ = &output;
    writeLine({u"<?xml version=\"1.0\"?>"});
    if (!comment.isEmpty())
        writeLine({u"<!-- ", comment, u" -->"});
}

void TXMLWriter::XMLOpenElement(const QString& name) {
    writeLine({u"<", name, u">"});
    ++depth_;
}

void TXMLWriter::XMLCloseElement(const QString& name) {
    if (depth_ > 0)
        --depth_;
    writeLine({u"</", name, u">"});
}

void TXMLWriter::XMLWriteElement(const QString& name, const QString& value) {
    writeLine({u"<", name, u">", EscapeXMLText(value), u"</", name, u">"});
}

void TXMLWriter::XMLWriteBoolElement(const QString& name, bool flag) {
    XMLWriteElement(name, flag ? QStringLiteral("1") : QStringLiteral("0"));
}

void TXMLWriter::XMLEndDocument() {
    QIODevice& out = requireOutput();
    flushBuffer();
    // A file device keeps its own buffer; a full disk only shows when that is flushed.
    if (auto* file = qobject_cast<QFileDevice*>(&out); file && !file->flush())
        failWrite();
    out.close();
    output_ = nullptr;
}

QIODevice& TXMLWriter::requireOutput() {
    if (!output_)
        throw std::logic_error("XML writer used outside a document");
    return *output_;
}

void TXMLWriter::writeLine(std::initializer_list<QStringView> pieces) {
    requireOutput();
    buffer_.append(depth_ * 2, ' ');
    for (const QStringView piece : pieces) {
        // Names are ASCII and values escaped, so the plain copy is the rule and UTF-8 the
        // exception; saves of large libraries spend much of their time here.
        const qsizetype start = buffer_.size();
        buffer_.resize(start + piece.size());
        char* out = buffer_.data() + start;
        for (const QChar c : piece) {
            if (c.unicode() > 127) {
                buffer_.resize(start);
                buffer_.append(piece.toUtf8());
                break;
            }
            *out++ = char(c.unicode());
        }
    }
    buffer_.append('\n');
    if (buffer_.size() >= kFlushBytes)
        flushBuffer();
}

void TXMLWriter::flushBuffer() {
    qsizetype done = 0;
    while (done < buffer_.size()) {
        const qint64 n = output_->write(buffer_.constData() + done, buffer_.size() - done);
        if (n <= 0)
            failWrite();
        done += n;
    }
    buffer_.resize(0); // keeps the capacity for the next block
}

void TXMLWriter::failWrite() {
    // What reached the device stays there; the writer lets go of the document, so further
    // calls fail instead of writing after a gap.
    const QString reason = output_->errorString();
    output_ = nullptr;
    buffer_.clear();
    throw XmlStreamError(QStringLiteral("cannot write the XML document: ") + reason);
}

} // namespace velmor
