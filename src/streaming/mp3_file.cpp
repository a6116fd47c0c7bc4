/*
 * Decodes MPEG audio frame headers and runs TMP3File's window of linked frame blocks. open()
 * measures both ID3 tags and fills two halves of kBlocksPerHalf blocks, recording in FrameOffsets
 * where each block starts. GetNextFrameSequence hands out blocks by mode, and ProcessBuffer
 * reloads one half with the next or previous stretch of the file once the current block nears a
 * window end, then swaps the halves' roles. Spit is an unloaded block returned when nothing can be
 * sent.
 */
#include "streaming/mp3_file.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace velmor {

namespace {

// Version codes and layer codes as they appear in the header; the others are MPEG-2.5 (0) and
// Layer III (1).
constexpr quint32 kMpeg1 = 3;
constexpr quint32 kMpeg2 = 2;
constexpr quint32 kReservedVersion = 1;
constexpr quint32 kLayer1 = 3;
constexpr quint32 kLayer2 = 2;
constexpr quint32 kReservedLayer = 0;

// kbit/s by bit-rate index; index 0 (free format) and 15 (invalid) give 0.
constexpr quint16 kMpeg1Layer1Rates[16] = {0,   32,  64,  96,  128, 160, 192, 224,
                                           256, 288, 320, 352, 384, 416, 448, 0};
constexpr quint16 kMpeg1Layer2Rates[16] = {0,   32,  48,  56,  64,  80,  96,  112,
                                           128, 160, 192, 224, 256, 320, 384, 0};
constexpr quint16 kMpeg1Layer3Rates[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                           112, 128, 160, 192, 224, 256, 320, 0};
constexpr quint16 kMpeg2Layer1Rates[16] = {0,   32,  48,  56,  64,  80,  96,  112,
                                           128, 144, 160, 176, 192, 224, 256, 0};
constexpr quint16 kMpeg2Layer23Rates[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                            64, 80, 96, 112, 128, 144, 160, 0};

constexpr quint32 kMpeg1Rates[3] = {44100, 48000, 32000};
constexpr quint32 kMpeg2Rates[3] = {22050, 24000, 16000};
constexpr quint32 kMpeg25Rates[3] = {11025, 12000, 8000};

constexpr quint32 kReservedBitrate = 32;
constexpr quint32 kReservedFrequency = 44100;

} // namespace

bool IsFrameSync(const quint8* header) {
    return header[0] == 0xFF && (header[1] & 0xE0) == 0xE0 && header[1] != 0xFF;
}

TID3HeaderInfo DecodeFrameHeader(const quint8* header) {
    TID3HeaderInfo info;
    info.MPEGVersion = (header[1] >> 3) & 3;
    info.Layer = (header[1] >> 1) & 3;
    info.Protection = (header[1] & 1) == 0;
    const quint32 rateIndex = header[2] >> 4;
    const quint32 frequencyIndex = (header[2] >> 2) & 3;
    info.Padding = (header[2] >> 1) & 1;
    info.ChannelMode = header[3] >> 6;

    const bool reserved = info.MPEGVersion == kReservedVersion || info.Layer == kReservedLayer;
    if (reserved) {
        info.Bitrate = kReservedBitrate;
    } else if (info.MPEGVersion == kMpeg1) {
        const quint16* table = info.Layer == kLayer1   ? kMpeg1Layer1Rates
                               : info.Layer == kLayer2 ? kMpeg1Layer2Rates
                                                       : kMpeg1Layer3Rates;
        info.Bitrate = table[rateIndex];
    } else {
        info.Bitrate = (info.Layer == kLayer1 ? kMpeg2Layer1Rates : kMpeg2Layer23Rates)[rateIndex];
    }

    // Frequency index 3 leaves Frequency at 0, which makes the check below return the header
    // unsized.
    if (info.MPEGVersion == kReservedVersion)
        info.Frequency = kReservedFrequency;
    else if (frequencyIndex < 3)
        info.Frequency = (info.MPEGVersion == kMpeg1   ? kMpeg1Rates
                          : info.MPEGVersion == kMpeg2 ? kMpeg2Rates
                                                       : kMpeg25Rates)[frequencyIndex];

    // A reserved code is no frame at all, whatever rates it decodes to; sending it would put
    // bytes on the stream that no decoder takes for audio.
    if (reserved || info.Bitrate == 0 || info.Frequency == 0)
        return info;
    const quint32 rate = info.Bitrate * 1000;
    if (info.Layer == kLayer1)
        info.FrameLength = (12 * rate / info.Frequency + info.Padding) * 4;
    else if (info.Layer == kLayer2 || info.MPEGVersion == kMpeg1)
        info.FrameLength = 144 * rate / info.Frequency + info.Padding;
    else
        info.FrameLength = 72 * rate / info.Frequency + info.Padding;
    return info;
}

