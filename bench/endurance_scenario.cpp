// Scenario program: the real server under a steady mixed load for a long time, watching its
// memory and open files.
//
//   endurance_scenario [--minutes M] [--baseline-minute B] [--panels N] [--displays N]
//                      [--step-seconds S] [--change-seconds S] [--sample-seconds S] [--echo-log]
//
// Set-up: four switcher emulators (127.0.0.91 and the next free addresses) are the players
// "Room 1" to "Room 4"; the server's library folder, with automatic management on (so it is
// watched), holds one album of three real two-minute MP3 files per room, and each room plays its
// album with the whole queue repeating. Then, for --minutes (30):
//
// - the keypad of each emulator sends "c=4" (next) every --step-seconds (5) s, the rooms a
//   quarter of that apart;
// - --panels (50) touch panels, spread over the four players' XML ports, each send a request
//   every kPanelRequestMs (getcount, getlist, gettracks of the room's album, queueget in turn);
// - --displays (5) remote displays stay connected to the players' text ports and read what the
//   server pushes;
// - every --change-seconds (10) s a file changes in the watched folder's "Incoming" folder: a
//   new copy of a real MP3 with a title of its own is added, the one added before is retagged
//   (its ID3 tag rewritten in place with a new title), and the oldest beyond kKeptFiles is
//   deleted, so the library stays the same size. After kChangesPerBurst changes come
//   kQuietChanges turns without one: the watch applies what it recorded only once the count of
//   changes has stood still for a whole settle period (20 s), which a change every 10 s would
//   never allow.
//
// Every --sample-seconds (30) s the server's VmRSS and its open file descriptors
// (/proc/PID/fd) are sampled. At the end the program prints per emulator underruns, decode
// errors and seconds decoded; the touch panels' requests, replies and latency; how often the
// watch updated the library (the folder's database file is saved after each update); the VmRSS
// at the baseline minute (5) and at the end, with the growth between them (target < 2 MiB); and
// the open files at those two points (target: no growth). A file the server holds only for a
// moment is not a leak, so the open-file count at each point is the least of the samples in the
// minute up to it. The program exits 1 when a target is missed, a reply or keypad step goes
// missing, a client is dropped, the watch left a burst of changes unapplied for two settle
// periods, or the server does not exit 0 on SIGTERM. --echo-log copies the server's log lines
// to standard error.
#include "multi_room.h"
#include "scenario_players.h"
#include "scenario_server.h"

#include "remote/xml_protocol.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmor {
namespace {

using bench::describe;
using bench::kRooms;
using bench::nowNs;
using bench::openFileCount;
using bench::openFiles;
using bench::pumpUntil;
using bench::residentMiB;
using bench::RoomSetup;
using bench::summarize;

constexpr int kPanelRequestMs = 5000;
constexpr int kChangesPerBurst = 6;
constexpr int kQuietChanges = 5;
constexpr int kKeptFiles = 8;
constexpr int kAddedMinutes = 1;
constexpr int kSetupWaitMs = 60000;
constexpr int kReplyGraceMs = 10000;
constexpr int kSaveWatchMs = 1000;
constexpr double kRssGrowthTargetMiB = 2;
const QByteArray kNextLine = "c=4";
const QString kTrackLineStart = QStringLiteral("T=");

struct Options {
    int minutes = 30;
    int baselineMinute = 5;
    int panels = 50;
    int displays = 5;
    int stepSeconds = 5;
    int changeSeconds = 10;
    int sampleSeconds = 30;
    bool echoLog = false; // the server's log lines on standard error as they come
};

// One touch panel: its socket, the send times of its requests still unanswered (in order), and
// what it has read of the message being received. Main thread only.
struct Panel {
    QTcpSocket socket;
    QTimer timer;
    QByteArray buffer;
    std::deque<qint64> owed;
    int room = 0;
    int next = 0;
    bool authenticated = false;
};

// One remote display: reads and counts what the server pushes. Main thread only.
struct Display {
    QTcpSocket socket;
    qint64 bytes = 0, lines = 0;
};

struct Sample {
    double seconds;
    double rssMiB;
    std::map<QString, int> files;
};

// The watched folder's changes as the header comment says. Main thread only.
class FolderChanges {
public:
    explicit FolderChanges(const QString& folder) : folder_(folder) {}

