/*
 * Writes each log line to standard error as time of day, text and newline in UTF-8, flushed at
 * once.
 */
#include "shell/server_log.h"

#include <QTime>

#include <cstdio>

namespace velmor {

void LogEvent(const QString& text) {
    const QByteArray line =
        (QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + text + QLatin1Char('\n'))
            .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace velmor
