/*
 * Implements the temporary-folder fixtures. TempTree owns a QTemporaryDir under the system temp
 * folder and builds every path by appending a relative one to its root, creating folders on
 * demand. waitForFileClockTick keeps rewriting a probe file until its modification time moves past
 * the first one. VelmorEnvTest points VELMOR_HOME and VELMOR_SETTINGS into its own tree in SetUp
 * and puts back or unsets the old values in TearDown, so SetUp must have run before TearDown.
 */
#include "support/temp_tree.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QtGlobal>

#include <stdexcept>

namespace velmor::test {

// QTemporaryDir replaces the XXXXXX with a unique name; a failure throws, so no test runs against
// a folder that was never made.
TempTree::TempTree() : dir_(QDir::tempPath() + "/velmor-test-XXXXXX") {
    if (!dir_.isValid())
        throw std::runtime_error("cannot create a temporary folder");
}

QString TempTree::path(const QString& relative) const {
    return dir_.path() + "/" + relative;
}

QString TempTree::writeFile(const QString& relative, const QByteArray& contents) const {
    const QString full = path(relative);
    QDir().mkpath(QFileInfo(full).path());
    QFile f(full);
    // A short write is treated as a failure too, so a test never goes on with a partial file.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(contents) != contents.size())
        throw std::runtime_error("cannot write test file " + full.toStdString());
    return full;
}

QString TempTree::makeFolder(const QString& relative) const {
    const QString full = path(relative);
    QDir().mkpath(full);
    return full;
}

QByteArray TempTree::readFile(const QString& absolutePath) {
    QFile f(absolutePath);
    // A missing or unreadable file gives an empty array rather than an error.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void waitForFileClockTick() {
    QTemporaryDir probe;
    const QString path = probe.filePath("probe");
    auto touch = [&] {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("x");
        file.close();
        return QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
    };
    const QDateTime first = touch();
    EXPECT_TRUE(QTest::qWaitFor([&] { return touch() > first; }, 2000));
}

void VelmorEnvTest::SetUp() {
    // Presence is recorded apart from the value because qgetenv returns empty for an unset
    // variable; TearDown uses it to unset rather than set an empty value.
    hadHome_ = qEnvironmentVariableIsSet("VELMOR_HOME");
    hadSettings_ = qEnvironmentVariableIsSet("VELMOR_SETTINGS");
    oldHome_ = qgetenv("VELMOR_HOME");
    oldSettings_ = qgetenv("VELMOR_SETTINGS");
    home_ = tree_.makeFolder("home");
    settingsFile_ = tree_.path("config/settings.json");
    qputenv("VELMOR_HOME", home_.toUtf8());
    qputenv("VELMOR_SETTINGS", settingsFile_.toUtf8());
}

void VelmorEnvTest::TearDown() {
    if (hadHome_)
        qputenv("VELMOR_HOME", oldHome_);
    else
        qunsetenv("VELMOR_HOME");
    if (hadSettings_)
        qputenv("VELMOR_SETTINGS", oldSettings_);
    else
        qunsetenv("VELMOR_SETTINGS");
}

} // namespace velmor::test
