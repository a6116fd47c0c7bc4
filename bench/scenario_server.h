// What the scenario programs that run the real server share: a generated library of made-up
// tracks, cached per track count, reading a child process's resident memory and log file, and the
// real `velmor` binary as a child process. Needs velmor_storage (and VELMOR_SERVER_PATH for
// ScenarioServer). Main thread of a scenario program only; nothing here is shared between threads.
#pragma once

#include "name_generator.h"

#include "library/music_lists.h"
#include "library/text_functions.h"
#include "storage/database/database_file.h"
#include "storage/sync/folder_signature.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <signal.h>
#include <stdexcept>
#include <vector>

#include <sys/prctl.h>

namespace velmor::bench {

// Bump when the generated library changes shape, so old caches are not reused.
inline const QString kCacheVersion = QStringLiteral("1");

inline const QDate kToday(2024, 6, 15);

struct Album {
    QString name, artist, genre, folder;
    int year;
    bool compilation;
};

struct LibraryShape {
    int folders, albums, artists, genres, years;
};

// 10 folders, 8 albums and 2 artists per 100 tracks, 40 genres, 60 years; smaller libraries
// shrink in proportion.
inline LibraryShape shapeFor(int tracks) {
    return {std::clamp(tracks / 1000, 1, 10), std::max(1, tracks * 8 / 100),
            std::max(1, tracks / 50), 40, 60};
}

// What may differ from the usual generated library.
struct LibraryOptions {
    bool autoManage = false; // the folders' automatic management
    int folders = 0;         // music folders (database files); 0 for the usual shape's
};

// Writes the library into root: "music/collection-F/ARTIST/ALBUM" folders (empty) and one
// database file per collection in "Libraries".
inline void generateLibrary(const QString& root, int trackCount,
                            const LibraryOptions& options = {}) {
    LibraryShape shape = shapeFor(trackCount);
    if (options.folders > 0)
        shape.folders = std::min(options.folders, shape.albums);
    Generator g(42);
    std::vector<QString> artists;
    for (int i = 0; i < shape.artists; ++i) {
        QString name = g.words(g.between(6, 24), true);
        if (g.between(0, 6) == 0)
            name = "The " + name;
        artists.push_back(name);
    }
    std::vector<QString> genres;
    for (int i = 0; i < shape.genres; ++i)
        genres.push_back(g.words(g.between(4, 12), false));

    std::vector<std::unique_ptr<TMusicLists>> lists;
    for (int f = 0; f < shape.folders; ++f) {
        lists.push_back(std::make_unique<TMusicLists>());
        lists.back()->SearchPath = QString("%1/music/collection-%2").arg(root).arg(f);
        lists.back()->AutoManage = options.autoManage;
        if (!QDir().mkpath(lists.back()->SearchPath))
            throw std::runtime_error("cannot create " + lists.back()->SearchPath.toStdString());
    }
    std::vector<Album> albums;
    for (int a = 0; a < shape.albums; ++a) {
        Album album;
        album.name = g.words(g.between(12, 30), true);
        album.artist = artists[size_t(g.between(0, shape.artists - 1))];
        album.genre = genres[size_t(g.between(0, shape.genres - 1))];
        album.year = 1960 + g.between(0, shape.years - 1);
        album.compilation = g.between(0, 19) == 0;
        // The index keeps two albums of one artist with the same name apart.
        album.folder =
            QString("%1/%2/%3 (%4)")
                .arg(lists[size_t(a % shape.folders)]->SearchPath, album.artist, album.name)
                .arg(a);
        if (!QDir().mkpath(album.folder))
            throw std::runtime_error("cannot create " + album.folder.toStdString());
        albums.push_back(album);
    }
    const double today = dateToDays(kToday);
    for (int i = 0; i < trackCount; ++i) {
        const int a = i % shape.albums;
        const Album& album = albums[size_t(a)];
        const int number = i / shape.albums + 1;
        TMusicLists& list = *lists[size_t(a % shape.folders)];
        TTrack* t = list.TrackList.at(list.TrackList.AddTrack());
        t->SetTrackName(g.words(g.between(10, 40), true));
        t->SetArtist(album.compilation ? artists[size_t(g.between(0, shape.artists - 1))]
                                       : album.artist);
        t->SetAlbum(album.name);
        t->SetGenre(album.genre);
        t->SetArtID(album.folder + "/folder.jpg");
        t->SetPath(QString("%1/%2 %3.mp3")
                       .arg(album.folder)
                       .arg(number, 2, 10, QChar('0'))
                       .arg(t->FTrackName()));
        t->FTrackNum = number;
        t->FPlayCount = g.between(0, 40);
        t->FTrackLength = g.between(90, 600);
        t->FYear = album.year;
        t->FDateAdded = today - g.between(0, 5 * 365);
    }
    // The signatures last: creating the album folders changed their parents.
    const QString libraries = root + "/Libraries";
    QDir().mkpath(libraries);
    for (int f = 0; f < shape.folders; ++f) {
        TMusicLists& list = *lists[size_t(f)];
        THashList none;
        THashChanges ignored;
        THashingFn(list.SearchPath, none, list.HashList, ignored).LookForChanges();
        saveDatabaseFile(QString("%1/{00000000-0000-4000-8000-%2}.xml")
                             .arg(libraries)
                             .arg(f, 12, 10, QChar('0')),
                         list);
    }
}

// The cached library for trackCount, generated when missing or incomplete.
inline QString cachedLibrary(const QString& cache, int trackCount,
                             const LibraryOptions& options = {}) {
    QString root = QString("%1/v%2-tracks-%3").arg(cache, kCacheVersion).arg(trackCount);
    if (options.autoManage)
        root += "-managed";
    if (options.folders > 0)
        root += QString("-folders-%1").arg(options.folders);
    const QString complete = root + "/complete";
    if (QFile::exists(complete))
        return root;
    QDir(root).removeRecursively();
    std::fprintf(stderr, "scenario: generating %d tracks into %s\n", trackCount, qPrintable(root));
    QElapsedTimer timer;
    timer.start();
    generateLibrary(root, trackCount, options);
    QFile marker(complete);
    if (!marker.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + complete.toStdString());
    std::fprintf(stderr, "scenario: generated in %lld ms\n", timer.elapsed());
    return root;
}

inline void copyLibraries(const QString& from, const QString& to) {
    QDir().mkpath(to);
    const QDir source(from);
    for (const QString& name : source.entryList({"*.xml"}, QDir::Files)) {
        if (!QFile::copy(source.filePath(name), to + "/" + name))
            throw std::runtime_error("cannot copy " + name.toStdString());
    }
}

inline double residentMiB(qint64 pid) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return -1;
}

