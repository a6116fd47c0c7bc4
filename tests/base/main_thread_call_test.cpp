#include "base/main_thread_call.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace velmor;

namespace {

// A worker fills plain (non-atomic) records and posts each to the main thread: the calls run
// there in posting order, and under ThreadSanitizer the hand-over of the records is seen, so the
// main thread's reads are no race.
TEST(MainThreadCallTest, RunsWorkerCallsOnTheMainThreadInOrder) {
    constexpr int kCalls = 200;
    QObject context;
    std::vector<int> seen;
    bool allOnMainThread = true;
    std::thread worker([&] {
        for (int i = 0; i < kCalls; ++i) {
            auto record = std::make_shared<std::vector<int>>(16, i);
            PostToMainThread(&context, [&, record] {
                allOnMainThread &= QThread::currentThread() == qApp->thread();
                seen.push_back(record->back());
            });
        }
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return int(seen.size()) == kCalls; }, 10000));
    worker.join();
    EXPECT_TRUE(allOnMainThread);
    for (int i = 0; i < kCalls; ++i)
        ASSERT_EQ(seen[i], i);
}

// A call whose context was destroyed before it ran is dropped, and the calls after it still run.
TEST(MainThreadCallTest, ACallForADestroyedContextIsDropped) {
    auto gone = std::make_unique<QObject>();
    QObject alive;
    QStringList ran;
    std::thread worker([&] {
        PostToMainThread(gone.get(), [&] { ran << "gone"; });
        PostToMainThread(&alive, [&] { ran << "alive"; });
    });
    worker.join();
    gone.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ran.isEmpty(); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, QStringList{"alive"});
}

} // namespace
