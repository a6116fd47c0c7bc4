// The playing time of an MPEG audio stream found by walking its frames, for files whose first
// frame carries no frame count (a VBR file without a Xing header would otherwise be timed by
// its first frame's bit rate). Pure; any thread.
#pragma once

#include <QByteArrayView>

#include <optional>

namespace velmor {

// Milliseconds (rounded down) of the frames in audio, which should start at the first frame.
// Frames must agree with the first one in MPEG version, layer and sample rate; bytes between
// frames are skipped up to the next place where two frames follow one another. Nothing when
// no frame is found.
std::optional<qint64> MpegAudioDurationMs(QByteArrayView audio);

} // namespace velmor
