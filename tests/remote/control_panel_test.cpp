// The panel's logic: the position clock, the picture chosen for an entry, the radio and clear
// events. No server here (base port 0), except where the clock's own timer is shown to run.
#include "remote/control_panel.h"
#include "remote/panel_pictures.h"
#include "support/temp_tree.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace velmor {
namespace {

using test::TempTree;

// The fixed title, artist and album values are checked by NullEntryAndClearShowNoArt.
PanelTrack trackOf(int lengthSeconds, const QString& artPath = {}) {
    PanelTrack track;
    track.title = "Title";
    track.artist = "Artist";
    track.album = "Album";
    track.lengthSeconds = lengthSeconds;
    track.artPath = artPath;
    return track;
}

// ---- The position clock

struct ClockStep {
    // For Tick, value is how many times Tick() is called. For State, it is the control state to
    // set (0 stopped, 1 paused, 2 playing, 3 fast forward, 4 rewind, 5 no network). For Speed, it
    // is passed to SetFastSpeed.
    enum Kind { Tick, State, Speed } kind;
    int value = 0;
    // curTime is in seconds. The test also expects GetTrackPosition to be this value times 1000.
    int curTime = 0; // after the step
    int state = 0;   // after the step
    bool running = false;
};

struct ClockCase {
    const char* name;
    int length;
    std::vector<ClockStep> steps;
};

class ClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockTest, FollowsTheStateAndStaysWithinTheTrack) {
    // Every case starts from a new track, with the clock running at 0, and is then put into
    // kPlaying. Each step's expectations describe the state after that step.
    const ClockCase& c = GetParam();
    TControlPanel panel(0, 1);
    panel.SetCurPlayingTrack(trackOf(c.length));
    ASSERT_TRUE(panel.clockRunning()); // a new track starts the clock
    ASSERT_EQ(panel.curTime(), 0);
    panel.SetControlState(TControlPanel::kPlaying);
    int i = 0;
    for (const ClockStep& step : c.steps) {
        switch (step.kind) {
        case ClockStep::Tick:
            for (int n = 0; n < step.value; ++n)
                panel.Tick();
            break;
        case ClockStep::State:
            panel.SetControlState(step.value);
            break;
        case ClockStep::Speed:
            panel.SetFastSpeed(step.value);
            break;
        }
        EXPECT_EQ(panel.curTime(), step.curTime) << "step " << i;
        EXPECT_EQ(panel.GetTrackPosition(), qint64(step.curTime) * 1000) << "step " << i;
        EXPECT_EQ(panel.state(), step.state) << "step " << i;
        EXPECT_EQ(panel.clockRunning(), step.running) << "step " << i;
        ++i;
    }
}

