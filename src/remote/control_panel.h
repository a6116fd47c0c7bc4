// TControlPanel, the logic of one player's panel without its widgets: the texts it shows, the
// one-second position clock, the cover picture and the cover art web server that hands it out.
// Main thread only (the server's own thread only reads the picture, through ArtPicture).
//
// Ownership: the panel owns its clock timer, its server and the picture it shares with the
// server. It knows nothing of the player: whoever owns it passes in what a new entry shows
// (PanelTrack, PanelStation), the states and the fast speed, and reads the position back.
#pragma once

#include "remote/art_server.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace velmor {

// What the panel shows of a queue entry holding a track.
struct PanelTrack {
    QString title;
    QString artist;
    QString album;
    int lengthSeconds = 0;
    // The art file of the first track of the track's album when the entry's track is still the
    // library's; empty otherwise.
    QString artPath;
};

// What the panel shows of a radio station.
struct PanelStation {
    QString description;
};

struct ControlPanelTiming {
    int trackDisplayIntervalMs = 1000; // TrackDisplayTimer
    // Where the cover art server listens; every interface unless a test narrows it.
    QHostAddress listenAddress = QHostAddress::Any;
    ArtServerTiming server;
    // Art files above these bounds are shown as the no-art picture rather than read or decoded.
    qint64 maxArtFileBytes = 16 * 1024 * 1024;
    qint64 maxArtPixels = 25'000'000;
    int jpegQuality = 90; // for PNG, GIF and BMP files re-encoded as JPEG
};

class TControlPanel {
public:
    // Control states (lState).
    enum : int {
        kStopped = 0,
        kPaused = 1,
        kPlaying = 2,
        kFastForward = 3,
        kRewind = 4,
        kNoNetwork = 5,
    };
    static constexpr int kInitialFastSpeed = 4;

    // Starts the cover art server on BasePortNumber + 3 x SlotNumber + 2 unless BasePortNumber
    // is 0; a server that cannot listen is left out silently.
    TControlPanel(int BasePortNumber, int SlotNumber, ControlPanelTiming timing = {});
    ~TControlPanel();
    TControlPanel(const TControlPanel&) = delete;
    TControlPanel& operator=(const TControlPanel&) = delete;

    // Stops the clock for good (the player is going).
    void stop();

    // A new queue entry starts: a track, or nothing (nullopt).
    void SetCurPlayingTrack(const std::optional<PanelTrack>& track);
    // A new queue entry holding a station starts.
    void SetCurPlayingStationEntry(const PanelStation& station);
    void SetCurPlayingInternetRadio(const PanelStation& station, const QString& newURL);
    void InternetRadioConnected();
    void InternetRadioConnectionFailed(const QString& FailureReason);
    void ClosingInternetRadio();
    void ClearControlPanel();
    void SetControlState(int State);
    // Seconds per tick in the fast modes; values below 1 are ignored.
    void SetFastSpeed(int speed);

    // One tick of the position clock; TrackDisplayTimer calls it while the clock runs.
    void Tick();

    // The position in milliseconds that the control servers report.
    qint64 GetTrackPosition() const { return static_cast<qint64>(CurTime) * 1000; }
    int GetImageServerPort() const { return lPortNumber; }
    // "http://<address>:<port>" while the server listens, else empty.
    QString CoverArtUrl() const;
    // Hands CoverArtUrl to open (the desktop's default handler) while the server listens.
    void OpenCoverArtInWebBrowser(const std::function<void(const QString& url)>& open) const;

    // What the panel shows.
    int state() const { return lState; }
    QString stateText() const;
    static QString StateText(int state);
    const QString& heading() const { return heading_; }
    const QString& title() const { return title_; }
    const QString& artist() const { return artist_; }
    const QString& album() const { return album_; }
    const QString& totalTimeText() const { return totalTime_; }
    int progress() const; // CurTime x 100 / length, 0 for a length below 1
    int curTime() const { return CurTime; }
    int fastSpeed() const { return FastSpeed; }
    bool clockRunning() const;
    bool onInternetRadio() const { return OnInternetRadio; }
    bool internetRadioWorking() const { return InternetRadioWorking; }
    const QString& curArtPath() const { return CurArtPath; }
    // The picture served now (a JPEG file).
    QByteArray coverArtJpg() const;
    bool serverListening() const { return CoverArtServer && CoverArtServer->isListening(); }
    const QString& localIPAddr() const { return LocalIPAddr; }
    const QString& hostName() const { return HostName; }
    // How many art files were read so far: a new track of the same album reads none.
    int artFileReads() const { return artFileReads_; }

    // The picture an art file gives (the file as it is for JPEG, re-encoded for PNG, GIF and
    // BMP), or the no-art picture. reads counts the files opened.
    static QByteArray PictureForArt(const QString& path, const ControlPanelTiming& timing,
                                    int* reads = nullptr);

private:
    void setPicture(const QByteArray& jpeg);
    void startClock();
    void stopClock();
    void clearTexts(const QString& text);
    void lookUpHost();

    ControlPanelTiming timing_;
    int lPortNumber = 0;
    QString CurArtPath;
    int lState = kStopped;
    std::optional<PanelTrack> CurPlayingTrack;
    bool OnInternetRadio = false;
    bool InternetRadioWorking = false;
    int CurTime = 0;
    int FastSpeed = kInitialFastSpeed;
    QString LocalIPAddr, ErroStr, HostName;
    QString heading_, title_, artist_, album_, totalTime_;
    int artFileReads_ = 0;

    QObject context_; // receiver of the timer's ticks
    std::unique_ptr<QTimer> TrackDisplayTimer;
    std::shared_ptr<ArtPicture> CoverArtJpg;
    std::unique_ptr<ArtServer> CoverArtServer; // absent for base port 0
};

} // namespace velmor
