// Test main: GoogleTest under a Qt application object, so code that processes events,
// uses timers or queued calls runs as it does in the server.
#include "support/sandbox.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QTemporaryDir sandbox;
    if (!sandbox.isValid())
        return 2;
    velmor::test::PointIntoSandbox(sandbox);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
