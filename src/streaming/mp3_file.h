// TMP3File, the MP3 frame reader: cuts one MP3 file into whole MPEG audio frames and hands them
// to the stream sender a block of 20 frames at a time, keeping a window of 100 blocks in memory.
// Everything runs on the sender thread except SetMode and SetFastSpeed, which any thread may
// call. The reader reads its file and nothing else; it never touches a socket.
#pragma once

#include "streaming/frame_source.h"

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velmor {

// Stream and frame-reader modes.
constexpr int kModeStopped = 0;
constexpr int kModePaused = 1;
constexpr int kModePlaying = 2;
constexpr int kModeFastForward = 3;
constexpr int kModeFastRewind = 4;

constexpr int kFramesPerBlock = 20;
constexpr int kBlocksPerHalf = 50;
// The longest frame any header describes: MPEG-2.5 Layer II at 160 kbit/s and 8000 Hz, padded.
// Slots hold that much so that no frame is ever cut.
constexpr int kMaxFrameLength = 2881;
// Frames this short are skipped rather than sent.
constexpr int kShortFrameLength = 24;
constexpr int kFrameOffsetsInitialSize = 8500;
constexpr quint32 kBufferBoundaryLimit = 16;
constexpr int kDefaultFastSpeed = 4;
constexpr qint64 kID3v1TagLength = 128;

struct TMP3FrameSlot {
    quint16 FrameLength = 0; // bytes to send; 0: nothing to send for this slot
    qint64 FileOffset = -1;  // where the frame starts in the file
    std::array<quint8, kMaxFrameLength> FrameData{};
};

struct TMP3FrameBuffer {
    std::array<TMP3FrameSlot, kFramesPerBlock> MP3Frames{};
    quint16 FramesInArray = 0;
    // 32 bits: a long recording (an audio book, a DJ mix) has more than 65,535 blocks.
    quint32 BlockNo = 0;
    bool StartFrame = false;
    bool EndFrame = false;
    TMP3FrameBuffer* NextFrame = nullptr;
    TMP3FrameBuffer* PrevFrame = nullptr;
};
using PMP3frameBuffer = TMP3FrameBuffer*;

// The decoded 4-byte frame header.
struct TID3HeaderInfo {
    quint32 MPEGVersion = 0; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    quint32 Layer = 0;       // 1 Layer III, 2 Layer II, 3 Layer I, 0 reserved
    bool Protection = false; // a CRC follows the header
    quint32 Bitrate = 0;     // kbit/s
    quint32 Frequency = 0;   // Hz
    quint32 ChannelMode = 0;
    quint32 Padding = 0;
    // Whole frame in bytes, header included; 0 when the header describes no frame that can be
    // sized (free format, a reserved or invalid code).
    quint32 FrameLength = 0;
};

// 0xFF, then a byte with its top three bits set that is not 0xFF.
bool IsFrameSync(const quint8* header);
// Bit rates and sample rates from ISO/IEC 11172-3 and 13818-3; frame lengths by each layer's
// own rule (384 samples for Layer I, 1152 for Layer II, 1152 or 576 for Layer III).
TID3HeaderInfo DecodeFrameHeader(const quint8* header);
// The last 128 bytes start with "TAG".
bool HasID3v1Tag(FrameSource& file);
// Length of a leading ID3v2 tag with its 10-byte header; 0 without one or when its flags
// carry bits this reader does not know.
qint64 GetID3v2TagLength(FrameSource& file);

class TMP3File {
public:
    // Opens the file and fills the whole window; throws std::runtime_error when the file cannot
    // be opened.
    explicit TMP3File(const QString& FilePath);
    // The same over any byte source (tests and the fuzzer read from memory).
    TMP3File(std::unique_ptr<FrameSource> source, const QString& name);
    ~TMP3File();
    TMP3File(const TMP3File&) = delete;
    TMP3File& operator=(const TMP3File&) = delete;

    // The block to send next: NextBlock in modes 0 to 2, FastForwardStep in 3, RewindStep in 4,
    // null in any other mode.
    PMP3frameBuffer GetNextFrameSequence();
    void SetMode(int ModeInt) { PlayMode.store(quint8(ModeInt), std::memory_order_relaxed); }
    void SetFastSpeed(int Speed) { FastSpeed.store(quint8(Speed), std::memory_order_relaxed); }
    int mode() const { return PlayMode.load(std::memory_order_relaxed); }
    int fastSpeed() const { return FastSpeed.load(std::memory_order_relaxed); }

    PMP3frameBuffer NextBlock();
    PMP3frameBuffer FastForwardStep();
    PMP3frameBuffer RewindStep();
    // Moves the window when the current block comes near one of its ends; failures swallowed.
    void ProcessBuffer();
    bool NextBufferRequired() const;
    bool PrevBufferRequired() const;
    void CheckBuffer();
    // Steps back until the current block starts before FramePos, or the start of the file is
    // reached. Never moves forwards.
    void JumpToFrameNo(qint64 FramePos);

    // File size less a trailing ID3v1 tag.
    qint64 audioEnd() const { return audioEnd_; }
    qint64 blockOffset(quint32 block) const {
        return block < FrameOffsets.size() ? FrameOffsets[block] : -1;
    }

    // Guards the relinking of any reader's window halves.
    static std::mutex& readerLock();

    qint32 EndOfFileNegOffset = 0;
    PMP3frameBuffer CurFrameBuffer = nullptr;
    PMP3frameBuffer BufferStart = nullptr;
    PMP3frameBuffer BufferEnd = nullptr;
    std::unique_ptr<FrameSource> MP3File;
    qint64 FileCurPos = 0; // just after the ID3v2 tag
    PMP3frameBuffer Spit = nullptr;
    // Entry k: file offset of block k, -1 until known. Grows past its first 8500 entries when a
    // file is that long.
    std::vector<qint64> FrameOffsets;
    PMP3frameBuffer Buffer1Start = nullptr, Buffer1Stop = nullptr;
    PMP3frameBuffer Buffer2Start = nullptr, Buffer2Stop = nullptr;
    quint32 BufferBoundaryLimit = kBufferBoundaryLimit;
    QString CurFileName;
    bool FirstSendFrame = true;
    std::atomic<quint8> PlayMode{kModePlaying};
    std::atomic<quint8> FastSpeed{kDefaultFastSpeed};

private:
    void open();
    void LoadBlock(PMP3frameBuffer block, quint32 k);
    // Reads the frame at or after cur into the slot; false when no frame is left.
    bool ReadFrame(TMP3FrameSlot& slot, qint64& cur);
    // The offset of the first usable frame header at or after from, or -1.
    qint64 findFrame(qint64 from, TID3HeaderInfo& info);
    void AppendBlock();
    void LoadNextHalf();
    void LoadPrevHalf();
    void UnlinkHalves();
    void RelinkHalves();
    void setOffset(quint32 block, qint64 offset);

    qint64 audioEnd_ = 0;
    // Owns every block, Spit included; the window links them.
    std::vector<std::unique_ptr<TMP3FrameBuffer>> storage_;
};

// What the sender would send of a whole file in normal play.
struct FrameCount {
    qint64 blocks = 0;          // blocks handed out, the last one included
    qint64 frames = 0;          // frames with bytes to send
    qint64 lastBlockFrames = 0; // FramesInArray of the last block
    qint64 bytes = 0;
};
// Walks the reader in normal play from its current position to the end of the audio.
FrameCount CountFrames(TMP3File& file);

} // namespace velmor
