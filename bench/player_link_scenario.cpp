// Scenario program for the player link against the real switcher emulator on 127.0.0.40 and up.
//
//   bench_player_link idle [SECONDS]       four connected links polling every 20 ms: CPU
//   bench_player_link keypad [COUNT]       a keypad line sent by the emulator to its dispatch
//   bench_player_link silent [SECONDS]     three playing players beside a device that never
//                                          answers and one that drops every packet: the
//                                          players' keypad latency and stream underruns
//
// Prints one JSON line of figures per scenario. Keypad latency runs from the moment the
// command is written to the emulator's standard input, so it includes the emulator's own turn.
#include "scenario_emulator.h"
#include "stream_media.h"

#include "library/track.h"
#include "player/matrix_switcher.h"
#include "player/recording_commands.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmor {
namespace {

constexpr int kFirstHost = 40;

using Emulator = bench::ScenarioEmulator;

// Room i gets the address 127.0.0.(40 + i), for example i = 3 gives 127.0.0.43.
QString hostAddress(int i) {
    return QStringLiteral("127.0.0.%1").arg(kFirstHost + i);
}

// Returns user plus system CPU seconds of the whole process, including the emulator-handling
// threads but not the emulator processes.
double processCpu() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A local event loop keeps sockets and timers serviced during the wait, unlike a plain sleep.
void runFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The condition is checked before each wait, so a condition already met returns at once. Each turn
// blocks for events for at most about 5 ms, and then the condition and the timeout are checked
// again.
bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

std::unique_ptr<TMatrixSwitcher> connectedLink(const QString& address, int slot) {
    auto link =
        std::make_unique<TMatrixSwitcher>(QStringLiteral("Room %1").arg(slot), address, 0, slot);
    // -1 marks "no answer yet", because any reported result is zero or more.
    int result = -1;
    link->FConnectFinished = [&](TMatrixSwitcher*, int r) { result = r; };
    link->ConnectToMS();
    if (!runUntil([&] { return result >= 0; }, 10000) ||
        result != TMatrixSwitcher::kSwitcherConnected)
        throw std::runtime_error("no link to " + address.toStdString());
    // The callback captures the local result by reference, so it is cleared before this frame
    // ends.
    link->FConnectFinished = nullptr;
    return link;
}

// Plays the file as the track start does: "suspend", the new track, "stream".
void play(TMatrixSwitcher& link, const QString& file) {
    bool done = false;
    // The nested callbacks keep the order suspend, load the file, stream, resume. Each step starts
    // only after the previous "OK" exchange has finished. The bool argument is not examined.
    link.Exchange("suspend", "OK", [&](bool) {
        TTrack track;
        track.SetPath(file);
        link.MSPlayerStream->PlayFile(track);
        link.Exchange("stream", "OK", [&](bool) {
            link.MSPlayerStream->Resume();
            done = true;
        });
    });
    // The callbacks capture this frame's locals, and waiting here keeps them alive until done is
    // set.
    if (!runUntil([&] { return done; }, 10000))
        throw std::runtime_error("the track did not start");
}

void print(const QJsonObject& figures) {
    std::printf("%s\n", QJsonDocument(figures).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

QJsonObject summary(std::vector<double> values) {
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    // The index is q times the count, capped at the last element. With 1000 values, the median is
    // element 500 and p99 is element 990.
    auto at = [&](double q) {
        return values[std::min(values.size() - 1, size_t(q * values.size()))];
    };
    return {{"count", double(values.size())},
            {"medianMs", at(0.5)},
            {"p99Ms", at(0.99)},
            {"maxMs", values.back()}};
}

void idleScenario(int seconds) {
    std::vector<std::unique_ptr<Emulator>> emulators;
    std::vector<std::unique_ptr<TMatrixSwitcher>> links;
    for (int i = 0; i < 4; ++i) {
        emulators.push_back(std::make_unique<Emulator>(hostAddress(i)));
        links.push_back(connectedLink(emulators.back()->address(), i + 1));
    }
    // A one-second settle after connecting keeps the connection work out of the CPU figure.
    runFor(1000);
    const double cpu0 = processCpu();
    QElapsedTimer wall;
    wall.start();
    runFor(seconds * 1000);
    const double elapsed = double(wall.elapsed()) / 1000;
    const double cpu = processCpu() - cpu0;
    // CPU seconds over wall seconds. For example, 0.6 s of CPU over 30 s of wall time reports 2
    // percent.
    print({{"scenario", "idle"},
           {"links", 4},
           {"seconds", elapsed},
           {"processCpuPercentOfOneCore", 100 * cpu / elapsed}});
}

// Sends keypad lines one at a time, a random part of a poll apart, and times each to its
// handler.
std::vector<double> keypadLatencies(Emulator& emulator, test::RecordingCommands& commands,
                                    int count, std::mt19937& random) {
    // Pauses of 0 to 40 ms between lines keep a line's arrival from lining up with the same point
    // in each poll.
    std::uniform_int_distribution<int> gap(0, 40);
    std::vector<double> latencies;
    QElapsedTimer sent;
    bool arrived = false;
    // Only the "TalloNext" call counts as the keypad line reaching its handler. Any other recorded
    // call is ignored.
    commands.onCall = [&](const QString& call) {
        if (call == "TalloNext") {
            latencies.push_back(double(sent.nsecsElapsed()) / 1e6);
            arrived = true;
        }
    };
    for (int i = 0; i < count; ++i) {
        arrived = false;
        sent.start();
        emulator.command("key c=4");
        // A line not handled within 5 s is recorded as 5000 ms, so it shows up in the maximum
        // instead of being dropped.
        if (!runUntil([&] { return arrived; }, 5000))
            latencies.push_back(5000);
        runFor(gap(random));
    }
    commands.onCall = nullptr;
    return latencies;
}

void keypadScenario(int count) {
    Emulator emulator(hostAddress(0));
    auto link = connectedLink(emulator.address(), 1);
    test::RecordingCommands commands;
    link->setCommands(&commands);
    std::mt19937 random(1);
    const std::vector<double> latencies = keypadLatencies(emulator, commands, count, random);
    print({{"scenario", "keypad"}, {"latency", summary(latencies)}});
}

void silentScenario(int seconds) {
    const QString file = bench::LongMp3(std::max(60, seconds / 60 + 2));
    // The silent device takes the control connection and never answers a line; its link is
    // retried as soon as each attempt gives up, so it is always waiting on it.
    Emulator silent(hostAddress(0), {"--oi-reply", "", "--qrx-reply", "", "--ve-reply", ""});
    silent.command("silent on");
    auto silentLink = std::make_unique<TMatrixSwitcher>("Silent", silent.address(), 0, 4);
    int attempts = 0;
    // Both retrying links share the attempts counter. Each finished attempt, whatever its result,
    // schedules a new connect on the next event-loop turn, not from inside this callback.
    silentLink->FConnectFinished = [&](TMatrixSwitcher* link, int) {
        ++attempts;
        QTimer::singleShot(0, [link] { link->ConnectToMS(); });
    };
    silentLink->ConnectToMS();

    // And a device that drops every packet: a listener whose accept queue is kept full, so
    // that connection requests go unanswered.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port is left at 0, so bind picks a free port, and getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 0) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no listener for the dropping device");
    // The three connections are never accepted. Whether each one connects within 200 ms is not
    // checked.
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost("127.0.0.1", ntohs(address.sin_port));
        fillers.back()->waitForConnected(200);
    }
    MatrixSwitcherTiming dropping;
    // Points this link's control connection at the listener's port instead of the default.
    dropping.controlPort = ntohs(address.sin_port);
    auto droppingLink = std::make_unique<TMatrixSwitcher>("Dropping", "127.0.0.1", 0, 4,
                                                          TMatrixSwitcherParts{}, dropping);
    droppingLink->FConnectFinished = [&](TMatrixSwitcher* link, int) {
        ++attempts;
        QTimer::singleShot(0, [link] { link->ConnectToMS(); });
    };
    droppingLink->ConnectToMS();

    std::vector<std::unique_ptr<Emulator>> emulators;
    std::vector<std::unique_ptr<TMatrixSwitcher>> links;
    std::vector<std::unique_ptr<test::RecordingCommands>> commands;
    for (int i = 1; i <= 3; ++i) {
        emulators.push_back(std::make_unique<Emulator>(hostAddress(i)));
        links.push_back(connectedLink(emulators.back()->address(), i));
        commands.push_back(std::make_unique<test::RecordingCommands>());
        links.back()->setCommands(commands.back().get());
        play(*links.back(), file);
    }
    runFor(1000);
    std::mt19937 random(2);
    std::vector<double> latencies;
    QElapsedTimer wall;
    wall.start();
    // Sends one keypad line per turn, round-robin over the three playing players, until the time
    // is up.
    for (size_t turn = 0; wall.elapsed() < seconds * 1000; ++turn) {
        const size_t i = turn % links.size();
        const std::vector<double> some = keypadLatencies(*emulators[i], *commands[i], 1, random);
        latencies.insert(latencies.end(), some.begin(), some.end());
    }
    QJsonArray players;
    double underruns = 0, errors = 0;
    for (auto& emulator : emulators) {
        // Each emulator's final status carries its underrun and decode-error counts, which are
        // summed over the three players.
        const QJsonObject status = emulator->finish();
        underruns += status["underruns"].toDouble();
        errors += status["decodeErrors"].toDouble();
        players.append(status);
    }
    // Cleared before anything else ends, so no further outcome reschedules a connect or touches
    // attempts. The attempts counter lives in this frame.
    silentLink->FConnectFinished = nullptr;
    droppingLink->FConnectFinished = nullptr;
    ::close(listener);
    print({{"scenario", "silent"},
           {"seconds", double(wall.elapsed()) / 1000},
           {"silentAndDroppingDeviceAttempts", attempts},
           {"otherPlayersKeypadLatency", summary(latencies)},
           {"underruns", underruns},
           {"decodeErrors", errors},
           {"emulators", players}});
}

} // namespace
} // namespace velmor

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString scenario = args.value(0);
    try {
        // A missing or non-numeric count turns into 0 through toInt. Without an argument the
        // defaults are 30 s idle, 1000 lines and 60 s silent.
        if (scenario == "idle")
            velmor::idleScenario(args.value(1, "30").toInt());
        else if (scenario == "keypad")
            velmor::keypadScenario(args.value(1, "1000").toInt());
        else if (scenario == "silent")
            velmor::silentScenario(args.value(1, "60").toInt());
        else {
            std::fprintf(stderr, "usage: bench_player_link idle [SECONDS] | keypad [COUNT] | "
                                 "silent [SECONDS]\n");
            // The exit code is 2 for usage, 1 for a failed set-up or wait, and 0 otherwise.
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_player_link: %s\n", e.what());
        return 1;
    }
    return 0;
}
