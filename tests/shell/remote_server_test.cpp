// The real velmor binary with a networked player "Kitchen" on the switcher emulator, seen from
// its remote clients over loopback: a touch panel on the XML control server, a remote display on
// the text control server, a discovery request over UDP and the cover art web server.
#include "server_process.h"
#include "support/id3_builder.h"
#include "support/switcher_emulator.h"
#include "support/temp_tree.h"
#include "support/tool_runner.h"

#include "base/settings_access.h"
#include "base/settings_store.h"
#include "remote/control_test_client.h"
#include "remote/text_protocol.h"
#include "remote/xml_protocol.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QRegularExpression>
#include <QTcpServer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace velmor;
using namespace velmor::test;

namespace {

// This is the longest wait, in milliseconds, for any server reply, log line or socket state in
// these tests.
constexpr int kWaitMs = 30000;
// Slots 0 to 4, three ports each from the base: text, XML, cover art (slot 0 uses only its art).
constexpr int kPortsPerBase = 15;

// A base port whose whole range was free on loopback a moment ago; 0 if none was found.
int freeBasePortRange() {
    // Tries up to 50 times to find a run of kPortsPerBase consecutive free loopback ports.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Port 0 lets the system choose a free port, and that port becomes the candidate base.
        QTcpServer first;
        if (!first.listen(QHostAddress::LocalHost, 0))
            return 0;
        const int base = first.serverPort();
        // Skips a base whose range would run past 65535.
        if (base + kPortsPerBase - 1 > 65535)
            continue;
        std::vector<std::unique_ptr<QTcpServer>> held;
        bool free = true;
        // Keeps each probe bound while the next port is tried, and stops at the first port that is
        // taken. All probes are released at the end of the attempt, so the range was only free at
        // that moment.
        for (int port = base + 1; free && port < base + kPortsPerBase; ++port) {
            auto probe = std::make_unique<QTcpServer>();
            free = probe->listen(QHostAddress::LocalHost, static_cast<quint16>(port));
            held.push_back(std::move(probe));
        }
        if (free)
            return base;
    }
    // Gives up with 0 if no attempt found a free range, and also earlier if even the first listen
    // failed.
    return 0;
}

quint16 freeUdpPort() {
    QUdpSocket probe;
    // Binds to any free IPv4 port and reports its number. The port is released again when the
    // probe goes out of scope.
    return probe.bind(QHostAddress::AnyIPv4, 0) ? probe.localPort() : 0;
}

