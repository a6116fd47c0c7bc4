/*
 * Builds JSON text piece by piece in a byte buffer and hands it to the output device whenever the
 * buffer reaches 64 KiB, and once more at finish. The stack in levels_ holds one entry per open
 * object or array and records whether it already has a member, which decides where commas go.
 * afterKey_ marks that a key is waiting for its value. Calls must follow JSON's shape: a key
 * before each value in an object, containers closed innermost first, and nothing open at finish.
 * Calls out of order throw std::logic_error, and a failed write throws std::runtime_error.
 */
#include "json_writer.h"

#include <cmath>
#include <stdexcept>

namespace velmor::tool {

namespace {
// append flushes once the buffer reaches this size, so the buffer stays near 64 KiB plus the last
// piece appended.
constexpr qsizetype kFlushBytes = 64 * 1024;

// Encodes one code point in one to four bytes, chosen by its range; for example U+00E9 becomes
// 0xC3 0xA9. quoted never passes a lone surrogate here, because it escapes those instead.
void appendUtf8(QByteArray& out, char32_t c) {
    if (c < 0x80) {
        out.append(char(c));
    } else if (c < 0x800) {
        out.append(char(0xC0 | (c >> 6)));
        out.append(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(char(0xE0 | (c >> 12)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    } else {
        out.append(char(0xF0 | (c >> 18)));
        out.append(char(0x80 | ((c >> 12) & 0x3F)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    }
}

void appendUnicodeEscape(QByteArray& out, char16_t c) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.append("\\u");
    out.append(kHex[(c >> 12) & 0xF]);
    out.append(kHex[(c >> 8) & 0xF]);
    out.append(kHex[(c >> 4) & 0xF]);
    out.append(kHex[c & 0xF]);
}
} // namespace

// The reservation is only a lower bound, since non-ASCII characters and escapes take more bytes.
// Each case in the switch ends with continue, so an escaped character skips the encoding below.
QByteArray JsonWriter::quoted(QStringView text) {
    QByteArray out;
    out.reserve(text.size() + 2);
    out.append('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        switch (c) {
        case u'"':
            out.append("\\\"");
            continue;
        case u'\\':
            out.append("\\\\");
            continue;
        case u'\b':
            out.append("\\b");
            continue;
        case u'\f':
            out.append("\\f");
            continue;
        case u'\n':
            out.append("\\n");
            continue;
        case u'\r':
            out.append("\\r");
            continue;
        case u'\t':
            out.append("\\t");
            continue;
        default:
            break;
        }
        if (c < 0x20) {
            appendUnicodeEscape(out, c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                   QChar::isLowSurrogate(text[i + 1].unicode())) {
            // The two halves of the pair are joined into one code point and written as four UTF-8
            // bytes. For example D83D DE00 becomes U+1F600, which is F0 9F 98 80. i then moves
            // past the low half.
            appendUtf8(out, QChar::surrogateToUcs4(c, text[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(c)) {
            // UTF-8 cannot carry a lone surrogate; the escape keeps the code unit visible.
            appendUnicodeEscape(out, c);
        } else {
            appendUtf8(out, c);
        }
    }
    out.append('"');
    return out;
}

void JsonWriter::beginObject() {
    beforeValue();
    append("{");
    levels_.push_back({Container::Object});
}

// Closing is refused while a key still waits for its value, which would otherwise leave a member
// without a value.
void JsonWriter::endObject() {
    if (levels_.empty() || levels_.back().kind != Container::Object || afterKey_)
        throw std::logic_error("JSON object closed out of turn");
    levels_.pop_back();
    append("}");
}

void JsonWriter::beginArray() {
    beforeValue();
    append("[");
    levels_.push_back({Container::Array});
}

// No afterKey_ check is needed here: key only works when the top level is an object, and opening
// an array clears afterKey_ through beforeValue.
void JsonWriter::endArray() {
    if (levels_.empty() || levels_.back().kind != Container::Array)
        throw std::logic_error("JSON array closed out of turn");
    levels_.pop_back();
    append("]");
}

// Writes a comma before every member except the first, then marks the object as non-empty.
void JsonWriter::key(QStringView name) {
    if (levels_.empty() || levels_.back().kind != Container::Object || afterKey_)
        throw std::logic_error("JSON key outside an object");
    if (!levels_.back().empty)
        append(",");
    levels_.back().empty = false;
    append(quoted(name));
    append(":");
    afterKey_ = true;
}

void JsonWriter::writeString(QStringView text) {
    beforeValue();
    append(quoted(text));
}

void JsonWriter::writeNumber(qint64 number) {
    beforeValue();
    append(QByteArray::number(number));
}

void JsonWriter::writeNumber(double number) {
    beforeValue();
    // 17 significant digits are enough for any double to read back as the same value.
    append(std::isfinite(number) ? QByteArray::number(number, 'g', 17) : QByteArray("null"));
}

void JsonWriter::writeBool(bool flag) {
    beforeValue();
    append(flag ? "true" : "false");
}

void JsonWriter::writeNull() {
    beforeValue();
    append("null");
}

// Flushes whatever the buffer holds, however small, so the end of the document always reaches the
// device.
void JsonWriter::finish() {
    if (!levels_.empty())
        throw std::logic_error("JSON document finished with open containers");
    append("\n");
    flush();
}

// There are three cases. A value right after a key takes no separator and clears afterKey_. A
// value with no open container takes no separator either. A value in an array takes a comma unless
// it is the first element. A value inside an object without a key throws.
void JsonWriter::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (levels_.empty())
        return;
    if (levels_.back().kind == Container::Object)
        throw std::logic_error("JSON value in an object without a key");
    if (!levels_.back().empty)
        append(",");
    levels_.back().empty = false;
}

void JsonWriter::append(QByteArrayView bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= kFlushBytes)
        flush();
}

// A short write counts as a failure. The buffer is cleared only after a full write.
void JsonWriter::flush() {
    if (output_.write(buffer_) != buffer_.size())
        throw std::runtime_error("cannot write the output: " + output_.errorString().toStdString());
    buffer_.clear();
}

} // namespace velmor::tool
