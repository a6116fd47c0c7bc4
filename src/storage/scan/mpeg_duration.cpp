#include "storage/scan/mpeg_duration.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace velmor {

namespace {

struct FrameHeader {
    int version = 0; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int layer = 0;   // 1, 2 or 3
    int sampleRate = 0;
    int samples = 0; // per frame
    qsizetype length = 0;
};

// Kilobits per second by [MPEG-1?][layer - 1][index]; index 0 (free format) and 15 are refused.
constexpr int kBitRates[2][3][15] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
};
constexpr int kSampleRates[3] = {44100, 48000, 32000}; // MPEG-1; halved for 2, quartered for 2.5

bool parseHeader(QByteArrayView audio, qsizetype at, FrameHeader* header) {
    if (at < 0 || audio.size() - at < 4)
        return false;
    const auto b1 = quint8(audio[at + 1]), b2 = quint8(audio[at + 2]);
    if (quint8(audio[at]) != 0xFF || (b1 & 0xE0) != 0xE0)
        return false;
    const int version = (b1 >> 3) & 3;
    const int layerBits = (b1 >> 1) & 3;
    const int bitRateIndex = b2 >> 4;
    const int rateIndex = (b2 >> 2) & 3;
    if (version == 1 || layerBits == 0 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3)
        return false;
    const bool mpeg1 = version == 3;
    const int layer = 4 - layerBits;
    const int padding = (b2 >> 1) & 1;
    const int bitRate = kBitRates[mpeg1][layer - 1][bitRateIndex] * 1000;
    const int sampleRate = kSampleRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    header->version = version;
    header->layer = layer;
    header->sampleRate = sampleRate;
    if (layer == 1) {
        header->samples = 384;
        header->length = (12 * bitRate / sampleRate + padding) * 4;
    } else {
        header->samples = (layer == 3 && !mpeg1) ? 576 : 1152;
        header->length = header->samples / 8 * bitRate / sampleRate + padding;
    }
    return true;
}

bool sameStream(const FrameHeader& a, const FrameHeader& b) {
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

// A frame that fits, followed by the end of the audio or by another frame of the same stream.
bool isFrameAt(QByteArrayView audio, qsizetype at, const FrameHeader* stream, FrameHeader* header) {
    if (!parseHeader(audio, at, header) || (stream && !sameStream(*stream, *header)) ||
        header->length > audio.size() - at)
        return false;
    const qsizetype next = at + header->length;
    FrameHeader following;
    return next == audio.size() ||
           (parseHeader(audio, next, &following) && sameStream(*header, following));
}

// The longest frame (MPEG-2.5 layer II at 160 kbit/s, 2881 bytes) and the header after it fit
// in this many bytes, so every test made at one position looks no further.
constexpr qint64 kLookahead = 4096;

// The part of the audio that is in memory: all of it, or a block fetched through a reader.
// ensure(at) makes the bytes from at to at + kLookahead (or to the end of the audio) present;
// within that reach a block ends only where the audio ends, so the walk sees no difference.
// Positions only move forward.
class AudioWindow {
public:
    explicit AudioWindow(QByteArrayView audio) : view_(audio), size_(audio.size()) {}
    AudioWindow(qint64 size, const MpegAudioReader& read, qint64 blockSize)
        : size_(std::max<qint64>(size, 0)), read_(&read),
          blockSize_(std::max(blockSize, 4 * kLookahead)) {}

    qint64 size() const { return size_; }

    // False when a read fails; the walk then gives up.
    bool ensure(qint64 at) {
        const qint64 end = base_ + view_.size();
        if (!read_ || end == size_ || at + kLookahead <= end)
            return true;
        // Keep what is left from at on and append the next block.
        const qint64 keep = std::max<qint64>(end - at, 0);
        const qint64 from = end - keep;
        const qint64 fetch = std::min(blockSize_, size_ - end);
        std::vector<char> next(size_t(keep + fetch));
        if (keep > 0)
            std::memcpy(next.data(), view_.data() + (from - base_), size_t(keep));
        if (!(*read_)(end, next.data() + keep, fetch))
            return false;
        buffer_.swap(next);
        base_ = from;
        view_ = QByteArrayView(buffer_.data(), qsizetype(buffer_.size()));
        return true;
    }
    QByteArrayView view() const { return view_; }
    qsizetype local(qint64 at) const { return qsizetype(at - base_); }

private:
    QByteArrayView view_;
    qint64 size_ = 0;
    qint64 base_ = 0;
    const MpegAudioReader* read_ = nullptr;
    qint64 blockSize_ = 0;
    std::vector<char> buffer_;
};

bool isFrameAt(AudioWindow& window, qint64 at, const FrameHeader* stream, FrameHeader* header,
               bool* readFailed) {
    if (!window.ensure(at)) {
        *readFailed = true;
        return false;
    }
    return isFrameAt(window.view(), window.local(at), stream, header);
}

std::optional<qint64> walk(AudioWindow& window) {
    bool readFailed = false;
    FrameHeader stream;
    qint64 at = 0;
    while (at < window.size() && !isFrameAt(window, at, nullptr, &stream, &readFailed) &&
           !readFailed)
        ++at;
    if (readFailed || at >= window.size())
        return std::nullopt;

    qint64 samples = 0;
    FrameHeader header;
    while (at < window.size()) {
        if (!window.ensure(at))
            return std::nullopt;
        const QByteArrayView audio = window.view();
        const qsizetype local = window.local(at);
        if (parseHeader(audio, local, &header) && sameStream(stream, header) &&
            header.length <= audio.size() - local) {
            samples += header.samples;
            at += header.length;
            continue;
        }
        // Damaged or foreign bytes: go on at the next place that looks like two frames.
        ++at;
        while (at < window.size() && !isFrameAt(window, at, &stream, &header, &readFailed) &&
               !readFailed)
            ++at;
        if (readFailed)
            return std::nullopt;
    }
    return samples * 1000 / stream.sampleRate;
}

} // namespace

std::optional<qint64> MpegAudioDurationMs(QByteArrayView audio) {
    AudioWindow window(audio);
    return walk(window);
}

std::optional<qint64> MpegAudioDurationMs(qint64 size, const MpegAudioReader& read,
                                          qint64 blockSize) {
    AudioWindow window(size, read, blockSize);
    return walk(window);
}

} // namespace velmor
