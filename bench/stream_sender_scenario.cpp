// Scenario program for the stream sender against the real switcher emulator on 127.0.0.2 and up.
//
//   bench_stream_sender cpu [SECONDS]            one sender in real time: CPU of its thread
//   bench_stream_sender stop [REPEATS]           stop request to last frame written
//   bench_stream_sender multi [SENDERS] [SECONDS] several senders at once: underruns, errors
//
// Prints one JSON line of figures per scenario.
#include "scenario_emulator.h"
#include "stream_media.h"

#include "library/track.h"
#include "streaming/ms_player_stream.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace velmor {
namespace {

using Emulator = bench::ScenarioEmulator;

// CPU seconds of this process's sender threads, from /proc (they are named "sender").
double senderThreadsCpu() {
    // Sums over every thread of this process named exactly "sender". A thread that ends between
    // the listing and the open is skipped at the failed open.
    double total = 0;
    // The per-thread times in stat are in clock ticks, so at 100 ticks per second, 250 ticks
    // become 2.5 seconds.
    const long ticks = ::sysconf(_SC_CLK_TCK);
    for (const QString& task :
         QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/self/task/" + task + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The name sits between the first '(' and the last ')', so a name that itself contains a
        // parenthesis is still cut out whole.
        const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
        if (open < 0 || close < 0 || text.mid(open + 1, close - open - 1) != "sender")
            continue;
        // Splitting from two bytes past ')' puts field 3 at index 0, so field 14 is index 11 and
        // field 15 is index 12. A missing field reads as 0.
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        // After the name: state is field 3, utime field 14, stime field 15.
        total += double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / ticks;
    }
    return total;
}

// User plus system time of the whole process, all threads included. Seconds and microseconds are
// added separately, so 1 s 600000 µs and 0 s 500000 µs give 1 + 1.1 = 2.1.
double processCpu() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Waits by running a nested event loop, so this thread's timers and queued events keep being
// handled during the wait.
void runFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The connection is checked before any file is handed over. A failure throws, which main reports
// with exit code 1.
std::unique_ptr<TMSPlayerStream> startStream(const QString& address, const QString& file) {
    auto stream = std::make_unique<TMSPlayerStream>(address);
    stream->OpenStream();
    if (!stream->Mp3Stream->isConnected())
        throw std::runtime_error("cannot connect to " + address.toStdString());
    TTrack track;
    track.SetPath(file);
    stream->PlayFile(track);
    stream->Resume();
    return stream;
}

void print(const QJsonObject& figures) {
    std::printf("%s\n", QJsonDocument(figures).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

void cpuScenario(int seconds) {
    const QString file = bench::LongMp3(60);
    Emulator emulator("127.0.0.2");
    const auto stream = startStream(emulator.address(), file);
    runFor(2000); // past the start, when the buffers fill as fast as they can
    // Both baselines are taken after the warm-up, and percentages divide by the measured wall
    // time, so 0.6 CPU seconds over 30 s give 2 percent.
    const double thread0 = senderThreadsCpu(), process0 = processCpu();
    QElapsedTimer wall;
    wall.start();
    runFor(seconds * 1000);
    const double elapsed = double(wall.elapsed()) / 1000;
    const double threadCpu = senderThreadsCpu() - thread0, process = processCpu() - process0;
    // The emulator's figures are collected while the stream is still alive; the stream is
    // destroyed only when the function returns.
    const QJsonObject status = emulator.finish();
    print({{"scenario", "cpu"},
           {"seconds", elapsed},
           {"senderThreadCpuPercent", 100 * threadCpu / elapsed},
           {"processCpuPercent", 100 * process / elapsed},
           {"framesWritten", double(stream->trackStatistics()->frames.load())},
           {"emulator", status}});
}

void stopScenario(int repeats) {
    const QString file = bench::LongMp3(60);
    Emulator emulator("127.0.0.2");
    // A fixed seed repeats the same pauses, 300 to 1500 ms, on every run.
    std::mt19937 random(1);
    std::uniform_int_distribution<int> pause(300, 1500);
    auto stream = std::make_unique<TMSPlayerStream>(emulator.address());
    stream->OpenStream();
    TTrack track;
    track.SetPath(file);
    std::vector<double> toLastWrite, toReturn;
    for (int i = 0; i < repeats; ++i) {
        stream->PlayFile(track);
        stream->Resume();
        runFor(pause(random));
        const auto statistics = stream->trackStatistics();
        const auto request = std::chrono::steady_clock::now();
        stream->Stop();
        const auto returned = std::chrono::steady_clock::now();
        // The request time is expressed as nanoseconds since the steady clock's epoch, the form in
        // which lastWriteNs is subtracted from it.
        const qint64 requestNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(request.time_since_epoch())
                .count();
        // A last write before the request counts as 0 ms; one 2,500,000 ns after it counts as 2.5
        // ms.
        toLastWrite.push_back(
            std::max<double>(0, double(statistics->lastWriteNs.load() - requestNs) / 1e6));
        toReturn.push_back(std::chrono::duration<double, std::milli>(returned - request).count());
    }
    // Sorts a copy. The median is the element at size/2, which is the upper of the two middle ones
    // for an even count, so 20 repeats use index 10.
    auto summary = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return QJsonObject{{"medianMs", values[values.size() / 2]}, {"maxMs", values.back()}};
    };
    print({{"scenario", "stop"},
           {"repeats", repeats},
           {"stopRequestToLastFrameWritten", summary(toLastWrite)},
           {"stopRequestToStopReturned", summary(toReturn)},
           {"emulator", emulator.finish()}});
}

void multiScenario(int senders, int seconds) {
    // The file length is at least 60 and grows with the run: 300 seconds give max(60, 7) = 60.
    const QString file = bench::LongMp3(std::max(60, seconds / 60 + 2));
    std::vector<std::unique_ptr<Emulator>> emulators;
    std::vector<std::unique_ptr<TMSPlayerStream>> streams;
    for (int i = 0; i < senders; ++i)
        emulators.push_back(std::make_unique<Emulator>(QStringLiteral("127.0.0.%1").arg(i + 2)));
    for (int i = 0; i < senders; ++i)
        streams.push_back(startStream(emulators[size_t(i)]->address(), file));
    // Unlike the cpu scenario there is no warm-up: the baseline is taken right after the last
    // stream starts.
    const double thread0 = senderThreadsCpu();
    QElapsedTimer wall;
    wall.start();
    runFor(seconds * 1000);
    const double elapsed = double(wall.elapsed()) / 1000;
    const double threadCpu = senderThreadsCpu() - thread0;
    QJsonArray players;
    double underruns = 0, errors = 0;
    for (auto& emulator : emulators) {
        const QJsonObject status = emulator->finish(); // before the senders stop: no drain
        underruns += status["underruns"].toDouble();
        errors += status["decodeErrors"].toDouble();
        players.append(status);
    }
    print({{"scenario", "multi"},
           {"senders", senders},
           {"seconds", elapsed},
           {"underruns", underruns},
           {"decodeErrors", errors},
           {"senderThreadsCpuPercent", 100 * threadCpu / elapsed},
           {"emulators", players}});
}

} // namespace
} // namespace velmor

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString scenario = args.value(0);
    try {
        // Defaults are cpu 30 seconds, stop 20 repeats, and multi 4 senders for 300 seconds. An
        // argument that is not a number becomes 0.
        if (scenario == "cpu")
            velmor::cpuScenario(args.value(1, "30").toInt());
        else if (scenario == "stop")
            velmor::stopScenario(args.value(1, "20").toInt());
        else if (scenario == "multi")
            velmor::multiScenario(args.value(1, "4").toInt(), args.value(2, "300").toInt());
        else {
            std::fprintf(stderr, "usage: bench_stream_sender cpu [SECONDS] | stop [REPEATS] | "
                                 "multi [SENDERS] [SECONDS]\n");
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_stream_sender: %s\n", e.what());
        return 1;
    }
    return 0;
}
