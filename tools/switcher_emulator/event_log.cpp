/*
 * Writes each event as one compact JSON line to standard output, the log file, or both.
 */
#include "event_log.h"

#include <QJsonDocument>

#include <cstdio>

namespace velmor::emulator {

bool EventLog::open(const QString& logPath, bool quiet) {
    quiet_ = quiet;
    if (logPath.isEmpty())
        return true;
    file_.setFileName(logPath);
    return file_.open(QIODevice::WriteOnly | QIODevice::Append);
}

void EventLog::write(const QString& name, QJsonObject fields) {
    fields.insert(QStringLiteral("event"), name);
    const QByteArray line = QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
    // Serialized before the lock; the lock keeps lines from different threads whole, and each is
    // flushed at once.
    std::lock_guard guard(lock_);
    if (!quiet_) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    }
    if (file_.isOpen()) {
        file_.write(line);
        file_.flush();
    }
}

} // namespace velmor::emulator
