// Feeds arbitrary files to the MP3 frame reader, driven through its modes by the first bytes of
// the input, and checks that every frame it hands out is a whole frame of the file: a header
// that sizes it, the file's own bytes, inside the audio.
#include "streaming/mp3_file.h"

#include <QByteArray>

#include <cstdlib>
#include <cstring>

namespace {

using velmor::PMP3frameBuffer;
using velmor::TMP3File;

QByteArray file;

void check(const TMP3File& reader, PMP3frameBuffer block) {
    if (!block)
        return;
    if (block->FramesInArray > velmor::kFramesPerBlock)
        std::abort();
    for (int i = 0; i < block->FramesInArray; ++i) {
        const velmor::TMP3FrameSlot& slot = block->MP3Frames[size_t(i)];
        if (slot.FrameLength == 0)
            continue;
        if (slot.FileOffset < reader.FileCurPos ||
            slot.FileOffset + slot.FrameLength > reader.audioEnd() ||
            slot.FrameLength <= velmor::kShortFrameLength)
            std::abort();
        const auto* bytes = reinterpret_cast<const quint8*>(file.constData() + slot.FileOffset);
        if (std::memcmp(slot.FrameData.data(), bytes, slot.FrameLength) != 0 ||
            !velmor::IsFrameSync(bytes) ||
            velmor::DecodeFrameHeader(bytes).FrameLength != slot.FrameLength)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Byte 0: how many of the following bytes are commands (low 5 bits), and how many times
    // the rest is repeated to make the file (1 to 128, top 3 bits), so that files long enough
    // to move the window come from short inputs.
    const size_t commands = size > 0 ? std::min<size_t>(data[0] % 32, size - 1) : 0;
    const int repeats = size > 0 ? 1 << (data[0] >> 5) : 1;
    const size_t start = size > 0 ? 1 + commands : 0;
    const QByteArray body(reinterpret_cast<const char*>(data + start), qsizetype(size - start));
    file = body.repeated(repeats);
    TMP3File reader(std::make_unique<velmor::MemoryFrameSource>(file), "fuzz");

    for (size_t c = 0; c < commands; ++c) {
        const uint8_t command = data[1 + c];
        const int argument = command >> 3;
        switch (command % 6) {
        case 0:
            check(reader, reader.GetNextFrameSequence());
            reader.ProcessBuffer();
            break;
        case 1:
            reader.SetMode(argument % 6); // 5 is no mode at all
            break;
        case 2:
            reader.SetFastSpeed(argument);
            break;
        case 3:
            reader.JumpToFrameNo(qint64(argument) * 20);
            check(reader, reader.CurFrameBuffer);
            break;
        case 4:
            reader.CheckBuffer();
            break;
        default:
            for (int i = 0; i < 40; ++i) {
                check(reader, reader.GetNextFrameSequence());
                reader.ProcessBuffer();
            }
            break;
        }
    }

    // Then normal play to the end, which must come, with frames in file order.
    reader.SetMode(velmor::kModePlaying);
    const qint64 blockLimit = file.size() / (velmor::kFramesPerBlock * 24) + 300;
    qint64 lastOffset = -1;
    for (qint64 blocks = 0;; ++blocks) {
        if (blocks > blockLimit)
            std::abort();
        const PMP3frameBuffer block = reader.GetNextFrameSequence();
        check(reader, block);
        if (!block || block == reader.Spit)
            break;
        for (int i = 0; i < block->FramesInArray; ++i) {
            const velmor::TMP3FrameSlot& slot = block->MP3Frames[size_t(i)];
            if (slot.FrameLength == 0)
                continue;
            if (slot.FileOffset <= lastOffset)
                std::abort();
            lastOffset = slot.FileOffset;
        }
        if (block->EndFrame)
            break;
        reader.ProcessBuffer();
    }
    return 0;
}
