// What the scenario programs that run the real server with switcher emulators and remote
// clients share: times and percentiles, free loopback ports, the emulator as a child process
// whose report lines are timed as they are read, and a touch panel for set-up steps. Needs
// velmor_remote (the XML wire format) and VELMOR_SWITCHER_EMULATOR_PATH. Main thread of a
// scenario program only; nothing here is shared between threads.
#pragma once

#include "scenario_server.h"

#include "remote/xml_protocol.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace velmor::bench {

// Slots 0 to 4, three ports each from the base: text, XML, cover art.
constexpr int kPortsPerBase = 15;
constexpr int kEmulatorHostAttempts = 40;
constexpr int kPanelAnswerWaitMs = 15000;

inline qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// CPU seconds (user and system) of a process so far, or -1.
inline double cpuSeconds(qint64 pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may hold blanks, start behind its ")".
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    return (fields[11].toDouble() + fields[12].toDouble()) / ticks;
}

struct Summary {
    size_t count = 0;
    double median = 0, p99 = 0, max = 0;
};

inline Summary summarize(std::vector<float> values) {
    Summary s;
    s.count = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        const size_t rank = size_t(std::ceil(q * double(values.size())));
        return double(values[std::clamp<size_t>(rank, 1, values.size()) - 1]);
    };
    s.median = at(0.5);
    s.p99 = at(0.99);
    s.max = double(values.back());
    return s;
}

inline std::string describe(const Summary& s) {
    char text[160];
    std::snprintf(text, sizeof text, "median %.1f ms, p99 %.1f ms, max %.1f ms (%zu replies)",
                  s.median, s.p99, s.max, s.count);
    return text;
}

// A base port whose whole range was free on loopback a moment ago.
inline int freeBasePortRange() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer first;
        if (!first.listen(QHostAddress::LocalHost, 0))
            break;
        const int base = first.serverPort();
        if (base + kPortsPerBase - 1 > 65535)
            continue;
        std::vector<std::unique_ptr<QTcpServer>> held;
        bool free = true;
        for (int port = base + 1; free && port < base + kPortsPerBase; ++port) {
            held.push_back(std::make_unique<QTcpServer>());
            free = held.back()->listen(QHostAddress::LocalHost, quint16(port));
        }
        if (free)
            return base;
    }
    throw std::runtime_error("no free range of ports on loopback");
}

inline quint16 freeUdpPort() {
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::AnyIPv4, 0))
        throw std::runtime_error("no free UDP port");
    return probe.localPort();
}

// What a process holds open, by kind: "socket", "pipe", "anon_inode:[eventfd]" and the like, or
// the path of a file; empty when the process is gone.
inline std::map<QString, int> openFiles(qint64 pid) {
    std::map<QString, int> kinds;
    const QDir fds(QString("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char link[4096];
        const ssize_t length =
            ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), link, sizeof link);
        if (length <= 0)
            continue; // closed while the folder was read
        QString target = QString::fromUtf8(link, qsizetype(length));
        // Sockets and pipes differ only by their inode number: count them as one kind.
        if (target.startsWith("socket:[") || target.startsWith("pipe:["))
            target = target.left(target.indexOf(':'));
        ++kinds[target];
    }
    return kinds;
}

inline int openFileCount(const std::map<QString, int>& kinds) {
    int count = 0;
    for (const auto& [kind, n] : kinds)
        count += n;
    return count;
}

// The switcher emulator as a child process whose report lines are timed as they are read.
// Main thread only; owns the process and ends it when destroyed.
class TimedEmulator {
public:
    TimedEmulator() {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { read(); });
    }
    ~TimedEmulator() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000))
                process_.kill();
        }
    }
    TimedEmulator(const TimedEmulator&) = delete;
    TimedEmulator& operator=(const TimedEmulator&) = delete;

    // Starts on the first loopback address from 127.0.0.firstHost on where it can listen.
    void start(int firstHost, const QStringList& arguments = {}) {
        for (int attempt = 0; attempt < kEmulatorHostAttempts; ++attempt) {
            address_ = QString("127.0.0.%1").arg(firstHost + attempt);
            started_.clear();
            process_.start(VELMOR_SWITCHER_EMULATOR_PATH,
                           QStringList{"--address", address_} + arguments);
            pumpUntil(
                [&] { return !started_.isEmpty() || process_.state() == QProcess::NotRunning; },
                10000);
            if (started_ == u"ready")
                return;
            process_.kill();
            process_.waitForFinished(5000);
        }
        throw std::runtime_error("the switcher emulator found no free loopback address");
    }
    QString address() const { return address_; }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    void key(const QByteArray& line) { process_.write("key " + line + '\n'); }
    // Asks for a status line; it arrives as an event like any other.
    void askStatus() { process_.write("status\n"); }

    // Ends the emulator and returns its last status (the final one it prints on SIGTERM), or an
    // empty object when it printed none.
    QJsonObject finish() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000))
                process_.kill();
        }
        read();
        return lastStatus_;
    }
    // The last status line it printed so far, and how many it printed.
    const QJsonObject& lastStatus() const { return lastStatus_; }
    int statusCount() const { return statusCount_; }

    // Each report line with the time it was read.
    std::function<void(const QJsonObject& event, qint64 ns)> onEvent;

