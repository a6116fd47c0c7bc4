// Feeds arbitrary bytes to the MPEG frame walk that times streams without a Xing header.
#include "storage/scan/mpeg_duration.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView audio(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<qint64> ms = velmor::MpegAudioDurationMs(audio);
    // No frame is shorter than 21 bytes nor longer than 1152 samples at 8 kHz (144 ms).
    if (ms && (*ms < 0 || *ms > (qint64(size) / 21 + 1) * 144))
        std::abort();
    return 0;
}
