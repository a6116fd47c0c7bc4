// The cover art web server over real loopback sockets: what every GET gets, the bounds on a
// client, pictures swapped while clients read, and the panel's own server.
#include "remote/art_server.h"
#include "remote/control_panel.h"
#include "remote/panel_pictures.h"
#include "support/temp_tree.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace velmor {
namespace {

// The IPv4 loopback address: every server in these tests listens on it, and every client connects
// to it. kWaitMs caps each blocking wait below, so a server that stays silent fails a check
// instead of hanging the run.
const QHostAddress kLoopback(QHostAddress::LocalHost);
constexpr int kWaitMs = 5000;

// The result of one raw exchange. When no blank line ending the head arrived, statusLine, headers
// and body all stay empty. Whether the server closed the connection is still recorded in that
// case.
struct Reply {
    bool complete = false; // the server closed the connection
    QByteArray statusLine;
    std::map<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;
};

// Sends request as it is and reads until the server closes. Blocking: usable on any thread.
Reply rawRequest(quint16 port, const QByteArray& request) {
    // A stack socket that is used only with the blocking wait calls, so the function needs no
    // event loop on its thread.
    QTcpSocket socket;
    socket.connectToHost(kLoopback, port);
    Reply reply;
    // A refused or timed-out connection returns an empty Reply with complete false.
    if (!socket.waitForConnected(kWaitMs))
        return reply;
    socket.write(request);
    socket.waitForBytesWritten(kWaitMs);
    QByteArray all;
    QElapsedTimer clock;
    clock.start();
    // Reads in 100 ms slices until the peer closes or kWaitMs runs out. If the time runs out
    // first, the socket is still connected and complete stays false.
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < kWaitMs) {
        socket.waitForReadyRead(100);
        all += socket.readAll();
    }
    // Picks up any bytes that arrived together with the close, after the last wait in the loop.
    all += socket.readAll();
    reply.complete = socket.state() != QAbstractSocket::ConnectedState;
    // Only a CRLF blank line counts as the end of the head. A reply head ending in bare LF would
    // leave statusLine and headers empty.
    const qsizetype headEnd = all.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return reply;
    // The split is on '\n' alone, and the trimmed() calls below remove the '\r' left at each line
    // end.
    const QList<QByteArray> lines = all.left(headEnd).split('\n');
    reply.statusLine = lines.value(0).trimmed();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // colon > 0 skips lines without a name. A repeated header name keeps only its last value
        // in the map.
        if (colon > 0)
            reply.headers[lines[i].left(colon).trimmed().toLower()] =
                lines[i].mid(colon + 1).trimmed();
    }
    // The body is everything after the four separator bytes, not cut at Content-Length. This lets
    // callers compare the two to spot a short or long body.
    reply.body = all.mid(headEnd + 4);
    return reply;
}

