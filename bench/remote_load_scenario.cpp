// Scenario program: load on the remote control servers of the real server, with a generated
// library and one networked player on the switcher emulator.
//
//   remote_load_scenario [--xml-clients N] [--seconds S] [--tracks N] [--cache DIR]
//   remote_load_scenario --art-load [--seconds S] [--baseline S] [--art-threads N] [--tracks N]
//
// Set-up, both modes: the emulator on 127.0.0.81 (or the next free address) is the player
// "Lounge", in slot 1 of a free base port on loopback; the server gets its own data folder with
// the generated library of startup_scenario (4,000 tracks, the same cache) plus one album whose
// single track is a real MP3 with an embedded JPEG cover, extracted as the scanner does. Keypad
// lines from the emulator select that album ("SA=1", "P=index"), so it plays on the emulator with
// repeat on; 20 more tracks wait in the queue for "queueget". The cover art server must serve the
// embedded picture byte for byte before any figure is taken.
//
// XML mode (default, 200 clients, 600 s): N touch panels connect to the player's XML port and
// authenticate; each then sends one request every 100 ms, the clients spread evenly over the
// 100 ms, cycling through getcount, getlist (20 names), gettracks (an album or an artist) and
// queueget. A request's latency runs from just before it is written to the end of its reply
// (replies come in order per connection; pushed events and keepalives are skipped). Printed: the
// latency median, p99 and max overall and per minute, requests sent and answered, the server's
// CPU, and its VmRSS every 10 s with the growth after the first minute. Compare with: p99 <= 60 ms
// (the command timer's 50 ms is the floor), memory flat.
//
// Art mode (--art-load, 30 s after a 10 s baseline): the emulator sends the status request "GS=?"
// every 100 ms; its latency runs from the emulator's report of the line sent to its report of the
// reply's "T=" line received (the first-level lines, sent at the next 20 ms poll). After the
// baseline, threads with blocking loopback connections GET the cover art in a loop (reconnecting
// when the server closes) for S seconds. Printed: requests/s, bytes/s, errors, GET times, and the
// keypad latency with and without the load. Compare with: keypad p99 < 100 ms.
//
// Times are taken in this process as the sockets and the emulator's report lines are read. The
// program exits 1 if the server crashed, did not exit 0 on SIGTERM, or a request or keypad line
// went unanswered.
#include "scenario_players.h"
#include "scenario_server.h"
#include "stream_media.h"

#include "support/id3_builder.h"

#include "base/settings_access.h"
#include "base/settings_store.h"
#include "library/music_lists.h"
#include "remote/xml_protocol.h"
#include "storage/database/database_file.h"
#include "storage/scan/album_art.h"
#include "storage/scan/search_for_music.h"
#include "storage/sync/folder_signature.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace velmor {
namespace {

using bench::attributes;
using bench::cpuSeconds;
using bench::describe;
using bench::freeBasePortRange;
using bench::freeUdpPort;
using bench::nowNs;
using bench::pumpUntil;
using bench::residentMiB;
using bench::ScenarioServer;
using bench::SetupPanel;
using bench::summarize;
using bench::Summary;
using bench::TimedEmulator;

constexpr int kRequestIntervalMs = 100;
constexpr int kKeypadIntervalMs = 100;
constexpr int kRssSampleMs = 10000;
constexpr int kSetupWaitMs = 60000;
constexpr int kAnswerWaitMs = 15000;
// How long replies still owed at the end of a phase are waited for.
constexpr int kReplyGraceMs = 10000;
constexpr int kStopTimeoutMs = 30000;
constexpr int kFirstHost = 81;
constexpr int kQueueFill = 20;
constexpr int kArtSocketTimeoutMs = 5000;
constexpr size_t kMaxHeadBytes = 16384;
constexpr int kTrackMinutes = 10;

const QString kPlayerName = QStringLiteral("Lounge");
const QString kArtArtist = QStringLiteral("Cover Load Band");
const QString kArtAlbum = QStringLiteral("Cover Load Album");
const QString kArtTrack = QStringLiteral("Cover Load Track");
// The status request: its answer starts with the first-level lines "SA=", "P=" and "T=", which
// leave at the next poll. (Enumerations would not do: their level sends one line per 400 ms, so
// ten requests a second pile up.)
const QByteArray kKeypadLine = "GS=?";
const QString kKeypadReplyStart = QStringLiteral("T=");

// A cover of the size real ones have (600 x 600 with some grain, about 100 KB), as JPEG.
QByteArray coverJpeg() {
    QImage image(600, 600, QImage::Format_RGB32);
    std::mt19937 random(3);
    std::uniform_int_distribution grain(-20, 20);
    const auto channel = [&](int value) { return std::clamp(value + grain(random), 0, 255); };
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(channel(x * 200 / 600), channel(y * 200 / 600),
                           channel(((x / 8) ^ (y / 8)) * 16 % 256));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 85))
        throw std::runtime_error("cannot encode the cover as JPEG");
    return bytes;
}

