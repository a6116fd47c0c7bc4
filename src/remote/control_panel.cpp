/*
 * Keeps a player panel's state: the owner's setters update the texts, CurTime, the clock and the
 * shared picture, and Tick() moves CurTime once per timer interval according to lState. A track's
 * art passes through PictureForArt(), which reads the file within byte and pixel bounds, serves a
 * JPEG as it is and re-encodes PNG, GIF and BMP, and otherwise gives the no-art picture. Each
 * picture is swapped in through ArtPicture::set, so the server thread serves either the old one or
 * the new one. CurArtPath names the file the current picture came from, letting tracks of one
 * album skip the read; every setter that puts in a picture without a file clears it.
 */
#include "remote/control_panel.h"

#include "library/text_functions.h"
#include "remote/host_address.h"
#include "remote/panel_pictures.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTimer>

#include <limits>

namespace velmor {

namespace {

// Bytes of a file no larger than maxBytes; empty when it cannot be read or is larger.
QByteArray readBounded(const QString& path, qint64 maxBytes) {
    QFile file(path);
    // The size is checked before reading, and reading maxBytes + 1 bytes catches a file that grew
    // after open: with the 16 MiB default, a file one byte larger gives empty bytes.
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxBytes)
        return {};
    QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes)
        return {};
    return bytes;
}

// Whether bytes hold an image of a sane size that the reader can take.
bool plausibleImage(QImageReader& reader, qint64 maxPixels) {
    // Only the header is consulted here; nothing is decoded yet.
    if (!reader.canRead())
        return false;
    const QSize size = reader.size();
    // Multiplied in 64 bits, so a 50000 x 50000 header (2.5e9 pixels) cannot overflow an int and
    // is refused against the 25,000,000 default.
    return size.isValid() && size.width() > 0 && size.height() > 0 &&
           static_cast<qint64>(size.width()) * size.height() <= maxPixels;
}

QByteArray encodeJpeg(QImage image, int quality) {
    if (image.hasAlphaChannel()) {
        // JPEG has no transparency: what shows through is white, not whatever the pixels held.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        image = flat;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    // An empty result makes PictureForArt fall back to the no-art picture.
    if (!writer.write(image))
        return {};
    return bytes;
}

} // namespace

// Slots are three ports apart and this server takes the third: base 5000, slot 2 gives 5008.
TControlPanel::TControlPanel(int BasePortNumber, int SlotNumber, ControlPanelTiming timing)
    : timing_(std::move(timing)), lPortNumber(BasePortNumber + 3 * SlotNumber + 2),
      CoverArtJpg(std::make_shared<ArtPicture>(NoArtPicture())) {
    // With base port 0 there is neither a host look-up nor a server, so CoverArtUrl() stays empty.
    if (BasePortNumber != 0) {
        lookUpHost();
        // A port beyond 65535 cannot be listened on: the server is then missing, as after any
        // other failure to listen.
        if (lPortNumber > 0 && lPortNumber <= std::numeric_limits<quint16>::max()) {
            CoverArtServer = std::make_unique<ArtServer>(CoverArtJpg, timing_.server);
            // Whether it listens is read later through serverListening(), which also covers an
            // absent server.
            CoverArtServer->listen(timing_.listenAddress, static_cast<quint16>(lPortNumber));
        }
    }
    // Created stopped; the setters start it.
    TrackDisplayTimer = std::make_unique<QTimer>();
    TrackDisplayTimer->setInterval(timing_.trackDisplayIntervalMs);
    // context_ as receiver ties the connection to the panel's lifetime.
    QObject::connect(TrackDisplayTimer.get(), &QTimer::timeout, &context_, [this] { Tick(); });
}

TControlPanel::~TControlPanel() {
    stop();
    CoverArtServer.reset(); // ends its thread before the picture goes
}

void TControlPanel::stop() {
    if (TrackDisplayTimer)
        TrackDisplayTimer->stop();
}

void TControlPanel::lookUpHost() {
    HostName = QHostInfo::localHostName();
    // LocalIPAddr may stay empty; CoverArtUrl() then names the loopback address.
    LocalIPAddr = FirstIPv4Address(&ErroStr);
}

