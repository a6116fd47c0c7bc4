#include "playlists/radio_url.h"

#include "support/temp_tree.h"

#include <httplib.h>

#include <QElapsedTimer>
#include <QTest>
#include <QUrl>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velmor;
using velmor::test::TempTree;

namespace {

// A small HTTP server on loopback serving station playlists.
class PlaylistServer {
public:
    PlaylistServer() {
        server_.Get("/jazz.m3u", [this](const httplib::Request& request, httplib::Response& res) {
            lastAgent_ = request.get_header_value("User-Agent");
            lastHost_ = request.get_header_value("Host");
            res.set_content("#EXTM3U\r\n\r\n  http://127.0.0.1:8000/live  \r\n", "audio/x-mpegurl");
        });
        server_.Get("/moved.m3u", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/jazz.m3u");
        });
        server_.Get("/loop.m3u", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/loop.m3u");
        });
        server_.Get("/elsewhere.m3u", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(redirectTarget_);
        });
        server_.Get("/missing.m3u", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("http://127.0.0.1:9/nope\n", "text/plain");
        });
        // An endless body, as a stream URL wrongly entered as a playlist would give.
        server_.Get("/endless.m3u", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("audio/mpeg", [this](size_t, httplib::DataSink& sink) {
                const std::string block(4096, 'x');
                return !stopping_ && sink.write(block.data(), block.size());
            });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // bind_to_any_port already listens: connections wait in the backlog until accepted.
    }
    ~PlaylistServer() {
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    QString url(const QString& path) const {
        return QString("http://127.0.0.1:%1%2").arg(port_).arg(path);
    }
    std::string lastAgent_, lastHost_;
    std::string redirectTarget_; // where "/elsewhere.m3u" sends the client

private:
    httplib::Server server_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    int port_ = 0;
};

