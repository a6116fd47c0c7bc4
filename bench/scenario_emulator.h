// The switcher emulator as a child process of a scenario program, with its report lines read as
// they come. Needs VELMOR_SWITCHER_EMULATOR_PATH.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

namespace velmor::bench {

// Runs the switcher emulator as a child process on a given address and keeps each line it prints
// on standard output, parsed as a JSON object. The constructor blocks until a "ready" line is
// read, throwing after 10 s. command writes to the emulator's standard input. finish terminates
// the process, reads what is left, and returns the newest "status" line. Output is read only
// inside the constructor's wait and finish, using blocking waits rather than signals.
class ScenarioEmulator {
public:
    explicit ScenarioEmulator(const QString& address, const QStringList& arguments = {})
        : address_(address) {
        process_.start(VELMOR_SWITCHER_EMULATOR_PATH,
                       QStringList{"--address", address} + arguments);
        // Every line read so far is checked, so a "ready" that follows other lines still counts.
        if (!waitFor("ready", 10000))
            throw std::runtime_error("the emulator did not start on " + address.toStdString());
    }
    ~ScenarioEmulator() { finish(); }
    ScenarioEmulator(const ScenarioEmulator&) = delete;
    ScenarioEmulator& operator=(const ScenarioEmulator&) = delete;

    QString address() const { return address_; }
    // One of the emulator's standard-input commands.
    void command(const QByteArray& line) {
        process_.write(line + '\n');
        process_.waitForBytesWritten(1000);
    }

    // Ends the emulator and returns its final status.
    QJsonObject finish() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            process_.waitForFinished(10000);
            read();
        }
        // Searches from the newest line, so a status printed last, such as the one printed on
        // SIGTERM, wins over earlier ones.
        for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
            if ((*it)["event"] == "status")
                return *it;
        return {};
    }

private:
    bool waitFor(const QString& event, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            // Each pass waits at most 100 ms, so the timeout is checked even when no output
            // arrives.
            process_.waitForReadyRead(100);
            read();
            for (const QJsonObject& line : lines_)
                if (line["event"] == event)
                    return true;
        }
        return false;
    }
    void read() {
        pending_ += process_.readAllStandardOutput();
        qsizetype end;
        // Only complete lines are parsed; a partial line stays in pending_ until its newline
        // arrives, and a line that is not JSON becomes an empty object.
        while ((end = pending_.indexOf('\n')) >= 0) {
            lines_.push_back(QJsonDocument::fromJson(pending_.left(end)).object());
            pending_.remove(0, end + 1);
        }
    }

    QString address_;
    QProcess process_;
    QByteArray pending_;
    std::vector<QJsonObject> lines_;
};

} // namespace velmor::bench