bool HasID3v1Tag(FrameSource& file) {
    char tag[3];
    // Files shorter than 128 bytes have no tag, and a short read also counts as no tag.
    const qint64 at = file.size() - kID3v1TagLength;
    return at >= 0 && file.readAt(at, tag, 3) == 3 && tag[0] == 'T' && tag[1] == 'A' &&
           tag[2] == 'G';
}

qint64 GetID3v2TagLength(FrameSource& file) {
    quint8 h[10];
    // Example: size bytes 00 00 02 01 give (2 << 7) + 1 + 10 = 267, where the 10 covers the tag
    // header itself.
    if (file.readAt(0, h, 10) != 10 || h[0] != 'I' || h[1] != 'D' || h[2] != '3' ||
        (h[5] & 0x0F) != 0)
        return 0;
    // The size bytes are taken whole, as the tag writers of old files did.
    return (qint64(h[6]) << 21) + (qint64(h[7]) << 14) + (qint64(h[8]) << 7) + h[9] + 10;
}

std::mutex& TMP3File::readerLock() {
    static std::mutex lock;
    return lock;
}

TMP3File::TMP3File(const QString& FilePath) : CurFileName(FilePath) {
    MP3File = FileFrameSource::open(FilePath);
    if (!MP3File)
        throw std::runtime_error("cannot open " + FilePath.toStdString());
    open();
}

TMP3File::TMP3File(std::unique_ptr<FrameSource> source, const QString& name)
    : MP3File(std::move(source)), CurFileName(name) {
    if (!MP3File)
        throw std::runtime_error("no source for " + name.toStdString());
    open();
}

TMP3File::~TMP3File() = default;

void TMP3File::open() {
    // Spit is allocated first and never loaded, so it exists and stays empty even when the fill
    // below fails.
    storage_.push_back(std::make_unique<TMP3FrameBuffer>());
    Spit = storage_.back().get();
    try {
        EndOfFileNegOffset = HasID3v1Tag(*MP3File) ? qint32(kID3v1TagLength) : 0;
        audioEnd_ = MP3File->size() - EndOfFileNegOffset;
        FileCurPos = GetID3v2TagLength(*MP3File);
        // Entry 0 starts just after the ID3v2 tag; loading block 0 moves it to the first usable
        // frame header.
        FrameOffsets.assign(kFrameOffsetsInitialSize, -1);
        FrameOffsets[0] = FileCurPos;

        storage_.push_back(std::make_unique<TMP3FrameBuffer>());
        CurFrameBuffer = BufferStart = BufferEnd = Buffer1Start = storage_.back().get();
        LoadBlock(CurFrameBuffer, 0);
        // Blocks must load in order, since LoadBlock for k starts at the offset that block k - 1
        // recorded. Once the audio runs out, each later block holds one empty slot and is marked
        // as an end.
        for (quint32 k = 1; k < 2 * kBlocksPerHalf; ++k) {
            AppendBlock();
            LoadBlock(BufferEnd, k);
            if (k == kBlocksPerHalf - 1)
                Buffer1Stop = BufferEnd;
            if (k == kBlocksPerHalf)
                Buffer2Start = BufferEnd;
        }
        Buffer2Stop = BufferEnd;
    } catch (...) {
        // Send what there is and end.
        if (CurFrameBuffer)
            CurFrameBuffer->EndFrame = true;
    }
}

