// Scenario program: SIGKILL in the middle of every kind of save the server makes, round after
// round, and after each kill the file must hold the old or the new version whole and a fresh
// server must load it.
//
//   save_crash_scenario [--rounds 50] [--kind all|database|settings|stations|queue|playlist]
//                       [--seed N] [--work DIR] [--cache DIR] [--keep]
//
// Each kind runs the real `velmor` with its own data folder and settings file and triggers the
// save through the server's own inputs where it has one:
//   database  the start-up change check finds an album folder changed on disk (a file was added
//             to it) and saves the folder's database (60,000 tracks in one file); killed after
//             the "Library updated" log line;
//   settings  SIGTERM: the shutdown stores the window placement and the selected player into a
//             settings file padded to about 4 MB; killed after the SIGTERM;
//   stations  a second start hands over a playlist file from outside the playlist folder, which
//             becomes a station: "Stations.xml" (50,000 stations) is saved; killed after the
//             "File handed over" log line;
//   queue     a touch panel appends a track ("queueadd") to a player's queue of 20,000 tracks,
//             then SIGTERM: the shutdown saves the queue; killed after the SIGTERM;
//   playlist  the server has no outside input that writes a user playlist ("Save as Playlist" is
//             a window button), so a child process of this program runs the server's own
//             playlist manager on the real files: it loads the library's database files and the
//             playlist folder and saves a 20,000-track playlist with TForm13::CreatePlaylist;
//             the child is killed after it says it is about to save.
// A baseline run of each kind (not killed) measures the time from the trigger to the file being
// replaced (to the last replacement, for the settings' several writes) and gives the new
// version's bytes. Odd rounds kill at a random moment spread evenly over 1.25 times that time
// after the trigger; even rounds wait for the save's temporary file to show and kill at a random
// moment of the rest of the save, since much of a save builds its text in memory first. Every
// kind's old and new versions are exact bytes (the old written by this program in the server's
// format, the new the server's own), so a file after a kill must equal one of them byte for byte.
// A kill counts as inside the save when a temporary file of the save ("NAME.new", "NAME.tmp" or
// "NAME.tmp-XXXXXX") is there afterwards that was not there before. Leftover
// temporary files stay for the next round, so a server that never cleans them up shows it: after
// the last round one more clean save runs and no temporary file may be left.
//
// After each kill a fresh server starts on the file and must show it loaded: the "Library loaded"
// track count, the "Internet radio: N stations" count, the queue's length in a touch panel's
// "queueget" reply, the playlist's length in a "gettracks" reply, or (settings) the log line of
// the player the settings file names; then it must stop with exit code 0 on SIGTERM.
//
// Prints per kind: rounds, kills inside the save, old/new/bad counts, server starts OK, the save's
// measured time. Exit status 1 on any bad round, failed start or leftover temporary file.
#include "scenario_server.h"

#include "base/program_folder.h"
#include "base/settings_access.h"
#include "base/settings_store.h"
#include "library/music_lists.h"
#include "library/radio_stations.h"
#include "library/text_functions.h"
#include "playlists/playlist_manager.h"
#include "storage/database/database_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>

#include <sys/stat.h>

namespace velmor {
namespace {

using bench::ScenarioServer;

constexpr int kStartTimeoutMs = 180000;
constexpr int kStopTimeoutMs = 120000;
constexpr int kSaveTimeoutMs = 60000;
// How much past the measured save the kills may fall, so the last moments are covered too.
constexpr double kWindowFactor = 1.25;

const QString kPlayerName = QStringLiteral("Crash");
const QString kPlaylistName = QStringLiteral("Big");
const QString kStationFileBase = QStringLiteral("Crash Radio");

struct Sizes {
    int databaseTracks = 60000;
    int settingsPaddingBytes = 4 << 20;
    int stations = 50000;
    int queueTracks = 20000;
};

[[noreturn]] void fail(const QString& why) {
    throw std::runtime_error(why.toStdString());
}

std::optional<QByteArray> readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Plain write, for setting a round up; nothing runs at the same time.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail("cannot write " + path);
}

// A save's temporary files beside target: "NAME.new" (database and station files), "NAME.tmp"
// and "NAME.tmp-XXXXXX" (every other file).
QStringList temporaryFiles(const QString& target) {
    const QFileInfo info(target);
    QStringList found;
    for (const QString& name :
         QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name == info.fileName() + ".new" || name == info.fileName() + ".tmp" ||
            name.startsWith(info.fileName() + ".tmp-"))
            found << name;
    }
    return found;
}