using S = ClockStep;
// Playing adds 1 per tick and stops at the length. Fast forward and rewind move 4 per tick by
// default. A forward step that would pass the length is skipped, for example 8 + 4 = 12 > 10. A
// backward step below zero keeps the position and switches back to playing. Pause and no network
// stop the clock but keep the position. Stopped resets the position to 0. SetFastSpeed accepts
// only positive steps.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClockTest,
    ::testing::Values(
        ClockCase{
            "PlayingStopsAtTheLength", 3, {{S::Tick, 2, 2, 2, true}, {S::Tick, 5, 3, 2, true}}},
        ClockCase{"FastForwardNeverPassesTheLength",
                  10,
                  {{S::State, 3, 0, 3, true},
                   {S::Tick, 1, 4, 3, true},
                   {S::Tick, 1, 8, 3, true},
                   {S::Tick, 1, 8, 3, true}, // 12 would pass 10: stays
                   {S::State, 2, 8, 2, true},
                   {S::Tick, 2, 10, 2, true}}},
        ClockCase{"FastForwardMayLandOnTheLength",
                  8,
                  {{S::State, 3, 0, 3, true}, {S::Tick, 3, 8, 3, true}}},
        ClockCase{"RewindPastTheStartTurnsToPlaying",
                  100,
                  {{S::Tick, 6, 6, 2, true},
                   {S::State, 4, 6, 4, true},
                   {S::Tick, 1, 2, 4, true},
                   {S::Tick, 1, 2, 2, true}, // 2 - 4 < 0: position kept, playing again
                   {S::Tick, 1, 3, 2, true}}},
        ClockCase{"RewindMayLandOnZero",
                  100,
                  {{S::Tick, 8, 8, 2, true},
                   {S::State, 4, 8, 4, true},
                   {S::Tick, 2, 0, 4, true},
                   {S::Tick, 1, 0, 2, true}}},
        ClockCase{"FastSpeedFromTheStream",
                  100,
                  {{S::Speed, 10, 0, 2, true},
                   {S::Speed, 0, 0, 2, true},  // ignored
                   {S::Speed, -3, 0, 2, true}, // ignored
                   {S::State, 3, 0, 3, true},
                   {S::Tick, 2, 20, 3, true},
                   {S::State, 4, 20, 4, true},
                   {S::Tick, 1, 10, 4, true}}},
        ClockCase{"PauseAndNoNetworkHoldThePosition",
                  100,
                  {{S::Tick, 5, 5, 2, true},
                   {S::State, 1, 5, 1, false},
                   {S::State, 5, 5, 5, false},
                   {S::State, 2, 5, 2, true},
                   {S::State, 0, 0, 0, false}}},
        ClockCase{"ZeroLengthTrackNeverMoves",
                  0,
                  {{S::Tick, 3, 0, 2, true}, {S::State, 3, 0, 3, true}, {S::Tick, 1, 0, 3, true}}}),
    [](const ::testing::TestParamInfo<ClockCase>& p) { return std::string(p.param.name); });

TEST(ControlPanelClock, ProgressIsAPercentageOfTheLength) {
    TControlPanel panel(0, 0);
    panel.SetCurPlayingTrack(trackOf(200));
    panel.SetControlState(TControlPanel::kPlaying);
    for (int i = 0; i < 50; ++i)
        panel.Tick();
    // 50 ticks of 1 second into a 200-second track give 50 / 200 = 25 percent. The length 200 is
    // shown as 3:20.
    EXPECT_EQ(panel.progress(), 25);
    EXPECT_EQ(panel.totalTimeText(), "3:20");
    panel.SetCurPlayingTrack(trackOf(0));
    panel.Tick();
    // A zero length gives progress 0 instead of a division by zero.
    EXPECT_EQ(panel.progress(), 0);
}

TEST(ControlPanelClock, RadioCountsSecondsSinceTheStationStarted) {
    TControlPanel panel(0, 0);
    panel.SetCurPlayingTrack(trackOf(2));
    panel.SetControlState(TControlPanel::kPlaying);
    panel.Tick();
    // A station resets the position to 0. The 2-second track length that was set before no longer
    // limits it.
    panel.SetCurPlayingStationEntry({"Station"});
    EXPECT_EQ(panel.curTime(), 0);
    for (int i = 0; i < 5; ++i)
        panel.Tick(); // no track length holds it back
    EXPECT_EQ(panel.GetTrackPosition(), 5000);
    // With no length to divide by, radio progress stays 0 while the position keeps counting.
    EXPECT_EQ(panel.progress(), 0);
}

TEST(ControlPanelClock, TheTimerDrivesTheClock) {
    ControlPanelTiming timing;
    timing.trackDisplayIntervalMs = 5;
    // The base port is 0, so there is no server, but the panel's own timer still runs, here every
    // 5 ms instead of once per tick call.
    TControlPanel panel(0, 0, timing);
    panel.SetCurPlayingTrack(trackOf(1000));
    panel.SetControlState(TControlPanel::kPlaying);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.curTime() >= 3; }, 5000));
    panel.SetControlState(TControlPanel::kPaused);
    // Pausing must stop the timer as well, not only freeze the value.
    EXPECT_FALSE(panel.clockRunning());
}

