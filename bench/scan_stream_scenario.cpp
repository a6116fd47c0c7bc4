// Scenario program: a full scan of a large folder tree by the real server while four networked
// players stream and a keypad asks for the status ten times a second.
//
//   scan_stream_scenario [--files N] [--folders M] [--keypad-ms MS] [--baseline S] [--after S]
//                        [--cache DIR] [--timeout S]
//
// Set-up: four switcher emulators (127.0.0.91 and the next free addresses) are the players
// "Room 1" to "Room 4" in slots 1 to 4; the server's own library folder holds one album of three
// real two-minute MP3 files per room, and the keypad of each emulator picks its room's album
// ("SA=1", "P=index"), which plays with the whole queue repeating.
//
// The tree (20,000 tagged MP3 and QRX files in 2,500 album folders, generated as bench_scan does,
// plus one file at its root) is generated once into the cache under the build folder. A second
// start of `velmor` hands that root file over, which adds the whole tree to the library as a new
// folder and scans it at once; the scan's time runs from the server's log line of the added
// folder to its "Library updated" line with the tree's tracks. Meanwhile the emulator of
// "Room 1" sends "GS=?" every --keypad-ms (100) ms; a line's latency runs from the emulator's
// report of the line sent to its report of the first answer line ("T=") received, both timed
// as this process reads them. The keypad runs --baseline (10) s before the hand-over and
// --after (5) s after the scan too.
//
// Printed: the scan's duration and files per second, the keypad latency median / p99 / max
// before, during and after the scan, the server's VmRSS and CPU, and per emulator its underruns,
// decode errors, stream connections and seconds of audio decoded; on standard error, the
// server's log lines from the hand-over on and every keypad answer slower than kSlowKeypadMs,
// each with its time since the hand-over, to tell what held a slow one up. Targets: no
// underrun, no decode error, keypad p99 during the scan < 100 ms. The program exits 1 when a
// target is missed, a keypad line goes unanswered, the scan does not finish within --timeout
// (600) s, or the server does not exit 0 on SIGTERM.
#include "multi_room.h"
#include "scan_tree.h"
#include "scenario_players.h"
#include "scenario_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>

#include <array>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include <csignal>
#include <sys/prctl.h>

