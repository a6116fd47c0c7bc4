// The one place below the window layer where messages for the user go (warnings with fixed
// texts). The window installs a handler that shows them; without one they are kept, so tests and
// tools can read them. Main thread.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace velmor {

class MessageSink {
public:
    using Handler = std::function<void(const QString& Text)>;

    static MessageSink& instance();

    // Hands the text to the handler, or keeps it when there is none.
    void show(const QString& Text);
    // Replaces the handler; an empty one makes the sink keep messages again.
    void setHandler(Handler handler) { handler_ = std::move(handler); }

    // Messages kept since the last take, oldest first; taking empties the list.
    QStringList takeMessages();
    const QStringList& messages() const { return kept_; }

private:
    Handler handler_;
    QStringList kept_;
};

// MessageSink::instance().show(Text).
void ShowMessage(const QString& Text);

} // namespace velmor