TEST(ControlPanelTexts, StateTexts) {
    const std::vector<std::pair<int, QString>> expected = {
        {0, "stopped"},      {1, "paused"}, {2, "playing"},
        {3, "fast forward"}, {4, "rewind"}, {5, "No Network Connection"}};
    TControlPanel panel(0, 0);
    for (const auto& [state, text] : expected) {
        panel.SetControlState(state);
        EXPECT_EQ(panel.stateText(), text);
    }
}

// ---- The picture

// A GIF file of one colour. Qt reads GIF but cannot write it: the codes are written without
// compression, a clear code after every two pixels keeping them three bits wide.
QByteArray solidGif(QColor colour, int size) {
    // Fields follow the GIF89a layout: the logical screen width and height, a flags byte, the
    // background index and the aspect byte.
    QByteArray gif("GIF89a");
    auto le16 = [&](int v) {
        gif.append(char(v & 0xff));
        gif.append(char(v >> 8));
    };
    le16(size);
    le16(size);
    gif.append(char(0x91)); // a global table of four colours
    gif.append(char(0));
    gif.append(char(0));
    // Table entry 0 is the requested colour, and the nine zero bytes after it make entries 1 to 3
    // black. Code 0 therefore paints every pixel in the colour.
    gif.append(char(colour.red()));
    gif.append(char(colour.green()));
    gif.append(char(colour.blue()));
    gif.append(QByteArray(9, 0));
    // 0x2c is the GIF image separator, followed by the image left, top, width and height.
    gif.append(char(0x2c));
    le16(0);
    le16(0);
    le16(size);
    le16(size);
    // Flags of 0: no local colour table and no interlacing.
    gif.append(char(0));
    gif.append(char(2)); // minimum code size
    QByteArray data;
    quint32 bits = 0;
    int count = 0;
    auto code = [&](quint32 c) {
        // Codes are packed starting from the least significant bit, and each full byte is moved
        // into data as soon as it is complete.
        bits |= c << count;
        count += 3;
        while (count >= 8) {
            data.append(char(bits & 0xff));
            bits >>= 8;
            count -= 8;
        }
    };
    // For size 24: 576 pixels give 288 clears, 576 pixel codes and one end code. That is 865 codes
    // × 3 bits = 2595 bits, which makes 325 bytes.
    const int pixels = size * size;
    for (int i = 0; i < pixels; ++i) {
        if (i % 2 == 0)
            code(4); // clear
        code(0);
    }
    code(5); // end
    // The last partial byte is kept, with its unused high bits left at zero.
    if (count > 0)
        data.append(char(bits & 0xff));
    // The data goes into sub-blocks of at most 255 bytes, each preceded by its length. The 325
    // bytes for size 24 become blocks of 255 and 70.
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        gif.append(char(block.size()));
        gif.append(block);
    }
    // A zero-length sub-block ends the image data, and 0x3b ends the file.
    gif.append(char(0));
    gif.append(char(0x3b));
    return gif;
}

// Art files of every kind the panel meets, made with QImage.
class ArtFiles : public ::testing::Test {
protected:
    // A failed save is reported but the path is returned anyway, so a later check fails on the
    // missing file.
    QString write(const QString& name, const QImage& image, const char* format) {
        const QString path = tree_.path(name);
        EXPECT_TRUE(image.save(path, format)) << name.toStdString();
        return path;
    }
    static QImage solid(QColor colour, int size = 24) {
        QImage image(size, size, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    }
    // The format is detected from the bytes, not assumed. This lets the re-encoding test confirm
    // that the served data really is JPEG.
    static QImage decodeJpeg(const QByteArray& bytes, QByteArray* format = nullptr) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        if (format)
            *format = reader.format();
        return reader.read();
    }

    TempTree tree_;
};