// A loopback server that answers every connection with response headers one byte at a time and
// never ends them, as a broken or hostile station server may.
class DripServer {
public:
    DripServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "no loopback listener";
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~DripServer() {
        stop();
        ::close(listener_);
    }
    // Closes every connection, which ends any fetch still reading from it.
    void stop() {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    QString url(const QString& path) const {
        return QString("http://127.0.0.1:%1%2").arg(port_).arg(path);
    }
    int connections() const { return connections_; }

private:
    void run() {
        static const std::string head = "HTTP/1.1 200 OK\r\nX-Slow: ";
        std::vector<std::pair<int, size_t>> clients; // socket, bytes sent
        while (!stopping_) {
            pollfd wait{listener_, POLLIN, 0};
            if (::poll(&wait, 1, 20) > 0) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    clients.emplace_back(client, 0);
                    ++connections_;
                }
            }
            for (auto& [client, sent] : clients) {
                const char byte = sent < head.size() ? head[sent] : 'a';
                if (client >= 0 && ::send(client, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                    ++sent;
            }
        }
        for (const auto& [client, sent] : clients)
            ::close(client);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// GetURL on a thread of its own, so that a fetch that never ends fails the test instead of
// hanging it: the drip server is then stopped, which releases the fetch.
QString getUrlOrGiveUp(const QString& url, const RadioLookupLimits& limits, DripServer& drip,
                       bool* ended) {
    std::future<QString> answer =
        std::async(std::launch::async, [&] { return GetURL(url, limits); });
    *ended = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!*ended)
        drip.stop();
    return answer.get();
}

TEST(RadioUrl, StreamAddressesAreSplitIntoAddressPortAndPath) {
    struct Case {
        QString url, expected;
    };
    const Case cases[] = {
        {"http://127.1.2.3/live", "127.1.2.3:80 /live"},
        {"127.1.2.3:8000", "127.1.2.3:8000 "},
        {"http://127.1.2.3:8000/a/b?c=1", "127.1.2.3:8000 /a/b?c=1"},
        {"localhost:8000/x", "127.0.0.1:8000 /x"},
        {"http://127.1.2.3/STATION.M3U", "127.1.2.3:80 /STATION.M3U"}, // capitals: not a playlist
        {"", ""},
        {"http://", ""},
        {":8000/live", ""},
        // A name with an empty label is refused by the resolver itself: no query leaves the
        // machine, as one for a merely unknown name would.
        {"no-such..host:8000/live", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetURL(c.url), c.expected) << c.url.toStdString();
}

TEST(RadioUrl, LocalPlaylistFiles) {
    TempTree tree;
    struct Case {
        const char* name;
        QByteArray contents;
        QString expected;
    };
    const Case cases[] = {
        {"jazz.m3u", "#EXTM3U\n\nhttp://127.1.2.3:8000/\n", "127.1.2.3:8000 /"},
        {"bom.m3u", "\xEF\xBB\xBF\r\n\t http://127.9.8.7/x \r\n", "127.9.8.7:80 /x"},
        {"utf16.asx",
         QByteArray("\xFF\xFE"
                    "1\0"
                    "2\0"
                    "7\0"
                    ".\0"
                    "0\0"
                    ".\0"
                    "0\0"
                    ".\0"
                    "1\0",
                    20),
         "127.0.0.1:80 "},
        {"comments.m3u", "#EXTM3U\n#EXTINF:-1,Radio\n", ""},
        {"empty.m3u", "", ""},
    };
    for (const Case& c : cases) {
        const QString file = tree.writeFile(c.name, c.contents);
        EXPECT_EQ(GetURL(file), c.expected) << c.name;
    }
    EXPECT_EQ(GetURL(tree.path("absent.m3u")), "");
}

TEST(RadioUrl, PlaylistsFetchedOverHttp) {
    PlaylistServer server;
    EXPECT_EQ(GetURL(server.url("/jazz.m3u")), "127.0.0.1:8000 /live");
    EXPECT_FALSE(server.lastAgent_.empty());
    EXPECT_EQ(GetURL(server.url("/moved.m3u")), "127.0.0.1:8000 /live");
    EXPECT_EQ(GetURL(server.url("/missing.m3u")), "");
    EXPECT_EQ(GetURL(server.url("/loop.m3u")), "") << "a redirect loop ends";
    // The playlist server is asked by the name in the address, though the client connects to
    // its looked-up address.
    const QString byName = server.url("/jazz.m3u").replace("127.0.0.1", "localhost");
    EXPECT_EQ(GetURL(byName), "127.0.0.1:8000 /live");
    EXPECT_EQ(QString::fromStdString(server.lastHost_), QUrl(byName).authority());
    EXPECT_EQ(GetURL("http://127.0.0.1:1/closed.m3u"), "") << "nothing listens on port 1";

    // An endless body ends at the size limit; its first "line" is junk, so no endpoint.
    RadioLookupLimits limits;
    limits.maxPlaylistBytes = 64 * 1024;
    limits.fetchTimeoutMs = 3000;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(GetURL(server.url("/endless.m3u"), limits), "");
    EXPECT_LT(timer.elapsed(), 10000);
}

TEST(RadioUrl, OneDeadlineForTheWholeFetch) {
    // Headers a byte at a time keep every read short: only a limit on the whole exchange ends
    // the fetch, whether the slow server is asked directly or reached through a redirect.
    DripServer drip;
    PlaylistServer server;
    server.redirectTarget_ = drip.url("/slow.m3u").toStdString();
    RadioLookupLimits limits;
    limits.fetchTimeoutMs = 300;
    int asked = 0;
    for (const QString& url : {drip.url("/slow.m3u"), server.url("/elsewhere.m3u")}) {
        bool ended = false;
        EXPECT_EQ(getUrlOrGiveUp(url, limits, drip, &ended), "") << url.toStdString();
        ASSERT_TRUE(ended) << url.toStdString() << ": the fetch outlived its deadline";
        // It ended because of the deadline, not before it reached the slow server.
        ++asked;
        EXPECT_TRUE(QTest::qWaitFor([&] { return drip.connections() == asked; }, 5000));
    }
}

} // namespace
