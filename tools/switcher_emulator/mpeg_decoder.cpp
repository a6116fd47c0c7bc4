#include "mpeg_decoder.h"

#include <mpg123.h>

#include <mutex>
#include <stdexcept>

namespace velmor::emulator {

MpegDecoder::MpegDecoder() {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    int error = MPG123_OK;
    handle_ = mpg123_new(nullptr, &error);
    if (!handle_)
        throw std::runtime_error("cannot create an MPEG decoder");
    // Every frame the server sends is audio: the encoder's info frame too, and no frame is
    // trimmed for gapless play, so frame positions add up.
    mpg123_param(handle_, MPG123_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0);
    mpg123_param(handle_, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    restart();
}

MpegDecoder::~MpegDecoder() {
    mpg123_delete(handle_);
}

void MpegDecoder::restart() {
    mpg123_close(handle_);
    mpg123_open_feed(handle_);
    fed_ = 0;
    expectedNext_ = 0;
}

qint64 MpegDecoder::feed(const char* data, qint64 length) {
    if (length <= 0)
        return 0;
    if (mpg123_feed(handle_, reinterpret_cast<const unsigned char*>(data), size_t(length)) !=
        MPG123_OK) {
        ++errors_;
        restart();
        return 0;
    }
    fed_ += length;
    qint64 gained = 0;
    for (;;) {
        off_t number = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int result = mpg123_decode_frame(handle_, &number, &audio, &bytes);
        if (result == MPG123_NEED_MORE)
            break;
        if (result == MPG123_NEW_FORMAT) {
            int encoding = 0;
            mpg123_getformat(handle_, &rate_, &channels_, &encoding);
            continue;
        }
        if (result != MPG123_OK) {
            // The decoder gave up on what it was fed; start over with the next bytes.
            ++errors_;
            restart();
            break;
        }
        mpg123_frameinfo2 info{};
        mpg123_info2(handle_, &info);
        const qint64 at = mpg123_framepos(handle_);
        if (at != expectedNext_)
            ++errors_; // bytes that were not a frame came before this one
        expectedNext_ = at + info.framesize;
        ++frames_;
        const int frameSize = channels_ * 2; // 16-bit samples
        if (rate_ > 0 && frameSize > 0) {
            const qint64 us = qint64(bytes / size_t(frameSize)) * 1000000 / rate_;
            audioUs_ += us;
            gained += us;
        }
    }
    return gained;
}

void MpegDecoder::finish(bool atEndOfStream) {
    if (atEndOfStream && fed_ != expectedNext_)
        ++errors_;
    restart();
}

} // namespace velmor::emulator