// The inode of a file, 0 when it is missing: a save's rename puts a new one in place.
quint64 inodeOf(const QString& path);

// The temporary files there are now, each with its inode: a kill inside a save leaves one that
// was not there before (a file at the same name is a new one if the save took it over).
QSet<QString> temporaryFileIds(const QString& target) {
    QSet<QString> ids;
    const QString folder = QFileInfo(target).absolutePath();
    for (const QString& name : temporaryFiles(target))
        ids.insert(name + "@" + QString::number(inodeOf(folder + "/" + name)));
    return ids;
}

quint64 inodeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return quint64(st.st_ino);
}

// Waits about ms while keeping the event loop (the server's output) turning, with a resolution
// far below a millisecond.
void waitPrecisely(double ms) {
    QElapsedTimer clock;
    clock.start();
    const qint64 end = qint64(ms * 1e6);
    while (clock.nsecsElapsed() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const timespec step{0, 100000};
        ::nanosleep(&step, nullptr);
    }
}

// When, in ms after the clock started, a save's temporary file first showed and the target was
// replaced; -1 for what was not seen.
struct SaveTimes {
    double tempMs = -1, replacedMs = -1;
};

// Watches target, finely, until its inode differs from before or timeoutMs passed. A save made
// of several writes (over) is watched until over() holds, and the last replacement counts.
SaveTimes watchSave(const QString& target, quint64 before, const QSet<QString>& tempsBefore,
                    const QElapsedTimer& since, int timeoutMs,
                    const std::function<bool()>& over = {}) {
    SaveTimes times;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const double now = double(since.nsecsElapsed()) / 1e6;
        const quint64 inode = inodeOf(target);
        if (inode != 0 && inode != before) {
            times.replacedMs = now;
            before = inode;
            if (!over)
                break;
        }
        if (over && times.replacedMs >= 0 && over())
            break;
        if (times.tempMs < 0 && !(temporaryFileIds(target) - tempsBefore).isEmpty())
            times.tempMs = now;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const timespec step{0, 100000};
        ::nanosleep(&step, nullptr);
    }
    return times;
}

qint64 countOf(const QString& text) {
    QString digits;
    for (const QChar c : text) {
        if (c.isDigit())
            digits += c;
    }
    return digits.toLongLong();
}

// A free base port for the players' servers: slots 0 and 1 use base to base + 5.
int freeBasePort(std::mt19937& random) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int base = 30000 + int(random() % 2000) * 15;
        bool free = true;
        for (int port = base; port < base + 6 && free; ++port) {
            QTcpServer probe;
            free = probe.listen(QHostAddress::Any, quint16(port));
        }
        if (free)
            return base;
    }
    fail("no free ports for the players' servers");
}

// A touch panel on a player's XML control port: NUL-ended messages both ways.
class TouchPanel {
public:
    void connectTo(int port) {
        socket_.connectToHost(QHostAddress::LocalHost, quint16(port));
        if (!bench::pumpUntil([&] { return socket_.state() == QAbstractSocket::ConnectedState; },
                              10000))
            fail(QString("no touch panel connection to port %1").arg(port));
    }
    void send(const QByteArray& request) { socket_.write(request + '\0'); }
    // Sends request and returns the count="N" of the first reply that starts with replyStart.
    qint64 ask(const QByteArray& request, const QByteArray& replyStart, int timeoutMs) {
        socket_.write(request + '\0');
        std::optional<qint64> count;
        static const QRegularExpression countPattern(QStringLiteral("count=\"(\\d+)\""));
        bench::pumpUntil(
            [&] {
                pending_ += socket_.readAll();
                qsizetype end;
                while (!count && (end = pending_.indexOf('\0')) >= 0) {
                    const QByteArray message = pending_.left(end);
                    pending_.remove(0, end + 1);
                    if (message.startsWith(replyStart)) {
                        const auto match = countPattern.match(QString::fromUtf8(message));
                        count = match.hasMatch() ? match.captured(1).toLongLong() : -1;
                    }
                }
                return count.has_value() || socket_.state() != QAbstractSocket::ConnectedState;
            },
            timeoutMs);
        if (!count)
            fail("no reply to " + QString::fromUtf8(request));
        return *count;
    }
    // Asks until the count is the expected one; the last count seen.
    qint64 askUntil(const QByteArray& request, const QByteArray& replyStart, qint64 expected,
                    int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        qint64 count = -1;
        while (clock.elapsed() < timeoutMs) {
            count = ask(request, replyStart, timeoutMs);
            if (count == expected)
                break;
            bench::pumpUntil([] { return false; }, 200);
        }
        return count;
    }

private:
    QTcpSocket socket_;
    QByteArray pending_;
};