// Lines of a file another process appends to, read as they are completed.
class LogTail {
public:
    explicit LogTail(const QString& path) : file_(path) {}
    std::vector<QByteArray> newLines() {
        std::vector<QByteArray> lines;
        if (!file_.isOpen() && !file_.open(QIODevice::ReadOnly))
            return lines;
        pending_ += file_.readAll();
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            lines.push_back(pending_.left(end));
            pending_.remove(0, end + 1);
        }
        return lines;
    }

private:
    QFile file_;
    QByteArray pending_;
};

// Runs the event loop until done() holds or timeoutMs passed; returns done().
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // Wakes the loop now and then, so the condition is looked at without an event of its own.
    QTimer wake;
    wake.start(10);
    while (!done()) {
        if (clock.elapsed() >= timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

#ifdef VELMOR_SERVER_PATH
// The real server, headless, with its own data folder and settings file. Its merged output is
// read as it comes (a full pipe would stall the server's main thread) and kept as lines to look
// for; a failure throws with the last lines. Owns the process; stops it with SIGTERM, or kills it
// when destroyed while still running.
//
// With VELMOR_SCENARIO_HEAPTRACK=FILE set, the server runs under heaptrack, which writes its
// profile to FILE(.zst): pid() is then the server's own process below heaptrack's script, and
// stop() sends SIGTERM to it.
class ScenarioServer {
public:
    ScenarioServer() {
        QObject::connect(&process_, &QProcess::readyRead, [this] { read(); });
    }
    ~ScenarioServer() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    ScenarioServer(const ScenarioServer&) = delete;
    ScenarioServer& operator=(const ScenarioServer&) = delete;

    void start(const QString& home, const QString& settings,
               const QList<std::pair<QString, QString>>& moreEnvironment = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VELMOR_HOME", home);
        environment.insert("VELMOR_SETTINGS", settings);
        environment.insert("VELMOR_AUDIO_SINK", "fakesink sync=true");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        for (const auto& [name, value] : moreEnvironment)
            environment.insert(name, value);
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // A server left behind by a killed scenario would hold the player's address.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        const QString heaptrack = qEnvironmentVariable("VELMOR_SCENARIO_HEAPTRACK");
        if (heaptrack.isEmpty())
            process_.start(VELMOR_SERVER_PATH, {});
        else
            process_.start("heaptrack", {"-o", heaptrack, VELMOR_SERVER_PATH});
        wrapped_ = !heaptrack.isEmpty();
        if (!process_.waitForStarted(10000))
            fail("the server did not start: " + process_.errorString());
    }

    bool running() const { return process_.state() != QProcess::NotRunning; }
    qint64 pid() {
        if (!wrapped_)
            return process_.processId();
        // The server is a child of heaptrack's script, started a moment after it.
        if (serverPid_ == 0)
            pumpUntil(
                [&] {
                    return (serverPid_ = childNamed(process_.processId(), "velmor")) != 0 ||
                           !running();
                },
                10000);
        return serverPid_;
    }

    // Sends a signal and returns at once.
    void signal(int number) {
        // No id (0) once it ended: kill(0) would signal this program's whole group.
        const qint64 id = process_.processId();
        if (running() && id > 0)
            ::kill(pid_t(id), number);
    }
    // SIGKILL, then waits (pumping events) until the process is gone.
    void killNow(int timeoutMs = 10000) {
        signal(SIGKILL);
        if (!pumpUntil([&] { return !running(); }, timeoutMs))
            fail("the server outlived SIGKILL");
        read();
    }
    // Waits for the process to end by itself; false when it still runs after timeoutMs.
    bool waitForEnd(int timeoutMs) {
        const bool ended = pumpUntil([&] { return !running(); }, timeoutMs);
        read();
        return ended;
    }
    bool exitedCleanly() const {
        return !running() && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == 0;
    }

    // The first line seen so far, or within timeoutMs, that matches pattern.
    QRegularExpressionMatch waitForLog(const QRegularExpression& pattern, int timeoutMs) {
        QRegularExpressionMatch found;
        const auto look = [&] {
            for (const QString& line : lines_) {
                found = pattern.match(line);
                if (found.hasMatch())
                    return true;
            }
            return false;
        };
        if (!pumpUntil([&] { return look() || !running(); }, timeoutMs) || !found.hasMatch())
            fail(QString("no log line matching \"%1\" %2")
                     .arg(pattern.pattern(), running()
                                                 ? QString("within %1 s").arg(timeoutMs / 1000)
                                                 : QString("before the server ended")));
        return found;
    }

    // SIGTERM, then a normal exit with code 0 within timeoutMs, or this throws.
    void stop(int timeoutMs) {
        if (!running())
            fail("the server had ended before it was stopped");
        if (wrapped_) {
            const qint64 server = pid();
            if (server <= 0) // 0 would signal this whole process group
                fail("the server's process below heaptrack was not found");
            ::kill(pid_t(server), SIGTERM);
        } else
            process_.terminate();
        if (!pumpUntil([&] { return !running(); }, timeoutMs))
            fail(QString("the server did not stop within %1 s of SIGTERM").arg(timeoutMs / 1000));
        read();
        if (process_.exitStatus() != QProcess::NormalExit || process_.exitCode() != 0)
            fail(process_.exitStatus() == QProcess::NormalExit
                     ? QString("the server exited with %1 after SIGTERM").arg(process_.exitCode())
                     : QString("the server crashed"));
    }

    [[noreturn]] void fail(const QString& why) {
        read();
        QString tail;
        for (const QString& line : lines_)
            tail += line + '\n';
        throw std::runtime_error(why.toStdString() + "\n--- the server's log (last lines):\n" +
                                 tail.right(4000).toStdString());
    }

    // Called with every line the server writes, as it is read.
    std::function<void(const QString&)> onLine;

private:
    void read() {
        pending_ += process_.readAll();
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending_.left(end));
            pending_.remove(0, end + 1);
            if (onLine)
                onLine(line);
            lines_.push_back(line);
            // The lines waited for come early; later ones are kept only for a failure report.
            if (lines_.size() > kKeptLines)
                lines_.erase(lines_.begin() + kKeptLines / 2);
        }
    }

    static qint64 childNamed(qint64 parent, const QByteArray& name) {
        QFile children(QString("/proc/%1/task/%1/children").arg(parent));
        if (!children.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& child : children.readAll().simplified().split(' ')) {
            QFile comm(QString("/proc/%1/comm").arg(QString::fromLatin1(child)));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
                return child.toLongLong();
        }
        return 0;
    }

    static constexpr size_t kKeptLines = 4000;
    bool wrapped_ = false;
    qint64 serverPid_ = 0;
    QProcess process_;
    QByteArray pending_;
    std::deque<QString> lines_;
};
#endif

} // namespace velmor::bench
