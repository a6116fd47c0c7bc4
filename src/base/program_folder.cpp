/*
 * Resolves the data folder from the environment variable, a writable executable folder or the XDG
 * data home, trimming trailing slashes.
 */
#include "base/program_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace velmor {

namespace {

QString executableFolder() {
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();
}

// Trailing slashes are removed but a lone "/" stays, so "/data//" becomes "/data".
QString withoutTrailingSeparator(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

QString ProgramFolder() {
    const QString fromEnv = qEnvironmentVariable("VELMOR_HOME");
    if (!fromEnv.isEmpty())
        return withoutTrailingSeparator(QDir(fromEnv).absolutePath());
    const QString exeFolder = executableFolder();
    if (!exeFolder.isEmpty() && ::access(QFile::encodeName(exeFolder).constData(), W_OK) == 0)
        return exeFolder;
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset or relative XDG_DATA_HOME falls back to ~/.local/share, as the XDG rules ask.
    if (dataHome.isEmpty() || QDir::isRelativePath(dataHome))
        dataHome = QDir::homePath() + "/.local/share";
    return withoutTrailingSeparator(dataHome) + "/velmor";
}

} // namespace velmor
