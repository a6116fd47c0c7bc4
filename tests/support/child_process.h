// A child program with pipes to its standard input, output and error, for test harnesses. Main
// thread of a test; its output is collected whenever the event loop turns.
//
// Started with posix_spawn rather than QProcess: QProcess starts its child with a vfork-like
// clone whose child runs in this process's memory, after which ThreadSanitizer no longer sees
// the starting thread's locks and reports races that are none.
#pragma once

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <memory>

#include <sys/types.h>

namespace velmor::test {

class ChildProcess {
public:
    ChildProcess() = default;
    // Kills a child that still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(const QString& program, const QStringList& arguments);
    bool running();
    // Waits (keeping the event loop turning) until the child has ended; false on time-out.
    bool waitForFinished(int timeoutMs);
    // After the end: whether it exited by itself, and its exit code (or the signal's number).
    bool exitedNormally() const { return exitedNormally_; }
    int exitCode() const { return exitCode_; }

    // What the child wrote so far and was not taken yet.
    QByteArray takeStandardOutput();
    QByteArray takeStandardError();
    bool write(const QByteArray& bytes);
    void terminate(); // SIGTERM
    void kill();      // SIGKILL

private:
    void drain(int fd, QByteArray& into);
    void closePipes();

    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
    std::unique_ptr<QSocketNotifier> outNotifier_, errNotifier_;
    QByteArray out_, err_;
    bool exitedNormally_ = false;
    int exitCode_ = -1;
};

} // namespace velmor::test
