// Scenario program: the server's start with a large library, from the spawn of `velmor` to the
// first artist names its keypad browsing sends to a switcher emulator.
//
//   startup_scenario [--runs N] [--tracks N] [--cache DIR] [--timeout SECONDS]
//
// The emulator (127.0.0.77) starts first; the server is spawned with its own data folder and
// settings file naming that emulator as its only networked player, beside the local player. As
// soon as the server logs the link as connected the emulator sends "ENUM=P0", and again after
// each empty reply ("NSP=0,0": the library is still loading) or after kResendMs without one.
// Not earlier: a keypad line that arrives during the link's greeting is taken for the answer to
// a probe, and the link gives up ("No Network Connection"). The answer is the first "NDP=" line
// after a non-empty "NSP=" header: the first artist names. The names are paced by the player's send
// queue, so the time from the header to the first name is printed too. Per run the program prints
// start-to-answer ms, start to the "Library loaded" log line in ms, and the server's VmRSS when the
// answer came; then the median and minimum. The server is stopped with SIGTERM after each run and
// must exit 0.
//
// The library is generated once per track count into a cache under the build folder: folder
// database files written by the server's own writer, automatic management off, and an empty
// folder tree whose signatures the files record, so the change check after the load finds
// nothing to do and no track's file needs to exist. Each run gets a fresh copy of the database
// files, so a run cannot change what the next one loads.
//
// Times are taken in this process as the emulator's log lines and the server's standard error are
// read; the emulator's log file is polled every kPollMs, which bounds that error.
#include "scenario_emulator.h"
#include "scenario_server.h"

#include "base/settings_access.h"
#include "base/settings_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <csignal>
#include <sys/prctl.h>

namespace velmor {
namespace {

using bench::cachedLibrary;
using bench::copyLibraries;
using bench::LogTail;
using bench::residentMiB;

constexpr int kPollMs = 2;
constexpr int kResendMs = 1000;
constexpr int kStopTimeoutMs = 30000;
const QString kPlayerAddress = QStringLiteral("127.0.0.77");
const QString kPlayerName = QStringLiteral("Lounge");

struct RunFigures {
    double answerMs = -1;
    double headerMs = -1; // the non-empty "NSP=" header before the names
    double libraryLoadedMs = -1;
    double linkConnectedMs = -1; // the server's log line for the emulator's player
    double serverLoadMs = -1;    // the server's own figure in its log line
    double rssMiB = -1;
};

class StartupRun {
public:
    StartupRun(const QString& library, int trackCount, int timeoutMs)
        : library_(library), trackCount_(trackCount), timeoutMs_(timeoutMs) {}

    RunFigures run() {
        if (!home_.isValid())
            throw std::runtime_error("no temporary folder");
        const QString home = home_.filePath("home");
        const QString settings = home_.filePath("settings.json");
        copyLibraries(library_ + "/Libraries", home + "/Libraries");
        {
            SettingsStore store(settings);
            StoreControlPort(store, 0); // no control servers: their fixed ports may be taken
            StorePlayer(store, kPlayerName, kPlayerAddress, 1);
        }

        const QString emulatorLog = home_.filePath("emulator.jsonl");
        bench::ScenarioEmulator emulator(kPlayerAddress, {"--log", emulatorLog});
        LogTail replies(emulatorLog);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VELMOR_HOME", home);
        environment.insert("VELMOR_SETTINGS", settings);
        environment.insert("VELMOR_AUDIO_SINK", "fakesink sync=true");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        server_.setProcessEnvironment(environment);
        server_.setProcessChannelMode(QProcess::MergedChannels);
        // A server left behind by a killed scenario would hold the player's address.
        server_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });

        RunFigures figures;
        QElapsedTimer clock;
        QTimer poll;
        poll.start(kPollMs);
        clock.start();
        server_.start(VELMOR_SERVER_PATH, {});
        if (!server_.waitForStarted(10000))
            fail("the server did not start: " + server_.errorString());

        bool asked = false;
        bool headerSeen = false; // a non-empty "NSP=" header: the names follow
        QElapsedTimer sinceAsked;
        auto ask = [&] {
            emulator.command("key ENUM=P0");
            sinceAsked.start();
        };
        while (figures.answerMs < 0 || figures.libraryLoadedMs < 0) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            readServerLog(clock, figures);
            if (linkConnected_ && !asked) {
                asked = true;
                ask();
            }
            if (server_.state() == QProcess::NotRunning)
                fail("the server ended before it answered");
            if (clock.elapsed() > timeoutMs_)
                fail(QString("no answer within %1 s").arg(timeoutMs_ / 1000));
            for (const QByteArray& text : replies.newLines()) {
                const QJsonObject line = QJsonDocument::fromJson(text).object();
                const QString event = line["event"].toString();
                const QString content = line["line"].toString().trimmed();
                if (event == "received" && figures.answerMs < 0) {
                    if (content == "NSP=0,0") {
                        ask();
                    } else if (content.startsWith("NSP=0,") && !headerSeen) {
                        headerSeen = true;
                        figures.headerMs = double(clock.nsecsElapsed()) / 1e6;
                    } else if (headerSeen && content.startsWith("NDP=")) {
                        figures.answerMs = double(clock.nsecsElapsed()) / 1e6;
                        figures.rssMiB = residentMiB(server_.processId());
                    }
                }
            }
            if (asked && !headerSeen && sinceAsked.isValid() && sinceAsked.elapsed() > kResendMs)
                ask();
        }
        if (loadedTracks_ != trackCount_)
            fail(
                QString("the server loaded %1 tracks, not %2").arg(loadedTracks_).arg(trackCount_));

