// Feeds arbitrary bytes to the cover art server's request check in pieces, as a connection reads
// them: the kept head never grows past its bound, and a verdict once given does not depend on how
// the bytes were split.
#include "remote/art_server.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace velmor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // The first two bytes choose the bound and the piece size; the rest is what the client sent.
    const int maxBytes = 16 + data[0] * 4;
    const std::size_t piece = 1 + data[1] % 64;
    const QByteArray sent(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    QByteArray head;
    ArtRequest verdict = ArtRequest::Incomplete;
    for (qsizetype at = 0; at < sent.size() && verdict == ArtRequest::Incomplete;
         at += qsizetype(piece)) {
        // As the connection reads: never more than one byte past the bound.
        const qsizetype room = maxBytes + 1 - head.size();
        head += sent.mid(at, qMin<qsizetype>(qsizetype(piece), room));
        if (head.size() > maxBytes + 1)
            std::abort();
        verdict = ClassifyArtRequest(head, maxBytes);
    }
    // All at once, cut at the same bound, the verdict is the same.
    const ArtRequest whole = ClassifyArtRequest(sent.left(maxBytes + 1), maxBytes);
    if (verdict != ArtRequest::Incomplete && whole != verdict)
        std::abort();
    if (verdict == ArtRequest::Get && !sent.startsWith("GET "))
        std::abort();
    return 0;
}
