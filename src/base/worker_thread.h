// A QThread that runs one function and whose end ThreadSanitizer can see. Create, start, join
// and destroy it on one thread (the main thread); the body runs on the new thread.
#pragma once

#include <QDeadlineTimer>
#include <QThread>

#include <functional>
#include <mutex>

namespace velmor {

class WorkerThread : public QThread {
public:
    explicit WorkerThread(std::function<void()> body) : body_(std::move(body)) {}

    // Waits until the body has ended (or the deadline passed); true when it has. After true,
    // everything the body wrote may be read. QThread::wait alone gives the same guarantee, but
    // through Qt's own lock, which ThreadSanitizer cannot see; this adds one it can.
    bool join(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever)) {
        if (!wait(deadline))
            return false;
        const std::lock_guard guard(ended_);
        return true;
    }

protected:
    void run() override {
        body_();
        const std::lock_guard guard(ended_);
    }

private:
    std::function<void()> body_;
    std::mutex ended_;
};

} // namespace velmor