// One panel is reused for every case, so each SetCurPlayingTrack must fully replace the previous
// picture.
TEST_F(ArtFiles, PictureByExtension) {
    const QString png = write("a.png", solid(Qt::red), "PNG");
    const QString gif = tree_.writeFile("b.gif", solidGif(Qt::green, 24));
    const QString bmp = write("c.BMP", solid(Qt::blue), "BMP");
    const QString jpg = write("d.jpg", solid(Qt::yellow), "JPG");
    const QString upperJpg = write("e.JPG", solid(Qt::cyan), "JPG");
    const QString jpeg = write("f.jpeg", solid(Qt::magenta), "JPG");
    const QString tif = tree_.writeFile("g.tif", TempTree::readFile(png)); // a readable picture
    const QString broken = tree_.writeFile("h.png", "not a picture");
    const QString brokenJpg = tree_.writeFile("i.jpg", "not a picture either");
    const QString noExtension = tree_.writeFile("cover", TempTree::readFile(jpg));

    struct Case {
        QString path;
        enum { AsIs, Reencoded, NoArt } expect;
        QColor colour;
    };
    // JPEG files of any extension case are served byte for byte. PNG, GIF and BMP files are
    // re-encoded to JPEG at the same size. A tif, a file with no extension, an unreadable file, a
    // missing file and an empty path all give the no-art picture. The unreadable .jpg case shows
    // that JPEG files are checked, not blindly copied.
    const std::vector<Case> cases = {
        {png, Case::Reencoded, Qt::red},
        {gif, Case::Reencoded, Qt::green},
        {bmp, Case::Reencoded, Qt::blue},
        {jpg, Case::AsIs, {}},
        {upperJpg, Case::AsIs, {}},
        {jpeg, Case::AsIs, {}},
        {tif, Case::NoArt, {}},
        {broken, Case::NoArt, {}},
        {brokenJpg, Case::NoArt, {}},
        {noExtension, Case::NoArt, {}},
        {tree_.path("missing.png"), Case::NoArt, {}},
        {tree_.path("missing.jpg"), Case::NoArt, {}},
        {QString(), Case::NoArt, {}},
    };
    TControlPanel panel(0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        panel.SetCurPlayingTrack(trackOf(60, c.path));
        // The path is recorded as given, even when no picture could be taken from it.
        EXPECT_EQ(panel.curArtPath(), c.path);
        const QByteArray served = panel.coverArtJpg();
        switch (c.expect) {
        case Case::AsIs:
            EXPECT_EQ(served, TempTree::readFile(c.path));
            break;
        case Case::NoArt:
            EXPECT_EQ(served, NoArtPicture());
            break;
        case Case::Reencoded: {
            QByteArray format;
            const QImage image = decodeJpeg(served, &format);
            EXPECT_EQ(format, "jpeg");
            ASSERT_EQ(image.size(), QSize(24, 24));
            const QColor centre = image.pixelColor(12, 12);
            // A tolerance of 12 per channel allows for JPEG's loss on a solid colour.
            EXPECT_NEAR(centre.red(), c.colour.red(), 12);
            EXPECT_NEAR(centre.green(), c.colour.green(), 12);
            EXPECT_NEAR(centre.blue(), c.colour.blue(), 12);
            break;
        }
        }
    }
}

TEST_F(ArtFiles, TransparencyBecomesWhite) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const QString png = write("clear.png", image, "PNG");
    TControlPanel panel(0, 0);
    panel.SetCurPlayingTrack(trackOf(60, png));
    const QColor centre = decodeJpeg(panel.coverArtJpg()).pixelColor(8, 8);
    // JPEG has no alpha, and fully transparent pixels come out near white instead of black.
    EXPECT_GT(centre.lightness(), 240);
}