struct Tally {
    QString kind;
    int rounds = 0, inside = 0, old = 0, fresh = 0, bad = 0, startsOk = 0, leftover = 0;
    double saveMs = 0;  // trigger to the file replaced, in the baseline run
    double tempMs = -1; // trigger to the temporary file showing, in the baseline run
    qint64 oldBytes = 0, newBytes = 0;
};

// One kind of save: how to set its files up, trigger the save, and check a fresh server.
class SaveKind {
public:
    SaveKind(QString kind, QString work, std::mt19937& random)
        : work_(std::move(work)), random_(random) {
        tally_.kind = std::move(kind);
        home_ = work_ + "/home";
        settings_ = work_ + "/settings.json";
        QDir(work_).removeRecursively();
        QDir().mkpath(home_);
        discoveryPort_ = QString::number(40000 + int(random_() % 20000));
    }
    virtual ~SaveKind() = default;

    Tally run(int rounds) {
        prepare();
        old_ = readBytes(target()).value_or(QByteArray());
        tally_.oldBytes = old_.size();
        // The baseline: the whole save, not killed, timed; its result is the new version.
        {
            ScenarioServer server;
            noteFile();
            const QSet<QString> tempsBefore = temporaryFileIds(target());
            trigger(server);
            const SaveTimes times = watchSave(target(), fileBefore_, tempsBefore, triggerClock_,
                                              kSaveTimeoutMs, saveOver(server));
            if (times.replacedMs < 0)
                fail(tally_.kind + ": the baseline save did not replace " + target());
            tally_.saveMs = times.replacedMs;
            tally_.tempMs = times.tempMs;
            finishBaseline(server);
        }
        fresh_ = readBytes(target()).value_or(QByteArray());
        tally_.newBytes = fresh_.size();
        if (fresh_ == old_)
            fail(tally_.kind + ": the save wrote the old version again; nothing to tell apart");
        std::printf("%s: old %lld bytes, new %lld bytes; after its trigger the save's temporary "
                    "file showed at %.1f ms and the file was replaced at %.1f ms\n",
                    qPrintable(tally_.kind), qint64(old_.size()), qint64(fresh_.size()),
                    tally_.tempMs, tally_.saveMs);
        std::fflush(stdout);
        // Odd rounds anywhere in the save after its trigger; even rounds once its temporary file
        // shows, anywhere in the rest of the save (most of a save can be building the text in
        // memory, where a kill cannot harm the file, and the trigger's timing wanders).
        std::uniform_real_distribution<double> anywhere(0, tally_.saveMs * kWindowFactor);
        std::uniform_real_distribution<double> writing(0, tally_.saveMs -
                                                              std::max(0.0, tally_.tempMs));
        for (int round = 1; round <= rounds; ++round) {
            writeBytes(target(), old_);
            const QSet<QString> tempsBefore = temporaryFileIds(target());
            double killedAt = 0;
            {
                ScenarioServer server;
                trigger(server);
                if (round % 2) {
                    waitPrecisely(anywhere(random_) - sinceTrigger());
                } else {
                    const double delay = writing(random_);
                    QElapsedTimer waited;
                    waited.start();
                    while (waited.elapsed() < tally_.saveMs * 2 + 2000 &&
                           (temporaryFileIds(target()) - tempsBefore).isEmpty()) {
                        QCoreApplication::processEvents(QEventLoop::AllEvents);
                        const timespec step{0, 100000};
                        ::nanosleep(&step, nullptr);
                    }
                    waitPrecisely(delay);
                }
                killedAt = sinceTrigger();
                killSaver(server);
            }
            ++tally_.rounds;
            const bool inside = !(temporaryFileIds(target()) - tempsBefore).isEmpty();
            tally_.inside += inside;
            const std::optional<QByteArray> now = readBytes(target());
            int expected = -1; // 0 old, 1 new
            QString verdict;
            if (!now) {
                verdict = "bad: the file is missing";
            } else if (*now == old_) {
                expected = 0;
                verdict = "old";
            } else if (*now == fresh_) {
                expected = 1;
                verdict = "new";
            } else {
                verdict = QString("bad: %1 bytes, neither version").arg(now->size());
            }
            if (expected == 0)
                ++tally_.old;
            else if (expected == 1)
                ++tally_.fresh;
            else
                ++tally_.bad;
            QString start = "-";
            if (expected >= 0) {
                const QString problem = checkStart(expected == 1);
                if (problem.isEmpty())
                    ++tally_.startsOk;
                start = problem.isEmpty() ? QString("start ok") : "START FAILED: " + problem;
            }
            std::printf("%s round %d: kill at %.1f ms, %s, %s, %s\n", qPrintable(tally_.kind),
                        round, killedAt, inside ? "inside the save" : "outside the save",
                        qPrintable(verdict), qPrintable(start));
            std::fflush(stdout);
        }
        // One more save, not killed: whatever earlier kills left behind must be gone after it.
        writeBytes(target(), old_);
        {
            ScenarioServer server;
            noteFile();
            const QSet<QString> tempsBefore = temporaryFileIds(target());
            trigger(server);
            if (watchSave(target(), fileBefore_, tempsBefore, triggerClock_, kSaveTimeoutMs)
                    .replacedMs < 0)
                fail(tally_.kind + ": the closing save did not happen");
            finishBaseline(server);
        }
        const QStringList left = temporaryFiles(target());
        tally_.leftover = int(left.size());
        if (!left.isEmpty())
            std::printf("%s: temporary files left after a clean save: %s\n",
                        qPrintable(tally_.kind), qPrintable(left.join(", ")));
        return tally_;
    }

protected:
    // Writes the kind's files (the old version of the target among them).
    virtual void prepare() = 0;
    virtual QString target() const = 0;
    // Starts what makes the save and returns once its trigger happened; markTrigger() then.
    virtual void trigger(ScenarioServer& server) = 0;
    // Lets the baseline's save end normally and the server (or child) stop cleanly.
    virtual void finishBaseline(ScenarioServer& server) { server.stop(kStopTimeoutMs); }
    // For a save made of several writes: whether the last has happened.
    virtual std::function<bool()> saveOver(ScenarioServer&) { return {}; }
    // SIGKILL to whatever is saving.
    virtual void killSaver(ScenarioServer& server) { server.killNow(); }
    // Empty when a fresh server loaded the file as the old (isNew false) or new version.
    virtual QString checkStart(bool isNew) = 0;

