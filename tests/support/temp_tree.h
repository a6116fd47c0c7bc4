// Test fixtures: a temporary folder tree per test, and a per-test VELMOR_HOME and
// VELMOR_SETTINGS so tests never touch the user's files and may run in parallel.
#pragma once

#include "support/qt_printers.h"
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmor::test {

// A temporary folder that is removed with everything below it when the object goes.
class TempTree {
public:
    TempTree();
    QString root() const { return dir_.path(); }
    // Absolute path of a relative one below the root.
    QString path(const QString& relative) const;
    // Writes a file (creating its folders); returns its absolute path.
    QString writeFile(const QString& relative, const QByteArray& contents) const;
    QString makeFolder(const QString& relative) const;
    static QByteArray readFile(const QString& absolutePath);

private:
    QTemporaryDir dir_;
};

// Returns once a file written now gets a later timestamp than one written before the call, so
// a change made afterwards cannot share the timestamp of a signature taken before (file system
// times advance in ticks of a few milliseconds).
void waitForFileClockTick();

// Gives the test its own program folder and settings file through the environment,
// restoring the previous values afterwards.
class VelmorEnvTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TempTree tree_;
    QString home_;
    QString settingsFile_;

private:
    QByteArray oldHome_, oldSettings_;
    bool hadHome_ = false, hadSettings_ = false;
};

} // namespace velmor::test
