// What the local player needs of the platform's media player: open a file, play, pause, stop,
// seek, position, length, mode, and a notice when a command completes or playback reaches the
// end of the file. Main thread only; notices are delivered on the main thread.
#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace velmor {

class MediaPlayer {
public:
    enum class Mode { NotOpen, Stopped, Playing, Paused };

    virtual ~MediaPlayer() = default;

    // Opens the file, ready to play from the start; false when it cannot be played.
    virtual bool open(const QString& path) = 0;
    virtual bool play() = 0;
    virtual bool pause() = 0;
    // Ends playback; the position stays where it was.
    virtual bool stop() = 0;
    // A position at or past the length lands at the end of the file, which counts as reaching
    // it; a negative one lands at 0.
    virtual bool seek(qint64 positionMs) = 0;
    // At the end of the file the position is the length. An error during playback (a lost
    // audio device, a stream that cannot be decoded) ends the file as reaching its end does.
    virtual qint64 position() const = 0;
    virtual qint64 length() const = 0;
    virtual Mode mode() const = 0;

    // Raised on the main thread after a command completes (a seek, a pause, the preroll of a
    // file) and when playback reaches the end of the file.
    std::function<void()> onNotice;
};

// The platform's player; its audio output comes from VELMOR_AUDIO_SINK (a pipeline description,
// default "autoaudiosink").
std::unique_ptr<MediaPlayer> CreateMediaPlayer();

} // namespace velmor