QString TControlPanel::StateText(int state) {
    switch (state) {
    case kStopped:
        return QStringLiteral("stopped");
    case kPaused:
        return QStringLiteral("paused");
    case kPlaying:
        return QStringLiteral("playing");
    case kFastForward:
        return QStringLiteral("fast forward");
    case kRewind:
        return QStringLiteral("rewind");
    case kNoNetwork:
        return QStringLiteral("No Network Connection");
    default:
        return {};
    }
}

QString TControlPanel::stateText() const {
    return StateText(lState);
}

int TControlPanel::progress() const {
    const int length = CurPlayingTrack ? CurPlayingTrack->lengthSeconds : 0;
    if (OnInternetRadio || length < 1)
        return 0;
    // 64-bit product: CurTime 90 of length 240 gives 37.
    return static_cast<int>(static_cast<qint64>(CurTime) * 100 / length);
}

bool TControlPanel::clockRunning() const {
    return TrackDisplayTimer && TrackDisplayTimer->isActive();
}

QByteArray TControlPanel::coverArtJpg() const {
    // A copy of the bytes held at the time of the call.
    return *CoverArtJpg->get();
}

QString TControlPanel::CoverArtUrl() const {
    if (!serverListening())
        return {};
    // Until the look-up has answered (or when it failed) this computer is still reachable from
    // its own browser.
    const QString host = LocalIPAddr.isEmpty() ? QStringLiteral("127.0.0.1") : LocalIPAddr;
    return QStringLiteral("http://") + host + QLatin1Char(':') + QString::number(lPortNumber);
}

void TControlPanel::OpenCoverArtInWebBrowser(
    const std::function<void(const QString& url)>& open) const {
    const QString url = CoverArtUrl();
    if (!url.isEmpty() && open)
        open(url);
}

void TControlPanel::setPicture(const QByteArray& jpeg) {
    CoverArtJpg->set(jpeg);
}

void TControlPanel::startClock() {
    TrackDisplayTimer->start();
}

void TControlPanel::stopClock() {
    TrackDisplayTimer->stop();
}

void TControlPanel::clearTexts(const QString& text) {
    title_ = text;
    artist_ = text;
    album_ = text;
}

QByteArray TControlPanel::PictureForArt(const QString& path, const ControlPanelTiming& timing,
                                        int* reads) {
    // Only a full path names an art file. Anything else (the "NoArtImage.bmp" a new track record
    // carries) would be looked up in whatever folder the server was started from.
    if (path.isEmpty() || !QFileInfo(path).isAbsolute())
        return NoArtPicture();
    const QString suffix = QFileInfo(path).suffix().toLower();
    const bool asIs = suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg");
    const bool reencode = suffix == QLatin1String("png") || suffix == QLatin1String("gif") ||
                          suffix == QLatin1String("bmp");
    // Other suffixes are never opened, so they are not counted in reads.
    if (!asIs && !reencode)
        return NoArtPicture();
    // Counted before reading, so a file that cannot be read or decoded counts too.
    if (reads)
        ++*reads;
    QByteArray bytes = readBounded(path, timing.maxArtFileBytes);
    if (bytes.isEmpty())
        return NoArtPicture();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // A .jpg or .jpeg file must really be JPEG to pass; for the other suffixes the reader finds
    // the format from the content.
    QImageReader reader(&buffer, asIs ? QByteArray("jpeg") : QByteArray());
    if (!plausibleImage(reader, timing.maxArtPixels))
        return NoArtPicture();
    if (asIs)
        return bytes; // a JPEG file is served as it is
    const QImage image = reader.read();
    if (image.isNull())
        return NoArtPicture();
    QByteArray jpeg = encodeJpeg(image, timing.jpegQuality);
    return jpeg.isEmpty() ? NoArtPicture() : jpeg;
}

