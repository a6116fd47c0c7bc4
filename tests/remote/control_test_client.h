// Clients of the control servers for tests, over real loopback sockets: a framed reader, a touch
// panel, a remote display, a discovery request and a connection that never reads. Main thread only,
// like the servers.
#pragma once

#include "remote/text_protocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace velmor::test {

constexpr int kControlWaitMs = 5000;

// Sends bytes and cuts what comes back at a terminator byte.
class ControlTestClient {
public:
    bool connectTo(quint16 port, const QHostAddress& host = QHostAddress::LocalHost) {
        socket.connectToHost(host, port);
        return socket.waitForConnected(kControlWaitMs);
    }
    void send(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }
    // The bytes before the next terminator, which is taken off, or nothing within the wait.
    std::optional<QByteArray> nextUntil(char terminator, int timeoutMs) {
        const bool got = QTest::qWaitFor(
            [&] {
                buffer += socket.readAll();
                return buffer.contains(terminator);
            },
            timeoutMs);
        if (!got)
            return std::nullopt;
        const qsizetype end = buffer.indexOf(terminator);
        QByteArray message = buffer.left(end);
        buffer.remove(0, end + 1);
        return message;
    }
    // Reads messages ended by terminator until one passes test; false when none did within the
    // wait. The messages before it are passed over.
    bool waitForMessage(QByteArrayView terminator,
                        const std::function<bool(const QByteArray&)>& test, int timeoutMs) {
        bool found = false;
        const bool ok = QTest::qWaitFor(
            [&] {
                buffer += socket.readAll();
                for (qsizetype end; !found && (end = buffer.indexOf(terminator)) >= 0;) {
                    const QByteArray message = buffer.left(end);
                    buffer.remove(0, end + terminator.size());
                    found = test(message);
                }
                return found;
            },
            timeoutMs);
        return ok && found;
    }
    bool waitDisconnected() {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                               kControlWaitMs);
    }

    QTcpSocket socket;
    QByteArray buffer;
};

// A touch panel: NUL-ended messages, with events and keepalives among the replies.
class PanelClient : public ControlTestClient {
public:
    explicit PanelClient(int waitMs = kControlWaitMs) : waitMs_(waitMs) {}

    void sendMessage(const QString& message) { send(message.toLatin1() + '\0'); }
    // Reads messages until one passes test; the others are passed over.
    std::optional<QString> waitFor(const std::function<bool(const QString&)>& test) {
        std::optional<QString> found;
        const bool ok = waitForMessage(
            QByteArrayView("\0", 1),
            [&](const QByteArray& bytes) {
                const QString message = QString::fromLatin1(bytes);
                if (test(message))
                    found = message;
                return found.has_value();
            },
            waitMs_);
        return ok ? found : std::nullopt;
    }
    // The reply to a request: the next "<resp" message.
    std::optional<QString> ask(const QString& request) {
        sendMessage(request);
        return waitFor([](const QString& m) { return m.startsWith(QLatin1String("<resp ")); });
    }
    // The next event holding every part.
    std::optional<QString> waitForEvent(const QStringList& parts) {
        return waitFor([&](const QString& message) {
            if (!message.startsWith(QLatin1String("<event ")))
                return false;
            for (const QString& part : parts) {
                if (!message.contains(part))
                    return false;
            }
            return true;
        });
    }

private:
    int waitMs_;
};

// A remote display: CR LF ended lines.
class DisplayClient : public ControlTestClient {
public:
    explicit DisplayClient(int waitMs = kControlWaitMs) : waitMs_(waitMs) {}

    void sendLine(const QString& line) { send(line.toLatin1() + "\r\n"); }
    // Reads lines until one equals line, and returns those before it; nothing if none came.
    std::optional<QStringList> waitFor(const QString& line) {
        QStringList before;
        const bool ok = waitForMessage(
            "\r\n",
            [&](const QByteArray& bytes) {
                const QString got = QString::fromLatin1(bytes);
                if (got == line)
                    return true;
                before.push_back(got);
                return false;
            },
            waitMs_);
        if (!ok)
            return std::nullopt;
        return before;
    }
    bool waitForPrefix(const QString& prefix) {
        return waitForMessage(
            "\r\n",
            [&](const QByteArray& bytes) { return QString::fromLatin1(bytes).startsWith(prefix); },
            waitMs_);
    }

private:
    int waitMs_;
};

// The answers to one discovery request sent to port on loopback; each is waited for at most
// waitMs, so the last wait is the time given for a surplus answer to show.
inline QStringList DiscoveryAnswers(quint16 port, int waitMs) {
    QUdpSocket udp;
    if (!udp.bind(QHostAddress::LocalHost, 0)) {
        ADD_FAILURE() << "no UDP socket on loopback";
        return {};
    }
    udp.writeDatagram(kDiscoveryRequest.toLatin1(), QHostAddress::LocalHost, port);
    QStringList answers;
    while (udp.hasPendingDatagrams() ||
           QTest::qWaitFor([&] { return udp.hasPendingDatagrams(); }, waitMs))
        answers.push_back(QString::fromLatin1(udp.receiveDatagram().data()));
    return answers;
}

// A raw loopback connection with a small receive window that never reads, so what a server
// sends it piles up.
class StalledClient {
public:
    StalledClient() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        const int window = 4096;
        if (fd_ >= 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    }
    ~StalledClient() { close(); }
    StalledClient(const StalledClient&) = delete;
    StalledClient& operator=(const StalledClient&) = delete;

    bool connectTo(quint16 port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd_ >= 0 &&
               ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    bool send(const QByteArray& bytes) {
        return ::send(fd_, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) ==
               bytes.size();
    }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

} // namespace velmor::test
