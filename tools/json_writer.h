// A streaming JSON writer for the command-line tools: values go out as they are written, and
// open containers are kept on a small stack, so a tree of any depth prints without recursion.
// One writer per output, one thread.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QStringView>

#include <vector>

namespace velmor::tool {

class JsonWriter {
public:
    explicit JsonWriter(QIODevice& output) : output_(output) {}
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The name of the next member; only inside an object.
    void key(QStringView name);
    void writeString(QStringView text);
    void writeNumber(qint64 number);
    // Non-finite numbers have no JSON form and are written as null.
    void writeNumber(double number);
    void writeBool(bool flag);
    void writeNull();
    // Ends the document with a line feed and hands everything to the device.
    // Throws std::runtime_error when the device fails to write.
    void finish();

    // text as a JSON string literal: UTF-8, control characters escaped, and UTF-16 code units
    // that are not part of a surrogate pair written as \u escapes so nothing is lost.
    static QByteArray quoted(QStringView text);

private:
    enum class Container : char { Object, Array };
    struct Level {
        Container kind;
        bool empty = true;
    };

    void beforeValue();
    void append(QByteArrayView bytes);
    void flush();

    QIODevice& output_;
    QByteArray buffer_;
    std::vector<Level> levels_;
    bool afterKey_ = false;
};

} // namespace velmor::tool