// A small JPEG of one colour.
QByteArray jpegOf(const QColor& colour) {
    // A solid 32×32 image, so the red and blue covers give different JPEG bytes.
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// The body of a GET, or nothing when the answer is not a whole "200 OK".
std::optional<QByteArray> httpGet(quint16 port) {
    ControlTestClient client;
    // Nothing is returned when the connection fails.
    if (!client.connectTo(port))
        return std::nullopt;
    client.send("GET /cover.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    // The server closes once it has answered.
    const bool closed = QTest::qWaitFor(
        [&] {
            answer += client.socket.readAll();
            return client.socket.state() == QAbstractSocket::UnconnectedState;
        },
        kWaitMs);
    // Picks up any bytes that arrived with the close.
    answer += client.socket.readAll();
    if (!closed)
        return std::nullopt;
    // The end of the headers marks where the body starts.
    const qsizetype head = answer.indexOf("\r\n\r\n");
    if (!answer.startsWith("HTTP/1.1 200 OK\r\n") || head < 0)
        return std::nullopt;
    const QByteArray body = answer.mid(head + 4);
    const QRegularExpression length(QStringLiteral("Content-Length: (\\d+)\r\n"));
    // The headers are searched up to and including the last header's CRLF, so a Content-Length on
    // the final header line still matches.
    const auto match = length.match(QString::fromLatin1(answer.left(head + 2)));
    // The declared length must equal the bytes received, which guards against a cut-off body.
    if (!match.hasMatch() || match.captured(1).toLongLong() != body.size())
        return std::nullopt;
    return body;
}

// The values of one attribute in a reply, in order.
QStringList attributes(const QString& reply, const QString& element, const QString& name) {
    QStringList values;
    // Matches each opening tag of the element that carries the attribute, and captures the raw
    // value between its quotes. Entities are left escaped.
    const QRegularExpression pattern(QStringLiteral("<%1 [^>]*%2=\"([^\"]*)\"").arg(element, name));
    for (auto it = pattern.globalMatch(reply); it.hasNext();)
        values << it.next().captured(1);
    return values;
}

class RemoteServerTest : public VelmorEnvTest {
protected:
    void SetUp() override {
        VelmorEnvTest::SetUp();
        // Saves the audio sink and discovery port variables so TearDown can restore them.
        oldSink_ = qgetenv("VELMOR_AUDIO_SINK");
        oldDiscovery_ = qgetenv("VELMOR_DISCOVERY_PORT");
        // The server process plays through a synced fake sink instead of a sound device.
        qputenv("VELMOR_AUDIO_SINK", "fakesink sync=true");
        // A UDP port free a moment ago becomes the discovery port that the server is told about.
        discoveryPort_ = freeUdpPort();
        ASSERT_GT(discoveryPort_, 0);
        qputenv("VELMOR_DISCOVERY_PORT", QByteArray::number(discoveryPort_));
        ASSERT_TRUE(emulator_.start());
        // Each test run picks its own base port range.
        basePort_ = freeBasePortRange();
        ASSERT_GT(basePort_, 0);
        SettingsStore store(settingsFile_);
        // Under the players key, Control is the base port. The Kitchen subkey points the player at
        // the emulator with index 1. The logs awaited below show that index 1 uses base+3 for
        // text, base+4 for XML and base+5 for cover art.
        ASSERT_TRUE(store.OpenKey(kPlayersKey, true));
        store.WriteInteger("Control", basePort_);
        store.CloseKey();
        ASSERT_TRUE(store.OpenKey(kPlayersKey + "\\Kitchen", true));
        store.WriteString("IP", emulator_.address());
        store.WriteInteger("Index", 1);
        store.CloseKey();
    }
    void TearDown() override {
        // Puts back the saved environment before the base class tears down.
        qputenv("VELMOR_AUDIO_SINK", oldSink_);
        qputenv("VELMOR_DISCOVERY_PORT", oldDiscovery_);
        VelmorEnvTest::TearDown();
    }

    // A tagged MP3 of the tone with the album's cover embedded.
    void writeSong(const QString& relative, const QString& title, const QString& album,
                   const QString& genre, const QString& year, int number, const QByteArray& cover) {
        // Builds an ID3v2.3 tag with title, artist, album, genre, year and track number. Picture
        // type 3 is the front cover in ID3.
        const QByteArray tag = Id3v2Builder(3)
                                   .text("TIT2", title)
                                   .text("TPE1", "Quartet")
                                   .text("TALB", album)
                                   .text("TCON", genre)
                                   .text("TYER", year)
                                   .text("TRCK", QString::number(number))
                                   .picture(3, "image/jpeg", cover)
                                   .build();
        const QByteArray audio = TempTree::readFile(QStringLiteral(VELMOR_TEST_DATA "/tone.mp3"));
        ASSERT_FALSE(audio.isEmpty());
        // The tag is prepended to the tone's audio, so every song has the same sound and differs
        // only in its tags.
        tree_.writeFile(relative, tag + audio);
    }

    QStringList discover(int waitMs) { return test::DiscoveryAnswers(discoveryPort_, waitMs); }

    SwitcherEmulator emulator_;
    int basePort_ = 0;
    quint16 discoveryPort_ = 0;
    QByteArray oldSink_;
    QByteArray oldDiscovery_;
};

TEST_F(RemoteServerTest, PanelDisplayDiscoveryAndCoverArtReachTheNetworkedPlayer) {
    const QColor red(220, 30, 30);
    const QColor blue(30, 30, 220);
    const QByteArray redJpeg = jpegOf(red);
    const QByteArray blueJpeg = jpegOf(blue);
    ASSERT_NE(redJpeg, blueJpeg);
    // Three songs make two albums with different covers, genres and years.
    writeSong("music/Red/r1.mp3", "Red One", "Red Album", "Jazz", "1999", 1, redJpeg);
    writeSong("music/Red/r2.mp3", "Red Two", "Red Album", "Jazz", "1999", 2, redJpeg);
    writeSong("music/Blue/b1.mp3", "Blue One", "Blue Album", "Blues", "2004", 1, blueJpeg);
    // The library is filled through the command-line tool before the server starts.
    const ToolRun added = runTool({"library", "add", tree_.path("music")});
    ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();

    ServerProcess server;
    ASSERT_TRUE(server.start());
    // The server's log lines confirm the library size and each listening port before any client
    // connects.
    ASSERT_TRUE(server.waitForLog("Library loaded: 1 folder, 3 tracks"));
    ASSERT_TRUE(server.waitForLog(
        QStringLiteral("Player \"Kitchen\": touch panels on port %1").arg(basePort_ + 4)));
    ASSERT_TRUE(server.waitForLog(
        QStringLiteral("Player \"Kitchen\": cover art (HTTP) on port %1").arg(basePort_ + 5)));
    ASSERT_TRUE(server.waitForLog(
        QStringLiteral("Player \"Kitchen\": remote displays on port %1").arg(basePort_ + 3)));
    ASSERT_TRUE(server.waitForLog(
        QStringLiteral("Remote displays find the players on UDP port %1").arg(discoveryPort_)));

    // One answer per player: the PC on the base port, Kitchen on its text port.
    {
        // Waits two seconds for answers. Sorting keeps the check independent of their arrival
        // order.
        QStringList answers = discover(2000);
        answers.sort();
        ASSERT_EQ(answers.size(), 2) << answers.join(" / ").toStdString();
        const QRegularExpression answer(
            QStringLiteral("^Norvane Media Server:[^:]*:(\\d+):QRX Server (\\w+):$"));
        std::map<QString, int> ports;
        for (const QString& text : answers) {
            const auto match = answer.match(text);
            ASSERT_TRUE(match.hasMatch()) << text.toStdString();
            ports[match.captured(2)] = match.captured(1).toInt();
        }
        // The PC is in slot 0 on the base port. Kitchen is in slot 1 on its text port, base+3.
        EXPECT_EQ(ports, (std::map<QString, int>{{"PC", basePort_}, {"Kitchen", basePort_ + 3}}));
    }

    // The display gets the whole screen: the sources, then the player's state.
    DisplayClient display(kWaitMs);
    ASSERT_TRUE(display.connectTo(static_cast<quint16>(basePort_ + 3)));
    EXPECT_TRUE(
        server.waitForLog("Player \"Kitchen\": remote display 127.0.0.1 connected (1 connected)"));
    {
        const std::optional<QStringList> screen =
            display.waitFor(QStringLiteral("InitDisplay| %1| 1").arg(kTextShowComponents));
        ASSERT_TRUE(screen);
        QStringList expected;
        for (const QString& source : kXmlSourceNames)
            expected << "SetListItem| " + source;
        expected << "ButtonState| 4095| ";
        // The extra line is the SetStatus line, which carries the player's name.
        ASSERT_EQ(screen->size(), expected.size() + 1) << screen->join("\n").toStdString();
        EXPECT_EQ(screen->mid(0, expected.size()), expected);
        EXPECT_TRUE(screen->last().startsWith("SetStatus| ")) << screen->last().toStdString();
        EXPECT_TRUE(screen->last().contains("| Kitchen| ")) << screen->last().toStdString();
    }
    // Albums, then the red album's tracks, then back to the sources.
    display.sendLine("ListSelect 1");
    std::optional<QStringList> lines = display.waitFor("ButtonState| 4095| ");
    ASSERT_TRUE(lines);
    EXPECT_TRUE(lines->contains("SetListItem| Blue Album"));
    EXPECT_TRUE(lines->contains("SetListItem| Red Album"));
    // Gives the red album's 0-based position among the list items after ClearList. For example,
    // ClearList at 0, Blue at 1 and Red at 2 give 2 - 0 - 1 = 1.
    const int redAlbumLine = static_cast<int>(lines->indexOf("SetListItem| Red Album") -
                                              lines->indexOf("ClearList") - 1);
    display.sendLine(QStringLiteral("ListSelect %1").arg(redAlbumLine));
    // Each screen redraw ends with this button state, so it marks a complete list.
    lines = display.waitFor("ButtonState| 4095| ");
    ASSERT_TRUE(lines);
    EXPECT_TRUE(lines->contains("SetListItem| Red One"));
    EXPECT_TRUE(lines->contains("SetListItem| Red Two"));
    EXPECT_FALSE(lines->contains("SetListItem| Blue One"));
    // The first Menu returns to the albums and the second to the sources.
    display.sendLine("Menu");
    lines = display.waitFor("ButtonState| 4095| ");
    ASSERT_TRUE(lines);
    EXPECT_TRUE(lines->contains("SetListItem| Red Album"));
    display.sendLine("Menu");
    lines = display.waitFor("ButtonState| 4095| ");
    ASSERT_TRUE(lines);
    EXPECT_TRUE(lines->contains("SetListItem| Internet Radio"));

    // The panel authenticates and gets the current state as an event.
    PanelClient panel(kWaitMs);
    ASSERT_TRUE(panel.connectTo(static_cast<quint16>(basePort_ + 4)));
    EXPECT_TRUE(
        server.waitForLog("Player \"Kitchen\": touch panel 127.0.0.1 connected (1 connected)"));
    // The panel must authenticate before it gets any other answer.
    panel.sendMessage(kXmlAuthRequest);
    ASSERT_TRUE(panel.waitFor([](const QString& m) { return m == kXmlAuthReply; }));
    // The first event shows the player stopped with an empty queue.
    ASSERT_TRUE(panel.waitForEvent({R"(state="stop")", R"(queuecount="0")"}));

    // Every source: its count, its lists, and the tracks of its first list.
    const std::map<QString, QStringList> expectedLists = {
        {"Artists", {"Quartet"}},
        {"Albums", {"Blue Album", "Red Album"}},
        {"Genres", {"Blues", "Jazz"}},
        {"Years", {"1999", "2004"}},
    };
    std::map<QString, int> ids;
    // Each source is counted, then listed with five more than the count. The number of names
    // returned must equal that count.
    for (const QString& source : kXmlSourceNames) {
        SCOPED_TRACE(source.toStdString());
        const std::optional<QString> counted =
            panel.ask(QStringLiteral(R"(<request cmd="getcount" field="%1"/>)").arg(source));
        ASSERT_TRUE(counted);
        const QStringList countText = attributes(*counted, "resp", "count");
        ASSERT_EQ(countText.size(), 1) << counted->toStdString();
        const int count = countText[0].toInt();
        const std::optional<QString> listed =
            panel.ask(QStringLiteral(R"(<request cmd="getlist" field="%1" startindex="0" )"
                                     R"(count="%2"/>)")
                          .arg(source)
                          .arg(count + 5));
        ASSERT_TRUE(listed);
        QStringList names = attributes(*listed, "data", "name");
        EXPECT_EQ(names.size(), count) << listed->toStdString();
        if (const auto it = expectedLists.find(source); it != expectedLists.end()) {
            names.sort();
            EXPECT_EQ(names, it->second);
        }
        for (const QString& name : names) {
            const std::optional<QString> tracks =
                panel.ask(QStringLiteral(R"(<request cmd="gettracks" field="%1" selection="%2"/>)")
                              .arg(source, EscapeXmlProtocolText(name)));
            ASSERT_TRUE(tracks);
            EXPECT_TRUE(tracks->startsWith(R"(<resp cmd="gettracks" count=")"))
                << tracks->toStdString();
            const QStringList titles = attributes(*tracks, "track", "name");
            const QStringList trackIds = attributes(*tracks, "track", "id");
            ASSERT_EQ(titles.size(), trackIds.size());
            for (qsizetype i = 0; i < titles.size(); ++i)
                ids[titles[i]] = trackIds[i].toInt();
            if (source == u"Albums" && name == u"Red Album") {
                EXPECT_EQ(titles, (QStringList{"Red One", "Red Two"}));
            }
        }
    }
    // The three songs give three distinct titles.
    ASSERT_EQ(ids.size(), 3u);

    // The track repeats, so it is still playing when its cover is asked for.
    panel.sendMessage(R"(<request cmd="repeat" mode="track"/>)");
    // Repeat is set before queueing, so the one track keeps playing.
    ASSERT_TRUE(panel.waitForEvent({R"(repeat="track")"}));
    // The first track added to the empty queue starts it.
    panel.sendMessage(QStringLiteral(R"(<request cmd="queueadd" id="%1"/>)").arg(ids["Red One"]));
    ASSERT_TRUE(panel.waitForEvent(
        {R"(state="play")", R"(track="Red One")", R"(album="Red Album")", R"(queuecount="1")"}));
    // Waits until the switcher emulator has received the track's title, then fetches the cover.
    ASSERT_TRUE(emulator_.waitForReceived("SN=0Red One", kWaitMs));
    const quint16 artPort = static_cast<quint16>(basePort_ + 5);
    std::optional<QByteArray> cover = httpGet(artPort);
    ASSERT_TRUE(cover);
    // A JPEG cover is served as it was embedded.
    EXPECT_EQ(*cover, redJpeg);

    panel.sendMessage(QStringLiteral(R"(<request cmd="queueadd" id="%1"/>)").arg(ids["Blue One"]));
    // The second track only lengthens the queue; the current track stays "Red One".
    ASSERT_TRUE(panel.waitForEvent({R"(queuecount="2")", R"(track="Red One")"}));
    // "play" toggles: pause, then play again.
    panel.sendMessage(R"(<request cmd="play"/>)");
    ASSERT_TRUE(panel.waitForEvent({R"(state="pause")"}));
    panel.sendMessage(R"(<request cmd="play"/>)");
    ASSERT_TRUE(panel.waitForEvent({R"(state="play")", R"(track="Red One")"}));

    // Off repeat, on to the blue album's track: the cover follows.
    panel.sendMessage(R"(<request cmd="repeat" mode="off"/>)");
    ASSERT_TRUE(panel.waitForEvent({R"(repeat="off")"}));
    panel.sendMessage(R"(<request cmd="next"/>)");
    ASSERT_TRUE(
        panel.waitForEvent({R"(state="play")", R"(track="Blue One")", R"(album="Blue Album")"}));
    ASSERT_TRUE(emulator_.waitForReceived("SN=0Blue One", kWaitMs));
    cover = httpGet(artPort);
    ASSERT_TRUE(cover);
    // After the switch, the art server gives the blue cover.
    EXPECT_EQ(*cover, blueJpeg);
    // The display saw the same track (the album in the artist's place).
    EXPECT_TRUE(display.waitForPrefix("TrackText| Blue One| Blue Album| Quartet| "));

    panel.sendMessage(R"(<request cmd="stop"/>)");
    EXPECT_TRUE(panel.waitForEvent({R"(state="stop")"}));
    // Disconnecting the panel is logged with the connected count back at 0.
    panel.socket.disconnectFromHost();
    EXPECT_TRUE(server.waitForLog("Player \"Kitchen\": touch panel 127.0.0.1 left (0 connected)"));
    // Stopping the server must succeed for the test to pass.
    EXPECT_TRUE(server.stop());
}

} // namespace
