// Random-access byte sources for the MP3 frame reader: an open file, or bytes in memory (for
// the fuzzer). One thread at a time.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace velmor {

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Size in bytes when the source was opened.
    virtual qint64 size() const = 0;
    // Copies up to length bytes from offset into buffer; the number copied, 0 past the end, -1 on
    // an error. A short count is not an error.
    virtual qint64 readAt(qint64 offset, void* buffer, qint64 length) = 0;
};

// A file opened read-only. The frame search steps one byte at a time, so reads are served from
// a read-ahead window instead of one system call each.
class FileFrameSource final : public FrameSource {
public:
    static constexpr qint64 kWindowSize = 64 * 1024;

    // Null when the file cannot be opened or is not a regular file.
    static std::unique_ptr<FileFrameSource> open(const QString& path);
    ~FileFrameSource() override;
    FileFrameSource(const FileFrameSource&) = delete;
    FileFrameSource& operator=(const FileFrameSource&) = delete;

    qint64 size() const override { return size_; }
    qint64 readAt(qint64 offset, void* buffer, qint64 length) override;

private:
    FileFrameSource(int fd, qint64 size);
    bool fill(qint64 offset);

    int fd_;
    qint64 size_;
    QByteArray window_;
    qint64 windowStart_ = 0;
    qint64 windowLength_ = 0;
};

class MemoryFrameSource final : public FrameSource {
public:
    explicit MemoryFrameSource(QByteArray bytes) : bytes_(std::move(bytes)) {}
    qint64 size() const override { return bytes_.size(); }
    qint64 readAt(qint64 offset, void* buffer, qint64 length) override;

private:
    QByteArray bytes_;
};

} // namespace velmor