private:
    void read() {
        const qint64 ns = nowNs();
        pending_ += process_.readAllStandardOutput();
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            const QJsonObject event = QJsonDocument::fromJson(pending_.left(end)).object();
            pending_.remove(0, end + 1);
            const QString name = event["event"].toString();
            if (name == u"ready" || name == u"error")
                started_ = name;
            else if (name == u"status") {
                lastStatus_ = event;
                ++statusCount_;
            }
            if (onEvent)
                onEvent(event, ns);
        }
    }

    QProcess process_;
    QByteArray pending_;
    QString address_;
    QString started_;
    QJsonObject lastStatus_;
    int statusCount_ = 0;
};

// The values of one attribute of one element in a message, in order, as they stand on the wire
// (escaped), so they can be sent back in a request as they are.
inline QStringList attributes(const QString& message, const QString& element, const QString& name) {
    QStringList values;
    const QRegularExpression pattern(QString("<%1 [^>]*?\\b%2=\"([^\"]*)\"").arg(element, name));
    for (auto it = pattern.globalMatch(message); it.hasNext();)
        values << it.next().captured(1);
    return values;
}

// A touch panel used during the set-up: one request at a time, waiting for what it wants. Main
// thread only; owns its socket.
class SetupPanel {
public:
    void connectTo(quint16 port) {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        if (!socket_.waitForConnected(kPanelAnswerWaitMs))
            throw std::runtime_error("the touch panel port did not accept a connection");
        send(kXmlAuthRequest);
        waitFor([](const QString& m) { return m == kXmlAuthReply; }, "the authentication reply");
    }
    void send(const QString& message) {
        socket_.write(XmlWireBytes(message));
        socket_.flush();
    }
    QString ask(const QString& request) {
        send(request);
        return waitFor([](const QString& m) { return m.startsWith(QLatin1String("<resp ")); },
                       "a reply to " + request);
    }
    // The next event holding every part.
    QString waitForEvent(const QStringList& parts) {
        return waitFor(
            [&](const QString& m) {
                return m.startsWith(QLatin1String("<event ")) &&
                       std::all_of(parts.begin(), parts.end(),
                                   [&](const QString& part) { return m.contains(part); });
            },
            "an event with " + parts.join(' '));
    }
    QStringList listNames(const QString& source) {
        const QString counted = ask(QString(R"(<request cmd="getcount" field="%1"/>)").arg(source));
        const int count = attributes(counted, "resp", "count").value(0).toInt();
        const QString listed =
            ask(QString(R"(<request cmd="getlist" field="%1" startindex="0" count="%2"/>)")
                    .arg(source)
                    .arg(count));
        const QStringList names = attributes(listed, "data", "name");
        if (count == 0 || names.size() != count)
            throw std::runtime_error("the server listed " + std::to_string(names.size()) + " of " +
                                     std::to_string(count) + " " + source.toStdString());
        return names;
    }
    void close() {
        socket_.disconnectFromHost();
        if (socket_.state() != QAbstractSocket::UnconnectedState)
            socket_.waitForDisconnected(kPanelAnswerWaitMs);
    }

private:
    QString waitFor(const std::function<bool(const QString&)>& test, const QString& what) {
        QString found;
        const bool ok = pumpUntil(
            [&] {
                buffer_ += socket_.readAll();
                qsizetype end;
                while (found.isEmpty() && (end = buffer_.indexOf('\0')) >= 0) {
                    const QString message = QString::fromLatin1(buffer_.left(end));
                    buffer_.remove(0, end + 1);
                    if (test(message))
                        found = message;
                }
                return !found.isEmpty();
            },
            kPanelAnswerWaitMs);
        if (!ok)
            throw std::runtime_error("the touch panel got no " + what.toStdString());
        return found;
    }

    QTcpSocket socket_;
    QByteArray buffer_;
};

} // namespace velmor::bench