    void startServer(ScenarioServer& server) {
        server.start(home_, settings_, {{"VELMOR_DISCOVERY_PORT", discoveryPort_}});
    }
    void markTrigger() { triggerClock_.start(); }
    // The file as it is before the save looked for: a save puts a new inode in its place.
    void noteFile() { fileBefore_ = inodeOf(target()); }
    double sinceTrigger() const { return double(triggerClock_.nsecsElapsed()) / 1e6; }
    // Stops a server that was started to check a file; empty when it stopped cleanly.
    static QString stopChecked(ScenarioServer& server) {
        try {
            server.stop(kStopTimeoutMs);
        } catch (const std::exception& e) {
            return QString::fromStdString(e.what()).section('\n', 0, 0);
        }
        return {};
    }

    QString work_, home_, settings_, discoveryPort_;
    std::mt19937& random_;
    QByteArray old_, fresh_;
    Tally tally_;
    QElapsedTimer triggerClock_;
    quint64 fileBefore_ = 0;
};

// The folder database: a file added to an album folder makes the start-up change check save it.
class DatabaseKind : public SaveKind {
public:
    DatabaseKind(const QString& work, const QString& cache, int tracks, std::mt19937& random)
        : SaveKind("database", work, random), cache_(cache), tracks_(tracks) {}

protected:
    void prepare() override {
        bench::LibraryOptions options;
        options.autoManage = true;
        options.folders = 1;
        const QString library = bench::cachedLibrary(cache_, tracks_, options);
        const QStringList files = QDir(library + "/Libraries").entryList({"*.xml"}, QDir::Files);
        if (files.size() != 1)
            fail("the generated library has no single database file");
        target_ = home_ + "/Libraries/" + files.front();
        writeBytes(target_, readBytes(library + "/Libraries/" + files.front()).value());
        // The change itself: a new file in the first album folder, so that folder's signature no
        // longer matches the cached database (created once, kept for every later run).
        TMusicLists list;
        loadDatabaseFile(target_, list);
        if (list.TrackList.Count() == 0)
            fail("the generated library has no tracks");
        const QString album = QFileInfo(list.TrackList.at(0)->FPath()).absolutePath();
        QFile marker(album + "/crash-scenario-change.txt");
        if (!marker.exists() && (!marker.open(QIODevice::WriteOnly) || marker.write("x\n") != 2))
            fail("cannot change the album folder " + album);
        oldTracks_ = list.TrackList.Count();
        SettingsStore store(settings_);
        StoreControlPort(store, 0);
    }
    QString target() const override { return target_; }
    void trigger(ScenarioServer& server) override {
        startServer(server);
        const auto updated =
            server.waitForLog(QRegularExpression("Library updated: (.*)$"), kStartTimeoutMs);
        markTrigger();
        newTracks_ = countOf(updated.captured(1));
    }
    QString checkStart(bool isNew) override {
        ScenarioServer server;
        startServer(server);
        const auto loaded = server.waitForLog(
            QRegularExpression("Library loaded: .*, ([0-9,.]+) tracks? in"), kStartTimeoutMs);
        const qint64 count = countOf(loaded.captured(1));
        const qint64 expected = isNew ? newTracks_ : oldTracks_;
        QString problem;
        if (count != expected)
            problem = QString("%1 tracks loaded, %2 expected").arg(count).arg(expected);
        const QString stopped = stopChecked(server);
        return problem.isEmpty() ? stopped : problem;
    }

private:
    QString cache_, target_;
    int tracks_;
    qint64 oldTracks_ = 0, newTracks_ = -1;
};