        server_.terminate();
        if (!server_.waitForFinished(kStopTimeoutMs))
            fail("the server did not stop within 30 s of SIGTERM");
        readServerLog(clock, figures);
        if (server_.exitStatus() != QProcess::NormalExit || server_.exitCode() != 0)
            fail(QString("the server exited with %1 after SIGTERM").arg(server_.exitCode()));
        if (libraryChanged_)
            fail("the server's change check changed the library: delete the cache folder " +
                 library_ + " and run again");
        return figures;
    }

    ~StartupRun() {
        if (server_.state() != QProcess::NotRunning) {
            server_.kill();
            server_.waitForFinished(5000);
        }
    }

private:
    void readServerLog(const QElapsedTimer& clock, RunFigures& figures) {
        static const QRegularExpression loaded(
            QStringLiteral("Library loaded: .*, (\\d+) tracks in (\\d+) ms"));
        static const QString connected = QString("Player \"%1\" (%2): Matrix Switcher Connected")
                                             .arg(kPlayerName, kPlayerAddress);
        output_ += server_.readAll();
        qsizetype end;
        while ((end = output_.indexOf('\n', scanned_)) >= 0) {
            const QString line = QString::fromUtf8(output_.mid(scanned_, end - scanned_));
            scanned_ = end + 1;
            // The generated tree matches its database files; a change would mean a rescan that
            // is not part of this measurement.
            if (line.contains(QStringLiteral("Library updated")))
                libraryChanged_ = true;
            if (line.contains(connected) && !linkConnected_) {
                linkConnected_ = true;
                figures.linkConnectedMs = double(clock.nsecsElapsed()) / 1e6;
            }
            const QRegularExpressionMatch match = loaded.match(line);
            if (match.hasMatch() && figures.libraryLoadedMs < 0) {
                figures.libraryLoadedMs = double(clock.nsecsElapsed()) / 1e6;
                loadedTracks_ = match.captured(1).toInt();
                figures.serverLoadMs = match.captured(2).toDouble();
            }
        }
    }

    [[noreturn]] void fail(const QString& why) {
        output_ += server_.readAll();
        QFile emulatorLog(home_.filePath("emulator.jsonl"));
        const QByteArray emulatorTail =
            emulatorLog.open(QIODevice::ReadOnly) ? emulatorLog.readAll().left(3000) : "";
        throw std::runtime_error(why.toStdString() + "\n--- the server's log (last lines):\n" +
                                 output_.right(4000).toStdString() +
                                 "--- the emulator's log (first lines):\n" +
                                 emulatorTail.toStdString());
    }

    QString library_;
    int trackCount_;
    int timeoutMs_;
    QTemporaryDir home_;
    QProcess server_;
    QByteArray output_;
    qsizetype scanned_ = 0;
    int loadedTracks_ = -1;
    bool linkConnected_ = false;
    bool libraryChanged_ = false;
};

void print(const QJsonObject& figures) {
    std::printf("%s\n", QJsonDocument(figures).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

QJsonObject medianAndMin(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {{"median", median}, {"min", values.front()}};
}

int usage() {
    std::fprintf(stderr, "usage: startup_scenario [--runs N] [--tracks N] [--cache DIR] "
                         "[--timeout SECONDS]\n");
    return 2;
}

} // namespace
} // namespace velmor

int main(int argc, char** argv) {
    using namespace velmor;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    int runs = 5, tracks = 100000, timeoutSeconds = 300;
    QString cache = VELMOR_STARTUP_CACHE;
    for (qsizetype i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return usage();
        bool number = true;
        if (args[i] == "--runs")
            runs = args[i + 1].toInt(&number);
        else if (args[i] == "--tracks")
            tracks = args[i + 1].toInt(&number);
        else if (args[i] == "--timeout")
            timeoutSeconds = args[i + 1].toInt(&number);
        else if (args[i] == "--cache")
            cache = args[i + 1];
        else
            return usage();
        if (!number || runs < 1 || tracks < 1 || timeoutSeconds < 1)
            return usage();
    }
    try {
        const QString library = cachedLibrary(cache, tracks);
        std::vector<double> answer, header, loaded, rss;
        for (int run = 1; run <= runs; ++run) {
            const RunFigures figures = StartupRun(library, tracks, timeoutSeconds * 1000).run();
            answer.push_back(figures.answerMs);
            header.push_back(figures.headerMs);
            loaded.push_back(figures.libraryLoadedMs);
            rss.push_back(figures.rssMiB);
            print({{"run", run},
                   {"tracks", tracks},
                   {"startToAnswerMs", figures.answerMs},
                   {"startToHeaderMs", figures.headerMs},
                   {"startToLibraryLoadedMs", figures.libraryLoadedMs},
                   {"startToLinkConnectedMs", figures.linkConnectedMs},
                   {"serverReportedLoadMs", figures.serverLoadMs},
                   {"rssMiBAtAnswer", figures.rssMiB}});
        }
        print({{"summary", "startup"},
               {"runs", runs},
               {"tracks", tracks},
               {"startToAnswerMs", medianAndMin(answer)},
               {"startToHeaderMs", medianAndMin(header)},
               {"startToLibraryLoadedMs", medianAndMin(loaded)},
               {"rssMiBAtAnswer", medianAndMin(rss)}});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "startup_scenario: %s\n", e.what());
        return 1;
    }
    return 0;
}