    void turn() {
        const int slot = turns_++ % (kChangesPerBurst + kQuietChanges);
        // The last quiet turn: the watch has had two settle periods since the burst's last change.
        if (slot == kChangesPerBurst + kQuietChanges - 1)
            ++settledBursts_;
        if (slot >= kChangesPerBurst)
            return;
        const int number = ++added_;
        const QString path = QString("%1/Endurance %2.mp3").arg(folder_).arg(number);
        write(path, QString("Endurance %1").arg(number));
        if (!files_.empty()) {
            write(files_.back(),
                  QString("Endurance %1 (retagged at %2)").arg(number - 1).arg(number));
            ++retagged_;
        }
        files_.push_back(path);
        if (int(files_.size()) > kKeptFiles) {
            if (!QFile::remove(files_.front()))
                throw std::runtime_error("cannot delete " + files_.front().toStdString());
            files_.pop_front();
            ++removed_;
        }
    }
    int added() const { return added_; }
    int retagged() const { return retagged_; }
    int removed() const { return removed_; }
    // Bursts whose changes the watch should have applied by now.
    int settledBursts() const { return settledBursts_; }

private:
    static void write(const QString& path, const QString& title) {
        bench::writeTaggedMp3(path, title, "Endurance Band", "Endurance Album", 1, kAddedMinutes);
    }

