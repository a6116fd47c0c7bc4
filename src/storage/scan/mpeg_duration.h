// The playing time of an MPEG audio stream found by walking its frames, for files whose first
// frame carries no frame count (a VBR file without a Xing header would otherwise be timed by
// its first frame's bit rate). Pure; any thread.
#pragma once

#include <QByteArrayView>

#include <functional>
#include <optional>

namespace velmor {

// Milliseconds (rounded down) of the frames in audio, which should start at the first frame.
// Frames must agree with the first one in MPEG version, layer and sample rate; bytes between
// frames are skipped up to the next place where two frames follow one another. Nothing when
// no frame is found.
std::optional<qint64> MpegAudioDurationMs(QByteArrayView audio);

// Copies length bytes of the audio, from offset on, to out; false when they cannot all be read
// (a read failed, or the file was cut short while it was being read).
using MpegAudioReader = std::function<bool(qint64 offset, char* out, qint64 length)>;

constexpr qint64 kMpegReadBlock = 64 * 1024;

// The same walk, with the same result, over size bytes of audio fetched a block at a time
// through read, so a file is never held or mapped whole. Nothing also when a read fails. Blocks
// smaller than a few kilobytes are made larger.
std::optional<qint64> MpegAudioDurationMs(qint64 size, const MpegAudioReader& read,
                                          qint64 blockSize = kMpegReadBlock);

} // namespace velmor
