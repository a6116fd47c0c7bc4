// The frame reader on files whose layout is known byte for byte: what it hands out must be the
// file's own frames, whole, in order, and nothing else.
#include "streaming/mp3_file.h"

#include "support/temp_tree.h"
#include "synthetic_mp3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace velmor {
namespace {

using test::FrameIndex;
using test::Frames;

// Wraps the bytes in a MemoryFrameSource and moves it into the reader, so every test reads from
// memory without a file on disk; the reader owns the source from here on.
std::unique_ptr<TMP3File> readerOf(const QByteArray& file) {
    return std::make_unique<TMP3File>(std::make_unique<MemoryFrameSource>(file), "memory");
}

// One frame as handed out: the block it came in and where it starts in the file.
struct Handed {
    quint32 block;
    qint64 offset;
    int length;
    // The defaulted comparison checks block, offset and length together, so whole vectors of
    // Handed can be compared with one EXPECT_EQ and a mismatch shows the differing frame.
    bool operator==(const Handed&) const = default;
};

// Every frame with bytes must be the file's bytes at its offset.
void expectFileBytes(const TMP3FrameBuffer& block, const QByteArray& file) {
    // Only the first FramesInArray slots count. A slot with length 0 carries nothing, so there is
    // nothing to compare it with.
    for (int i = 0; i < block.FramesInArray; ++i) {
        const TMP3FrameSlot& slot = block.MP3Frames[size_t(i)];
        if (slot.FrameLength == 0)
            continue;
        // Both bounds are asserted before the memcmp, so the compare never reads outside the file.
        // A failed ASSERT here leaves only this helper, not the calling test.
        ASSERT_GE(slot.FileOffset, 0);
        ASSERT_LE(slot.FileOffset + slot.FrameLength, file.size());
        ASSERT_EQ(std::memcmp(slot.FrameData.data(), file.constData() + slot.FileOffset,
                              slot.FrameLength),
                  0)
            << "block " << block.BlockNo << " slot " << i;
    }
}

// Collects what one playthrough handed out. lastBlockFrames is overwritten on every block, so at
// the end it holds the count of the final block. emptySlots sums the zero-length slots over all
// blocks.
struct PlayResult {
    std::vector<Handed> frames; // frames with bytes, in the order handed out
    std::vector<quint32> blocks;
    int lastBlockFrames = 0;
    int emptySlots = 0;
};

// Normal play to the end, as the sender does it: a block, then the window check.
PlayResult playToEnd(TMP3File& reader, const QByteArray& file) {
    PlayResult result;
    // The cap ends the loop if a reader never reports EndFrame, so such a reader cannot hang the
    // test.
    for (int guard = 0; guard < 1000000; ++guard) {
        const PMP3frameBuffer block = reader.GetNextFrameSequence();
        // In plain play every call must yield a real block. A null pointer or the reader's Spit
        // buffer is recorded as a failure and ends the play.
        if (!block || block == reader.Spit) {
            ADD_FAILURE() << "no block after " << result.blocks.size();
            break;
        }
        expectFileBytes(*block, file);
        result.blocks.push_back(block->BlockNo);
        result.lastBlockFrames = block->FramesInArray;
        for (int i = 0; i < block->FramesInArray; ++i) {
            const TMP3FrameSlot& slot = block->MP3Frames[size_t(i)];
            if (slot.FrameLength)
                result.frames.push_back({block->BlockNo, slot.FileOffset, slot.FrameLength});
            else
                ++result.emptySlots;
        }
        // The loop stops on EndFrame before ProcessBuffer, so the last block is never followed by
        // a window check.
        if (block->EndFrame)
            break;
        // The window check comes after each handed block, as in the sender, so the reader's window
        // moves on with play.
        reader.ProcessBuffer();
    }
    return result;
}

// Version and Layer are the raw header codes: version 3 with layer 1 is MPEG-1 Layer III, as the
// group comments mark. For Layer III, 144 * 128000 / 44100 = 417.96 is cut to 417, and padding
// adds one byte (418). For Layer I, 12 * 448000 / 32000 = 168 slots of 4 bytes gives 672.
TEST(FrameHeaderTest, DecodesTheHeaderFields) {
    struct Case {
        const char* header;
        quint32 version, layer;
        bool protection;
        quint32 bitrate, frequency, padding, channelMode, length;
    };
    const Case cases[] = {
        // MPEG-1 Layer III
        {"FFFB9000", 3, 1, false, 128, 44100, 0, 0, 417},
        {"FFFA92C0", 3, 1, true, 128, 44100, 1, 3, 418},
        {"FFFBE800", 3, 1, false, 320, 32000, 0, 0, 1440},
        {"FFFBEA40", 3, 1, false, 320, 32000, 1, 1, 1441},
        {"FFFB1400", 3, 1, false, 32, 48000, 0, 0, 96},
        // MPEG-1 Layer II and Layer I have lengths of their own
        {"FFFDEA00", 3, 2, false, 384, 32000, 1, 0, 1729},
        {"FFFDE400", 3, 2, false, 384, 48000, 0, 0, 1152},
        {"FFFEE800", 3, 3, true, 448, 32000, 0, 0, 672},
        {"FFFE1200", 3, 3, true, 32, 44100, 1, 0, 36},
        // MPEG-2 and MPEG-2.5
        {"FFF31000", 2, 1, false, 8, 22050, 0, 0, 26},
        {"FFF31400", 2, 1, false, 8, 24000, 0, 0, 24},
        {"FFF3E800", 2, 1, false, 160, 16000, 0, 0, 720},
        {"FFF5E800", 2, 2, false, 160, 16000, 0, 0, 1440},
        {"FFF7E400", 2, 3, false, 256, 24000, 0, 0, 512},
        {"FFE31800", 0, 1, false, 8, 8000, 0, 0, 72},
        {"FFE3EA00", 0, 1, false, 160, 8000, 1, 0, 1441},
        {"FFE5EA00", 0, 2, false, 160, 8000, 1, 0, 2881},
        // no length: free format, bit-rate index 15, sample-rate index 3, reserved codes
        {"FFFB0000", 3, 1, false, 0, 44100, 0, 0, 0},
        {"FFFBF000", 3, 1, false, 0, 44100, 0, 0, 0},
        {"FFFB9C00", 3, 1, false, 128, 0, 0, 0, 0},
        {"FFEB9000", 1, 1, false, 32, 44100, 0, 0, 0},
        {"FFF99000", 3, 0, false, 32, 44100, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const QByteArray bytes = QByteArray::fromHex(c.header);
        const TID3HeaderInfo info =
            DecodeFrameHeader(reinterpret_cast<const quint8*>(bytes.data()));
        EXPECT_EQ(info.MPEGVersion, c.version);
        EXPECT_EQ(info.Layer, c.layer);
        EXPECT_EQ(info.Protection, c.protection);
        EXPECT_EQ(info.Bitrate, c.bitrate);
        EXPECT_EQ(info.Frequency, c.frequency);
        EXPECT_EQ(info.Padding, c.padding);
        EXPECT_EQ(info.ChannelMode, c.channelMode);
        EXPECT_EQ(info.FrameLength, c.length);
        // Every decoded length, the largest here being 2881, must fit in a frame buffer of
        // kMaxFrameLength.
        EXPECT_LE(info.FrameLength, quint32(kMaxFrameLength));
    }
}

// FFFF9000 carries the eleven sync bits and is still refused, while FFE0 and FFFE pass. Two whole
// 0xFF bytes therefore do not count as a sync. Any first byte other than FF fails.
TEST(FrameHeaderTest, SyncNeedsElevenBitsAndNotTwoFullBytes) {
    const std::pair<const char*, bool> cases[] = {
        {"FFFB9000", true},  {"FFE00000", true},  {"FFFE0000", true},  {"FFFF9000", false},
        {"FFDF9000", false}, {"FEFB9000", false}, {"00FB9000", false},
    };
    for (const auto& [header, sync] : cases) {
        const QByteArray bytes = QByteArray::fromHex(header);
        EXPECT_EQ(IsFrameSync(reinterpret_cast<const quint8*>(bytes.data())), sync) << header;
    }
}

TEST(FrameHeaderTest, FindsTheTagsAtBothEnds) {
    struct Case {
        const char* name;
        QByteArray file;
        qint64 id3v2Length;
        bool id3v1;
    };
    // Setting byte 5 to 0x01 makes the tag go uncounted: its expected length is 0.
    QByteArray unknownFlags = test::Id3v2Tag(20) + Frames(test::kNormalFrame, 1);
    unknownFlags[5] = char(0x01);
    // A tag of size 0 followed by 200 zero bytes. The size bytes are then patched so that the size
    // comes to 256, and 266 with the 10-byte header.
    QByteArray wholeSizeBytes = test::Id3v2Tag(0) + QByteArray(200, '\0');
    wholeSizeBytes[8] = char(0x01);
    wholeSizeBytes[9] = char(0x80); // taken whole: 1 * 128 + 128
    const Case cases[] = {
        {"none", Frames(test::kNormalFrame, 2), 0, false},
        {"v2", test::Id3v2Tag(300) + Frames(test::kNormalFrame, 1), 310, false},
        {"v2 footer flag set", unknownFlags, 0, false},
        {"v2 size bytes taken whole", wholeSizeBytes, 266, false},
        {"v1", Frames(test::kNormalFrame, 1) + test::Id3v1Tag(), 0, true},
        {"both", test::Id3v2Tag(5) + Frames(test::kNormalFrame, 1) + test::Id3v1Tag(), 15, true},
        {"exactly a v1 tag", test::Id3v1Tag(), 0, true},
        {"shorter than a v1 tag", QByteArray("TAG"), 0, false},
        {"shorter than a v2 header", QByteArray("ID3\x03"), 0, false},
        {"empty", QByteArray(), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFrameSource source(c.file);
        // The length includes the 10-byte header: Id3v2Tag(300) gives 310 and Id3v2Tag(5) gives
        // 15. Inputs shorter than a header give 0 and false rather than an error.
        EXPECT_EQ(GetID3v2TagLength(source), c.id3v2Length);
        EXPECT_EQ(HasID3v1Tag(source), c.id3v1);
    }
}

TEST(FrameReaderTest, HandsOutTheFramesOfTheFileInOrder) {
    using test::kBigFrame, test::kNormalFrame, test::kPaddedFrame, test::kSmallFrame;
    struct Case {
        const char* name;
        QByteArray before; // tag and junk before the first frame
        std::vector<test::FrameShape> shapes;
        int count;
        bool id3v1;
        int blocks;
        int lastBlockFrames;
    };
    // With 20 frames per block, 40 frames fill exactly 2 blocks. 2345 frames need 118 blocks with
    // 5 in the last, and 8600 * 20 + 3 frames need 8601 blocks with 3 in the last.
    const Case cases[] = {
        {"tags and junk around 7 frames",
         test::Id3v2Tag(40) + test::RefusedHeaders(),
         {kNormalFrame},
         7,
         true,
         1,
         7},
        {"40 frames end at a block boundary", {}, {kNormalFrame}, 40, false, 2, 20},
        {"mixed lengths across the window",
         test::Id3v2Tag(3) + QByteArray("\xFF\xFF junk"),
         {kNormalFrame, kPaddedFrame, kSmallFrame, kBigFrame, kNormalFrame},
         2345,
         true,
         118,
         5},
        {"longer than the first offset table", {}, {kSmallFrame}, 8600 * 20 + 3, false, 8601, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray file = c.before;
        std::vector<Handed> expected;
        for (int i = 0; i < c.count; ++i) {
            const test::FrameShape& shape = c.shapes[size_t(i) % c.shapes.size()];
            // The offset is the file size before the frame is appended, so it already includes
            // whatever `before` holds. The block is the frame index divided by kFramesPerBlock.
            expected.push_back({quint32(i / kFramesPerBlock), file.size(), shape.length});
            file += test::Frame(shape, quint32(i));
        }
        if (c.id3v1)
            file += test::Id3v1Tag();

        const auto reader = readerOf(file);
        // The 128-byte ID3v1 tag is held back from the end of the file. Without the tag nothing is
        // held back.
        EXPECT_EQ(reader->EndOfFileNegOffset, c.id3v1 ? 128 : 0);
        const PlayResult played = playToEnd(*reader, file);
        EXPECT_EQ(played.frames, expected);
        EXPECT_EQ(played.emptySlots, 0);
        // The block numbers must run 0, 1, 2, … with no gap or repeat, checked one by one below.
        ASSERT_EQ(played.blocks.size(), size_t(c.blocks));
        for (size_t b = 0; b < played.blocks.size(); ++b)
            ASSERT_EQ(played.blocks[b], b);
        EXPECT_EQ(played.lastBlockFrames, c.lastBlockFrames);
        // The last block comes again and again.
        const PMP3frameBuffer last = reader->NextBlock();
        EXPECT_TRUE(last->EndFrame);
        EXPECT_EQ(last->BlockNo, quint32(c.blocks - 1));
        EXPECT_EQ(reader->NextBlock(), last);
    }
}

TEST(FrameReaderTest, SendsNothingForShortCutOrUnsizableFrames) {
    using test::kNormalFrame, test::kTinyFrame;
    struct Case {
        const char* name;
        QByteArray file;
        std::vector<qint64> sentOffsets;
        int emptySlots; // slots counted in the block that carry nothing
    };
    // Two normal frames take bytes 0 to 833. The two 24-byte tiny frames after them take 48 bytes,
    // so the next normal frame starts at 834 + 48. Each tiny frame counts as one empty slot.
    const QByteArray two = Frames(kNormalFrame, 2);
    const QByteArray tiny = test::Frame(kTinyFrame, 9);
    const Case cases[] = {
        {"24-byte frames between others",
         two + tiny + tiny + test::Frame(kNormalFrame, 2),
         {0, 417, 834 + 48},
         2},
        {"last frame cut short", two + test::Frame(kNormalFrame, 2).left(300), {0, 417}, 1},
        {"last frame runs into the ID3v1 tag",
         two + test::Frame(kNormalFrame, 2).left(300) + test::Id3v1Tag(),
         {0, 417},
         1},
        {"free-format and broken headers are searched past",
         test::RefusedHeaders() + two + test::RefusedHeaders() + two,
         {qint64(test::RefusedHeaders().size()), qint64(test::RefusedHeaders().size()) + 417,
          qint64(test::RefusedHeaders().size()) * 2 + 834,
          qint64(test::RefusedHeaders().size()) * 2 + 834 + 417},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reader = readerOf(c.file);
        const PlayResult played = playToEnd(*reader, c.file);
        std::vector<qint64> offsets;
        for (const Handed& h : played.frames) {
            offsets.push_back(h.offset);
            // Only the 417-byte normal frames may be sent in any of these cases.
            EXPECT_EQ(h.length, 417);
        }
        EXPECT_EQ(offsets, c.sentOffsets);
        EXPECT_EQ(played.emptySlots, c.emptySlots);
    }
}

TEST(FrameReaderTest, FilesWithoutAudioEndAtOnceWithNothingToSend) {
    // Values of i % 251 stay below 0xFF, so no byte can begin a sync.
    QByteArray noSync(5000, '\0');
    for (int i = 0; i < noSync.size(); ++i)
        noSync[i] = char(i % 251); // never 0xFF
    const std::pair<const char*, QByteArray> cases[] = {
        {"empty", QByteArray()},
        {"three bytes", QByteArray("\xFF\xFB\x90", 3)},
        {"no sync at all", noSync},
        {"only refused headers", test::RefusedHeaders()},
        {"ID3v2 size beyond the file", test::Id3v2Tag(100000, 50) + Frames(test::kNormalFrame, 3)},
        {"only an ID3v1 tag", test::Id3v1Tag()},
        {"tags only", test::Id3v2Tag(10) + test::Id3v1Tag()},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        const auto reader = readerOf(file);
        // A file without audio still yields one block that both starts and ends, holding a single
        // empty slot.
        const PMP3frameBuffer first = reader->NextBlock();
        EXPECT_EQ(first->BlockNo, 0u);
        EXPECT_TRUE(first->StartFrame);
        EXPECT_TRUE(first->EndFrame);
        EXPECT_EQ(first->FramesInArray, 1);
        EXPECT_EQ(first->MP3Frames[0].FrameLength, 0);
        EXPECT_EQ(reader->NextBlock(), first);
        // Counting uses a fresh reader, because the first one has already been read to its end.
        const auto again = readerOf(file);
        const FrameCount count = CountFrames(*again);
        EXPECT_EQ(count.frames, 0);
        EXPECT_EQ(count.bytes, 0);
    }
}

TEST(FrameReaderTest, RandomBytesYieldOnlyWholeFramesTheHeadersDescribe) {
    // The fixed seed makes all 30 rounds the same on every run. About a third of the bytes are
    // 0xFF, so false sync candidates are frequent.
    std::mt19937 random(7);
    for (int round = 0; round < 30; ++round) {
        QByteArray file(20000 + round * 997, '\0');
        for (char& c : file)
            c = char(random() % 3 == 0 ? 0xFF : random());
        const auto reader = readerOf(file);
        const PlayResult played = playToEnd(*reader, file);
        qint64 end = 0;
        for (const Handed& h : played.frames) {
            // Each frame must start at or after the end of the previous one, so frames never
            // overlap and never go backwards.
            ASSERT_GE(h.offset, end) << "frames overlap or go backwards";
            const auto* header = reinterpret_cast<const quint8*>(file.constData() + h.offset);
            ASSERT_TRUE(IsFrameSync(header));
            ASSERT_EQ(DecodeFrameHeader(header).FrameLength, quint32(h.length));
            end = h.offset + h.length;
        }
        // No handed frame may reach into the bytes held back at the end for an ID3v1 tag.
        EXPECT_LE(end, file.size() - reader->EndOfFileNegOffset);
    }
}

// A long file of small numbered frames, for walking the window about.
class FrameReaderWindowTest : public ::testing::Test {
protected:
    void load(int blocks) {
        // Each small frame carries its own index, so FrameIndex can tell from the bytes alone
        // which frame a slot holds.
        file_ = Frames(test::kSmallFrame, blocks * kFramesPerBlock);
        reader_ = readerOf(file_);
    }

    // The block holds the frames its number says, whole.
    void expectBlock(const PMP3frameBuffer block, quint32 number) {
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(block->BlockNo, number);
        ASSERT_EQ(block->FramesInArray, kFramesPerBlock);
        // Frame i of block n must be frame n * kFramesPerBlock + i of the file.
        for (int i = 0; i < kFramesPerBlock; ++i)
            ASSERT_EQ(FrameIndex(block->MP3Frames[size_t(i)].FrameData.data()),
                      number * kFramesPerBlock + quint32(i))
                << "block " << number;
        expectFileBytes(*block, file_);
    }

    // Plays as the sender does, with a window check after each block. It returns once the block
    // numbered `number` has been handed and processed, and it fails if a higher block appears
    // first.
    void playTo(quint32 number) {
        while (true) {
            const PMP3frameBuffer block = reader_->GetNextFrameSequence();
            reader_->ProcessBuffer();
            if (block->BlockNo == number)
                return;
            ASSERT_LT(block->BlockNo, number);
        }
    }

    QByteArray file_;
    std::unique_ptr<TMP3File> reader_;
};

// At the default speed, fast forward hands blocks 3, 7, 11 and so on. For 300 blocks that is 75
// blocks ending at 299, after which block 299 keeps coming. At speed 0, neither fast mode yields a
// block.
TEST_F(FrameReaderWindowTest, FastForwardSendsOneBlockInFourUpToTheLast) {
    load(300);
    reader_->SetMode(kModeFastForward);
    std::vector<quint32> sent;
    for (int step = 0; step < 100; ++step) {
        const PMP3frameBuffer block = reader_->GetNextFrameSequence();
        expectBlock(block, block->BlockNo);
        sent.push_back(block->BlockNo);
        if (block->EndFrame)
            break;
    }
    std::vector<quint32> expected;
    for (quint32 b = 3; b < 300; b += 4)
        expected.push_back(b); // ends with 299, the last block
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(reader_->GetNextFrameSequence()->BlockNo, 299u);

    reader_->SetFastSpeed(0);
    EXPECT_EQ(reader_->GetNextFrameSequence(), nullptr);
    reader_->SetMode(kModeFastRewind);
    EXPECT_EQ(reader_->GetNextFrameSequence(), nullptr);
}

// After block 130 has been played, rewind starts at 126 and steps back by 4 down to 2. It then
// hands block 0, switches to play, and play continues from block 1 to the end.
TEST_F(FrameReaderWindowTest, RewindStepsBackAndTurnsToPlayAtTheStart) {
    load(200);
    playTo(130);
    reader_->SetMode(kModeFastRewind);
    std::vector<quint32> sent;
    while (reader_->mode() == kModeFastRewind) {
        const PMP3frameBuffer block = reader_->GetNextFrameSequence();
        expectBlock(block, block->BlockNo);
        sent.push_back(block->BlockNo);
        ASSERT_LT(sent.size(), 100u);
    }
    std::vector<quint32> expected;
    for (int b = 126; b >= 2; b -= 4)
        expected.push_back(quint32(b));
    expected.push_back(0); // 1, 0, the start turns forwards to 1, back to 0
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(reader_->mode(), kModePlaying);
    for (quint32 b = 1; b < 200; ++b) {
        const PMP3frameBuffer block = reader_->GetNextFrameSequence();
        reader_->ProcessBuffer();
        expectBlock(block, b);
    }
    EXPECT_TRUE(reader_->NextBlock()->EndFrame);
}

TEST_F(FrameReaderWindowTest, RewindingFarFromTheEndStillPlaysOnToTheEnd) {
    load(420);
    playTo(410); // the window holds the end of the file
    // At speed 10, sixteen rewind steps from block 410 give 400, 390, … down to 250. Those blocks
    // lie before the part the window held, yet must still come whole.
    reader_->SetFastSpeed(10);
    reader_->SetMode(kModeFastRewind);
    for (int step = 0; step < 16; ++step) {
        const PMP3frameBuffer block = reader_->GetNextFrameSequence();
        expectBlock(block, 410 - 10 * quint32(step + 1));
    }
    reader_->SetMode(kModePlaying);
    // Play resumes right after block 250 and must reach block 419, the end, without gaps.
    for (quint32 b = 251; b < 420; ++b) {
        const PMP3frameBuffer block = reader_->GetNextFrameSequence();
        reader_->ProcessBuffer();
        expectBlock(block, b);
    }
    const PMP3frameBuffer last = reader_->GetNextFrameSequence();
    EXPECT_EQ(last->BlockNo, 419u);
    EXPECT_TRUE(last->EndFrame);
}

TEST_F(FrameReaderWindowTest, JumpToFrameNoOnlyMovesBackwards) {
    load(300);
    playTo(200);
    // Frame 5000 lies in block 250, ahead of the current block 200.
    reader_->JumpToFrameNo(5000); // ahead of block 200: stays
    EXPECT_EQ(reader_->CurFrameBuffer->BlockNo, 200u);

    reader_->JumpToFrameNo(1000);
    const quint32 landed = reader_->CurFrameBuffer->BlockNo;
    // Frame 1000 lies in block 50. The landed block must start below it and at most
    // kDefaultFastSpeed blocks back.
    EXPECT_LT(landed * kFramesPerBlock, 1000u);
    EXPECT_GE(landed * kFramesPerBlock + kFramesPerBlock * kDefaultFastSpeed, 1000u);
    expectBlock(reader_->CurFrameBuffer, landed);
    for (quint32 b = landed + 1; b < landed + 120; ++b) {
        const PMP3frameBuffer block = reader_->GetNextFrameSequence();
        reader_->ProcessBuffer();
        expectBlock(block, b);
    }

    // Whether the reader stops at block 0 or 1 is left open; only an upper bound is checked.
    reader_->JumpToFrameNo(0); // no block starts below frame 0: stops at the start
    EXPECT_LE(reader_->CurFrameBuffer->BlockNo, 1u);
    reader_->SetFastSpeed(0);
    playTo(150);
    reader_->JumpToFrameNo(20); // no step possible at speed 0
    EXPECT_EQ(reader_->CurFrameBuffer->BlockNo, 150u);
}

TEST(FrameReaderFileTest, ReadsFromAFileAndRefusesAMissingOne) {
    test::TempTree tree;
    const QByteArray bytes =
        test::Id3v2Tag(100) + Frames(test::kNormalFrame, 45) + test::Id3v1Tag();
    const QString path = tree.writeFile("track.mp3", bytes);
    TMP3File reader(path);
    EXPECT_EQ(reader.CurFileName, path);
    // The first frame comes after the 100-byte tag and its 10-byte header. 45 frames give 3
    // blocks, with 5 frames in the last, and 45 * 417 = 18765 bytes.
    EXPECT_EQ(reader.FileCurPos, 110);
    EXPECT_EQ(reader.EndOfFileNegOffset, 128);
    const FrameCount count = CountFrames(reader);
    EXPECT_EQ(count.blocks, 3);
    EXPECT_EQ(count.frames, 45);
    EXPECT_EQ(count.lastBlockFrames, 5);
    EXPECT_EQ(count.bytes, 45 * 417);

    EXPECT_THROW(TMP3File(tree.path("missing.mp3")), std::runtime_error);
    // A directory path is refused with the same exception as a missing file.
    EXPECT_THROW(TMP3File(tree.root()), std::runtime_error);
}

} // namespace
} // namespace velmor
