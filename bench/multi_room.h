// The set-up the multi-room scenarios share: the real server with four networked players, each a
// switcher emulator on its own 127.0.0.N, playing an album of real MP3 files from a library
// folder of the server's own. Needs velmor_remote, velmor_storage, the tests folder on the
// include path, VELMOR_SERVER_PATH and VELMOR_SWITCHER_EMULATOR_PATH. Main thread of a scenario
// program only; the set-up owns the server, the emulators and the temporary folder they use.
#pragma once

#include "scenario_players.h"
#include "scenario_server.h"
#include "stream_media.h"

#include "support/id3_builder.h"

#include "base/settings_access.h"
#include "base/settings_store.h"
#include "library/music_lists.h"
#include "storage/database/database_file.h"
#include "storage/scan/search_for_music.h"
#include "storage/sync/folder_signature.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

namespace velmor::bench {

constexpr int kRooms = 4;
// The emulators look for free addresses from 127.0.0.91 on.
constexpr int kRoomFirstHost = 91;
constexpr int kRoomSetupWaitMs = 60000;
constexpr int kRoomStopTimeoutMs = 30000;

struct RoomOptions {
    bool autoManage = false; // the music folder is watched when on
    int tracksPerAlbum = 3;
    int trackMinutes = 2;
};

// A real MP3 of `minutes` under an ID3v2.3 tag of its own.
inline void writeTaggedMp3(const QString& path, const QString& title, const QString& artist,
                           const QString& album, int number, int minutes) {
    const QByteArray tag = test::Id3v2Builder(3)
                               .text("TIT2", title)
                               .text("TPE1", artist)
                               .text("TALB", album)
                               .text("TCON", "Ambient")
                               .text("TYER", "2003")
                               .text("TRCK", QString::number(number))
                               .padding(128)
                               .build();
    QFile audio(LongMp3(minutes));
    QFile mp3(path);
    if (!audio.open(QIODevice::ReadOnly) || !mp3.open(QIODevice::WriteOnly) ||
        mp3.write(tag) != tag.size() || mp3.write(audio.readAll()) != audio.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

class RoomSetup {
    // First, so that it goes last: the server and the emulators end before their files do.
    QTemporaryDir dir_;

public:
    static QString playerName(int room) { return QString("Room %1").arg(room + 1); }
    static QString albumName(int room) { return QString("Room Album %1").arg(room + 1); }

    // Everything up to four players streaming their albums; throws with the reason otherwise.
    void start(const RoomOptions& options) {
        if (!dir_.isValid())
            throw std::runtime_error("no temporary folder");
        home = dir_.filePath("home");
        settings = dir_.filePath("settings.json");
        music = dir_.filePath("music");
        incoming = music + "/Incoming";
        writeMusic(options);

        for (auto& emulator : emulators) {
            emulator = std::make_unique<TimedEmulator>();
            emulator->start(kRoomFirstHost + int(&emulator - emulators.data()));
        }
        basePort = freeBasePortRange();
        {
            SettingsStore store(settings);
            StoreControlPort(store, basePort);
            for (int room = 0; room < kRooms; ++room)
                StorePlayer(store, playerName(room), emulators[size_t(room)]->address(), room + 1);
        }
        server.start(home, settings, {{"VELMOR_DISCOVERY_PORT", QString::number(freeUdpPort())}});
        const QRegularExpressionMatch loaded = server.waitForLog(
            QRegularExpression("Library loaded: .*, (\\d+) tracks in (\\d+) ms"), kRoomSetupWaitMs);
        baseTracks = loaded.captured(1).toInt();
        if (baseTracks != kRooms * options.tracksPerAlbum)
            server.fail(QString("the server loaded %1 tracks, not %2")
                            .arg(baseTracks)
                            .arg(kRooms * options.tracksPerAlbum));
        for (int room = 0; room < kRooms; ++room) {
            const QString player = QString("Player \"%1\"").arg(playerName(room));
            server.waitForLog(QRegularExpression(QRegularExpression::escape(
                                  QString("%1 (%2): Matrix Switcher Connected")
                                      .arg(player, emulators[size_t(room)]->address()))),
                              kRoomSetupWaitMs);
            server.waitForLog(
                QRegularExpression(QRegularExpression::escape(
                    QString("%1: touch panels on port %2").arg(player).arg(xmlPort(room)))),
                kRoomSetupWaitMs);
        }

        SetupPanel panel;
        panel.connectTo(xmlPort(0));
        const QStringList albums = panel.listNames("Albums");
        panel.close();
        for (int room = 0; room < kRooms; ++room) {
            const qsizetype index = albums.indexOf(albumName(room));
            if (index < 0)
                throw std::runtime_error("the server does not list " +
                                         albumName(room).toStdString());
            play(room, index);
        }
    }

    quint16 textPort(int room) const { return quint16(basePort + 3 * (room + 1)); }
    quint16 xmlPort(int room) const { return quint16(basePort + 3 * (room + 1) + 1); }
    TimedEmulator& emulator(int room) { return *emulators[size_t(room)]; }

    // A fresh status line of every emulator, asked for now.
    std::array<QJsonObject, kRooms> statuses() {
        std::array<int, kRooms> before{};
        for (int room = 0; room < kRooms; ++room) {
            before[size_t(room)] = emulator(room).statusCount();
            emulator(room).askStatus();
        }
        const auto fresh = [&] {
            for (int room = 0; room < kRooms; ++room)
                if (emulator(room).statusCount() == before[size_t(room)])
                    return false;
            return true;
        };
        if (!pumpUntil(fresh, kPanelAnswerWaitMs))
            throw std::runtime_error("an emulator did not report its status");
        std::array<QJsonObject, kRooms> result;
        for (int room = 0; room < kRooms; ++room)
            result[size_t(room)] = emulator(room).lastStatus();
        return result;
    }

    // Throws when the server has ended; then stops it and checks its exit.
    void stop() { server.stop(kRoomStopTimeoutMs); }

    QString home, settings, music, incoming;
    QString database; // the music folder's database file
    int basePort = 0;
    int baseTracks = 0;
    std::array<std::unique_ptr<TimedEmulator>, kRooms> emulators;
    ScenarioServer server;

private:
    // One album per room in the music folder, and the folder's database with signatures that
    // match, so that the change check after the load finds nothing.
    void writeMusic(const RoomOptions& options) {
        if (!QDir().mkpath(incoming))
            throw std::runtime_error("cannot create " + incoming.toStdString());
        QStringList paths;
        for (int room = 0; room < kRooms; ++room) {
            const QString artist = QString("Room Band %1").arg(room + 1);
            const QString folder = QString("%1/%2/%3").arg(music, artist, albumName(room));
            if (!QDir().mkpath(folder))
                throw std::runtime_error("cannot create " + folder.toStdString());
            for (int t = 1; t <= options.tracksPerAlbum; ++t) {
                const QString title = QString("Room %1 Track %2").arg(room + 1).arg(t);
                paths << QString("%1/%2 %3.mp3").arg(folder).arg(t, 2, 10, QChar('0')).arg(title);
                writeTaggedMp3(paths.back(), title, artist, albumName(room), t,
                               options.trackMinutes);
            }
        }
        TMusicLists list;
        list.SearchPath = music;
        list.AutoManage = options.autoManage;
        CreateTracksFromFiles(paths, list);
        if (list.TrackList.Count() != paths.size())
            throw std::runtime_error("the server's tag reader did not read every room's track");
        THashList none;
        THashChanges ignored;
        THashingFn(list.SearchPath, none, list.HashList, ignored).LookForChanges();
        const QString libraries = home + "/Libraries";
        QDir().mkpath(libraries);
        database = libraries + "/{00000000-0000-4000-8000-0000000000b1}.xml";
        saveDatabaseFile(database, list);
    }

    // The keypad picks the album: the source, then the list, which replaces the queue and plays
    // it (repeating the whole queue, as a player starts). Returns once audio has been decoded.
    void play(int room, qsizetype albumIndex) {
        TimedEmulator& device = emulator(room);
        // The handler below refers to this frame: it goes with it, also when a wait throws.
        struct Unhook {
            TimedEmulator& device;
            ~Unhook() { device.onEvent = nullptr; }
        } unhook{device};
        bool sourceEchoed = false;
        bool decoding = false;
        device.onEvent = [&](const QJsonObject& event, qint64) {
            const QString name = event["event"].toString();
            sourceEchoed = sourceEchoed ||
                           (name == u"received" && event["line"].toString().startsWith("SA=1"));
            decoding = decoding || (name == u"status" && event["frames"].toDouble() > 0 &&
                                    event["playing"].toBool());
        };
        device.key("SA=1");
        if (!pumpUntil([&] { return sourceEchoed || !server.running(); }, kPanelAnswerWaitMs) ||
            !server.running())
            server.fail(playerName(room) + " did not answer the source selection");
        device.key("P=" + QByteArray::number(albumIndex));
        QTimer ask;
        QObject::connect(&ask, &QTimer::timeout, [&] { device.askStatus(); });
        ask.start(200);
        if (!pumpUntil([&] { return decoding || !server.running(); }, kRoomSetupWaitMs) ||
            !server.running())
            server.fail(playerName(room) + " did not start streaming its album");
    }
};

} // namespace velmor::bench
