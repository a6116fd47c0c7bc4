/*
 * Drives the switcher emulator as a child process and reads its reports, one JSON object per line
 * on its standard output. start tries loopback addresses until the emulator reports it is ready.
 * readReports turns complete lines into events_, which waitForEvent scans from a given index.
 * Commands go to the emulator's input as text lines. stop and the destructor end the child and
 * turn a crash or a non-zero exit into a test failure.
 */
#include "support/switcher_emulator.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

#include <unistd.h>

namespace velmor::test {

namespace {

// The emulator's exit code when its ports on that address are taken.
constexpr int kExitCannotListen = 3;
constexpr int kStartTimeoutMs = 10000;
// Each attempt uses the next address, so at most this many are tried.
constexpr int kAttempts = 24;
constexpr int kStopTimeoutMs = 10000;

// Tests run in parallel processes: each starts at an address of its own and walks on from
// there when the ports are busy.
int firstHost() {
    static std::atomic<int> calls{0};
    // The result always lies in 3 to 252. For pid 1000 the first call gives 37000 % 250 + 3 = 3,
    // and the second gives 37011 % 250 + 3 = 14.
    return int((::getpid() * 37 + calls.fetch_add(1) * 11) % 250) + 3;
}

} // namespace

SwitcherEmulator::~SwitcherEmulator() {
    if (process_.running()) {
        process_.terminate();
        // finishedCleanly returns false only on a time-out, so the child is killed only when it
        // did not exit in time.
        if (!finishedCleanly(kStopTimeoutMs)) {
            process_.kill();
            process_.waitForFinished(kStopTimeoutMs);
        }
    }
}

// A crash or a non-zero code is recorded as a test failure but still returns true, because the
// process has ended.
bool SwitcherEmulator::finishedCleanly(int timeoutMs) {
    if (!process_.waitForFinished(timeoutMs)) {
        ADD_FAILURE() << "the switcher emulator on " << address_.toStdString()
                      << " did not exit in time";
        return false;
    }
    // Under the sanitizers a fault at exit shows only here: a crash or a non-zero code.
    if (!process_.exitedNormally() || process_.exitCode() != 0) {
        ADD_FAILURE() << "the switcher emulator on " << address_.toStdString()
                      << (process_.exitedNormally() ? " exited with " : " died of signal ")
                      << process_.exitCode() << ":\n"
                      << process_.takeStandardError().toStdString();
    }
    return true;
}

bool SwitcherEmulator::start(const QStringList& arguments) {
    int host = firstHost();
    // The host steps by 3 and wraps: 100 becomes 103, and 251 becomes 4.
    for (int attempt = 0; attempt < kAttempts; ++attempt, host = host % 250 + 3) {
        address_ = QStringLiteral("127.0.0.%1").arg(host);
        // Events and partial lines from a failed attempt must not be matched by the next one.
        events_.clear();
        pending_.clear();
        if (!process_.start(VELMOR_SWITCHER_EMULATOR_PATH,
                            QStringList{"--address", address_} + arguments))
            return false;
        QJsonObject ready;
        const bool up = waitForEvent(
            [](const QJsonObject& e) { return e["event"] == "ready" || e["event"] == "error"; }, 0,
            kStartTimeoutMs, &ready);
        if (up && ready["event"] == "ready")
            return true;
        // If the wait times out, the exit code stays -1, which also ends the attempts.
        process_.waitForFinished(kStartTimeoutMs);
        if (process_.exitCode() != kExitCannotListen)
            return false;
    }
    return false;
}

void SwitcherEmulator::readReports() {
    pending_ += process_.takeStandardOutput();
    qsizetype end;
    // An unfinished last line stays in pending_. "{\"a\":1}\n{\"b" yields one event and keeps {"b.
    // Lines that are not JSON objects are dropped.
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QJsonDocument line = QJsonDocument::fromJson(pending_.left(end));
        pending_.remove(0, end + 1);
        if (line.isObject())
            events_.push_back(line.object());
    }
}

const std::vector<QJsonObject>& SwitcherEmulator::events() {
    readReports();
    return events_;
}

bool SwitcherEmulator::waitForEvent(const std::function<bool(const QJsonObject&)>& test,
                                    size_t from, int timeoutMs, QJsonObject* found) {
    // next persists across scans, so each event is tested once, and the scan stops at the first
    // match.
    size_t next = from;
    bool matched = false;
    auto scan = [&] {
        readReports();
        for (; next < events_.size() && !matched; ++next) {
            if (test(events_[next])) {
                matched = true;
                if (found)
                    *found = events_[next];
            }
        }
        return matched;
    };
    (void)QTest::qWaitFor([&] { return scan() || !process_.running(); }, timeoutMs);
    return scan();
}

void SwitcherEmulator::command(const QByteArray& line) {
    process_.write(line + '\n');
}

QJsonObject SwitcherEmulator::status(int timeoutMs) {
    // The index is taken before the command is sent, so an older status event cannot answer it. An
    // empty object means no reply came.
    const size_t from = events().size();
    command("status");
    QJsonObject found;
    waitForEvent([](const QJsonObject& e) { return e["event"] == "status"; }, from, timeoutMs,
                 &found);
    return found;
}

QJsonObject SwitcherEmulator::waitForStatus(const std::function<bool(const QJsonObject&)>& test,
                                            int timeoutMs) {
    // Polls with 50 ms pauses and returns the last status, even when the test never passed.
    QJsonObject last;
    (void)QTest::qWaitFor(
        [&] {
            last = status();
            if (test(last))
                return true;
            QTest::qWait(50);
            return false;
        },
        timeoutMs);
    return last;
}

QJsonObject SwitcherEmulator::stop(StopBy how) {
    if (!process_.running())
        return {};
    const size_t from = events().size();
    if (how == StopBy::QuitCommand)
        command("quit");
    else
        process_.terminate();
    // Only a clean exit with code 0 returns the status event marked final; every other outcome
    // gives an empty object.
    if (!finishedCleanly(kStopTimeoutMs) || !process_.exitedNormally() || process_.exitCode() != 0)
        return {};
    readReports();
    for (size_t i = from; i < events_.size(); ++i)
        if (events_[i]["event"] == "status" && events_[i]["final"].toBool())
            return events_[i];
    return {};
}

void SwitcherEmulator::sendKeypadLine(const QString& line) {
    command("key " + line.toUtf8());
}

void SwitcherEmulator::setReply(const QString& name, const QString& text) {
    command("reply " + name.toUtf8() + ' ' + text.toUtf8());
}

QStringList SwitcherEmulator::receivedLines() {
    QStringList lines;
    // Covers every received line since this run started, because events_ is cleared only by start.
    for (const QJsonObject& e : events())
        if (e["event"] == "received")
            lines << e["line"].toString();
    return lines;
}

bool SwitcherEmulator::waitForReceived(const QString& line, int timeoutMs) {
    // The scan starts at 0, so a line received earlier matches at once.
    return waitForEvent(
        [&](const QJsonObject& e) { return e["event"] == "received" && e["line"] == line; }, 0,
        timeoutMs, nullptr);
}

} // namespace velmor::test
