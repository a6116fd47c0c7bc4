// The server's log: one line per event a person running the server wants to see, on standard
// error, each with the time of day. Main thread (the lines of one thread never interleave; a
// line is written with one call).
#pragma once

#include <QString>

namespace velmor {

void LogEvent(const QString& text);

} // namespace velmor
