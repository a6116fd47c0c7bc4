// Runs calls on the main thread on behalf of worker threads. PostToMainThread may be called
// from any thread; the calls run on the main thread, one per turn of its event loop, in the
// order they were posted.
#pragma once

#include <QObject>

#include <functional>

namespace velmor {

// Queues call to run on the main thread, unless context has been destroyed by then. context
// must be alive when this is called (its owner waits for the worker before destroying it).
// The call and what the worker wrote before posting it are handed over under a standard mutex,
// so the hand-over is visible to ThreadSanitizer (Qt's own event queue lock is not), and a race
// inside the call is still reported.
void PostToMainThread(QObject* context, std::function<void()> call);

} // namespace velmor
