// Feeds arbitrary bytes to the mini XML reader, which reads files users may have edited by
// hand, and checks the text escaping round trip on the same bytes.
#include "base/text_codec.h"
#include "storage/xml/mini_dom.h"

#include <QBuffer>

#include <cstdlib>
#include <vector>

namespace {

// The sibling lists must run from FirstChild to LastChild; walked without recursion because
// the tree may be deep.
void checkLinks(const velmor::TMiniDOMNode* root) {
    std::vector<const velmor::TMiniDOMNode*> pending{root};
    while (!pending.empty()) {
        const velmor::TMiniDOMNode* node = pending.back();
        pending.pop_back();
        const velmor::TMiniDOMNode* last = nullptr;
        for (const velmor::TMiniDOMNode* child = node->FirstChild; child;
             child = child->NextSibling) {
            pending.push_back(child);
            last = child;
        }
        if (node->LastChild != last)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    QBuffer buffer;
    buffer.setData(bytes);
    try {
        const velmor::MiniDOMPtr root = velmor::loadMiniDOMOwned(buffer);
        if (!root->TagName.isEmpty())
            std::abort();
        checkLinks(root.get());
    } catch (const velmor::EFileFormatError&) {
    }
    if (buffer.isOpen())
        std::abort();

    const QString text = velmor::DecodeSingleByteText(bytes);
    const QString escaped = velmor::EscapeXMLText(text);
    for (const QChar c : escaped)
        if (c.unicode() > 127 || c == u'\n' || c == u'\r')
            std::abort();
    if (velmor::UnescapeXMLText(escaped) != text)
        std::abort();
    velmor::UnescapeXMLText(text);
    return 0;
}
