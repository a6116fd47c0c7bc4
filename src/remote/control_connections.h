// ControlConnections: the connection side of a control server: listens, reads each connection's
// messages under a size cap into one queue, runs what was queued when a tick starts, and sends
// with a cap on what a client leaves unread. The server owning it keeps only its framing (a
// MessageCutter per connection) and what a message does.
//
// Main thread only, sockets included: the messages run on the main thread, so reading there with
// non-blocking sockets leaves the queue a single owner and needs no lock. A hook that pumps events
// may let more messages arrive meanwhile: they wait for a later tick.
//
// Ownership: it owns its listening socket, its connections, its queue and its timers, and is
// itself owned by the server. The hooks are called synchronously and any of them may destroy the
// server (and so this object): every loop checks that it is still alive after one.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

class QHostAddress;

namespace velmor {

// Runs a hook that may destroy its owner, and with it the std::function being run: runs a copy.
// The arguments are copies too, since they may live in the owner. An unset hook is skipped.
template <typename Hook, typename... Args> void RaiseHook(const Hook& hook, Args... args) {
    if (hook) {
        const auto copy = hook;
        copy(args...);
    }
}

// Cuts one connection's bytes into messages. nowMs is the connections' clock, for framings that
// may cut waiting text after a while.
class MessageCutter {
public:
    virtual ~MessageCutter() = default;
    // How many bytes append() takes now.
    virtual qsizetype room() const = 0;
    virtual void append(QByteArrayView bytes, qint64 nowMs) = 0;
    virtual std::optional<QString> next(qint64 nowMs) = 0;
    // When waiting text may be cut without more bytes (nowMs scale), or -1.
    virtual qint64 wakeAt() const { return -1; }
    virtual bool overflowed() const = 0;
    virtual qsizetype buffered() const = 0;
};

// A framer as a MessageCutter; framers without a clock ignore it.
template <typename Framer> class FramerCutter final : public MessageCutter {
public:
    explicit FramerCutter(Framer framer) : framer_(std::move(framer)) {}
    qsizetype room() const override { return framer_.room(); }
    void append(QByteArrayView bytes, qint64 nowMs) override {
        if constexpr (requires { framer_.append(bytes, nowMs); })
            framer_.append(bytes, nowMs);
        else
            framer_.append(bytes);
    }
    std::optional<QString> next(qint64 nowMs) override {
        if constexpr (requires { framer_.next(nowMs); })
            return framer_.next(nowMs);
        else
            return framer_.next();
    }
    qint64 wakeAt() const override {
        if constexpr (requires { framer_.crDeadline(); })
            return framer_.crDeadline();
        else
            return -1;
    }
    bool overflowed() const override { return framer_.overflowed(); }
    qsizetype buffered() const override { return framer_.buffered(); }

private:
    Framer framer_;
};

class ControlConnections : public QObject {
public:
    struct Limits {
        // The message timer.
        std::chrono::milliseconds tick{50};
        qsizetype maxMessageBytes = 0;
        // Messages of one connection waiting for the timer; past it the connection is not read
        // until the timer has run some of them, and TCP holds the client back.
        int maxQueuedPerConnection = 64;
        // Bytes a client may leave unread before it is dropped. One message always fits into an
        // empty buffer, however long.
        qint64 maxSendBacklog = 1024 * 1024;
    };

    ControlConnections(const Limits& limits,
                       std::function<std::unique_ptr<MessageCutter>()> makeCutter);
    ~ControlConnections() override;
    ControlConnections(const ControlConnections&) = delete;
    ControlConnections& operator=(const ControlConnections&) = delete;

    // A new connection, before any of its messages is read.
    std::function<void(quint64 id, const QString& peer)> onConnected;
    // A message, run by the tick in arrival order.
    std::function<void(quint64 id, const QString& message)> onMessage;
    // After each tick's batch.
    std::function<void()> onTickDone;
    // A connection closed, dropped or gone; its queued messages are forgotten.
    std::function<void(const QString& peer)> onDisconnected;

    // The port listen() takes; 0 lets the system choose.
    void setPort(quint16 port) { port_ = port; }
    // Starts listening on the set port unless already listening.
    bool listen(const QHostAddress& address);
    void close() { listener_.close(); }
    bool isListening() const { return listener_.isListening(); }
    // The listening port, else the one set.
    quint16 port() const { return listener_.isListening() ? listener_.serverPort() : port_; }

    // False when this object was destroyed while sending (a drop raises onDisconnected).
    bool send(quint64 id, const QByteArray& bytes);
    bool sendToAll(const QByteArray& bytes);

    int clientCount() const { return clientCount_; }
    const QString& connectedIP() const { return connectedIP_; }
    const QString& disconnectedIP() const { return disconnectedIP_; }
    // Messages waiting for the timer, of all connections.
    qsizetype queued() const { return static_cast<qsizetype>(queue_.size()); }

private:
    struct Connection;
    struct QueuedMessage {
        quint64 connection;
        quint64 seq;
        QString text;
    };

    void accept();
    // Reads and queues what the connection holds, as far as its queue share allows.
    void read(quint64 id);
    void runTick();
    // Closes and forgets the connection and its queued messages, then raises onDisconnected.
    void drop(quint64 id);
    void armWakeTimer();
    qint64 nowMs() const { return clock_.elapsed(); }

    Limits limits_;
    std::function<std::unique_ptr<MessageCutter>()> makeCutter_;
    quint16 port_ = 0;
    QTcpServer listener_;
    QTimer tick_;
    // Wakes the readers whose waiting text may be cut by time.
    QTimer wake_;
    QElapsedTimer clock_;
    std::map<quint64, std::unique_ptr<Connection>> connections_;
    quint64 nextConnection_ = 1;
    std::deque<QueuedMessage> queue_;
    quint64 nextSeq_ = 0;
    int clientCount_ = 0;
    QString connectedIP_;
    QString disconnectedIP_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmor
