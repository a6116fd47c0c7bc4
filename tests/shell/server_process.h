// Runs the real velmor server for an end-to-end test, with the test's own data folder and
// settings (from the environment of the calling test), and reads its log. Main thread of a test;
// waits keep the event loop turning. The including target defines VELMOR_SERVER_PATH.
#pragma once

#include "support/child_process.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

namespace velmor::test {

class ServerProcess {
public:
    ~ServerProcess() {
        if (process_.running()) {
            process_.kill();
            process_.waitForFinished(5000);
            ADD_FAILURE() << "the server had to be killed; its log:\n" << log().toStdString();
        }
    }

    bool start(const QStringList& arguments = {}) {
        return process_.start(QStringLiteral(VELMOR_SERVER_PATH), arguments);
    }

    // Waits until a log line contains text; false on time-out (the log is printed then).
    bool waitForLog(const QString& text, int timeoutMs = 30000) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            if (hasLogLine(text))
                return true;
            if (!process_.running() || clock.elapsed() > timeoutMs) {
                read();
                if (hasLogLine(text))
                    return true;
                ADD_FAILURE() << "no log line with \"" << text.toStdString() << "\"; the log:\n"
                              << log().toStdString();
                return false;
            }
            QTest::qWait(10);
        }
    }

    bool hasLogLine(const QString& text) {
        read();
        for (const QString& line : lines_) {
            if (line.contains(text))
                return true;
        }
        return false;
    }

    // The index of the first log line containing text, or -1.
    int indexOfLog(const QString& text) {
        read();
        for (qsizetype i = 0; i < lines_.size(); ++i) {
            if (lines_[i].contains(text))
                return int(i);
        }
        return -1;
    }

    QString log() {
        read();
        return lines_.join(u'\n');
    }

    // SIGTERM, then the orderly shutdown; true when the server exited with 0.
    bool stop(int timeoutMs = 30000) {
        process_.terminate();
        return waitForExit(timeoutMs);
    }

    bool waitForExit(int timeoutMs = 30000) {
        if (!process_.waitForFinished(timeoutMs)) {
            ADD_FAILURE() << "the server did not stop; its log:\n" << log().toStdString();
            return false;
        }
        read();
        if (!process_.exitedNormally() || process_.exitCode() != 0) {
            ADD_FAILURE() << "the server ended with " << process_.exitCode() << "; its log:\n"
                          << log().toStdString();
            return false;
        }
        return true;
    }

    ChildProcess& process() { return process_; }

private:
    void read() {
        pending_ += process_.takeStandardError();
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            lines_ << QString::fromUtf8(pending_.left(end));
            pending_.remove(0, end + 1);
        }
    }

    ChildProcess process_;
    QByteArray pending_;
    QStringList lines_;
};

// A second start of the server with these arguments; its exit code once it has ended (it hands
// its files over and waits for each to be handled), -1 when it does not end.
inline int runSecondStart(const QStringList& arguments, int timeoutMs = 30000) {
    ChildProcess second;
    if (!second.start(QStringLiteral(VELMOR_SERVER_PATH), arguments))
        return -1;
    if (!second.waitForFinished(timeoutMs)) {
        second.kill();
        second.waitForFinished(5000);
        return -1;
    }
    return second.exitedNormally() ? second.exitCode() : -1;
}

} // namespace velmor::test