// The settings file: the shutdown after SIGTERM stores the window placement and the player.
class SettingsKind : public SaveKind {
public:
    SettingsKind(const QString& work, int paddingBytes, std::mt19937& random)
        : SaveKind("settings", work, random), padding_(paddingBytes) {}

protected:
    void prepare() override {
        {
            SettingsStore store(settings_);
            StoreControlPort(store, 0);
            StorePlayer(store, kPlayerName, "127.0.0.9", 1);
            if (!store.OpenKey(kSettingsRoot + "\\Padding", true))
                fail("cannot write " + settings_);
            // Makes the file big enough for a kill to land inside its write.
            store.WriteString("Text", QString(padding_, QChar('p')));
        }
        // What the server writes at shutdown, so that the old version differs from it in the
        // selected player alone and every earlier write of that shutdown leaves the old bytes.
        ScenarioServer server;
        startServer(server);
        waitReady(server);
        server.stop(kStopTimeoutMs);
        SettingsStore store(settings_);
        if (!store.OpenKey(kSettingsRoot, false) || !store.WriteString("LastPlayer", "Nowhere"))
            fail("cannot write " + settings_);
    }
    QString target() const override { return settings_; }
    void trigger(ScenarioServer& server) override {
        startServer(server);
        waitReady(server);
        // The start stores settings too; the save looked for is the shutdown's.
        noteFile();
        server.signal(SIGTERM);
        markTrigger();
    }
    void finishBaseline(ScenarioServer& server) override {
        if (!server.waitForEnd(kStopTimeoutMs) || !server.exitedCleanly())
            server.fail("the server did not stop cleanly after SIGTERM");
    }
    // The shutdown writes the file once per value; the selected player comes last.
    std::function<bool()> saveOver(ScenarioServer& server) override {
        return [&server] { return !server.running(); };
    }
    QString checkStart(bool) override {
        ScenarioServer server;
        startServer(server);
        waitReady(server);
        return stopChecked(server);
    }

private:
    // The player named by the settings file shows that the file was read.
    void waitReady(ScenarioServer& server) {
        server.waitForLog(QRegularExpression(QString("Player \"%1\" \\(").arg(kPlayerName)),
                          kStartTimeoutMs);
        server.waitForLog(QRegularExpression("Internet radio: "), kStartTimeoutMs);
    }
    int padding_;
};

