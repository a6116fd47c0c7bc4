#include "streaming/send_stream.h"

#include "streaming/stream_connection.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace velmor {

std::mutex& PlayerStreamLock() {
    static std::mutex lock;
    return lock;
}

TSendStream::TSendStream(int StreamSocket, const QString& FilePath, EndNotice notice,
                         int loopPauseMs, std::shared_ptr<std::mutex> writeTurn)
    : MP3Stream(StreamSocket >= 0 ? ::fcntl(StreamSocket, F_DUPFD_CLOEXEC, 0) : -1),
      FilePath_(FilePath), notice_(std::move(notice)), loopPauseMs_(loopPauseMs),
      statistics_(std::make_shared<SendStatistics>()), writeTurn_(std::move(writeTurn)),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TSendStream::~TSendStream() {
    Terminate();
    if (thread_.joinable())
        thread_.join();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
    if (MP3Stream >= 0)
        ::close(MP3Stream);
}

void TSendStream::start() {
    // A plain thread rather than a QThread: joining it is visible to ThreadSanitizer, and the
    // sender needs no event loop.
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "sender");
        raisePriority();
        Execute();
    });
}

void TSendStream::raisePriority() {
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0)
        return;
    const int lowest = sched_get_priority_min(policy);
    const int highest = sched_get_priority_max(policy);
    if (lowest < 0 || highest <= lowest)
        return; // one level only
    // The level below the top, which is kept for time-critical work.
    param.sched_priority = std::max(lowest, highest - 1);
    pthread_setschedparam(pthread_self(), policy, &param);
}

void TSendStream::Terminate() {
    {
        std::lock_guard guard(wakeLock_);
        terminated_.store(true);
    }
    wake_.notify_all();
    const quint64 one = 1;
    if (wakeFd_ >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

bool TSendStream::waitForEnd(int timeoutMs) {
    std::unique_lock guard(wakeLock_);
    return endedChanged_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                  [this] { return ended_; });
}

void TSendStream::handOver(int FastSpeed, int Mode) {
    std::lock_guard guard(PlayerStreamLock());
    if (CurFile) {
        CurFile->SetFastSpeed(FastSpeed);
        CurFile->SetMode(Mode);
    }
}

bool TSendStream::SetupBuffer() {
    FrameBufferPointer = std::make_unique<TMP3FrameBuffer>();
    try {
        auto reader = std::make_unique<TMP3File>(FilePath_);
        std::lock_guard guard(PlayerStreamLock());
        CurFile = std::move(reader);
        return true;
    } catch (...) {
        return false;
    }
}

bool TSendStream::sending() const {
    const int mode = CurFile->mode();
    return mode == kModePlaying || mode == kModeFastForward || mode == kModeFastRewind;
}

void TSendStream::Execute() {
    if (SetupBuffer()) {
        while (!terminated_.load()) {
            if (sending()) {
                if (!OpeningCrapSent) {
                    OpeningCrapSent = true;
                } else {
                    Flush();
                    CurFile->ProcessBuffer();
                }
            }
            // A stop request cuts the pause short.
            std::unique_lock guard(wakeLock_);
            wake_.wait_for(guard, std::chrono::milliseconds(loopPauseMs_),
                           [this] { return terminated_.load(); });
        }
        std::lock_guard guard(PlayerStreamLock());
        CurFile.reset();
    }
    FrameBufferPointer.reset();
    // The notice goes first: whoever sees the end can count on it being on its way. The object
    // outlives this, as its owner waits for the thread before freeing it.
    if (notice_)
        notice_(this);
    // Notified under the lock: once a waiter sees the end, this thread no longer touches the
    // object, which the waiter may then free.
    std::lock_guard guard(wakeLock_);
    ended_ = true;
    endedChanged_.notify_all();
}

void TSendStream::Flush() {
    TMP3FrameBuffer& own = *FrameBufferPointer;
    try {
        own.FramesInArray = 0;
        const PMP3frameBuffer block = CurFile->GetNextFrameSequence();
        if (!block || block->FramesInArray == 0)
            return;
        // Frames go out from a copy of the block, which nothing the reader does to its window
        // can reach. Only the bytes in use are copied.
        for (int i = 0; i < block->FramesInArray; ++i) {
            const TMP3FrameSlot& from = block->MP3Frames[size_t(i)];
            TMP3FrameSlot& to = own.MP3Frames[size_t(i)];
            to.FrameLength = from.FrameLength;
            to.FileOffset = from.FileOffset;
            std::memcpy(to.FrameData.data(), from.FrameData.data(), from.FrameLength);
        }
        own.EndFrame = block->EndFrame;
        own.FramesInArray = block->FramesInArray;
        own.BlockNo = block->BlockNo;

        for (int i = 0; i < own.FramesInArray; ++i) {
            if (terminated_.load() || !sending())
                continue;
            const TMP3FrameSlot& frame = own.MP3Frames[size_t(i)];
            if (frame.FrameLength == 0)
                continue;
            // The player drains its socket in bursts, as TCP reopens a small window; a stop
            // that comes while the socket is full ends the wait before a frame is begun.
            if (wakeFd_ >= 0 && !StreamConnection::waitUntilWritable(MP3Stream, wakeFd_))
                continue;
            if (!sending())
                continue;
            std::unique_lock<std::mutex> turn;
            if (writeTurn_) {
                // Only a sender given up on inside a write holds the turn for long; a stop
                // request ends the wait for it.
                turn = std::unique_lock(*writeTurn_, std::try_to_lock);
                while (!turn.owns_lock() && !terminated_.load()) {
                    {
                        std::unique_lock guard(wakeLock_);
                        wake_.wait_for(guard, std::chrono::milliseconds(1),
                                       [this] { return terminated_.load(); });
                    }
                    (void)turn.try_lock();
                }
                if (!turn.owns_lock())
                    continue;
            }
            if (!StreamConnection::writeAll(MP3Stream, frame.FrameData.data(), frame.FrameLength)) {
                Terminate();
                return;
            }
            statistics_->frames.fetch_add(1, std::memory_order_relaxed);
            statistics_->bytes.fetch_add(frame.FrameLength, std::memory_order_relaxed);
            statistics_->lastWriteNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count(),
                                           std::memory_order_relaxed);
        }
        if (own.EndFrame)
            Terminate(); // the track has been sent
    } catch (...) {
        CurFile->SetMode(kModeStopped);
        Terminate();
    }
}

} // namespace velmor