    QString folder_;
    std::deque<QString> files_;
    int turns_ = 0, added_ = 0, retagged_ = 0, removed_ = 0, settledBursts_ = 0;
};

std::string filesText(const std::map<QString, int>& files) {
    std::string text;
    for (const auto& [kind, n] : files)
        text += QString("%1 %2; ").arg(n).arg(kind).toStdString();
    return text;
}

int run(const Options& options) {
    RoomSetup setup;
    setup.start({.autoManage = true});
    const qint64 pid = setup.server.pid();

    // The watch's updates of the library: the music folder's database file is saved after each
    // (the "Library updated" log line only comes when the number of tracks changes, and here
    // it stays the same once files are deleted as fast as they are added).
    int databaseSaves = 0;
    QDateTime savedAt = QFileInfo(setup.database).lastModified();
    QTimer saveWatch;
    QObject::connect(&saveWatch, &QTimer::timeout, [&] {
        const QDateTime modified = QFileInfo(setup.database).lastModified();
        if (modified.isValid() && modified != savedAt) {
            savedAt = modified;
            ++databaseSaves;
        }
    });
    saveWatch.start(kSaveWatchMs);
    if (options.echoLog)
        setup.server.onLine = [](const QString& line) {
            std::fprintf(stderr, "server: %s\n", qPrintable(line));
        };

    // Keypad steps and the track lines that answer them, per room.
    std::array<qint64, kRooms> steps{}, trackLines{}, notSent{};
    for (int room = 0; room < kRooms; ++room)
        setup.emulator(room).onEvent = [&, room](const QJsonObject& event, qint64) {
            const QString name = event["event"].toString();
            if (name == u"received" && event["line"].toString().startsWith(kTrackLineStart))
                ++trackLines[size_t(room)];
            else if (name == u"not-sent")
                ++notSent[size_t(room)];
        };

    // Touch panels.
    qint64 sent = 0, answered = 0, events = 0, unexpected = 0, dropped = 0;
    std::vector<float> latencyMs;
    bool measuring = false;
    std::vector<std::unique_ptr<Panel>> panels;
    std::array<std::vector<QByteArray>, kRooms> requests;
    for (int room = 0; room < kRooms; ++room)
        for (const QString& request :
             {QString(R"(<request cmd="getcount" field="Albums"/>)"),
              QString(R"(<request cmd="getlist" field="Albums" startindex="0" count="20"/>)"),
              QString(R"(<request cmd="gettracks" field="Albums" selection="%1"/>)")
                  .arg(RoomSetup::albumName(room)),
              QString(R"(<request cmd="queueget"/>)")})
            requests[size_t(room)].push_back(XmlWireBytes(request));
    for (int i = 0; i < options.panels; ++i) {
        panels.push_back(std::make_unique<Panel>());
        Panel* const panel = panels.back().get();
        panel->room = i % kRooms;
        panel->next = i;
        QObject::connect(&panel->socket, &QTcpSocket::connected,
                         [panel] { panel->socket.write(XmlWireBytes(kXmlAuthRequest)); });
        QObject::connect(&panel->socket, &QTcpSocket::disconnected, [&] { ++dropped; });
        QObject::connect(&panel->socket, &QTcpSocket::readyRead, [&, panel] {
            const qint64 ns = nowNs();
            panel->buffer += panel->socket.readAll();
            qsizetype end;
            while ((end = panel->buffer.indexOf('\0')) >= 0) {
                const QByteArrayView message(panel->buffer.constData(), end);
                if (message.startsWith("<event ") || message == QByteArrayView("<ka/>")) {
                    ++events;
                } else if (!panel->authenticated && message.startsWith("<corvex_api_version ")) {
                    panel->authenticated = true;
                } else if (message.startsWith("<resp ") && !panel->owed.empty()) {
                    latencyMs.push_back(float(double(ns - panel->owed.front()) / 1e6));
                    panel->owed.pop_front();
                    ++answered;
                } else {
                    ++unexpected;
                }
                panel->buffer.remove(0, end + 1);
            }
        });
        panel->timer.setInterval(kPanelRequestMs);
        QObject::connect(&panel->timer, &QTimer::timeout, [&, panel] {
            if (!measuring)
                return;
            const auto& pool = requests[size_t(panel->room)];
            panel->owed.push_back(nowNs());
            panel->socket.write(pool[size_t(panel->next++) % pool.size()]);
            ++sent;
        });
        panel->socket.connectToHost(QHostAddress::LocalHost, setup.xmlPort(panel->room));
    }
    // Remote displays.
    std::vector<std::unique_ptr<Display>> displays;
    for (int i = 0; i < options.displays; ++i) {
        displays.push_back(std::make_unique<Display>());
        Display* const display = displays.back().get();
        QObject::connect(&display->socket, &QTcpSocket::disconnected, [&] { ++dropped; });
        QObject::connect(&display->socket, &QTcpSocket::readyRead, [display] {
            const QByteArray bytes = display->socket.readAll();
            display->bytes += bytes.size();
            display->lines += bytes.count('\n');
        });
        display->socket.connectToHost(QHostAddress::LocalHost, setup.textPort(i % kRooms));
    }
    const auto connected = [&] {
        return std::all_of(panels.begin(), panels.end(),
                           [](const auto& p) { return p->authenticated; }) &&
               std::all_of(displays.begin(), displays.end(), [](const auto& d) {
                   return d->socket.state() == QAbstractSocket::ConnectedState && d->bytes > 0;
               });
    };
    if (!pumpUntil([&] { return connected() || !setup.server.running(); }, kSetupWaitMs) ||
        !setup.server.running())
        setup.server.fail("the touch panels and displays did not all connect");
    std::fprintf(stderr,
                 "endurance_scenario: %d touch panels and %d displays connected; running for %d "
                 "minutes\n",
                 options.panels, options.displays, options.minutes);

    QElapsedTimer wall;
    wall.start();
    measuring = true;
    // Spread evenly: panel i starts i/N of the interval late; room r steps r/4 of a step late.
    for (size_t i = 0; i < panels.size(); ++i) {
        Panel* panel = panels[i].get();
        QTimer::singleShot(int(i) * kPanelRequestMs / options.panels,
                           [panel] { panel->timer.start(); });
    }
    std::array<QTimer, kRooms> steppers;
    for (int room = 0; room < kRooms; ++room) {
        QTimer& stepper = steppers[size_t(room)];
        stepper.setInterval(options.stepSeconds * 1000);
        QObject::connect(&stepper, &QTimer::timeout, [&, room] {
            setup.emulator(room).key(kNextLine);
            ++steps[size_t(room)];
        });
        QTimer::singleShot(room * options.stepSeconds * 1000 / kRooms,
                           [&stepper] { stepper.start(); });
    }
    FolderChanges changes(setup.incoming);
    QTimer changer;
    QObject::connect(&changer, &QTimer::timeout, [&] { changes.turn(); });
    changer.start(options.changeSeconds * 1000);

    std::vector<Sample> samples;
    const auto sample = [&] {
        samples.push_back({double(wall.elapsed()) / 1000, residentMiB(pid), openFiles(pid)});
        qint64 underruns = 0;
        for (int room = 0; room < kRooms; ++room) {
            underruns += qint64(setup.emulator(room).lastStatus()["underruns"].toDouble());
            setup.emulator(room).askStatus();
        }
        std::fprintf(stderr,
                     "endurance_scenario: %4.0f s  VmRSS %.1f MiB  open files %d  underruns %lld  "
                     "replies %lld/%lld  database saves %d\n",
                     samples.back().seconds, samples.back().rssMiB,
                     openFileCount(samples.back().files), underruns, answered, sent, databaseSaves);
    };
    sample();
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, sample);
    sampler.start(options.sampleSeconds * 1000);
    const int runMs = options.minutes * 60000;
    pumpUntil([&] { return !setup.server.running() || wall.elapsed() >= runMs; }, runMs + 1000);
    if (!setup.server.running())
        setup.server.fail("the server ended during the run");
    sampler.stop();
    // The last sample belongs to the end of the run, taken before the load stops.
    if (samples.back().seconds < options.minutes * 60 - 1)
        sample();
    measuring = false;
    changer.stop();
    for (QTimer& stepper : steppers)
        stepper.stop();
    const auto owed = [&] {
        qint64 n = 0;
        for (const auto& p : panels)
            n += qint64(p->owed.size());
        return n;
    };
    pumpUntil([&] { return owed() == 0; }, kReplyGraceMs);
    const qint64 unanswered = owed();
    const auto statuses = setup.statuses();
    const double seconds = double(wall.elapsed()) / 1000;