// "Stations.xml": a playlist file handed over by a second start becomes a station.
class StationsKind : public SaveKind {
public:
    StationsKind(const QString& work, int stations, std::mt19937& random)
        : SaveKind("stations", work, random), stations_(stations) {}

protected:
    void prepare() override {
        TInternetRadioStationList list;
        for (int i = 0; i < stations_; ++i)
            list.AddStation(QString("Station %1 of the crash scenario").arg(i, 6, 10, QChar('0')),
                            QString("http://127.0.0.1:9/stream/%1.mp3").arg(i), -1);
        list.SortStations();
        saveStationFile(target(), list);
        handedOver_ = work_ + "/incoming/" + kStationFileBase + ".m3u";
        writeBytes(handedOver_, "http://127.0.0.1:9/crash.mp3\r\n");
        SettingsStore store(settings_);
        StoreControlPort(store, 0);
    }
    QString target() const override { return home_ + "/" + kStationFileName; }
    void trigger(ScenarioServer& server) override {
        startServer(server);
        server.waitForLog(QRegularExpression("Internet radio: \\d+ stations"), kStartTimeoutMs);
        // The second start: the same data folder, one file to hand over.
        second_ = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VELMOR_HOME", home_);
        environment.insert("VELMOR_SETTINGS", settings_);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        second_->setProcessEnvironment(environment);
        second_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second_->setStandardOutputFile(QProcess::nullDevice());
        second_->start(VELMOR_SERVER_PATH, {handedOver_});
        server.waitForLog(QRegularExpression("File handed over: "), kStartTimeoutMs);
        markTrigger();
    }
    void finishBaseline(ScenarioServer& server) override {
        server.waitForLog(QRegularExpression(" File (?!handed over: ).*: "), kStartTimeoutMs);
        endSecond();
        server.stop(kStopTimeoutMs);
    }
    void killSaver(ScenarioServer& server) override {
        server.killNow();
        endSecond();
    }
    QString checkStart(bool isNew) override {
        ScenarioServer server;
        startServer(server);
        const auto loaded = server.waitForLog(QRegularExpression("Internet radio: (\\d+) stations"),
                                              kStartTimeoutMs);
        const qint64 count = loaded.captured(1).toLongLong();
        const qint64 expected = stations_ + (isNew ? 1 : 0);
        const QString stopped = stopChecked(server);
        if (count != expected)
            return QString("%1 stations loaded, %2 expected").arg(count).arg(expected);
        return stopped;
    }

private:
    // The second start ends once its file was handled or the server is gone.
    void endSecond() {
        if (!second_)
            return;
        if (!second_->waitForFinished(30000)) {
            second_->kill();
            second_->waitForFinished(5000);
        }
        second_.reset();
    }
    int stations_;
    QString handedOver_;
    std::unique_ptr<QProcess> second_;
};

// What the queue and playlist kinds share: a library, and a networked player whose touch panel
// port answers for the queue and the playlists.
class PlayerKind : public SaveKind {
public:
    PlayerKind(const QString& kind, const QString& work, const QString& cache, int tracks,
               std::mt19937& random)
        : SaveKind(kind, work, random), cache_(cache), tracks_(tracks) {}

protected:
    void preparePlayer() {
        const QString library = bench::cachedLibrary(cache_, tracks_);
        bench::copyLibraries(library + "/Libraries", home_ + "/Libraries");
        for (const QString& name : QDir(home_ + "/Libraries").entryList({"*.xml"}, QDir::Files)) {
            TMusicLists list;
            loadDatabaseFile(home_ + "/Libraries/" + name, list);
            for (const TTrack* track : list.TrackList)
                paths_ << track->FPath();
        }
        if (paths_.size() < 2)
            fail("the generated library is too small");
        basePort_ = freeBasePort(random_);
        SettingsStore store(settings_);
        StoreControlPort(store, basePort_);
        // Nothing listens there: the link keeps trying, its touch panel port serves meanwhile.
        StorePlayer(store, kPlayerName, "127.0.0.9", 1);
    }
    // The server started, its library and queues loaded and a touch panel connected.
    void startWithPanel(ScenarioServer& server, TouchPanel& panel) {
        startServer(server);
        const auto port = server.waitForLog(
            QRegularExpression(
                QString("Player \"%1\": touch panels on port (\\d+)").arg(kPlayerName)),
            kStartTimeoutMs);
        server.waitForLog(QRegularExpression("Library loaded: "), kStartTimeoutMs);
        panel.connectTo(port.captured(1).toInt());
    }
    static QByteArray lines(const QStringList& paths) {
        QByteArray bytes;
        for (const QString& path : paths)
            bytes += path.toUtf8() + "\r\n";
        return bytes;
    }

    QString cache_;
    int tracks_;
    QStringList paths_;
    int basePort_ = 0;
};

