// velmor-switcher-emulator: a stand-in for a matrix switcher on one IPv4 address. It answers the
// server on the control port, plays the stream port's audio at the rate it lasts, and reports
// everything as JSON lines (see kUsage and the README).
#include "control_link.h"
#include "emulator_options.h"
#include "event_log.h"
#include "stream_receiver.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace velmor::emulator {

namespace {

// Exit codes: 2 for a bad command line or a log file that cannot be opened, 3 when a port cannot
// be bound.
constexpr int kExitUsage = 2;
constexpr int kExitCannotListen = 3;

int signalPipe[2] = {-1, -1};

// Runs inside a signal handler, so it only writes one byte to the pipe; the event loop sees it
// through signalNotifier and runs quit there.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// Commands on standard input, one a line.
class CommandReader {
public:
    CommandReader(ControlLink& link, std::function<void()> status, std::function<void()> quit)
        : link_(link), status_(std::move(status)), quit_(std::move(quit)),
          notifier_(STDIN_FILENO, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { read(); });
    }

private:
    void read() {
        char chunk[4096];
        // Input arrives in arbitrary chunks: "key A\r\nsta" runs "key A" and keeps "sta" in
        // pending_ until its newline comes.
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            notifier_.setEnabled(false); // end of input: keep running until a signal
            return;
        }
        pending_.append(chunk, n);
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            QString line = QString::fromUtf8(pending_.left(end));
            pending_.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            run(line);
        }
    }

    void run(const QString& line) {
        if (line.startsWith("key ")) {
            link_.sendKeypadLine(line.mid(4));
        } else if (line.startsWith("reply ")) {
            const QString rest = line.mid(6);
            const qsizetype space = rest.indexOf(' ');
            const QString name = space < 0 ? rest : rest.left(space);
            // Without a space after the name, the text passed is empty.
            if (!link_.setReply(name, space < 0 ? QString() : rest.mid(space + 1)))
                std::fprintf(stderr, "unknown reply name: %s\n", qPrintable(name));
        } else if (line == "silent on" || line == "silent off") {
            link_.setSilent(line == "silent on");
        } else if (line == "close") {
            link_.closeClients();
        } else if (line == "offline" || line == "online") {
            QString error;
            if (!link_.setOnline(line == "online", &error))
                std::fprintf(stderr, "%s\n", qPrintable(error));
        } else if (line.startsWith("flood ")) {
            // One line that never ends.
            link_.sendRaw(QByteArray(line.mid(6).toInt(), 'x'));
        } else if (line.startsWith("garbage ")) {
            link_.sendRaw(garbage(line.mid(8).toInt()));
        } else if (line == "status") {
            status_();
        } else if (line == "quit") {
            quit_();
        } else if (!line.isEmpty()) {
            std::fprintf(stderr, "unknown command: %s\n", qPrintable(line));
        }
    }

    // Every byte value, control characters and line ends among them, in a fixed order.
    static QByteArray garbage(int size) {
        // A negative size gives no bytes. Each byte is bits 16 to 23 of a linear congruential
        // state that starts from the same seed on every call, so a given size always yields the
        // same bytes.
        QByteArray bytes(qMax(size, 0), '\0');
        quint32 state = 12345;
        for (char& byte : bytes) {
            state = state * 1103515245u + 12345u;
            byte = char(state >> 16);
        }
        return bytes;
    }

    ControlLink& link_;
    std::function<void()> status_;
    std::function<void()> quit_;
    QSocketNotifier notifier_;
    QByteArray pending_;
};

// Options, then the log, then both listeners, then signals and input, and only then the receiver
// thread and the ready event, so a reader that waits for "ready" finds both ports bound.
int run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    EmulatorOptions options;
    try {
        options = ParseOptions(app.arguments().mid(1));
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "velmor-switcher-emulator: %s\n%s", e.what(), kUsage);
        return kExitUsage;
    }
    EventLog log;
    if (!log.open(options.logPath, options.quiet)) {
        std::fprintf(stderr, "velmor-switcher-emulator: cannot open %s\n",
                     qPrintable(options.logPath));
        return kExitUsage;
    }

    StreamReceiver receiver(options, log);
    // Made after receiver, which it holds by reference, so it is destroyed first.
    ControlLink link(options, log, receiver);
    QString error;
    // Short-circuit: when the stream port fails, the control port is not tried, and error holds
    // the first failure.
    if (!receiver.listen(&error, !options.refuseStream) || !link.listen(&error)) {
        log.write("error", {{"message", error}});
        std::fprintf(stderr, "velmor-switcher-emulator: %s\n", qPrintable(error));
        return kExitCannotListen;
    }

    if (::pipe2(signalPipe, O_CLOEXEC) != 0)
        return 1;
    // Only these two signals end the run; SIGPIPE is ignored so that writing to a socket the
    // server has closed gives an error instead of ending the process.
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    auto status = [&] { log.write("status", receiver.status()); };
    bool finished = false;
    // Reached by a signal or by the quit command, possibly both, so finished keeps the final
    // status to one line. The receiver is stopped first, so its thread has closed the connection
    // and published its last counters before they are read.
    auto quit = [&] {
        if (finished)
            return;
        finished = true;
        receiver.stop();
        QJsonObject last = receiver.status();
        last.insert("final", true);
        log.write("status", last);
        app.quit();
    };
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, quit);
    CommandReader commands(link, status, quit);
    QTimer statusTimer;
    // With 0 the timer never starts, and status comes only from the command and from quit.
    if (options.statusIntervalMs > 0) {
        QObject::connect(&statusTimer, &QTimer::timeout, status);
        statusTimer.start(options.statusIntervalMs);
    }

    receiver.start();
    log.write("ready", {{"address", options.address},
                        {"controlPort", options.controlPort},
                        {"streamPort", options.streamPort}});
    return app.exec();
}

} // namespace

} // namespace velmor::emulator

int main(int argc, char** argv) {
    return velmor::emulator::run(argc, argv);
}