// A JPEG file of one colour, or of noise (which keeps it large: several pieces of the reply).
QByteArray jpegOf(QColor colour, int size, bool noise = false) {
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    // A linear congruential sequence with a fixed seed, so every run builds the same noise image.
    // Noise is used because it defeats JPEG compression.
    quint32 seed = 12345;
    for (int y = 0; noise && y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // Shifting by 8 keeps the high 24 bits of the state as the pixel's red, green and
            // blue. Format_RGB32 ignores the top byte.
            image.setPixel(x, y, seed >> 8);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// Uses a limit of 64 bytes. A 64-byte fragment without a terminator is still Incomplete, while 65
// bytes are TooLarge. A finished head that is larger than the limit is also TooLarge. Bytes after
// the head are ignored. The method is compared exactly, so "GETX" is NotGet, and so is a head with
// no request line.
TEST(ArtRequestTest, OnlyTheMethodOfACompleteHeadCounts) {
    struct Case {
        QByteArray received;
        ArtRequest expected;
    };
    const std::vector<Case> cases = {
        {"", ArtRequest::Incomplete},
        {"GET / HTTP/1.1\r\nHost: x\r\n", ArtRequest::Incomplete},
        {"GET / HTTP/1.1\r\n\r\n", ArtRequest::Get},
        {"GET /any/path?q=1 HTTP/1.0\n\n", ArtRequest::Get},
        {"GET / HTTP/1.1\r\n\r\ntrailing bytes", ArtRequest::Get},
        {"POST / HTTP/1.1\r\n\r\n", ArtRequest::NotGet},
        {"GETX / HTTP/1.1\r\n\r\n", ArtRequest::NotGet},
        {"\r\n\r\n", ArtRequest::NotGet},
        {QByteArray(64, 'a'), ArtRequest::Incomplete},
        {QByteArray(65, 'a'), ArtRequest::TooLarge},
        {"GET / HTTP/1.1\r\nX: " + QByteArray(64, 'a') + "\r\n\r\n", ArtRequest::TooLarge},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyArtRequest(c.received, 64), c.expected) << c.received.toStdString();
}

class ArtServerTest : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port, which is then read back. The ASSERTs only end
    // this helper, so each test must call start() before doing anything else.
    void start(ArtServerTiming timing = {}) {
        server_ = std::make_unique<ArtServer>(picture_, timing);
        ASSERT_TRUE(server_->listen(kLoopback, 0));
        port_ = server_->serverPort();
        ASSERT_NE(port_, 0);
    }

    // The ArtPicture is shared with the server. A set() in a test therefore changes what the next
    // client receives without restarting anything.
    std::shared_ptr<ArtPicture> picture_ = std::make_shared<ArtPicture>(jpegOf(Qt::red, 64));
    std::unique_ptr<ArtServer> server_;
    quint16 port_ = 0;
};

TEST_F(ArtServerTest, EveryGetGetsThePicture) {
    start();
    // The expected bytes are taken from the shared picture itself, so the check does not depend on
    // how jpegOf encoded them.
    const QByteArray expected = *picture_->get();
    // The path is ignored: the root, a made-up file with an invalid percent escape, "*" and an
    // HTTP/1.0 head ending in bare newlines all receive the same picture. The server also closes
    // the connection afterwards.
    const std::vector<QByteArray> requests = {
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /made/up/file.png?size=large&x=%zz HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET * HTTP/1.0\r\n\r\n",
        "GET /bare-newlines HTTP/1.0\n\n",
    };
    for (const QByteArray& request : requests) {
        SCOPED_TRACE(request.toStdString());
        const Reply reply = rawRequest(port_, request);
        EXPECT_TRUE(reply.complete);
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(reply.headers.at("content-type"), "image/jpeg");
        EXPECT_EQ(reply.headers.at("content-length"), QByteArray::number(expected.size()));
        EXPECT_EQ(reply.body, expected);
    }
}

// Goes through a full HTTP client instead of rawRequest, so the status line and headers must be
// well formed enough for Qt to parse them.
TEST_F(ArtServerTest, AnHttpClientGetsTheNewPicture) {
    start();
    const QByteArray blue = jpegOf(Qt::blue, 40);
    picture_->set(blue);
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(
        manager.get(QNetworkRequest(QUrl(QString("http://127.0.0.1:%1/cover.jpg").arg(port_)))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    ASSERT_TRUE(finished.wait(kWaitMs));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(reply->header(QNetworkRequest::ContentTypeHeader).toString(), "image/jpeg");
    EXPECT_EQ(reply->readAll(), blue);
}

TEST_F(ArtServerTest, OnlyGetIsServed) {
    start();
    // HEAD and lowercase "get" are refused just like POST. Only the exact uppercase method is
    // served.
    for (const QByteArray& request :
         {QByteArray("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"),
          QByteArray("HEAD / HTTP/1.1\r\n\r\n"), QByteArray("get / HTTP/1.1\r\n\r\n")}) {
        const Reply reply = rawRequest(port_, request);
        EXPECT_TRUE(reply.complete);
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 405 Method Not Allowed");
        EXPECT_TRUE(reply.body.isEmpty());
    }
}

TEST_F(ArtServerTest, AnEndlessRequestHeadIsRefused) {
    ArtServerTiming timing;
    timing.maxRequestBytes = 1024;
    start(timing);
    const Reply reply =
        rawRequest(port_, "GET / HTTP/1.1\r\nX-Filler: " + QByteArray(4096, 'a') + "\r\n\r\n");
    EXPECT_TRUE(reply.complete);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 431 Request Header Fields Too Large");
    // A head just within the bound is still served.
    const Reply fits =
        rawRequest(port_, "GET / HTTP/1.1\r\nX-Filler: " + QByteArray(900, 'a') + "\r\n\r\n");
    EXPECT_EQ(fits.statusLine, "HTTP/1.1 200 OK");
}

TEST_F(ArtServerTest, AClientThatNeverFinishesIsClosed) {
    ArtServerTiming timing;
    timing.requestTimeoutMs = 100;
    start(timing);
    QTcpSocket socket;
    socket.connectToHost(kLoopback, port_);
    ASSERT_TRUE(socket.waitForConnected(kWaitMs));
    // Without the blank line the head never completes. Only requestTimeoutMs (100 ms) can end this
    // connection, and it must end without any reply bytes.
    socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"); // no blank line, ever
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    ASSERT_TRUE(closed.wait(kWaitMs));
    EXPECT_TRUE(socket.readAll().isEmpty());
    // The server goes on serving.
    EXPECT_EQ(rawRequest(port_, "GET / HTTP/1.0\r\n\r\n").statusLine, "HTTP/1.1 200 OK");
}

TEST_F(ArtServerTest, ConnectionsBeyondTheCapAreClosed) {
    ArtServerTiming timing;
    timing.maxConnections = 2;
    start(timing);
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 2; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(kLoopback, port_);
        ASSERT_TRUE(idle.back()->waitForConnected(kWaitMs));
        idle.back()->write("GET / HTTP/1.1\r\n"); // held open, unfinished
        ASSERT_TRUE(idle.back()->waitForBytesWritten(kWaitMs));
    }
    // Wait until the server holds both: a third connection must then be closed unanswered.
    Reply third;
    // Retried because the server may not yet have accepted both idle sockets when the first
    // attempt is made. Closed with no status line is the sign of a refused connection, as opposed
    // to a served one.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            third = rawRequest(port_, "GET / HTTP/1.0\r\n\r\n");
            return third.complete && third.statusLine.isEmpty();
        },
        kWaitMs));
    // Once the idle clients go, the server serves again.
    idle.clear();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return rawRequest(port_, "GET / HTTP/1.0\r\n\r\n").statusLine == "HTTP/1.1 200 OK"; },
        kWaitMs));
}

