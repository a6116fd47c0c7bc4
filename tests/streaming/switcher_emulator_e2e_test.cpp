// The switcher emulator seen from the server's side of its control port: the answers it gives,
// the lines it records and the keypad lines it sends.
#include "support/switcher_emulator.h"

#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

namespace velmor {
namespace {

constexpr quint16 kControlPort = 20052;

// A control link client: writes CR LF lines and reads them.
class ControlClient {
public:
    bool connectTo(const QString& address) {
        socket_.connectToHost(address, kControlPort);
        return socket_.waitForConnected(5000);
    }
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
    QByteArray exchange(const QByteArray& line, int timeoutMs = 3000) {
        write(line);
        return readLine(timeoutMs);
    }

private:
    QTcpSocket socket_;
};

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

TEST(SwitcherEmulatorTest, SuspendStopsPlayingUntilStream) {
    test::SwitcherEmulator emulator;
    ASSERT_TRUE(emulator.start());
    EXPECT_TRUE(emulator.status()["playing"].toBool());
    ControlClient client;
    ASSERT_TRUE(client.connectTo(emulator.address()));
    EXPECT_EQ(client.exchange("suspend"), "OK");
    EXPECT_FALSE(emulator
                     .waitForStatus([](const QJsonObject& s) { return !s["playing"].toBool(); },
                                    3000)["playing"]
                     .toBool());
    EXPECT_EQ(client.exchange("stream"), "OK");
    EXPECT_TRUE(emulator
                    .waitForStatus([](const QJsonObject& s) { return s["playing"].toBool(); },
                                   3000)["playing"]
                    .toBool());
    const QJsonObject last = emulator.stop();
    EXPECT_TRUE(last["final"].toBool());
    EXPECT_EQ(last["decodeErrors"].toInt(-1), 0);
}

} // namespace
} // namespace velmor