TEST_F(ArtFiles, AnAlbumsArtIsReadOncePerChange) {
    const QString first = write("first.png", solid(Qt::red), "PNG");
    const QString second = write("second.jpg", solid(Qt::blue), "JPG");
    TControlPanel panel(0, 0);
    panel.SetCurPlayingTrack(trackOf(60, first));
    const QByteArray picture = panel.coverArtJpg();
    panel.SetCurPlayingTrack(trackOf(70, first)); // the next track of the same album
    panel.SetCurPlayingTrack(trackOf(80, first));
    // artFileReads counts actual file reads. Repeating the same path does not read the file again,
    // but only the last path is remembered, so going back to the first album reads it once more.
    EXPECT_EQ(panel.artFileReads(), 1);
    EXPECT_EQ(panel.coverArtJpg(), picture);
    panel.SetCurPlayingTrack(trackOf(60, second));
    EXPECT_EQ(panel.artFileReads(), 2);
    panel.SetCurPlayingTrack(trackOf(60, first));
    EXPECT_EQ(panel.artFileReads(), 3);
    // Whatever cleared the picture forgets the path: the same album is read again.
    panel.ClearControlPanel();
    panel.SetCurPlayingTrack(trackOf(60, first));
    EXPECT_EQ(panel.artFileReads(), 4);
    EXPECT_EQ(panel.coverArtJpg(), picture);
}

TEST_F(ArtFiles, ARelativeArtIdIsNoFile) {
    // A track record's initial art ID names no file of the system; one of that name in the
    // working folder must not be taken for it.
    write("NoArtImage.bmp", solid(Qt::red), "BMP");
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(tree_.root()));
    TControlPanel panel(0, 0);
    // The test chdirs into the tree so that a relative lookup would find the red BMP. The result
    // must still be no-art with zero reads.
    panel.SetCurPlayingTrack(trackOf(60, "NoArtImage.bmp"));
    // The working folder is restored before the checks, so the other tests do not run with it
    // changed.
    QDir::setCurrent(old);
    EXPECT_EQ(panel.coverArtJpg(), NoArtPicture());
    EXPECT_EQ(panel.artFileReads(), 0);
}

TEST_F(ArtFiles, OversizedArtIsNotTaken) {
    const QString big = write("big.png", solid(Qt::red, 300), "PNG");
    const QString bigJpg = write("big.jpg", solid(Qt::red, 300), "JPG");
    ControlPanelTiming bytesBound;
    bytesBound.maxArtFileBytes = 64;
    ControlPanelTiming pixelsBound;
    pixelsBound.maxArtPixels = 299 * 299;
    // The file limit is smaller than either file, and the pixel limit is just under 300 × 300.
    // Each limit alone must refuse both the PNG and the JPEG, while the default limits accept the
    // PNG.
    for (const ControlPanelTiming& timing : {bytesBound, pixelsBound}) {
        EXPECT_EQ(TControlPanel::PictureForArt(big, timing), NoArtPicture());
        EXPECT_EQ(TControlPanel::PictureForArt(bigJpg, timing), NoArtPicture());
    }
    EXPECT_NE(TControlPanel::PictureForArt(big, {}), NoArtPicture());
}

TEST_F(ArtFiles, NullEntryAndClearShowNoArt) {
    const QString art = write("art.jpg", solid(Qt::red), "JPG");
    TControlPanel panel(0, 0);
    EXPECT_EQ(panel.coverArtJpg(), NoArtPicture()); // from creation

    panel.SetCurPlayingTrack(trackOf(60, art));
    EXPECT_EQ(panel.heading(), "Current Track");
    EXPECT_EQ(panel.title(), "Title");
    EXPECT_EQ(panel.artist(), "Artist");
    EXPECT_EQ(panel.album(), "Album");
    EXPECT_EQ(panel.totalTimeText(), "1:00");
    // A null entry empties the text fields. A clear, as shown below, fills them with "..."
    // instead, and also stops and resets the clock.
    panel.SetCurPlayingTrack(std::nullopt);
    EXPECT_EQ(panel.title(), "");
    EXPECT_EQ(panel.artist(), "");
    EXPECT_EQ(panel.album(), "");
    EXPECT_EQ(panel.coverArtJpg(), NoArtPicture());
    EXPECT_EQ(panel.curArtPath(), "");

    panel.SetCurPlayingTrack(trackOf(60, art));
    panel.SetControlState(TControlPanel::kPlaying);
    panel.Tick();
    panel.ClearControlPanel();
    EXPECT_EQ(panel.state(), TControlPanel::kStopped);
    EXPECT_EQ(panel.curTime(), 0);
    EXPECT_FALSE(panel.clockRunning());
    EXPECT_EQ(panel.title(), "...");
    EXPECT_EQ(panel.artist(), "...");
    EXPECT_EQ(panel.album(), "...");
    EXPECT_EQ(panel.coverArtJpg(), NoArtPicture());
    EXPECT_EQ(panel.curArtPath(), "");
}