// The album with the real track: its MP3 (tag with the cover, then kTrackMinutes of audio), the
// cover extracted into the art folder as a scan does, and its database file, whose folder
// signatures match so that the server's change check leaves it alone.
void writeArtCollection(const QString& home, const QByteArray& cover) {
    const QString root = home + "/music-art";
    const QString folder = QString("%1/%2/%3").arg(root, kArtArtist, kArtAlbum);
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create " + folder.toStdString());
    const QByteArray tag = test::Id3v2Builder(3)
                               .text("TIT2", kArtTrack)
                               .text("TPE1", kArtArtist)
                               .text("TALB", kArtAlbum)
                               .text("TCON", "Rock")
                               .text("TYER", "2001")
                               .text("TRCK", "1")
                               .picture(3, "image/jpeg", cover)
                               .build();
    QFile audio(bench::LongMp3(kTrackMinutes));
    const QString path = folder + "/01 " + kArtTrack + ".mp3";
    QFile mp3(path);
    if (!audio.open(QIODevice::ReadOnly) || !mp3.open(QIODevice::WriteOnly) ||
        mp3.write(tag) != tag.size() || mp3.write(audio.readAll()) != audio.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    mp3.close();

    TMusicLists list;
    list.SearchPath = root;
    list.AutoManage = false;
    CreateTracksFromFiles({path}, list);
    if (list.TrackList.Count() != 1)
        throw std::runtime_error("the server's tag reader made no track of " + path.toStdString());
    const QString libraries = home + "/Libraries";
    TTrack& track = *list.TrackList.at(0);
    ExtractAlbumArtToFolder(track, libraries);
    QFile art(track.FArtID());
    if (!art.open(QIODevice::ReadOnly) || art.readAll() != cover)
        throw std::runtime_error("the embedded cover was not extracted");
    THashList none;
    THashChanges ignored;
    THashingFn(list.SearchPath, none, list.HashList, ignored).LookForChanges();
    saveDatabaseFile(libraries + "/{00000000-0000-4000-8000-0000000000a7}.xml", list);
}

// One GET of the cover art on a blocking connection of its own; the body, or throws.
QByteArray fetchCover(quint16 port);

enum RequestKind { kGetCount, kGetList, kGetTracks, kQueueGet, kKinds };
const std::array<QByteArray, kKinds> kReplyStarts = {
    QByteArray(R"(<resp cmd="getcount")"), QByteArray(R"(<resp cmd="getlist")"),
    QByteArray(R"(<resp cmd="gettracks")"), QByteArray(R"(<resp cmd="queueget")")};

// The running server with the player set up as the header comment says. Main thread only; owns
// the server, the emulator and the temporary folder they use. The load threads of the art mode
// only read `cover` and `artPort`, which do not change once start() has returned.
class LoadSetup {
    // First, so that it goes last: the server and the emulator end before their files do.
    QTemporaryDir dir_;

public:
    void start(int tracks, const QString& cache) {
        if (!dir_.isValid())
            throw std::runtime_error("no temporary folder");
        const QString library = bench::cachedLibrary(cache, tracks);
        const QString home = dir_.filePath("home");
        const QString settings = dir_.filePath("settings.json");
        bench::copyLibraries(library + "/Libraries", home + "/Libraries");
        cover = coverJpeg();
        writeArtCollection(home, cover);

        emulator.start(kFirstHost);
        const int base = freeBasePortRange();
        xmlPort = quint16(base + 4);
        artPort = quint16(base + 5);
        {
            SettingsStore store(settings);
            StoreControlPort(store, base);
            StorePlayer(store, kPlayerName, emulator.address(), 1);
        }
        server.start(home, settings, {{"VELMOR_DISCOVERY_PORT", QString::number(freeUdpPort())}});
        const QRegularExpressionMatch loaded = server.waitForLog(
            QRegularExpression("Library loaded: .*, (\\d+) tracks in (\\d+) ms"), kSetupWaitMs);
        if (loaded.captured(1).toInt() != tracks + 1)
            server.fail(QString("the server loaded %1 tracks, not %2")
                            .arg(loaded.captured(1))
                            .arg(tracks + 1));
        const QString player = QString("Player \"%1\"").arg(kPlayerName);
        server.waitForLog(
            QRegularExpression(QRegularExpression::escape(
                QString("%1 (%2): Matrix Switcher Connected").arg(player, emulator.address()))),
            kSetupWaitMs);
        server.waitForLog(QRegularExpression(QRegularExpression::escape(
                              QString("%1: touch panels on port %2").arg(player).arg(xmlPort))),
                          kSetupWaitMs);
        server.waitForLog(QRegularExpression(QRegularExpression::escape(
                              QString("%1: cover art (HTTP) on port %2").arg(player).arg(artPort))),
                          kSetupWaitMs);

        SetupPanel panel;
        panel.connectTo(xmlPort);
        albums = panel.listNames("Albums");
        artists = panel.listNames("Artists");
        for (const char* source : {"Artists", "Albums", "Genres", "Years"})
            counts.push_back(panel.listNames(QString::fromLatin1(source)).size());
        const qsizetype artIndex = albums.indexOf(kArtAlbum);
        if (artIndex < 0)
            throw std::runtime_error("the server does not list the album with the cover");

        // The keypad picks the album: the source, then the list, which replaces the queue and
        // plays it.
        bool sourceEchoed = false;
        emulator.onEvent = [&](const QJsonObject& event, qint64) {
            sourceEchoed = sourceEchoed || (event["event"] == "received" &&
                                            event["line"].toString().startsWith("SA=1"));
        };
        emulator.key("SA=1");
        pumpUntil([&] { return sourceEchoed; }, kAnswerWaitMs);
        emulator.onEvent = nullptr;
        emulator.key("P=" + QByteArray::number(artIndex));
        panel.waitForEvent({R"(state="play")", QString(R"(track="%1")").arg(kArtTrack),
                            QString(R"(album="%1")").arg(kArtAlbum)});
        panel.send(R"(<request cmd="repeat" mode="track"/>)");
        panel.waitForEvent({R"(repeat="track")"});

        // The queue gets some library tracks behind the one that repeats.
        QStringList ids;
        for (qsizetype a = 0; ids.size() < kQueueFill && a < albums.size(); ++a) {
            if (a == artIndex)
                continue;
            const QString reply =
                panel.ask(QString(R"(<request cmd="gettracks" field="Albums" selection="%1"/>)")
                              .arg(albums[a]));
            ids += attributes(reply, "track", "id");
        }
        ids = ids.mid(0, kQueueFill);
        for (const QString& id : ids)
            panel.send(QString(R"(<request cmd="queueadd" id="%1"/>)").arg(id));
        panel.waitForEvent({QString(R"(queuecount="%1")").arg(ids.size() + 1),
                            QString(R"(track="%1")").arg(kArtTrack)});
        panel.close();

        if (fetchCover(artPort) != cover)
            throw std::runtime_error("the cover art server does not serve the playing track's "
                                     "embedded picture");
    }

    // Requests of each kind as they go on the wire, drawn at random from the library's lists.
    std::array<std::vector<QByteArray>, kKinds> requestPool(unsigned seed) const {
        std::mt19937 random(seed);
        const auto pick = [&](const QStringList& from) {
            return from[std::uniform_int_distribution<qsizetype>(0, from.size() - 1)(random)];
        };
        std::array<std::vector<QByteArray>, kKinds> pool;
        for (const QString& source : kXmlSourceNames)
            pool[kGetCount].push_back(
                XmlWireBytes(QString(R"(<request cmd="getcount" field="%1"/>)").arg(source)));
        const std::array<QString, 4> listed = {"Artists", "Albums", "Genres", "Years"};
        for (int i = 0; i < 64; ++i) {
            const size_t source = size_t(i) % listed.size();
            const int last = std::max(0, int(counts[source]) - 20);
            pool[kGetList].push_back(XmlWireBytes(
                QString(R"(<request cmd="getlist" field="%1" startindex="%2" count="20"/>)")
                    .arg(listed[source])
                    .arg(std::uniform_int_distribution(0, last)(random))));
        }
        // Mostly albums, as panels browse; now and then a whole artist.
        for (int i = 0; i < 128; ++i) {
            const bool album = i % 3 != 2;
            pool[kGetTracks].push_back(XmlWireBytes(
                QString(R"(<request cmd="gettracks" field="%1" selection="%2"/>)")
                    .arg(album ? "Albums" : "Artists", pick(album ? albums : artists))));
        }
        pool[kQueueGet].push_back(XmlWireBytes(R"(<request cmd="queueget"/>)"));
        return pool;
    }

    // Throws when the server has ended; then stops it and checks its exit.
    void stop() { server.stop(kStopTimeoutMs); }

    QByteArray cover;
    quint16 xmlPort = 0;
    quint16 artPort = 0;
    QStringList albums, artists;
    std::vector<qsizetype> counts; // Artists, Albums, Genres, Years
    TimedEmulator emulator;
    ScenarioServer server;
};

// ---- XML mode ----

// One touch panel of the load: its socket, the send times of its requests still unanswered
// (in order), and what it has read of the message being received. Main thread only.
struct LoadPanel {
    struct Owed {
        qint64 sentNs;
        RequestKind kind;
    };
    QTcpSocket socket;
    QTimer timer;
    QByteArray buffer;
    qsizetype scanned = 0;
    std::deque<Owed> owed;
    std::mt19937 random;
    int nextKind = 0;
    bool authenticated = false;
};

struct XmlFigures {
    std::vector<std::vector<float>> perMinute;
    qint64 sent = 0, answered = 0, wrongReplies = 0, unexpected = 0, emptyTracks = 0;
    qint64 events = 0, keepAlives = 0, disconnects = 0, replyBytes = 0;
};

int runXmlLoad(LoadSetup& setup, int clients, int seconds) {
    const auto pool = setup.requestPool(7);
    std::vector<std::unique_ptr<LoadPanel>> panels;
    XmlFigures figures;
    bool measuring = false;
    qint64 startNs = 0;
    const int minutes = (seconds + 59) / 60;
    figures.perMinute.resize(size_t(minutes));

    const auto onMessage = [&](LoadPanel& panel, const char* data, qsizetype size, qint64 ns) {
        const QByteArrayView message(data, size);
        if (message.startsWith("<event ")) {
            ++figures.events;
        } else if (message == QByteArrayView("<ka/>")) {
            ++figures.keepAlives;
        } else if (!panel.authenticated && message.startsWith("<corvex_api_version ")) {
            panel.authenticated = true;
        } else if (message.startsWith("<resp ") && !panel.owed.empty()) {
            const LoadPanel::Owed owed = panel.owed.front();
            panel.owed.pop_front();
            ++figures.answered;
            figures.replyBytes += size;
            if (!message.startsWith(kReplyStarts[size_t(owed.kind)]))
                ++figures.wrongReplies;
            if (owed.kind == kGetTracks && message.startsWith(R"(<resp cmd="gettracks" count="0")"))
                ++figures.emptyTracks;
            const qsizetype minute =
                std::min<qsizetype>((owed.sentNs - startNs) / 60'000'000'000LL, minutes - 1);
            figures.perMinute[size_t(minute)].push_back(float(double(ns - owed.sentNs) / 1e6));
        } else {
            ++figures.unexpected;
        }
    };

    for (int i = 0; i < clients; ++i) {
        panels.push_back(std::make_unique<LoadPanel>());
        LoadPanel& panel = *panels.back();
        panel.random.seed(unsigned(i) + 1);
        panel.nextKind = i % kKinds;
        QObject::connect(&panel.socket, &QTcpSocket::connected,
                         [&panel] { panel.socket.write(XmlWireBytes(kXmlAuthRequest)); });
        QObject::connect(&panel.socket, &QTcpSocket::disconnected, [&] { ++figures.disconnects; });
        QObject::connect(&panel.socket, &QTcpSocket::readyRead, [&panel, &onMessage] {
            const qint64 ns = nowNs();
            panel.buffer += panel.socket.readAll();
            qsizetype from = 0;
            qsizetype end;
            while ((end = panel.buffer.indexOf('\0', std::max(from, panel.scanned))) >= 0) {
                onMessage(panel, panel.buffer.constData() + from, end - from, ns);
                from = end + 1;
            }
            panel.buffer.remove(0, from);
            panel.scanned = panel.buffer.size();
        });
        panel.timer.setTimerType(Qt::PreciseTimer);
        panel.timer.setInterval(kRequestIntervalMs);
        QObject::connect(&panel.timer, &QTimer::timeout, [&panel, &pool, &figures, &measuring] {
            if (!measuring)
                return;
            const auto kind = RequestKind(panel.nextKind);
            panel.nextKind = (panel.nextKind + 1) % kKinds;
            const std::vector<QByteArray>& choices = pool[size_t(kind)];
            const QByteArray& request =
                choices[std::uniform_int_distribution<size_t>(0, choices.size() - 1)(panel.random)];
            panel.owed.push_back({nowNs(), kind});
            panel.socket.write(request);
            panel.socket.flush();
            ++figures.sent;
        });
        panel.socket.connectToHost(QHostAddress::LocalHost, setup.xmlPort);
    }
    const auto allAuthenticated = [&] {
        return std::all_of(panels.begin(), panels.end(),
                           [](const auto& p) { return p->authenticated; });
    };
    if (!pumpUntil([&] { return allAuthenticated() || !setup.server.running(); }, kSetupWaitMs) ||
        !setup.server.running())
        setup.server.fail(QString("%1 touch panels did not all authenticate").arg(clients));
    std::fprintf(stderr, "remote_load_scenario: %d touch panels connected; measuring for %d s\n",
                 clients, seconds);

    const double cpuBefore = cpuSeconds(setup.server.pid());
    const double ownCpuBefore = cpuSeconds(QCoreApplication::applicationPid());
    QElapsedTimer wall;
    wall.start();
    startNs = nowNs();
    measuring = true;
    // Spread evenly over the interval: client i starts i/N of it late.
    for (int i = 0; i < clients; ++i) {
        LoadPanel* panel = panels[size_t(i)].get();
        QTimer::singleShot(i * kRequestIntervalMs / clients, Qt::PreciseTimer,
                           [panel] { panel->timer.start(); });
    }
    std::vector<double> rss;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        rss.push_back(residentMiB(setup.server.pid()));
        std::fprintf(stderr, "remote_load_scenario: %lld s, %lld answered, VmRSS %.1f MiB\n",
                     wall.elapsed() / 1000, figures.answered, rss.back());
    });
    sampler.start(kRssSampleMs);
    pumpUntil([&] { return !setup.server.running(); }, seconds * 1000);
    measuring = false;
    sampler.stop();
    // The sample due at the very end may not have fired yet.
    if (rss.size() < size_t(seconds * 1000 / kRssSampleMs))
        rss.push_back(residentMiB(setup.server.pid()));
    const double elapsed = double(wall.elapsed()) / 1000;
    const double cpu = cpuSeconds(setup.server.pid()) - cpuBefore;
    const double ownCpu = cpuSeconds(QCoreApplication::applicationPid()) - ownCpuBefore;
    if (!setup.server.running())
        setup.server.fail("the server ended during the load");
    const auto owed = [&] {
        qint64 n = 0;
        for (const auto& p : panels)
            n += qint64(p->owed.size());
        return n;
    };
    pumpUntil([&] { return owed() == 0; }, kReplyGraceMs);
    const qint64 unanswered = owed();
    const qint64 disconnects = figures.disconnects;
    panels.clear();

    std::vector<float> all;
    for (const auto& minute : figures.perMinute)
        all.insert(all.end(), minute.begin(), minute.end());
    std::printf("xml load: %d touch panels, one request each per %d ms, %.1f s\n", clients,
                kRequestIntervalMs, elapsed);
    std::printf("requests sent %lld, answered %lld, unanswered %lld, wrong replies %lld, "
                "unexpected messages %lld, empty gettracks %lld\n",
                figures.sent, figures.answered, unanswered, figures.wrongReplies,
                figures.unexpected, figures.emptyTracks);
    std::printf("pushed events %lld, keepalives %lld, reply bytes %lld, dropped connections "
                "%lld\n",
                figures.events, figures.keepAlives, figures.replyBytes, disconnects);
    std::printf("reply latency overall: %s\n", describe(summarize(all)).c_str());
    for (size_t m = 0; m < figures.perMinute.size(); ++m)
        std::printf("reply latency minute %zu: %s\n", m + 1,
                    describe(summarize(figures.perMinute[m])).c_str());
    std::printf("CPU during the load: server %.1f %%, these clients %.1f %% of one core\n",
                100 * cpu / elapsed, 100 * ownCpu / elapsed);
    std::string samples;
    for (double value : rss)
        samples += QString::number(value, 'f', 1).toStdString() + " ";
    std::printf("server VmRSS MiB every %d s: %s\n", kRssSampleMs / 1000, samples.c_str());
    const size_t perMinute = size_t(60000 / kRssSampleMs);
    if (rss.size() >= perMinute) {
        const auto range = [](auto from, auto to) {
            const auto [low, high] = std::minmax_element(from, to);
            return QString("%1 to %2").arg(*low, 0, 'f', 1).arg(*high, 0, 'f', 1).toStdString();
        };
        std::printf("server VmRSS MiB first minute: %s; last minute: %s; growth after the first "
                    "minute: %+.1f MiB\n",
                    range(rss.begin(), rss.begin() + qsizetype(perMinute)).c_str(),
                    range(rss.end() - qsizetype(perMinute), rss.end()).c_str(),
                    rss.back() - rss[perMinute - 1]);
    }
    std::fflush(stdout);

    setup.stop();
    std::printf("server stopped with SIGTERM, exit code 0\n");
    if (unanswered > 0 || figures.wrongReplies > 0 || figures.unexpected > 0 || disconnects > 0) {
        std::fprintf(stderr,
                     "remote_load_scenario: %lld requests unanswered, %lld wrong replies, %lld "
                     "unexpected messages, %lld connections dropped\n",
                     unanswered, figures.wrongReplies, figures.unexpected, disconnects);
        return 1;
    }
    return 0;
}

