// xml, escape, unescape: the mini XML reader and the text escaping, as the server runs them.
#include "json_writer.h"
#include "subcommand.h"

#include "storage/xml/mini_dom.h"

#include <QFile>

#include <array>
#include <vector>

namespace velmor::tool {

namespace {

// Leaves the node's object and its "children" array open; each call is matched by exactly one
// writeNodeEnd, which closes both.
void writeNodeStart(JsonWriter& json, const TMiniDOMNode& node) {
    json.beginObject();
    json.key(u"TagName");
    json.writeString(node.TagName);
    json.key(u"Data");
    json.writeString(node.Data);
    json.key(u"children");
    json.beginArray();
}

void writeNodeEnd(JsonWriter& json) {
    json.endArray();
    json.endObject();
}

// Depth first without recursion: the stack holds the path from the root to the node printed
// last, so a file nested to any depth prints.
void writeTree(JsonWriter& json, const TMiniDOMNode& root) {
    std::vector<const TMiniDOMNode*> path{&root};
    writeNodeStart(json, root);
    const TMiniDOMNode* next = root.FirstChild;
    // For a root with leaf children A and B: root opens, A opens and closes, next becomes B, B
    // opens and closes, next is null, so root closes and the path empties. Siblings of the root
    // itself are never printed.
    while (!path.empty()) {
        if (next) {
            writeNodeStart(json, *next);
            path.push_back(next);
            next = next->FirstChild;
            continue;
        }
        writeNodeEnd(json);
        // The sibling is read before popping, because once the node is popped its place on the
        // path is gone.
        next = path.back()->NextSibling;
        path.pop_back();
        if (path.empty())
            break;
    }
}

void runXml(const QStringList& args, QIODevice& out) {
    requireArgumentCount(args, 1);
    QFile file(args[0]);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot open " + args[0].toStdString() + ": " +
                                 file.errorString().toStdString());
    const MiniDOMPtr root = loadMiniDOMOwned(file);
    JsonWriter json(out);
    writeTree(json, *root);
    json.finish();
}

void writeLine(QIODevice& out, const QString& text) {
    // The text is written as UTF-8 with one newline, and a short write is treated as a failure.
    const QByteArray bytes = text.toUtf8() + '\n';
    if (out.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write the output: " + out.errorString().toStdString());
}

void runEscape(const QStringList& args, QIODevice& out) {
    requireArgumentCount(args, 1);
    // The whole text is one argument, so text with spaces has to arrive as a single argument.
    writeLine(out, EscapeXMLText(args[0]));
}

void runUnescape(const QStringList& args, QIODevice& out) {
    requireArgumentCount(args, 1);
    writeLine(out, UnescapeXMLText(args[0]));
}

constexpr std::array kXmlSubcommands{
    Subcommand{"xml", "FILE", "parses FILE with the mini XML reader and prints the tree", runXml},
    Subcommand{"escape", "TEXT", "prints TEXT escaped for XML", runEscape},
    Subcommand{"unescape", "TEXT", "prints TEXT with its XML escapes resolved", runUnescape},
};

} // namespace

std::span<const Subcommand> xmlSubcommands() {
    return kXmlSubcommands;
}

} // namespace velmor::tool
