/*
 * Limits event processing to the main thread and to once per interval: whether a pump may act is
 * fixed when it is built, and each run restarts its timer.
 */
#include "base/event_pump.h"

#include <QCoreApplication>
#include <QThread>

namespace velmor {

namespace {
bool onMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
} // namespace

EventPump::EventPump(int intervalMs) : intervalMs_(intervalMs), active_(onMainThread()) {
    sinceLast_.start();
}

void EventPump::operator()() {
    if (!active_ || sinceLast_.elapsed() < intervalMs_)
        return;
    QCoreApplication::processEvents();
    sinceLast_.restart();
}

void EventPump::processNow() {
    if (onMainThread())
        QCoreApplication::processEvents();
}

} // namespace velmor
