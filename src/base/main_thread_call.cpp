#include "base/main_thread_call.h"

#include <QCoreApplication>
#include <QPointer>

#include <deque>
#include <mutex>

namespace velmor {

namespace {

struct PostedCall {
    QPointer<QObject> context;
    std::function<void()> call;
};

std::mutex& mailboxLock() {
    static std::mutex lock;
    return lock;
}

std::deque<PostedCall>& mailbox() {
    static std::deque<PostedCall> calls;
    return calls;
}

// Each posted event runs the oldest waiting call, so the calls keep their order among
// themselves and with the other events posted from the same thread.
void runOldestCall() {
    PostedCall next;
    {
        const std::lock_guard guard(mailboxLock());
        if (mailbox().empty())
            return;
        next = std::move(mailbox().front());
        mailbox().pop_front();
    }
    if (next.context)
        next.call();
}

} // namespace

void PostToMainThread(QObject* context, std::function<void()> call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return; // no event loop will ever run it
    {
        const std::lock_guard guard(mailboxLock());
        mailbox().push_back({QPointer<QObject>(context), std::move(call)});
    }
    // The application object outlives every context, so no posted event is dropped and every
    // call is taken out of the mailbox, including those whose context is gone.
    QMetaObject::invokeMethod(app, &runOldestCall, Qt::QueuedConnection);
}

} // namespace velmor