// A player's saved queue: a touch panel appends a track, the shutdown saves the queue.
class QueueKind : public PlayerKind {
public:
    QueueKind(const QString& work, const QString& cache, int tracks, std::mt19937& random)
        : PlayerKind("queue", work, cache, tracks, random) {}

protected:
    void prepare() override {
        preparePlayer();
        writeBytes(target(), lines(paths_));
    }
    QString target() const override { return home_ + "/" + kPlayerName + ".m3u"; }
    void trigger(ScenarioServer& server) override {
        TouchPanel panel;
        startWithPanel(server, panel);
        const qint64 count = paths_.size();
        if (panel.askUntil("<request cmd=\"queueget\"/>", "<resp cmd=\"queueget\"", count,
                           kStartTimeoutMs) != count)
            server.fail("the saved queue did not load");
        panel.send("<request cmd=\"queueadd\" id=\"0\"/>");
        if (panel.askUntil("<request cmd=\"queueget\"/>", "<resp cmd=\"queueget\"", count + 1,
                           kStartTimeoutMs) != count + 1)
            server.fail("the touch panel's track was not appended");
        server.signal(SIGTERM);
        markTrigger();
    }
    void finishBaseline(ScenarioServer& server) override {
        if (!server.waitForEnd(kStopTimeoutMs) || !server.exitedCleanly())
            server.fail("the server did not stop cleanly after SIGTERM");
    }
    QString checkStart(bool isNew) override {
        ScenarioServer server;
        TouchPanel panel;
        startWithPanel(server, panel);
        const qint64 expected = paths_.size() + (isNew ? 1 : 0);
        const qint64 count = panel.askUntil("<request cmd=\"queueget\"/>", "<resp cmd=\"queueget\"",
                                            expected, 30000);
        const QString stopped = stopChecked(server);
        if (count != expected)
            return QString("a queue of %1 loaded, %2 expected").arg(count).arg(expected);
        return stopped;
    }
};

// A user playlist saved by the server's playlist manager in a child process.
class PlaylistKind : public PlayerKind {
public:
    PlaylistKind(const QString& work, const QString& cache, int tracks, std::mt19937& random)
        : PlayerKind("playlist", work, cache, tracks, random) {}

protected:
    void prepare() override {
        preparePlayer();
        // The old version one track shorter than the new, so the count tells them apart.
        writeBytes(target(), lines(paths_.mid(0, paths_.size() - 1)));
        writeBytes(work_ + "/playlist-source.txt", paths_.join('\n').toUtf8());
    }
    QString target() const override { return home_ + "/My Playlists/" + kPlaylistName + ".m3u"; }
    void trigger(ScenarioServer&) override {
        child_ = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VELMOR_HOME", home_);
        environment.insert("VELMOR_SETTINGS", settings_);
        child_->setProcessEnvironment(environment);
        child_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child_->start(QCoreApplication::applicationFilePath(),
                      {"--child-save-playlist", kPlaylistName, work_ + "/playlist-source.txt"});
        QByteArray said;
        if (!bench::pumpUntil(
                [&] {
                    said += child_->readAllStandardOutput();
                    return said.contains("saving\n") || child_->state() == QProcess::NotRunning;
                },
                kStartTimeoutMs) ||
            !said.contains("saving\n"))
            fail("the playlist child did not come to its save");
        markTrigger();
    }
    void finishBaseline(ScenarioServer&) override {
        if (!child_->waitForFinished(kStopTimeoutMs) || child_->exitCode() != 0 ||
            !child_->readAllStandardOutput().contains("saved"))
            fail("the playlist child did not save");
        child_.reset();
    }
    void killSaver(ScenarioServer&) override {
        // A child that already ended has no id (0), and kill(0) would hit this program's group.
        const qint64 pid = child_->processId();
        if (pid > 0 && child_->state() != QProcess::NotRunning)
            ::kill(pid_t(pid), SIGKILL);
        child_->waitForFinished(10000);
        child_.reset();
    }
    QString checkStart(bool isNew) override {
        ScenarioServer server;
        TouchPanel panel;
        startWithPanel(server, panel);
        const qint64 expected = paths_.size() - (isNew ? 0 : 1);
        const QByteArray request = QString("<request cmd=\"gettracks\" field=\"Playlists\" "
                                           "selection=\"%1\"/>")
                                       .arg(kPlaylistName)
                                       .toUtf8();
        const qint64 count = panel.askUntil(request, "<resp cmd=\"gettracks\"", expected, 30000);
        const QString stopped = stopChecked(server);
        if (count != expected)
            return QString("a playlist of %1 tracks loaded, %2 expected").arg(count).arg(expected);
        return stopped;
    }

private:
    std::unique_ptr<QProcess> child_;
};

