// TSendStream, the sender thread of one track: reads the track through a frame reader and
// writes its frames, one write per frame, to the stream connection. Created, started and
// disposed of by TMSPlayerStream on the main thread; Terminate and handOver from any thread.
// The sender writes to its own duplicate of the stream socket, so that closing the connection
// can never leave it writing to a descriptor that was reused; shutting the connection down
// makes its next write fail. The destructor joins the thread: destroy a started sender only
// after waitForEnd has returned true.
#pragma once

#include "streaming/mp3_file.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace velmor {

constexpr int kSendLoopPauseMs = 10;

// The process-wide lock for handing a new mode and fast speed to a running sender's reader.
std::mutex& PlayerStreamLock();

// What a sender has written; read by any thread while it runs.
struct SendStatistics {
    std::atomic<qint64> frames{0};
    std::atomic<qint64> bytes{0};
    // steady clock, nanoseconds since its epoch; 0 before the first write
    std::atomic<qint64> lastWriteNs{0};
};

class TSendStream {
public:
    // Called on the sender thread as its very last step; the receiver must not block.
    using EndNotice = std::function<void(TSendStream* Sender)>;

    // writeTurn, when given, is held around each frame's write: shared by the senders of one
    // connection, it keeps a sender that was given up on inside a write from interleaving
    // its frame with the next sender's.
    TSendStream(int StreamSocket, const QString& FilePath, EndNotice notice,
                int loopPauseMs = kSendLoopPauseMs,
                std::shared_ptr<std::mutex> writeTurn = nullptr);
    // Tells the thread to stop and waits for it.
    ~TSendStream();
    TSendStream(const TSendStream&) = delete;
    TSendStream& operator=(const TSendStream&) = delete;

    // Starts the thread, as high above the others as the scheduling policy allows short of
    // time-critical (the default policy on Linux has one level: the thread runs at it).
    void start();
    // Tells the thread to stop; it ends after the frame it is writing.
    void Terminate();
    bool terminated() const { return terminated_.load(); }
    // True once the thread has issued its end notice and is about to return.
    bool waitForEnd(int timeoutMs);
    // Under the player-stream lock: if the reader exists, hands it the speed, then the mode.
    void handOver(int FastSpeed, int Mode);

    const std::shared_ptr<SendStatistics>& statistics() const { return statistics_; }
    QString filePath() const { return FilePath_; }

private:
    void Execute();
    static void raisePriority();
    bool SetupBuffer();
    void Flush();
    bool sending() const;

    int MP3Stream; // owned: a duplicate of the connection's socket, -1 when it had none
    std::unique_ptr<TMP3FrameBuffer> FrameBufferPointer;
    bool OpeningCrapSent = false;
    std::unique_ptr<TMP3File> CurFile; // guarded by PlayerStreamLock where it is set and reset
    QString FilePath_;
    EndNotice notice_;
    int loopPauseMs_;
    std::shared_ptr<SendStatistics> statistics_;
    std::shared_ptr<std::mutex> writeTurn_;
    std::thread thread_;

    std::atomic<bool> terminated_{false};
    int wakeFd_ = -1; // an eventfd that Terminate signals, ending a wait for the socket
    std::mutex wakeLock_;
    std::condition_variable wake_;
    bool ended_ = false; // guarded by wakeLock_
    std::condition_variable endedChanged_;
};

} // namespace velmor
