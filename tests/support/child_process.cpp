/*
 * Runs a child program through posix_spawn with pipes on its standard input, output and error, and
 * collects what it writes without ever blocking on a read. start points the child's descriptors 0,
 * 1 and 2 at pipe ends and keeps the other ends, with socket notifiers that drain output into
 * buffers while the event loop turns. running polls waitpid without blocking; once the child is
 * reaped it records the exit status and drains what is left. waitForFinished loops on running, and
 * the take methods drain before handing the buffers over and emptying them.
 */
#include "support/child_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <utility>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The child gets this process's environment through this variable.
extern char** environ;

namespace velmor::test {

ChildProcess::~ChildProcess() {
    // The wait is capped at 5000 ms, so a child that does not die in time is left unreaped.
    if (running()) {
        kill();
        waitForFinished(5000);
    }
    closePipes();
}

bool ChildProcess::start(const QString& program, const QStringList& arguments) {
    if (running())
        return false;
    // Descriptors left from an earlier child are closed before new pipes are made; the collected
    // output buffers are not cleared here.
    closePipes();
    // A child that has ended makes writes to its input fail; they must not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    // With O_CLOEXEC the original ends close in the child at exec, while the dup2 copies on 0, 1
    // and 2 stay open there, so the child holds no stray pipe end.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]);
        return false;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // words keeps the bytes alive while argv points into them; argv ends with the null pointer
    // posix_spawn needs.
    std::vector<QByteArray> words{program.toLocal8Bit()};
    for (const QString& argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int failed = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]), ::close(out[1]), ::close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
    if (failed != 0) {
        pid_ = -1;
        closePipes();
        return false;
    }
    // Non-blocking, so drain's read loop returns when the pipe is empty instead of waiting.
    for (int fd : {stdout_, stderr_})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Drained whenever the event loop turns, as a child blocks once its pipe is full.
    outNotifier_ = std::make_unique<QSocketNotifier>(stdout_, QSocketNotifier::Read);
    QObject::connect(outNotifier_.get(), &QSocketNotifier::activated,
                     [this] { drain(stdout_, out_); });
    errNotifier_ = std::make_unique<QSocketNotifier>(stderr_, QSocketNotifier::Read);
    QObject::connect(errNotifier_.get(), &QSocketNotifier::activated,
                     [this] { drain(stderr_, err_); });
    exitedNormally_ = false;
    exitCode_ = -1;
    return true;
}

// Reads in 64 KiB pieces until the pipe is empty (EAGAIN), fails, or reaches end of file; only an
// interrupted read is retried.
void ChildProcess::drain(int fd, QByteArray& into) {
    if (fd < 0)
        return;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            // The child closed its end: stop watching, or the notifier fires for ever.
            if (fd == stdout_ && outNotifier_)
                outNotifier_->setEnabled(false);
            if (fd == stderr_ && errNotifier_)
                errNotifier_->setEnabled(false);
        }
        return;
    }
}

// A waitpid failure also clears pid_, but leaves the exit status as start set it (false, -1). A
// child killed by SIGKILL gives exitedNormally false and exitCode 9.
bool ChildProcess::running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == 0)
        return true;
    if (done == pid_) {
        exitedNormally_ = WIFEXITED(status);
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
    }
    pid_ = -1;
    // Output written just before the exit may not have been picked up by the notifiers yet.
    drain(stdout_, out_);
    drain(stderr_, err_);
    return false;
}

bool ChildProcess::waitForFinished(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // The deadline is checked only while the child still runs, so a child that has ended gives
    // true even after the time is up.
    while (running()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        drain(stdout_, out_);
        drain(stderr_, err_);
        QThread::msleep(2);
    }
    return true;
}

QByteArray ChildProcess::takeStandardOutput() {
    drain(stdout_, out_);
    return std::exchange(out_, QByteArray());
}

QByteArray ChildProcess::takeStandardError() {
    drain(stderr_, err_);
    return std::exchange(err_, QByteArray());
}

// Loops over partial writes on a blocking pipe. With SIGPIPE ignored, a child that has ended makes
// write fail, which returns false. An empty array returns true even with no child.
bool ChildProcess::write(const QByteArray& bytes) {
    qsizetype done = 0;
    while (stdin_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(stdin_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return done == bytes.size();
}

void ChildProcess::terminate() {
    // Only sends the signal; the status is collected later by running.
    if (pid_ > 0)
        ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
}

void ChildProcess::closePipes() {
    // The notifiers go before the descriptors they watch are closed.
    outNotifier_.reset();
    errNotifier_.reset();
    for (int* fd : {&stdin_, &stdout_, &stderr_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

} // namespace velmor::test