// ---- Art mode ----

// What one load thread counted: written only by that thread while it runs, read by the main
// thread after joining it.
struct ArtCounters {
    qint64 requests = 0, bytes = 0, connects = 0;
    qint64 connectErrors = 0, protocolErrors = 0, shortReplies = 0, wrongBodies = 0;
    std::vector<float> getMs;
    qint64 errors() const { return connectErrors + protocolErrors + shortReplies + wrongBodies; }
};

int connectArt(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval timeout{kArtSocketTimeoutMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

enum class GetResult { Ok, Protocol, Short };

// One GET on fd: the body into body, and whether the server keeps the connection.
GetResult getArt(int fd, std::string& buffer, std::string& body, qint64& bytes, bool& keep) {
    static const char kRequest[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) != sizeof kRequest - 1)
        return GetResult::Short;
    buffer.clear();
    char piece[64 * 1024];
    size_t head;
    while ((head = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = ::recv(fd, piece, sizeof piece, 0);
        if (got <= 0)
            return GetResult::Short;
        buffer.append(piece, size_t(got));
        if (buffer.find("\r\n\r\n") == std::string::npos && buffer.size() > kMaxHeadBytes)
            return GetResult::Protocol;
    }
    std::string lower = buffer.substr(0, head + 2);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const size_t lengthAt = lower.find("\r\ncontent-length:");
    if (lower.rfind("http/1.1 200 ", 0) != 0 || lengthAt == std::string::npos)
        return GetResult::Protocol;
    const long long length = std::atoll(lower.c_str() + lengthAt + 17);
    keep = lower.find("\r\nconnection: close\r\n") == std::string::npos;
    body = buffer.substr(head + 4);
    while (qsizetype(body.size()) < length) {
        const ssize_t got = ::recv(fd, piece, sizeof piece, 0);
        if (got <= 0)
            return GetResult::Short;
        body.append(piece, size_t(got));
    }
    if (qsizetype(body.size()) > length)
        return GetResult::Protocol;
    bytes += qint64(head + 4) + length;
    return GetResult::Ok;
}

QByteArray fetchCover(quint16 port) {
    const int fd = connectArt(port);
    if (fd < 0)
        throw std::runtime_error("the cover art port did not accept a connection");
    std::string buffer, body;
    qint64 bytes = 0;
    bool keep = false;
    const GetResult result = getArt(fd, buffer, body, bytes, keep);
    ::close(fd);
    if (result != GetResult::Ok)
        throw std::runtime_error("the cover art server gave no whole 200 reply: " +
                                 buffer.substr(0, 200));
    return QByteArray(body.data(), qsizetype(body.size()));
}

// One load thread: GETs until told to stop, on a connection kept while the server keeps it.
void artLoad(quint16 port, const QByteArray& cover, const std::atomic<bool>& stop,
             ArtCounters& out) {
    std::string buffer, body;
    int fd = -1;
    while (!stop.load(std::memory_order_relaxed)) {
        const qint64 started = nowNs();
        if (fd < 0) {
            fd = connectArt(port);
            if (fd < 0) {
                ++out.connectErrors;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            ++out.connects;
        }
        bool keep = false;
        switch (getArt(fd, buffer, body, out.bytes, keep)) {
        case GetResult::Ok:
            ++out.requests;
            out.getMs.push_back(float(double(nowNs() - started) / 1e6));
            if (QByteArrayView(body.data(), qsizetype(body.size())) != QByteArrayView(cover))
                ++out.wrongBodies;
            break;
        case GetResult::Protocol:
            ++out.protocolErrors;
            keep = false;
            break;
        case GetResult::Short:
            ++out.shortReplies;
            keep = false;
            break;
        }
        if (!keep) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0)
        ::close(fd);
}

int runArtLoad(LoadSetup& setup, int seconds, int baselineSeconds, int threads) {
    // The phase a keypad line was sent in: 0 baseline, 1 under load.
    int phase = 0;
    std::array<std::vector<float>, 2> keypadMs;
    std::deque<std::pair<qint64, int>> owed; // send time and phase, in order
    qint64 notSent = 0, keysSent = 0;
    setup.emulator.onEvent = [&](const QJsonObject& event, qint64 ns) {
        const QString name = event["event"].toString();
        const QString line = event["line"].toString();
        if (name == u"keypad" && line == QLatin1String(kKeypadLine)) {
            owed.emplace_back(ns, phase);
        } else if (name == u"received" && line.startsWith(kKeypadReplyStart) && !owed.empty()) {
            keypadMs[size_t(owed.front().second)].push_back(
                float(double(ns - owed.front().first) / 1e6));
            owed.pop_front();
        } else if (name == u"not-sent") {
            ++notSent;
        }
    };
    QTimer keypad;
    keypad.setTimerType(Qt::PreciseTimer);
    QObject::connect(&keypad, &QTimer::timeout, [&] {
        setup.emulator.key(kKeypadLine);
        ++keysSent;
    });
    keypad.start(kKeypadIntervalMs);

    const qint64 pid = setup.server.pid();
    std::fprintf(stderr, "remote_load_scenario: keypad baseline for %d s\n", baselineSeconds);
    double cpu = cpuSeconds(pid);
    QElapsedTimer wall;
    wall.start();
    pumpUntil([&] { return !setup.server.running(); }, baselineSeconds * 1000);
    const double baselineCpu = (cpuSeconds(pid) - cpu) / (double(wall.elapsed()) / 1000);

    std::fprintf(stderr, "remote_load_scenario: %d threads on the cover art for %d s\n", threads,
                 seconds);
    std::atomic<bool> stop{false};
    std::vector<ArtCounters> counters(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    phase = 1;
    cpu = cpuSeconds(pid);
    wall.restart();
    for (int i = 0; i < threads; ++i)
        workers.emplace_back(artLoad, setup.artPort, std::cref(setup.cover), std::cref(stop),
                             std::ref(counters[size_t(i)]));
    pumpUntil([&] { return !setup.server.running(); }, seconds * 1000);
    stop = true;
    for (std::thread& worker : workers)
        worker.join();
    const double elapsed = double(wall.elapsed()) / 1000;
    const double loadCpu = (cpuSeconds(pid) - cpu) / elapsed;
    keypad.stop();
    if (!setup.server.running())
        setup.server.fail("the server ended during the load");
    pumpUntil([&] { return owed.empty(); }, kReplyGraceMs);
    const qint64 unanswered = qint64(owed.size());
    setup.emulator.onEvent = nullptr;

    ArtCounters total;
    for (const ArtCounters& c : counters) {
        total.requests += c.requests;
        total.bytes += c.bytes;
        total.connects += c.connects;
        total.connectErrors += c.connectErrors;
        total.protocolErrors += c.protocolErrors;
        total.shortReplies += c.shortReplies;
        total.wrongBodies += c.wrongBodies;
        total.getMs.insert(total.getMs.end(), c.getMs.begin(), c.getMs.end());
    }
    const Summary get = summarize(total.getMs);
    std::printf("cover art load: %d threads, %.1f s, picture %lld bytes\n", threads, elapsed,
                qint64(setup.cover.size()));
    std::printf("requests %lld (%.0f/s), bytes %lld (%.1f MB/s), connections %lld\n",
                total.requests, double(total.requests) / elapsed, total.bytes,
                double(total.bytes) / elapsed / 1e6, total.connects);
    std::printf("errors %lld: connect %lld, protocol %lld, short %lld, wrong picture %lld\n",
                total.errors(), total.connectErrors, total.protocolErrors, total.shortReplies,
                total.wrongBodies);
    std::printf("GET time: median %.2f ms, p99 %.2f ms, max %.2f ms\n", get.median, get.p99,
                get.max);
    std::printf("keypad \"%s\" latency without load (%d s): %s\n", kKeypadLine.constData(),
                baselineSeconds, describe(summarize(keypadMs[0])).c_str());
    std::printf("keypad \"%s\" latency under load (%d s): %s\n", kKeypadLine.constData(), seconds,
                describe(summarize(keypadMs[1])).c_str());
    std::printf("keypad lines sent %lld, unanswered %lld, not sent by the emulator %lld\n",
                keysSent, unanswered, notSent);
    std::printf("server CPU: %.1f %% of one core without load, %.1f %% under load\n",
                100 * baselineCpu, 100 * loadCpu);
    std::printf("server VmRSS after the load: %.1f MiB\n", residentMiB(pid));
    std::fflush(stdout);

    setup.stop();
    std::printf("server stopped with SIGTERM, exit code 0\n");
    if (unanswered > 0 || notSent > 0 || total.requests == 0) {
        std::fprintf(stderr,
                     "remote_load_scenario: %lld keypad lines unanswered, %lld not sent, %lld "
                     "cover requests answered\n",
                     unanswered, notSent, total.requests);
        return 1;
    }
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: remote_load_scenario [--xml-clients N] [--seconds S] [--tracks N] "
                         "[--cache DIR]\n"
                         "       remote_load_scenario --art-load [--seconds S] [--baseline S] "
                         "[--art-threads N] [--tracks N] [--cache DIR]\n");
    return 2;
}

} // namespace
} // namespace velmor

int main(int argc, char** argv) {
    using namespace velmor;
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool artMode = args.removeAll("--art-load") > 0;
    int clients = 200, seconds = artMode ? 30 : 600, baseline = 10, threads = 3, tracks = 4000;
    QString cache = VELMOR_STARTUP_CACHE;
    for (qsizetype i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return usage();
        bool number = true;
        const QString& value = args[i + 1];
        if (args[i] == "--xml-clients" && !artMode)
            clients = value.toInt(&number);
        else if (args[i] == "--seconds")
            seconds = value.toInt(&number);
        else if (args[i] == "--baseline" && artMode)
            baseline = value.toInt(&number);
        else if (args[i] == "--art-threads" && artMode)
            threads = value.toInt(&number);
        else if (args[i] == "--tracks")
            tracks = value.toInt(&number);
        else if (args[i] == "--cache")
            cache = value;
        else
            return usage();
        if (!number || clients < 1 || seconds < 1 || baseline < 1 || threads < 1 || tracks < 100)
            return usage();
    }
    try {
        LoadSetup setup;
        setup.start(tracks, cache);
        return artMode ? runArtLoad(setup, seconds, baseline, threads)
                       : runXmlLoad(setup, clients, seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "remote_load_scenario: %s\n", e.what());
        return 1;
    }
}
