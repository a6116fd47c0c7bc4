#include "playlists/radio_url.h"

#include "support/temp_tree.h"

#include <httplib.h>

#include <QElapsedTimer>

#include <atomic>
#include <thread>

using namespace velmor;
using velmor::test::TempTree;

namespace {

// A small HTTP server on loopback serving station playlists.
class PlaylistServer {
public:
    PlaylistServer() {
        server_.Get("/jazz.m3u", [this](const httplib::Request& request, httplib::Response& res) {
            lastAgent_ = request.get_header_value("User-Agent");
            res.set_content("#EXTM3U\r\n\r\n  http://127.0.0.1:8000/live  \r\n", "audio/x-mpegurl");
        });
        server_.Get("/moved.m3u", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/jazz.m3u");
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
    std::string lastAgent_;

private:
    httplib::Server server_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    int port_ = 0;
};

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
        {"no-such-host.invalid:8000/live", ""},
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

} // namespace
