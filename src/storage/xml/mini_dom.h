// The mini XML document: a tolerant line-by-line reader for the library database and station
// files, the node tree it builds, and the text escaping shared with the XML control server.
// All functions keep their state per call and may run on any thread, several at once.
#pragma once

#include <QIODevice>
#include <QString>

#include <memory>
#include <stdexcept>

namespace velmor {

// One element or attribute. Attributes are children placed before the element's other
// children; nothing else tells them apart. The root of a parsed document has an empty TagName.
struct TMiniDOMNode {
    QString TagName;
    QString Data;
    TMiniDOMNode* NextSibling = nullptr;
    TMiniDOMNode* FirstChild = nullptr;
    TMiniDOMNode* LastChild = nullptr;
};
using PMiniDOMNode = TMiniDOMNode*;

// Malformed document; the message names the line ("Line 3 : quote missing from tag").
class EFileFormatError : public std::runtime_error {
public:
    explicit EFileFormatError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}

    const QString& message() const { return message_; }

private:
    QString message_;
};

// Parses the whole device from its start (opening it for reading when it is not open) and
// closes it, also on error. The caller owns the returned root; see MiniDOMPtr.
// Throws EFileFormatError for malformed text, XmlStreamError when the device cannot be read.
PMiniDOMNode LoadMiniDOM(QIODevice& input);

// Deletes every node below node and leaves node without children; node itself stays.
// Iterative, so a deeply nested tree cannot exhaust the stack.
void FreeMiniDOMChildren(PMiniDOMNode node);

// Frees a whole tree, root included.
struct MiniDOMDeleter {
    void operator()(PMiniDOMNode root) const;
};
using MiniDOMPtr = std::unique_ptr<TMiniDOMNode, MiniDOMDeleter>;

// LoadMiniDOM with the tree handed over to an owner.
MiniDOMPtr loadMiniDOMOwned(QIODevice& input);

// Text for element content or attribute values: pure ASCII, every code unit of 128 or more as
// a decimal character reference.
QString EscapeXMLText(const QString& text);

// The inverse of EscapeXMLText; tolerant of malformed references (see the implementation).
QString UnescapeXMLText(const QString& text);

} // namespace velmor
