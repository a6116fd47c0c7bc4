// The error raised when the byte stream under the XML reader or writer fails (a read or write
// error, a device that cannot be opened). Format errors in the text are EFileFormatError instead.
// Any thread.
#pragma once

#include <QString>

#include <stdexcept>

namespace velmor {

class XmlStreamError : public std::runtime_error {
public:
    explicit XmlStreamError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}

    const QString& message() const { return message_; }

private:
    QString message_;
};

} // namespace velmor