void TMP3File::AppendBlock() {
    storage_.push_back(std::make_unique<TMP3FrameBuffer>());
    TMP3FrameBuffer* block = storage_.back().get();
    block->PrevFrame = BufferEnd;
    BufferEnd->NextFrame = block;
    BufferEnd = block;
}

void TMP3File::setOffset(quint32 block, qint64 offset) {
    // Grows to block + 1 entries or double the size, whichever is larger, filling with -1: with
    // 8500 entries, block 8500 grows it to 17000.
    if (block >= FrameOffsets.size())
        FrameOffsets.resize(std::max<size_t>(size_t(block) + 1, FrameOffsets.size() * 2), -1);
    FrameOffsets[block] = offset;
}

qint64 TMP3File::findFrame(qint64 from, TID3HeaderInfo& info) {
    quint8 header[4];
    // Testing at + 4 against audioEnd_ keeps any header from being read inside an ID3v1 tag; a
    // failed read ends the search like finding nothing.
    for (qint64 at = std::max<qint64>(from, 0); at + 4 <= audioEnd_; ++at) {
        if (MP3File->readAt(at, header, 4) != 4)
            return -1;
        if (!IsFrameSync(header))
            continue;
        info = DecodeFrameHeader(header);
        // A header that cannot be sized (free format, invalid codes) is searched past like
        // any other byte; guessing its length would send bytes that are not a frame.
        if (info.FrameLength != 0)
            return at;
    }
    return -1;
}

void TMP3File::LoadBlock(PMP3frameBuffer block, quint32 k) {
    block->StartFrame = k == 0;
    // Block 0 searches again for the first frame every time it is loaded; when there is none, its
    // offset becomes at least audioEnd_, so the block comes out empty.
    if (k == 0) {
        TID3HeaderInfo info;
        const qint64 first = findFrame(FrameOffsets[0], info);
        FrameOffsets[0] = first >= 0 ? first : std::max(FrameOffsets[0], audioEnd_);
    }
    block->EndFrame = false;
    qint64 cur = blockOffset(k);
    if (cur < 0)
        cur = audioEnd_; // never reached: nothing to load
    block->FramesInArray = kFramesPerBlock;
    block->BlockNo = k;
    // The slot in which the end is reached is counted, so an end block holds 1 to 20 slots, and
    // its last slot is empty when no frame was left.
    for (int i = 0; i < kFramesPerBlock; ++i) {
        ReadFrame(block->MP3Frames[size_t(i)], cur);
        if (cur >= audioEnd_) {
            block->FramesInArray = quint16(i + 1);
            block->EndFrame = true;
            break;
        }
    }
    setOffset(k + 1, cur);
}

bool TMP3File::ReadFrame(TMP3FrameSlot& slot, qint64& cur) {
    slot.FrameLength = 0;
    slot.FileOffset = -1;
    if (cur >= audioEnd_)
        return false;
    TID3HeaderInfo info;
    const qint64 at = findFrame(cur, info);
    if (at < 0) {
        cur = audioEnd_;
        return false;
    }
    slot.FileOffset = at;
    if (at + info.FrameLength > audioEnd_) {
        // Cut off by the end of the file (or runs into the ID3v1 tag): not a whole frame.
        cur = audioEnd_;
        return false;
    }
    // A frame of kShortFrameLength bytes or fewer, or one that reads short, keeps FrameLength 0
    // and is not sent, yet cur still moves past it.
    if (info.FrameLength > quint32(kShortFrameLength) &&
        MP3File->readAt(at, slot.FrameData.data(), info.FrameLength) == qint64(info.FrameLength))
        slot.FrameLength = quint16(info.FrameLength);
    cur = at + info.FrameLength;
    return true;
}

