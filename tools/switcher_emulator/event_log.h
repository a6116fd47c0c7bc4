// The emulator's report: one JSON object per line, on standard output and, when asked, appended
// to a log file. Any thread.
#pragma once

#include <QFile>
#include <QJsonObject>
#include <QString>

#include <mutex>

namespace velmor::emulator {

class EventLog {
public:
    // An empty path: standard output only. quiet: the file only.
    bool open(const QString& logPath, bool quiet);
    // Writes {"event": name, ...fields} as one line.
    void write(const QString& name, QJsonObject fields = {});

private:
    std::mutex lock_;
    QFile file_;
    bool quiet_ = false;
};

} // namespace velmor::emulator
