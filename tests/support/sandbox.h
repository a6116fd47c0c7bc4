// The test programs' sandbox: no test may reach the user's own settings or program folder, even
// one that forgets the per-test fixture, so by default everything points into a folder of the
// test process.
#pragma once

#include <QTemporaryDir>
#include <QtGlobal>

namespace velmor::test {

inline void PointIntoSandbox(const QTemporaryDir& sandbox) {
    qputenv("VELMOR_SETTINGS", (sandbox.path() + "/settings.json").toUtf8());
    qputenv("VELMOR_HOME", (sandbox.path() + "/home").toUtf8());
    qputenv("XDG_CONFIG_HOME", (sandbox.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (sandbox.path() + "/data").toUtf8());
}

} // namespace velmor::test