PMP3frameBuffer TMP3File::GetNextFrameSequence() {
    switch (mode()) {
    case kModeStopped:
    case kModePaused:
    case kModePlaying:
        return NextBlock();
    case kModeFastForward:
        return FastForwardStep();
    case kModeFastRewind:
        return RewindStep();
    default:
        return nullptr;
    }
}

PMP3frameBuffer TMP3File::NextBlock() {
    if (!CurFrameBuffer)
        return Spit;
    // The window only moves on this thread, between blocks, so a block without a successor
    // that is not the last one cannot be waited for; there is nothing to send.
    if (!CurFrameBuffer->NextFrame && !CurFrameBuffer->EndFrame)
        return Spit;
    // The first call returns the current block without moving; an end block is returned again on
    // every later call.
    if (FirstSendFrame || CurFrameBuffer->EndFrame) {
        FirstSendFrame = false;
        return CurFrameBuffer;
    }
    CurFrameBuffer = CurFrameBuffer->NextFrame;
    return CurFrameBuffer;
}

PMP3frameBuffer TMP3File::FastForwardStep() {
    PMP3frameBuffer last = nullptr;
    // Each of the fastSpeed steps moves the window as needed; at speed 0 nothing moves and null is
    // returned.
    for (int i = fastSpeed(); i > 0; --i) {
        last = NextBlock();
        ProcessBuffer();
    }
    return last;
}

PMP3frameBuffer TMP3File::RewindStep() {
    PMP3frameBuffer last = nullptr;
    for (int i = fastSpeed(); i > 0; --i) {
        // A block with no predecessor that is not the file's first lies at a window start that
        // could not be moved back, so rewinding ends and play resumes.
        if (!CurFrameBuffer || (!CurFrameBuffer->StartFrame && !CurFrameBuffer->PrevFrame)) {
            SetMode(kModePlaying);
            return NextBlock();
        }
        if (CurFrameBuffer->StartFrame) {
            SetMode(kModePlaying);
            last = NextBlock();
        } else {
            CurFrameBuffer = CurFrameBuffer->PrevFrame;
            last = CurFrameBuffer;
        }
        ProcessBuffer();
    }
    return last;
}

bool TMP3File::PrevBufferRequired() const {
    // Example with BufferBoundaryLimit 16: a window starting at block 50 asks for its previous
    // half once the current block is 66 or lower; a window starting at block 0 never does.
    return CurFrameBuffer && BufferStart &&
           CurFrameBuffer->BlockNo <= BufferStart->BlockNo + BufferBoundaryLimit &&
           BufferStart->BlockNo >= quint32(kBlocksPerHalf);
}

bool TMP3File::NextBufferRequired() const {
    // Example: a window ending at block 99 asks for its next half once the current block reaches
    // 83, unless that last block is the end of the audio.
    return CurFrameBuffer && BufferEnd &&
           quint64(CurFrameBuffer->BlockNo) + BufferBoundaryLimit >= BufferEnd->BlockNo &&
           !BufferEnd->EndFrame;
}

void TMP3File::ProcessBuffer() {
    // The loads relink their halves before rethrowing, so a dropped exception still leaves the
    // window linked.
    if (!CurFrameBuffer || CurFrameBuffer->EndFrame || !Buffer2Stop)
        return;
    try {
        if (PrevBufferRequired())
            LoadPrevHalf();
        if (NextBufferRequired())
            LoadNextHalf();
    } catch (...) {
    }
}

void TMP3File::CheckBuffer() {
    if (CurFrameBuffer && !CurFrameBuffer->EndFrame &&
        (NextBufferRequired() || PrevBufferRequired()))
        ProcessBuffer();
}

