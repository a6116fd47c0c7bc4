// Keeps the event loop turning during long steps on the main thread (rebuilding views,
// combining folders, saving), so other handlers run in between. Main thread only; on any
// other thread, or without an application object, it does nothing.
#pragma once

#include <QElapsedTimer>

namespace velmor {

// Processing events costs microseconds even when none are pending, which adds up over a
// library of 100,000 tracks; so events are processed at most once per interval, still far more
// often than a person can notice.
class EventPump {
public:
    static constexpr int kDefaultIntervalMs = 10;

    explicit EventPump(int intervalMs = kDefaultIntervalMs);

    // Processes pending events when the interval has passed since the last time.
    void operator()();
    // Processes pending events now.
    static void processNow();

private:
    QElapsedTimer sinceLast_;
    int intervalMs_;
    bool active_;
};

} // namespace velmor
