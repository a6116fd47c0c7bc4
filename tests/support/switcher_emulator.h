// Runs the real velmor-switcher-emulator on its own loopback address (127.0.0.N) for a test and
// reads its reports. Main thread of a test; waits keep the event loop turning.
#pragma once

#include "support/child_process.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace velmor::test {

class SwitcherEmulator {
public:
    SwitcherEmulator() = default;
    // Stops the emulator if it still runs.
    ~SwitcherEmulator();
    SwitcherEmulator(const SwitcherEmulator&) = delete;
    SwitcherEmulator& operator=(const SwitcherEmulator&) = delete;

    // Starts the emulator with these extra switches on a free 127.0.0.N, trying further
    // addresses while the ports are taken; false when it does not come up.
    bool start(const QStringList& arguments = {});
    QString address() const { return address_; }

    // Asks for a status line and returns it; empty on time-out.
    QJsonObject status(int timeoutMs = 5000);
    // Waits until a status line satisfies the test (asking again every 50 ms); the last status
    // read, whether it matched or not.
    QJsonObject waitForStatus(const std::function<bool(const QJsonObject&)>& test, int timeoutMs);
    // Ends the emulator with SIGTERM (or the "quit" command) and returns its final status line;
    // empty on failure. An emulator that does not exit with 0 fails the test, as does one that
    // the destructor has to stop.
    enum class StopBy { Signal, QuitCommand };
    QJsonObject stop(StopBy how = StopBy::Signal);

    void sendKeypadLine(const QString& line);
    // Any line of the emulator's standard-input commands ("silent on", "close", ...).
    void command(const QByteArray& line);
    void setReply(const QString& name, const QString& text);
    // The lines the emulator has received on its control port so far, in order.
    QStringList receivedLines();
    bool waitForReceived(const QString& line, int timeoutMs);
    // Every report line so far.
    const std::vector<QJsonObject>& events();

private:
    void readReports();
    bool waitForEvent(const std::function<bool(const QJsonObject&)>& test, size_t from,
                      int timeoutMs, QJsonObject* found);
    // Waits for the process to end; adds a test failure unless it exited with 0.
    bool finishedCleanly(int timeoutMs);

    ChildProcess process_;
    QString address_;
    QByteArray pending_;
    std::vector<QJsonObject> events_;
};

} // namespace velmor::test