// The child of the playlist kind: what "Save as Playlist" does, on the real data folder.
int saveplaylistChild(const QString& name, const QString& source) {
    SettingsStore store;
    TMusicLists library;
    const QString libraries = ProgramFolder() + "/Libraries";
    for (const QString& file : QDir(libraries).entryList({"*.xml"}, QDir::Files))
        loadDatabaseFile(libraries + "/" + file, library);
    TForm13 playlists(store, library);
    playlists.LoadPlaylists();
    auto playlist = std::make_unique<TPlayList>();
    playlist->lPlayListName = name;
    playlist->lcPlayListName = LowerCaseShadow(name);
    const QStringList paths =
        QString::fromUtf8(readBytes(source).value_or(QByteArray())).split('\n', Qt::SkipEmptyParts);
    for (const QString& path : paths) {
        const int index = library.TrackList.IndexOfTrackPath(path);
        if (index < 0)
            return 2;
        playlist->Add(library.TrackList.at(index));
    }
    std::printf("saving\n");
    std::fflush(stdout);
    playlists.CreatePlaylist(std::move(playlist));
    std::printf("saved\n");
    std::fflush(stdout);
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: save_crash_scenario [--rounds N] "
                         "[--kind all|database|settings|stations|queue|playlist] [--seed N] "
                         "[--work DIR] [--cache DIR] [--keep]\n");
    return 2;
}

} // namespace
} // namespace velmor

int main(int argc, char** argv) {
    using namespace velmor;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == "--child-save-playlist")
        return saveplaylistChild(args[1], args[2]);

    int rounds = 50;
    QString kind = "all";
    QString cache = VELMOR_SAVE_CRASH_CACHE;
    QString work;
    bool keep = false;
    auto seed = std::uint32_t(std::time(nullptr));
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == "--keep") {
            keep = true;
            continue;
        }
        if (i + 1 >= args.size())
            return usage();
        const QString value = args[++i];
        bool number = true;
        if (args[i - 1] == "--rounds")
            rounds = value.toInt(&number);
        else if (args[i - 1] == "--kind")
            kind = value;
        else if (args[i - 1] == "--seed")
            seed = value.toUInt(&number);
        else if (args[i - 1] == "--work")
            work = value;
        else if (args[i - 1] == "--cache")
            cache = value;
        else
            return usage();
        if (!number || rounds < 1)
            return usage();
    }
    const QStringList kinds{"database", "settings", "stations", "queue", "playlist"};
    if (kind != "all" && !kinds.contains(kind))
        return usage();

    QTemporaryDir temporary;
    if (work.isEmpty()) {
        if (!temporary.isValid())
            return 1;
        temporary.setAutoRemove(!keep);
        work = temporary.path();
    }
    std::printf("save_crash_scenario: seed %u, %d rounds per kind, work folder %s\n", seed, rounds,
                qPrintable(work));
    std::fflush(stdout);
    std::mt19937 random(seed);
    const Sizes sizes;
    std::vector<Tally> tallies;
    bool failed = false;
    for (const QString& name : kinds) {
        if (kind != "all" && kind != name)
            continue;
        const QString folder = work + "/" + name;
        std::unique_ptr<SaveKind> run;
        if (name == "database")
            run = std::make_unique<DatabaseKind>(folder, cache, sizes.databaseTracks, random);
        else if (name == "settings")
            run = std::make_unique<SettingsKind>(folder, sizes.settingsPaddingBytes, random);
        else if (name == "stations")
            run = std::make_unique<StationsKind>(folder, sizes.stations, random);
        else if (name == "queue")
            run = std::make_unique<QueueKind>(folder, cache, sizes.queueTracks, random);
        else
            run = std::make_unique<PlaylistKind>(folder, cache, sizes.queueTracks, random);
        try {
            tallies.push_back(run->run(rounds));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "save_crash_scenario: %s: %s\n", qPrintable(name), e.what());
            failed = true;
        }
    }
    for (const Tally& t : tallies) {
        std::printf("%s\n", QJsonDocument(QJsonObject{{"kind", t.kind},
                                                      {"rounds", t.rounds},
                                                      {"killsInsideSave", t.inside},
                                                      {"old", t.old},
                                                      {"new", t.fresh},
                                                      {"bad", t.bad},
                                                      {"serverStartsOk", t.startsOk},
                                                      {"temporaryFilesLeft", t.leftover},
                                                      {"saveMs", t.saveMs},
                                                      {"temporaryFileShownMs", t.tempMs},
                                                      {"oldBytes", t.oldBytes},
                                                      {"newBytes", t.newBytes}})
                                .toJson(QJsonDocument::Compact)
                                .constData());
        failed = failed || t.bad > 0 || t.startsOk != t.old + t.fresh || t.leftover > 0;
    }
    std::fflush(stdout);
    return failed ? 1 : 0;
}
