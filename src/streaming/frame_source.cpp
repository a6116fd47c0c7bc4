/*
 * Serves the frame reader's positioned reads, either from a regular file through a read-ahead
 * window of kWindowSize bytes or straight from a QByteArray. open accepts only a regular file,
 * checking the type by path before opening and by descriptor after, and opens without blocking
 * before switching the descriptor back to blocking reads. FileFrameSource::readAt refills the
 * window at the requested offset whenever that offset lies outside it, so a scan moving one byte
 * at a time costs one pread per window.
 */
#include "streaming/frame_source.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {

std::unique_ptr<FileFrameSource> FileFrameSource::open(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty())
        return nullptr;
    // A FIFO or a device would block the open (and with it the sender thread) until someone
    // writes to it, so the type is checked first and the open never waits; the check is made
    // again on what was opened, in case the path changed in between.
    struct stat info {};
    if (::stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    // Clearing O_NONBLOCK after the checks makes later pread calls ordinary blocking reads; any
    // failure here closes the descriptor before returning null.
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileFrameSource>(new FileFrameSource(fd, info.st_size));
}

FileFrameSource::FileFrameSource(int fd, qint64 size) : fd_(fd), size_(size) {
    window_.resize(kWindowSize);
}

FileFrameSource::~FileFrameSource() {
    ::close(fd_);
}

// Retries on EINTR and stops early only at end of file, so windowLength_ is short only there; an
// error empties the window so the next read refills it.
bool FileFrameSource::fill(qint64 offset) {
    qint64 got = 0;
    while (got < kWindowSize) {
        const ssize_t n =
            ::pread(fd_, window_.data() + got, size_t(kWindowSize - got), off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            windowLength_ = 0;
            return false;
        }
        if (n == 0)
            break;
        got += n;
    }
    windowStart_ = offset;
    windowLength_ = got;
    return true;
}

qint64 FileFrameSource::readAt(qint64 offset, void* buffer, qint64 length) {
    if (offset < 0 || length < 0)
        return -1;
    auto* out = static_cast<char*>(buffer);
    qint64 copied = 0;
    while (copied < length) {
        const qint64 at = offset + copied;
        if (at < windowStart_ || at >= windowStart_ + windowLength_) {
            if (!fill(at))
                return copied > 0 ? copied : -1;
            // An empty window means the offset is at or past the end of the file, so the loop ends
            // with what was copied, 0 if nothing.
            if (windowLength_ == 0)
                break;
        }
        const qint64 n = std::min(length - copied, windowStart_ + windowLength_ - at);
        std::memcpy(out + copied, window_.constData() + (at - windowStart_), size_t(n));
        copied += n;
    }
    return copied;
}

qint64 MemoryFrameSource::readAt(qint64 offset, void* buffer, qint64 length) {
    if (offset < 0 || length < 0)
        return -1;
    if (offset >= bytes_.size())
        return 0;
    const qint64 n = std::min(length, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.constData() + offset, size_t(n));
    return n;
}

} // namespace velmor