TEST_F(ArtFiles, RadioEvents) {
    const QString art = write("art.jpg", solid(Qt::red), "JPG");
    TControlPanel panel(0, 0);
    panel.SetCurPlayingTrack(trackOf(60, art));

    // A station replaces the track's art path and picture with the radio picture. Its name is
    // shown as the title.
    panel.SetCurPlayingStationEntry({"Jazz FM"});
    EXPECT_EQ(panel.heading(), "Buffering Radio Station");
    EXPECT_EQ(panel.title(), "Jazz FM");
    EXPECT_EQ(panel.artist(), "");
    EXPECT_EQ(panel.album(), "");
    EXPECT_TRUE(panel.onInternetRadio());
    EXPECT_TRUE(panel.internetRadioWorking());
    EXPECT_EQ(panel.curArtPath(), "");
    EXPECT_EQ(panel.coverArtJpg(), RadioPicture());

    panel.InternetRadioConnected();
    EXPECT_EQ(panel.heading(), "Current Internet Radio Station");

    // A failure puts the reason into the heading, empties the title and drops back to the no-art
    // picture.
    panel.InternetRadioConnectionFailed("timed out");
    EXPECT_EQ(panel.heading(), "Internet Radio Failed: timed out");
    EXPECT_FALSE(panel.internetRadioWorking());
    EXPECT_EQ(panel.title(), "");
    EXPECT_EQ(panel.coverArtJpg(), NoArtPicture());

    panel.SetCurPlayingInternetRadio({"Talk"}, "http://127.0.0.1/talk");
    EXPECT_EQ(panel.coverArtJpg(), RadioPicture());
    EXPECT_EQ(panel.title(), "Talk");
    panel.ClosingInternetRadio();
    EXPECT_EQ(panel.heading(), "Closing Internet Radio");
    EXPECT_EQ(panel.title(), "");
    EXPECT_EQ(panel.coverArtJpg(), NoArtPicture());
    EXPECT_EQ(panel.curArtPath(), "");

    // Back to a track: its art is read again, the radio left nothing behind.
    panel.SetCurPlayingTrack(trackOf(60, art));
    EXPECT_FALSE(panel.onInternetRadio());
    // The JPG is served byte for byte again, which shows the radio events left no cached path that
    // would skip the read.
    EXPECT_EQ(panel.coverArtJpg(), TempTree::readFile(art));
}

TEST(ControlPanelPictures, BuiltInPicturesAreDistinctJpegs) {
    // Both built-in pictures must be detected as JPEG and decode to a non-null image.
    for (const QByteArray& bytes : {NoArtPicture(), RadioPicture()}) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        EXPECT_EQ(reader.format(), "jpeg");
        EXPECT_FALSE(reader.read().isNull());
    }
    EXPECT_NE(NoArtPicture(), RadioPicture());
}

TEST(ControlPanelServer, BasePortZeroHasNoServer) {
    TControlPanel panel(0, 3);
    // The port is still derived without a server: 0 + 3 * 3 + 2 = 11. Without a server there is no
    // URL, and the browser callback is never called.
    EXPECT_EQ(panel.GetImageServerPort(), 11);
    EXPECT_FALSE(panel.serverListening());
    EXPECT_EQ(panel.CoverArtUrl(), "");
    bool opened = false;
    panel.OpenCoverArtInWebBrowser([&](const QString&) { opened = true; });
    EXPECT_FALSE(opened);
}

} // namespace
} // namespace velmor
