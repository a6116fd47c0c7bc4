// The switcher emulator seen from the server's side of its control port: the answers it gives,
// the lines it records and the keypad lines it sends.
#include "support/switcher_emulator.h"

#include <QFile>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace velmor {
namespace {

// Fixed ports the emulator listens on at its address, one for control lines and one for the audio
// stream.
constexpr quint16 kControlPort = 20052;
constexpr quint16 kStreamPort = 20054;

// A control link client: writes CR LF lines and reads them.
class ControlClient {
public:
    bool connectTo(const QString& address) {
        socket_.connectToHost(address, kControlPort);
        return socket_.waitForConnected(5000);
    }
    // Flushed at once, so the line has left before any wait for an answer begins.
    void write(const QByteArray& line) {
        socket_.write(line + "\r\n");
        socket_.flush();
    }
    // The next line, without CR LF; empty when none comes in time.
    QByteArray readLine(int timeoutMs = 3000) {
        if (!QTest::qWaitFor([&] { return socket_.canReadLine(); }, timeoutMs))
            return {};
        QByteArray line = socket_.readLine();
        EXPECT_TRUE(line.endsWith("\r\n"));
        return line.trimmed();
    }
    // Writes one line and returns the next line received, or an empty array when none comes in
    // time.
    QByteArray exchange(const QByteArray& line, int timeoutMs = 3000) {
        write(line);
        return readLine(timeoutMs);
    }

private:
    QTcpSocket socket_;
};

// The radio and SN lines get no answer, so they are written without reading. While the station
// plays, suspend answers "radio stop", and the next suspend gets OK. receivedLines must list every
// line in order, answered or not.
TEST(SwitcherEmulatorTest, AnswersLikeASwitcherAndRecordsEveryLine) {
    test::SwitcherEmulator emulator;
    ASSERT_TRUE(emulator.start());
    ControlClient client;
    ASSERT_TRUE(client.connectTo(emulator.address()));
    EXPECT_EQ(client.exchange("?OI"), "SUP?");
    EXPECT_EQ(client.exchange("?QRX"), "G'DAY QRX");
    EXPECT_EQ(client.exchange("?VE"), "VE=1.2.0");
    EXPECT_EQ(client.exchange("suspend"), "OK");
    EXPECT_EQ(client.exchange("stream"), "OK");
    client.write("radio http://radio.example/stream");
    client.write("SN=0Some Title");
    EXPECT_EQ(client.exchange("suspend"), "radio stop"); // while the station plays
    EXPECT_EQ(client.exchange("suspend"), "OK");
    EXPECT_EQ(emulator.receivedLines(), (QStringList{"?OI", "?QRX", "?VE", "suspend", "stream",
                                                     "radio http://radio.example/stream",
                                                     "SN=0Some Title", "suspend", "suspend"}));
}

// An empty answer means no reply at all, so the wait is cut to 300 ms. waitForReceived then
// confirms the probe did arrive.
TEST(SwitcherEmulatorTest, SwitchesGiveTheOtherAnswersADeviceMayGive) {
    struct Case {
        QStringList switches;
        QByteArray probe;
        QByteArray answer; // empty: no answer at all
    };
    const Case cases[] = {
        {{"--qrx-reply", "HELLO"}, "?QRX", "HELLO"},
        {{"--ve-reply", "VE=0.1.11"}, "?VE", "VE=0.1.11"},
        {{"--ve-reply", "version unknown"}, "?VE", "version unknown"},
        {{"--suspend-reply", "BUSY"}, "suspend", "BUSY"},
        {{"--stream-reply", "NO"}, "stream", "NO"},
        {{"--oi-reply", ""}, "?OI", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches.join(' ').toStdString());
        test::SwitcherEmulator emulator;
        ASSERT_TRUE(emulator.start(c.switches));
        ControlClient client;
        ASSERT_TRUE(client.connectTo(emulator.address()));
        EXPECT_EQ(client.exchange(c.probe, c.answer.isEmpty() ? 300 : 3000), c.answer);
        ASSERT_TRUE(emulator.waitForReceived(QString::fromLatin1(c.probe), 3000));
    }
}

// Scheduled lines use the form "milliseconds:line" and must come in their time order.
// sendKeypadLine sends on demand, and setReply changes an answer while the emulator runs.
TEST(SwitcherEmulatorTest, SendsKeypadLinesOnScheduleAndOnRequest) {
    test::SwitcherEmulator emulator;
    ASSERT_TRUE(emulator.start({"--send-after", "50:c=4", "--send-after", "100:c=17,4"}));
    ControlClient client;
    ASSERT_TRUE(client.connectTo(emulator.address()));
    EXPECT_EQ(client.readLine(), "c=4");
    EXPECT_EQ(client.readLine(), "c=17,4");
    emulator.sendKeypadLine("T=3");
    EXPECT_EQ(client.readLine(), "T=3");
    emulator.setReply("ve", "VE=2.0.0");
    EXPECT_EQ(client.exchange("?VE"), "VE=2.0.0");
}

// The file holds MP3 frames only, so every byte sent should count and decode.
TEST(SwitcherEmulatorTest, SuspendStopsTakingAudioUntilStream) {
    QFile media(QStringLiteral(VELMOR_STREAM_MEDIA) + "/cbr_320_32k.mp3"); // frames only
    ASSERT_TRUE(media.open(QIODevice::ReadOnly));
    const QByteArray audio = media.readAll();
    test::SwitcherEmulator emulator;
    ASSERT_TRUE(emulator.start());
    // The emulator takes audio from its start until a suspend.
    EXPECT_TRUE(emulator.status()["playing"].toBool());
    ControlClient client;
    ASSERT_TRUE(client.connectTo(emulator.address()));
    EXPECT_EQ(client.exchange("suspend"), "OK");
    EXPECT_FALSE(emulator.status()["playing"].toBool()); // as soon as the answer is out

    QTcpSocket stream;
    stream.connectToHost(emulator.address(), kStreamPort);
    ASSERT_TRUE(stream.waitForConnected(5000));
    stream.write(audio);
    ASSERT_TRUE(emulator
                    .waitForStatus([](const QJsonObject& s) { return s["connected"].toBool(); },
                                   3000)["connected"]
                    .toBool());
    // A device that took audio while suspended would have read some within its 10 ms turns.
    QTest::qWait(300);
    // Connected and sent to, yet no byte may have been taken while suspended.
    EXPECT_EQ(emulator.status()["bytes"].toInt(-1), 0);

    EXPECT_EQ(client.exchange("stream"), "OK");
    // After "stream", waits until every byte of the file has been taken.
    const QJsonObject played = emulator.waitForStatus(
        [&](const QJsonObject& s) { return s["bytes"].toInteger() == audio.size(); }, 10000);
    EXPECT_TRUE(played["playing"].toBool());
    EXPECT_EQ(played["bytes"].toInteger(), audio.size());
    EXPECT_GT(played["frames"].toInt(), 0);
    // Suspended again, the device still notices the server hanging up.
    EXPECT_EQ(client.exchange("suspend"), "OK");
    stream.disconnectFromHost();
    EXPECT_FALSE(emulator
                     .waitForStatus([](const QJsonObject& s) { return !s["connected"].toBool(); },
                                    3000)["connected"]
                     .toBool());
    // stop() returns the final status, marked "final", which must report no decode errors.
    const QJsonObject last = emulator.stop();
    EXPECT_TRUE(last["final"].toBool());
    EXPECT_EQ(last["decodeErrors"].toInt(-1), 0);
}

// A 200000-byte line goes over the emulator's line limit; it must be dropped without breaking the
// link.
TEST(SwitcherEmulatorTest, AnOverLongControlLineIsDroppedAndReported) {
    test::SwitcherEmulator emulator;
    ASSERT_TRUE(emulator.start());
    ControlClient client;
    ASSERT_TRUE(client.connectTo(emulator.address()));
    const QByteArray tooLong(200000, 'x');
    client.write(tooLong);
    EXPECT_EQ(client.exchange("?OI"), "SUP?"); // the link goes on after the dropped line
    const QStringList lines = emulator.receivedLines();
    // Compared whole, not printed: a failure would print the long line.
    EXPECT_TRUE(lines == QStringList{"?OI"}) << lines.size() << " lines received";
    const auto& events = emulator.events();
    const auto dropped = std::find_if(events.begin(), events.end(), [](const QJsonObject& e) {
        return e["event"] == "line-dropped";
    });
    ASSERT_NE(dropped, events.end());
    // The byte count reported for the dropped line includes its CR LF: 200000 + 2 = 200002.
    EXPECT_EQ((*dropped)["bytes"].toInteger(), tooLong.size() + 2);
}

TEST(SwitcherEmulatorTest, ExitsCleanlyWithAControlClientConnected) {
    using StopBy = test::SwitcherEmulator::StopBy;
    // Each stop method runs on a fresh emulator with a control client still connected.
    for (const StopBy how : {StopBy::Signal, StopBy::QuitCommand}) {
        SCOPED_TRACE(how == StopBy::Signal ? "SIGTERM" : "quit");
        test::SwitcherEmulator emulator;
        ASSERT_TRUE(emulator.start());
        ControlClient client;
        ASSERT_TRUE(client.connectTo(emulator.address()));
        EXPECT_EQ(client.exchange("?OI"), "SUP?");
        // The harness fails the test unless the emulator exits with 0.
        EXPECT_TRUE(emulator.stop(how)["final"].toBool());
    }
}

} // namespace
} // namespace velmor