    // The least open-file count of the samples in the minute up to t, and the sample at t.
    const auto at = [&](double t) {
        const Sample* found = &samples.front();
        for (const Sample& s : samples)
            if (s.seconds <= t + 1)
                found = &s;
        return found;
    };
    const auto settledFiles = [&](const Sample* point) {
        const Sample* least = point;
        for (const Sample& s : samples)
            if (s.seconds <= point->seconds && s.seconds >= point->seconds - 61 &&
                openFileCount(s.files) < openFileCount(least->files))
                least = &s;
        return least;
    };
    const Sample* baseline = at(options.baselineMinute * 60.0);
    const Sample* end = &samples.back();
    const Sample* baselineFiles = settledFiles(baseline);
    const Sample* endFiles = settledFiles(end);

    std::printf("endurance: %.1f min; 4 players stepping every %d s, %d touch panels (a request "
                "each per %d ms), %d displays, a change in the watched folder every %d s (%d on, "
                "%d off)\n",
                seconds / 60, options.stepSeconds, options.panels, kPanelRequestMs,
                options.displays, options.changeSeconds, kChangesPerBurst, kQuietChanges);
    qint64 underruns = 0, decodeErrors = 0, missingTracks = 0, keysNotSent = 0;
    for (int room = 0; room < kRooms; ++room) {
        const QJsonObject& s = statuses[size_t(room)];
        const qint64 u = qint64(s["underruns"].toDouble());
        const qint64 d = qint64(s["decodeErrors"].toDouble());
        underruns += u;
        decodeErrors += d;
        keysNotSent += notSent[size_t(room)];
        // Every step is answered by a "T=" line; there were more for the tracks that began on
        // their own and for the start.
        missingTracks += std::max<qint64>(0, steps[size_t(room)] - trackLines[size_t(room)]);
        std::printf("%s (%s): underruns %lld, decode errors %lld, %.1f s of audio decoded, "
                    "stream connections %d, steps %lld, track lines %lld, playing %s\n",
                    qPrintable(RoomSetup::playerName(room)),
                    qPrintable(setup.emulator(room).address()), u, d, s["seconds"].toDouble(),
                    s["streamConnections"].toInt(), steps[size_t(room)], trackLines[size_t(room)],
                    s["playing"].toBool() ? "yes" : "no");
    }
    std::printf("touch panels: requests %lld, answered %lld, unanswered %lld, unexpected %lld, "
                "events and keepalives %lld; reply latency %s\n",
                sent, answered, unanswered, unexpected, events,
                describe(summarize(latencyMs)).c_str());
    qint64 displayBytes = 0, displayLines = 0;
    for (const auto& d : displays) {
        displayBytes += d->bytes;
        displayLines += d->lines;
    }
    std::printf("displays: %lld lines, %lld bytes read; connections dropped %lld\n", displayLines,
                displayBytes, dropped);
    std::printf("watched folder: %d files added, %d retagged, %d deleted; database saves %d after "
                "%d settled bursts of changes\n",
                changes.added(), changes.retagged(), changes.removed(), databaseSaves,
                changes.settledBursts());
    std::string rss;
    for (const Sample& s : samples)
        rss += QString::number(s.rssMiB, 'f', 1).toStdString() + " ";
    std::printf("server VmRSS MiB every %d s: %s\n", options.sampleSeconds, rss.c_str());
    std::string fds;
    for (const Sample& s : samples)
        fds += std::to_string(openFileCount(s.files)) + " ";
    std::printf("server open files every %d s: %s\n", options.sampleSeconds, fds.c_str());
    const double growth = end->rssMiB - baseline->rssMiB;
    std::printf("VmRSS at %.0f s: %.1f MiB; at the end (%.0f s): %.1f MiB; growth %+.2f MiB\n",
                baseline->seconds, baseline->rssMiB, end->seconds, end->rssMiB, growth);
    const int fileGrowth = openFileCount(endFiles->files) - openFileCount(baselineFiles->files);
    std::printf("open files, least in the minute up to %.0f s: %d; up to the end: %d; growth "
                "%+d\n",
                baseline->seconds, openFileCount(baselineFiles->files),
                openFileCount(endFiles->files), fileGrowth);
    if (fileGrowth != 0) {
        std::printf("  then: %s\n", filesText(baselineFiles->files).c_str());
        std::printf("  end:  %s\n", filesText(endFiles->files).c_str());
    }
    std::fflush(stdout);
    // The clients see the server go: what counts is what they saw before.
    const qint64 droppedInRun = dropped;
    setup.stop();
    std::printf("server stopped with SIGTERM, exit code 0\n");