TEST_F(ArtServerTest, ClientsGetAWholePictureWhileItChanges) {
    start();
    const QByteArray small = jpegOf(Qt::red, 16);
    const QByteArray large = jpegOf(Qt::green, 700, true);
    // The large picture must exceed 128 KiB. The noise from jpegOf is what keeps the JPEG that
    // large.
    ASSERT_GT(large.size(), 2 * 64 * 1024); // several pieces of a reply
    picture_->set(small);
    std::atomic<bool> running{true};
    std::atomic<int> served{0};
    std::atomic<int> torn{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 3; ++c) {
        // The port is copied into each thread, so the client threads read nothing from the fixture
        // while it runs.
        clients.emplace_back([&, port = port_] {
            while (running) {
                const Reply reply = rawRequest(port, "GET / HTTP/1.0\r\n\r\n");
                // A torn reply is one whose length header disagrees with its body, or whose body
                // is neither picture whole, for example a header from one picture followed by
                // bytes of the other.
                const bool whole =
                    reply.headers.count("content-length") &&
                    reply.headers.at("content-length") == QByteArray::number(reply.body.size()) &&
                    (reply.body == small || reply.body == large);
                (whole ? served : torn)++;
            }
        });
    }
    // The main thread swaps the picture as it does at every new entry.
    for (int i = 0; served < 60 && i < 20000; ++i) {
        // Swaps continue until 60 replies have been counted as whole, with a cap of 20000 swaps.
        // qWait(1) also runs this thread's event loop between swaps.
        picture_->set(i % 2 ? small : large);
        QTest::qWait(1);
    }
    running = false;
    for (std::thread& client : clients)
        client.join();
    EXPECT_GE(served.load(), 60);
    EXPECT_EQ(torn.load(), 0);
}

