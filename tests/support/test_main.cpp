// Test main: GoogleTest under a Qt application object, so code that processes events,
// uses timers or queued calls runs as it does in the server.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // No test may reach the user's own settings or program folder, even one that forgets the
    // per-test fixture: by default everything points into a folder of this process.
    QTemporaryDir sandbox;
    if (!sandbox.isValid())
        return 2;
    qputenv("VELMOR_SETTINGS", (sandbox.path() + "/settings.json").toUtf8());
    qputenv("VELMOR_HOME", (sandbox.path() + "/home").toUtf8());
    qputenv("XDG_CONFIG_HOME", (sandbox.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (sandbox.path() + "/data").toUtf8());

    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