    bool missed = false;
    const auto target = [&](bool met, const std::string& what) {
        std::printf("target %s: %s\n", what.c_str(), met ? "met" : "MISSED");
        missed = missed || !met;
    };
    target(underruns == 0, "no underrun");
    target(decodeErrors == 0, "no decode error");
    target(growth < kRssGrowthTargetMiB, "VmRSS growth after the baseline < 2 MiB");
    target(fileGrowth <= 0, "no growth of open files");
    target(unanswered == 0 && unexpected == 0 && droppedInRun == 0,
           "every request answered, no client dropped");
    target(missingTracks == 0 && keysNotSent == 0, "every keypad step answered with a track");
    target(databaseSaves >= changes.settledBursts(),
           "the watch applied every settled burst of changes");
    return missed ? 1 : 0;
}

int usage() {
    std::fprintf(stderr, "usage: endurance_scenario [--minutes M] [--baseline-minute B] "
                         "[--panels N] [--displays N] [--step-seconds S] [--change-seconds S] "
                         "[--sample-seconds S] [--echo-log]\n");
    return 2;
}

} // namespace
} // namespace velmor

int main(int argc, char** argv) {
    using namespace velmor;
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    Options options;
    options.echoLog = args.removeAll("--echo-log") > 0;
    for (qsizetype i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return usage();
        bool number = true;
        const int value = args[i + 1].toInt(&number);
        if (!number)
            return usage();
        if (args[i] == "--minutes")
            options.minutes = value;
        else if (args[i] == "--baseline-minute")
            options.baselineMinute = value;
        else if (args[i] == "--panels")
            options.panels = value;
        else if (args[i] == "--displays")
            options.displays = value;
        else if (args[i] == "--step-seconds")
            options.stepSeconds = value;
        else if (args[i] == "--change-seconds")
            options.changeSeconds = value;
        else if (args[i] == "--sample-seconds")
            options.sampleSeconds = value;
        else
            return usage();
    }
    if (options.minutes < 1 || options.baselineMinute < 0 ||
        options.baselineMinute >= options.minutes || options.panels < 0 || options.displays < 0 ||
        options.stepSeconds < 1 || options.changeSeconds < 1 || options.sampleSeconds < 1)
        return usage();
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "endurance_scenario: %s\n", e.what());
        return 1;
    }
}
