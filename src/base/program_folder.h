// "The program's folder": where the library databases, art files, "Stations.xml", saved
// queues and the default playlist folder live. Any thread.
#pragma once

#include <QString>

namespace velmor {

// VELMOR_HOME when set; else the executable's folder when it is writable; else "velmor" in the
// XDG data home. Absolute, without a trailing separator.
QString ProgramFolder();

} // namespace velmor