void TControlPanel::SetCurPlayingTrack(const std::optional<PanelTrack>& track) {
    if (!track) {
        clearTexts(QString());
        setPicture(NoArtPicture());
        // Cleared so the next track reads its art again, even one of the same album.
        CurArtPath.clear();
        return;
    }
    CurPlayingTrack = track;
    OnInternetRadio = false;
    CurTime = 0;
    // The length in milliseconds, computed in 64 bits.
    totalTime_ = FormatTrackTime(static_cast<qint64>(track->lengthSeconds) * 1000);
    startClock();
    heading_ = QStringLiteral("Current Track");
    title_ = track->title;
    album_ = track->album;
    artist_ = track->artist;
    // Every track of an album shows the album's art, read once per album.
    if (track->artPath == CurArtPath)
        return;
    setPicture(PictureForArt(track->artPath, timing_, &artFileReads_));
    // Recorded only after the picture is set, whether the art was found or replaced by the no-art
    // picture.
    CurArtPath = track->artPath;
}

void TControlPanel::SetCurPlayingStationEntry(const PanelStation& station) {
    // No URL is passed, and SetCurPlayingInternetRadio() ignores its second argument.
    SetCurPlayingInternetRadio(station, QString());
    // Set here, since SetCurPlayingInternetRadio() leaves it as it was.
    InternetRadioWorking = true;
}

void TControlPanel::SetCurPlayingInternetRadio(const PanelStation& station, const QString&) {
    heading_ = QStringLiteral("Buffering Radio Station");
    title_ = station.description;
    artist_.clear();
    album_.clear();
    OnInternetRadio = true;
    // With no track, Tick() counts time since the station started and progress() gives 0.
    CurPlayingTrack.reset();
    CurTime = 0;
    CurArtPath.clear();
    setPicture(RadioPicture());
}

void TControlPanel::InternetRadioConnected() {
    InternetRadioWorking = true;
    OnInternetRadio = true;
    heading_ = QStringLiteral("Current Internet Radio Station");
}

void TControlPanel::InternetRadioConnectionFailed(const QString& FailureReason) {
    InternetRadioWorking = false;
    heading_ = QStringLiteral("Internet Radio Failed: ") + FailureReason;
    clearTexts(QString());
    setPicture(NoArtPicture());
    CurArtPath.clear();
}

void TControlPanel::ClosingInternetRadio() {
    heading_ = QStringLiteral("Closing Internet Radio");
    clearTexts(QString());
    setPicture(NoArtPicture());
    CurArtPath.clear();
}

void TControlPanel::ClearControlPanel() {
    // Stops the clock and zeroes CurTime through the kStopped case.
    SetControlState(kStopped);
    clearTexts(QStringLiteral("..."));
    totalTime_ = QStringLiteral("...");
    setPicture(NoArtPicture());
    CurArtPath.clear();
}

void TControlPanel::SetControlState(int State) {
    lState = State;
    // An unknown state is stored but leaves the clock as it is.
    switch (State) {
    case kStopped:
        stopClock();
        CurTime = 0;
        break;
    case kPaused:
    case kNoNetwork:
        stopClock();
        break;
    case kPlaying:
    case kFastForward:
    case kRewind:
        startClock();
        break;
    default:
        break;
    }
}

void TControlPanel::SetFastSpeed(int speed) {
    if (speed >= 1)
        FastSpeed = speed;
}

void TControlPanel::Tick() {
    if (OnInternetRadio) {
        // Stops at the int maximum instead of overflowing.
        if (CurTime < std::numeric_limits<int>::max())
            ++CurTime; // time since the station started
        return;
    }
    if (!CurPlayingTrack)
        return;
    const int length = CurPlayingTrack->lengthSeconds;
    switch (lState) {
    case kPlaying:
        // The clock keeps running at the end, but CurTime stays at the length.
        if (CurTime < length)
            ++CurTime;
        break;
    case kFastForward:
        // Only a whole step is taken: length 200, CurTime 198 and speed 4 leave 198.
        if (static_cast<qint64>(CurTime) + FastSpeed <= length)
            CurTime += FastSpeed;
        break;
    case kRewind:
        // CurTime 3 with speed 4 stays at 3, and the state turns to playing.
        if (CurTime - FastSpeed >= 0)
            CurTime -= FastSpeed;
        else
            lState = kPlaying; // back at the start, as the frame reader turns to playing
        break;
    default:
        break;
    }
}

} // namespace velmor
