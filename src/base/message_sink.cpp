/*
 * Routes each text to the installed handler, or keeps it in order until takeMessages swaps the
 * list for an empty one.
 */
#include "base/message_sink.h"

#include <utility>

namespace velmor {

MessageSink& MessageSink::instance() {
    static MessageSink sink;
    return sink;
}

void MessageSink::show(const QString& Text) {
    if (handler_)
        handler_(Text);
    else
        kept_.append(Text);
}

QStringList MessageSink::takeMessages() {
    return std::exchange(kept_, {});
}

void ShowMessage(const QString& Text) {
    MessageSink::instance().show(Text);
}

} // namespace velmor
