// Feeds arbitrary bytes from a remote display through the line framer, in chunks, and runs every
// line as a command of a text control server whose library texts hold control characters and
// non-ASCII letters. Checks what the server relies on: the framer's buffer stays within its cap,
// lines are 7-bit text without LF, modes stay in their ranges, and every line sent is printable
// ASCII that ends in the one CR LF.
#include "remote/text_control_server.h"
#include "remote/text_protocol.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace velmor;

namespace {

constexpr qsizetype kCap = 256;

const QString kAwkward = QString::fromUtf8("a| b\x01\r\nc\x7f\xc3\xa9\xf0\x9f\x8e\xb5");

void checkOutgoing(const QString& line) {
    const QByteArray wire = TextWireBytes(line);
    if (wire.count('\n') != 1 || wire.count('\r') != 1 || !wire.endsWith("\r\n"))
        std::abort();
    for (qsizetype i = 0; i + 2 < wire.size(); ++i) {
        const auto c = static_cast<unsigned char>(wire[i]);
        if (c < 32 || c > 126)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_text_control";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    TClient server;
    server.SetClientList({kAwkward, kAwkward});
    server.SetTrack(kAwkward);
    server.TRepeat = [](int mode) {
        if (mode < 0 || mode > 2)
            std::abort();
    };
    server.TShuffle = [](int mode) {
        if (mode < 0 || mode > 1)
            std::abort();
    };
    int lists = 0;
    server.TOnList = [&](int) { ++lists; };

    TextLineFramer framer(kCap);
    size_t i = 0;
    while (i < size && !framer.overflowed()) {
        // Each chunk starts with a byte giving its length.
        const size_t control = data[i++];
        const size_t length = std::min<size_t>((control & 0x3f) + 1, size - i);
        framer.append(QByteArrayView(data + i, static_cast<qsizetype>(length)));
        i += length;
        if (framer.buffered() > kCap + 1)
            std::abort();
        while (std::optional<QString> line = framer.next()) {
            if (line->contains(u'\n') || line->size() > kCap)
                std::abort();
            for (const QChar c : *line) {
                if (c.unicode() > 127)
                    std::abort();
            }
            server.ExecuteCmd(*line);
            const TextScreenState& s = server.Screen();
            if (s.repeatMode < 0 || s.repeatMode > 2 || s.shuffleMode < 0 || s.shuffleMode > 1)
                std::abort();
            checkOutgoing(TextListItemLine(*line));
            checkOutgoing(TextRaiseMessageLine(*line));
            checkOutgoing(TextStatusLine(s));
            checkOutgoing(TextTrackTextLine(*line, kAwkward, *line, kAwkward));
        }
    }
    return 0;
}
