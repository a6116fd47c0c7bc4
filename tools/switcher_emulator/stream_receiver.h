// The device's stream input: accepts the server's stream connection, takes the data no faster
// than the audio plays (a small socket receive buffer, and reading only while the playout
// buffer has room) and decodes it. Runs its own thread; the other members are for the main
// thread.
#pragma once

#include "emulator_options.h"
#include "event_log.h"

#include <QJsonObject>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmor::emulator {

class StreamReceiver {
public:
    StreamReceiver(const EmulatorOptions& options, EventLog& log);
    ~StreamReceiver();
    StreamReceiver(const StreamReceiver&) = delete;
    StreamReceiver& operator=(const StreamReceiver&) = delete;

    // Binds the stream port; false with a message when it cannot. Without accepting, the port
    // stays bound (the address is this emulator's) but refuses connections.
    bool listen(QString* error, bool accepting = true);
    void start();
    void stop();
    // "suspend": playing stops, the audio held is dropped and no more is taken until "stream"
    // starts playing again. Returns once the receiver thread has stopped taking audio (or
    // after a second, should it be stuck), so that the reply the caller sends is true.
    void suspend();
    void resume();
    QJsonObject status() const;

private:
    struct Status {
        qint64 frames = 0;
        qint64 audioUs = 0;
        qint64 decodeErrors = 0;
        qint64 underruns = 0;
        qint64 bytes = 0;
        qint64 connections = 0;
        qint64 bufferedUs = 0;
        bool connected = false;
        bool playing = true;
        long sampleRate = 0;
        int channels = 0;
    };

    void run();
    void wake();

    EmulatorOptions options_;
    EventLog& log_;
    int listenFd_ = -1;
    bool accepting_ = true;
    int wakePipe_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::condition_variable suspendDone_;
    quint64 suspendsAsked_ = 0; // guarded by lock_
    quint64 suspendsDone_ = 0;  // guarded by lock_
    std::atomic<bool> resumeRequested_{false};
    mutable std::mutex lock_;
    Status status_; // guarded by lock_
};

} // namespace velmor::emulator