void TMP3File::JumpToFrameNo(qint64 FramePos) {
    // Only targets before the current block's first frame, BlockNo * 20, are handled. Example at
    // fast speed 4 from block 30 towards frame 450: steps reach block 26 (frame 520), then block
    // 22 (frame 440), and stop there.
    if (!CurFrameBuffer || FramePos >= qint64(CurFrameBuffer->BlockNo) * kFramesPerBlock)
        return;
    quint32 previous = CurFrameBuffer->BlockNo;
    for (;;) {
        const PMP3frameBuffer block = RewindStep();
        // No step possible (fast speed 0), the target reached, or the start of the file
        // reached, where a rewind turns forwards again.
        if (!block || qint64(block->BlockNo) * kFramesPerBlock < FramePos ||
            block->BlockNo >= previous)
            return;
        previous = block->BlockNo;
    }
}

void TMP3File::UnlinkHalves() {
    // Cuts the joint between the front half (Buffer1) and the back half (Buffer2) under the shared
    // lock, so the half being reloaded is detached.
    std::lock_guard guard(readerLock());
    Buffer1Stop->NextFrame = nullptr;
    Buffer2Start->PrevFrame = nullptr;
}

void TMP3File::RelinkHalves() {
    std::lock_guard guard(readerLock());
    // Puts the reloaded half on the far side of the kept one and swaps the names, so Buffer1Start
    // is again BufferStart and Buffer2Stop is BufferEnd.
    Buffer2Stop->NextFrame = Buffer1Start;
    Buffer1Start->PrevFrame = Buffer2Stop;
    BufferStart = Buffer2Start;
    BufferEnd = Buffer1Stop;
    std::swap(Buffer1Start, Buffer2Start);
    std::swap(Buffer1Stop, Buffer2Stop);
}

void TMP3File::LoadNextHalf() {
    UnlinkHalves();
    // The front half is refilled with the blocks after the window's last one: a window ending at
    // 99 reloads its first 50 blocks as 100 to 149.
    const quint32 n = BufferEnd->BlockNo;
    PMP3frameBuffer endBlock = nullptr;
    try {
        PMP3frameBuffer block = Buffer1Start;
        for (quint32 i = 0; i < quint32(kBlocksPerHalf) && block; ++i, block = block->NextFrame) {
            LoadBlock(block, n + 1 + i);
            if (block->EndFrame) {
                endBlock = block;
                break;
            }
        }
    } catch (...) {
        RelinkHalves();
        throw;
    }
    RelinkHalves();
    // When the audio ends inside the reloaded half, the window's last block takes the end block's
    // number and end mark, so NextBufferRequired asks for nothing more.
    if (endBlock) {
        BufferEnd->BlockNo = endBlock->BlockNo;
        BufferEnd->EndFrame = true;
    }
}

void TMP3File::LoadPrevHalf() {
    UnlinkHalves();
    // The back half is refilled with the 50 blocks before the window's first one, clamped at 0: a
    // window starting at 100 reloads it as 50 to 99.
    const quint32 s = BufferStart->BlockNo >= quint32(kBlocksPerHalf)
                          ? BufferStart->BlockNo - quint32(kBlocksPerHalf)
                          : 0;
    try {
        PMP3frameBuffer block = Buffer2Start;
        for (quint32 i = 0; i < quint32(kBlocksPerHalf) && block; ++i, block = block->NextFrame)
            LoadBlock(block, s + i);
    } catch (...) {
        RelinkHalves();
        throw;
    }
    RelinkHalves();
}

FrameCount CountFrames(TMP3File& file) {
    FrameCount count;
    for (;;) {
        // Advances the reader itself, so counting starts at its current block and leaves it at the
        // end; each block is counted once, the end block included.
        const PMP3frameBuffer block = file.NextBlock();
        if (!block || block == file.Spit)
            break;
        ++count.blocks;
        count.lastBlockFrames = block->FramesInArray;
        for (int i = 0; i < block->FramesInArray; ++i) {
            const quint16 length = block->MP3Frames[size_t(i)].FrameLength;
            if (length > 0) {
                ++count.frames;
                count.bytes += length;
            }
        }
        if (block->EndFrame)
            break;
        file.ProcessBuffer();
    }
    return count;
}

} // namespace velmor