namespace velmor {
namespace {

using bench::cpuSeconds;
using bench::describe;
using bench::kRooms;
using bench::nowNs;
using bench::pumpUntil;
using bench::residentMiB;
using bench::RoomSetup;
using bench::summarize;
using bench::Summary;

// Bump when the generated tree changes shape, so old caches are not reused.
const QString kTreeVersion = QStringLiteral("1");
const QString kRootFile = QStringLiteral("Scan Start.mp3");
const QByteArray kKeypadLine = "GS=?";
const QString kKeypadReplyStart = QStringLiteral("T=");
constexpr int kReplyGraceMs = 10000;
constexpr int kHandOverTimeoutMs = 60000;
constexpr double kKeypadP99TargetMs = 100;
constexpr double kSlowKeypadMs = 50;

struct Options {
    int files = 20000;
    int folders = 2500;
    int keypadMs = 100;
    int baselineSeconds = 10;
    int afterSeconds = 5;
    int timeoutSeconds = 600;
    QString cache = QStringLiteral(VELMOR_SCAN_CACHE);
};

// The tree for files and folders, generated when missing or incomplete; its root holds one more
// file, the one handed over.
QString cachedScanTree(const Options& options) {
    const QString base = QString("%1/v%2-files-%3-folders-%4")
                             .arg(options.cache, kTreeVersion)
                             .arg(options.files)
                             .arg(options.folders);
    const QString root = base + "/tree";
    const QString complete = base + "/complete";
    if (QFile::exists(complete))
        return root;
    QDir(base).removeRecursively();
    std::fprintf(stderr, "scan_stream_scenario: generating %d files into %s\n", options.files,
                 qPrintable(root));
    const QString tone = QStringLiteral(VELMOR_TEST_DATA "/tone.mp3");
    bench::generateScanTree(root, options.files, options.folders, tone);
    QFile::copy(tone, root + "/" + kRootFile);
    QFile marker(complete);
    if (!QFile::exists(root + "/" + kRootFile) || !marker.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + base.toStdString());
    return root;
}

int run(const Options& options) {
    const QString tree = cachedScanTree(options);
    const int treeTracks = options.files + 1;

    RoomSetup setup;
    setup.start({});
    const int expectedTracks = setup.baseTracks + treeTracks;
    const qint64 pid = setup.server.pid();

    // The server's log lines the scan is timed by.
    qint64 addedNs = 0, updatedNs = 0;
    int updatedTracks = 0;
    const QRegularExpression updated("Library updated: (\\d+) tracks");
    qint64 handOverNs = 0;
    setup.server.onLine = [&](const QString& line) {
        const qint64 ns = nowNs();
        if (handOverNs != 0)
            std::fprintf(stderr, "scan_stream_scenario: +%.3f s server: %s\n",
                         double(ns - handOverNs) / 1e9, qPrintable(line));
        if (addedNs == 0 && line.contains("its folder was added to the library"))
            addedNs = ns;
        const QRegularExpressionMatch match = updated.match(line);
        if (match.hasMatch() && updatedNs == 0) {
            updatedTracks = match.captured(1).toInt();
            if (updatedTracks == expectedTracks)
                updatedNs = ns;
        }
    };

    // Keypad latency by phase: 0 before the hand-over, 1 during the scan, 2 after it.
    int phase = 0;
    std::array<std::vector<float>, 3> keypadMs;
    std::deque<std::pair<qint64, int>> owed; // send time and phase, in order
    qint64 notSent = 0, keysSent = 0;
    bench::TimedEmulator& keypad = setup.emulator(0);
    keypad.onEvent = [&](const QJsonObject& event, qint64 ns) {
        const QString name = event["event"].toString();
        const QString line = event["line"].toString();
        if (name == u"keypad" && line == QLatin1String(kKeypadLine)) {
            owed.emplace_back(ns, phase);
        } else if (name == u"received" && line.startsWith(kKeypadReplyStart) && !owed.empty()) {
            const double ms = double(ns - owed.front().first) / 1e6;
            keypadMs[size_t(owed.front().second)].push_back(float(ms));
            // Where a slow answer falls beside the server's log lines tells what held it up.
            if (ms >= kSlowKeypadMs && handOverNs != 0)
                std::fprintf(stderr,
                             "scan_stream_scenario: +%.3f s keypad line answered in %.1f ms\n",
                             double(owed.front().first - handOverNs) / 1e9, ms);
            owed.pop_front();
        } else if (name == u"not-sent") {
            ++notSent;
        }
    };
    QTimer keys;
    keys.setTimerType(Qt::PreciseTimer);
    QObject::connect(&keys, &QTimer::timeout, [&] {
        keypad.key(kKeypadLine);
        ++keysSent;
    });
    keys.start(options.keypadMs);
    const auto before = setup.statuses();

    std::fprintf(stderr, "scan_stream_scenario: four rooms streaming; keypad baseline for %d s\n",
                 options.baselineSeconds);
    pumpUntil([&] { return !setup.server.running(); }, options.baselineSeconds * 1000);
    if (!setup.server.running())
        setup.server.fail("the server ended during the baseline");

    const double rssBefore = residentMiB(pid);
    const double cpuBefore = cpuSeconds(pid);
    QProcess handOver;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELMOR_HOME", setup.home);
    environment.insert("VELMOR_SETTINGS", setup.settings);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    handOver.setProcessEnvironment(environment);
    handOver.setProcessChannelMode(QProcess::ForwardedChannels);
    handOver.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    std::fprintf(stderr, "scan_stream_scenario: handing %s over\n", qPrintable(tree));
    phase = 1;
    handOverNs = nowNs();
    handOver.start(VELMOR_SERVER_PATH, {tree + "/" + kRootFile});
    if (!pumpUntil([&] { return handOver.state() == QProcess::NotRunning; }, kHandOverTimeoutMs))
        setup.server.fail("the second start did not return after handing its file over");
    if (handOver.exitStatus() != QProcess::NormalExit || handOver.exitCode() != 0)
        setup.server.fail(QString("the second start exited with %1").arg(handOver.exitCode()));
    if (!pumpUntil([&] { return updatedNs != 0 || !setup.server.running(); },
                   options.timeoutSeconds * 1000) ||
        !setup.server.running())
        setup.server.fail(QString("the library did not reach %1 tracks (last update: %2)")
                              .arg(expectedTracks)
                              .arg(updatedTracks));
    phase = 2;
    const double cpuScan = cpuSeconds(pid) - cpuBefore;
    const double rssAfter = residentMiB(pid);
    pumpUntil([&] { return !setup.server.running(); }, options.afterSeconds * 1000);
    keys.stop();
    if (!setup.server.running())
        setup.server.fail("the server ended after the scan");
    pumpUntil([&] { return owed.empty(); }, kReplyGraceMs);
    const qint64 unanswered = qint64(owed.size());
    keypad.onEvent = nullptr;
    const auto after = setup.statuses();

    const double scanSeconds = double(updatedNs - addedNs) / 1e9;
    std::printf("scan: %d files in %d folders plus one at the root, added through a second start\n",
                options.files, options.folders);
    std::printf("scan from the folder's addition to \"Library updated: %d tracks\": %.2f s "
                "(%.0f files/s); from the hand-over's start: %.2f s\n",
                expectedTracks, scanSeconds, treeTracks / scanSeconds,
                double(updatedNs - handOverNs) / 1e9);
    std::printf("server during the scan: CPU %.2f s (%.0f %% of one core), VmRSS %.1f MiB before, "
                "%.1f MiB after\n",
                cpuScan, 100 * cpuScan / (double(updatedNs - handOverNs) / 1e9), rssBefore,
                rssAfter);
    const char* names[] = {"before the scan", "during the scan", "after the scan"};
    for (size_t p = 0; p < keypadMs.size(); ++p)
        std::printf("keypad \"%s\" every %d ms, %s: %s\n", kKeypadLine.constData(),
                    options.keypadMs, names[p], describe(summarize(keypadMs[p])).c_str());
    std::printf("keypad lines sent %lld, unanswered %lld, not sent by the emulator %lld\n",
                keysSent, unanswered, notSent);
    qint64 underruns = 0, decodeErrors = 0;
    for (int room = 0; room < kRooms; ++room) {
        const QJsonObject& a = after[size_t(room)];
        const QJsonObject& b = before[size_t(room)];
        const qint64 u = qint64(a["underruns"].toDouble());
        const qint64 d = qint64(a["decodeErrors"].toDouble());
        underruns += u;
        decodeErrors += d;
        std::printf(
            "%s (%s): underruns %lld, decode errors %lld, stream connections %d, "
            "%.1f s of audio decoded while measuring (%.1f s in all), playing %s\n",
            qPrintable(RoomSetup::playerName(room)), qPrintable(setup.emulator(room).address()), u,
            d, a["streamConnections"].toInt(), a["seconds"].toDouble() - b["seconds"].toDouble(),
            a["seconds"].toDouble(), a["playing"].toBool() ? "yes" : "no");
    }
    std::fflush(stdout);
    setup.stop();
    std::printf("server stopped with SIGTERM, exit code 0\n");

    const Summary during = summarize(keypadMs[1]);
    bool missed = false;
    const auto target = [&](bool met, const std::string& what) {
        std::printf("target %s: %s\n", what.c_str(), met ? "met" : "MISSED");
        missed = missed || !met;
    };
    target(underruns == 0, "no underrun");
    target(decodeErrors == 0, "no decode error");
    target(during.count > 0 && during.p99 < kKeypadP99TargetMs,
           "keypad p99 during the scan < 100 ms");
    target(unanswered == 0 && notSent == 0, "every keypad line answered");
    return missed ? 1 : 0;
}

int usage() {
    std::fprintf(stderr, "usage: scan_stream_scenario [--files N] [--folders M] [--keypad-ms MS] "
                         "[--baseline S] [--after S] [--cache DIR] [--timeout S]\n");
    return 2;
}

} // namespace
} // namespace velmor

int main(int argc, char** argv) {
    using namespace velmor;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    Options options;
    for (qsizetype i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return usage();
        bool number = true;
        const QString& value = args[i + 1];
        if (args[i] == "--files")
            options.files = value.toInt(&number);
        else if (args[i] == "--folders")
            options.folders = value.toInt(&number);
        else if (args[i] == "--keypad-ms")
            options.keypadMs = value.toInt(&number);
        else if (args[i] == "--baseline")
            options.baselineSeconds = value.toInt(&number);
        else if (args[i] == "--after")
            options.afterSeconds = value.toInt(&number);
        else if (args[i] == "--timeout")
            options.timeoutSeconds = value.toInt(&number);
        else if (args[i] == "--cache")
            options.cache = value;
        else
            return usage();
        if (!number || options.files < 1 || options.folders < 1 || options.keypadMs < 10 ||
            options.baselineSeconds < 1 || options.afterSeconds < 0 || options.timeoutSeconds < 1)
            return usage();
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scan_stream_scenario: %s\n", e.what());
        return 1;
    }
}
