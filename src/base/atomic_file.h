// Replacing a file so that a crash or power cut leaves either the old or the new contents,
// never a mix or an empty file. Any thread.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace velmor {

// Writes the bytes to a temporary file beside the target, flushes it to disk, renames it over
// the target and flushes the folder. False (and the target untouched) on any failure. The
// temporary file is path + ".tmp": what a killed save left there is taken over by the next save
// of the same path, so crashes do not pile files up.
bool AtomicWriteFile(const QString& path, QByteArrayView contents);

} // namespace velmor
