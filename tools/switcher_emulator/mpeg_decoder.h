// Decodes the MPEG audio that arrives on the stream connection, to prove it is valid audio and
// to know how long it plays. One thread.
#pragma once

#include <QtGlobal>

struct mpg123_handle_struct;

namespace velmor::emulator {

class MpegDecoder {
public:
    MpegDecoder();
    ~MpegDecoder();
    MpegDecoder(const MpegDecoder&) = delete;
    MpegDecoder& operator=(const MpegDecoder&) = delete;

    // A new stream: the next byte fed must start a frame.
    void restart();
    // Decodes every frame completed by these bytes; returns the microseconds of audio they
    // gave.
    qint64 feed(const char* data, qint64 length);
    // The stream has ended; with atEndOfStream, bytes after the last whole frame count as an
    // error.
    void finish(bool atEndOfStream);

    qint64 frames() const { return frames_; }
    qint64 audioMicroseconds() const { return audioUs_; }
    // Bytes skipped between frames (each gap once), a frame cut short at the end, or a frame
    // the decoder refused.
    qint64 errors() const { return errors_; }
    long sampleRate() const { return rate_; }
    int channels() const { return channels_; }

private:
    mpg123_handle_struct* handle_ = nullptr;
    qint64 fed_ = 0;          // bytes fed since the stream began
    qint64 expectedNext_ = 0; // where the next frame should start
    qint64 frames_ = 0;
    qint64 audioUs_ = 0;
    qint64 errors_ = 0;
    long rate_ = 0;
    int channels_ = 0;
};

} // namespace velmor::emulator