// ---- The panel's server

// A port of the loopback interface that nobody listens on now, with room below it for the base
// port of a slot.
quint16 freePort() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The probe's port is free again once the probe is destroyed, so another process could
        // take it before the panel binds.
        QTcpServer probe;
        // Ports of 100 or below are skipped, so that base = port - 3 * slot - 2 stays positive for
        // the slot used below.
        if (probe.listen(kLoopback, 0) && probe.serverPort() > 100)
            return probe.serverPort();
    }
    // Zero means no suitable port was found in 20 tries, and the caller's ASSERT_NE then stops the
    // test.
    return 0;
}

TEST(ControlPanelServer, ServesThePanelsPictureOnItsPort) {
    test::TempTree tree;
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString art = tree.path("Cover.JPG");
    ASSERT_TRUE(image.save(art, "JPG"));
    // A TIF file that holds valid JPEG bytes. It is still refused, which shows that the extension
    // decides, not the content.
    const QString tif = tree.writeFile("scan.TIF", tree.readFile(art));

    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    const int slot = 2;
    // Chosen so that base + 3 * slot + 2 equals the probed port. With slot 2, base is port - 8,
    // and GetImageServerPort must report port.
    const int base = port - 3 * slot - 2;
    ControlPanelTiming timing;
    timing.listenAddress = kLoopback;
    TControlPanel panel(base, slot, timing);
    ASSERT_TRUE(panel.serverListening());
    EXPECT_EQ(panel.GetImageServerPort(), port);

    // Before any entry is set, the panel's server already serves the built-in no-art picture.
    EXPECT_EQ(rawRequest(port, "GET / HTTP/1.0\r\n\r\n").body, NoArtPicture());
    PanelTrack track;
    track.lengthSeconds = 100;
    track.artPath = art;
    panel.SetCurPlayingTrack(track);
    EXPECT_EQ(rawRequest(port, "GET /whatever.jpg HTTP/1.0\r\n\r\n").body, tree.readFile(art));
    track.artPath = tif;
    panel.SetCurPlayingTrack(track);
    EXPECT_EQ(rawRequest(port, "GET / HTTP/1.0\r\n\r\n").body, NoArtPicture());
    track.artPath = art;
    panel.SetCurPlayingTrack(track);
    // The track is set back to JPG art first, so the clear is what brings the no-art picture back.
    panel.ClearControlPanel();
    EXPECT_EQ(rawRequest(port, "GET / HTTP/1.0\r\n\r\n").body, NoArtPicture());
    panel.SetCurPlayingStationEntry({"Station"});
    EXPECT_EQ(rawRequest(port, "GET / HTTP/1.0\r\n\r\n").body, RadioPicture());

    QString opened;
    panel.OpenCoverArtInWebBrowser([&](const QString& url) { opened = url; });
    EXPECT_TRUE(opened.startsWith("http://")) << opened.toStdString();
    EXPECT_TRUE(opened.endsWith(QString(":%1").arg(port))) << opened.toStdString();
}

TEST(ControlPanelServer, APortInUseLeavesThePanelWithoutServer) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(kLoopback, 0));
    // Slot 0 puts the image port at base + 2, which is exactly the port the holder already
    // occupies.
    const int base = holder.serverPort() - 2;
    ControlPanelTiming timing;
    timing.listenAddress = kLoopback;
    TControlPanel panel(base, 0, timing);
    EXPECT_FALSE(panel.serverListening());
    EXPECT_EQ(panel.CoverArtUrl(), "");
    PanelTrack track;
    track.lengthSeconds = 10;
    panel.SetCurPlayingTrack(track); // everything else works on
    // Without a server, the picture is still chosen. Only serving it and its URL are missing.
    EXPECT_EQ(panel.coverArtJpg(), NoArtPicture());
}

} // namespace
} // namespace velmor
