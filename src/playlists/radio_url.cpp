#include "playlists/radio_url.h"

#include "base/text_codec.h"
#include "playlists/playlist_file.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QUrl>

#include <httplib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <optional>
#include <thread>

namespace velmor {

namespace {

bool isPlaylistAddress(const QString& url) {
    return std::any_of(kPlaylistFileExtensions.begin(), kPlaylistFileExtensions.end(),
                       [&](const QString& extension) { return url.endsWith(extension); });
}

QString userAgent() {
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return exe.isEmpty() ? QStringLiteral("velmor") : QFileInfo(exe).fileName();
}

using Clock = std::chrono::steady_clock;

int msUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(std::min<qint64>(left, std::numeric_limits<int>::max())) : 0;
}

// httplib's time-outs restart with every byte, so a server sending a byte at a time would hold
// the caller for ever. The guard's thread stops the client of the current step once the
// deadline has passed, and again every few milliseconds until the step ends, in case the
// client had no socket yet to shut down.
class DeadlineGuard {
public:
    explicit DeadlineGuard(Clock::time_point deadline)
        : deadline_(deadline), thread_([this] { run(); }) {}
    ~DeadlineGuard() {
        {
            const std::lock_guard lock(mutex_);
            finished_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    DeadlineGuard(const DeadlineGuard&) = delete;
    DeadlineGuard& operator=(const DeadlineGuard&) = delete;

    // The client the guard stops; null before the client goes. False once the deadline has
    // passed: the step must not start.
    bool watch(httplib::Client* client) {
        const std::lock_guard lock(mutex_);
        client_ = client;
        return !expired_;
    }

private:
    static constexpr auto kRestopInterval = std::chrono::milliseconds(10);

    void run() {
        std::unique_lock lock(mutex_);
        if (wake_.wait_until(lock, deadline_, [this] { return finished_; }))
            return;
        expired_ = true;
        while (!finished_) {
            if (client_)
                client_->stop();
            wake_.wait_for(lock, kRestopInterval, [this] { return finished_; });
        }
    }

    const Clock::time_point deadline_;
    std::mutex mutex_;
    std::condition_variable wake_;
    httplib::Client* client_ = nullptr; // guarded by mutex_
    bool expired_ = false;              // guarded by mutex_
    bool finished_ = false;             // guarded by mutex_
    std::thread thread_;                // last: starts once the members above exist
};

struct HttpAddress {
    QString host;
    int port = 80;
    std::string path; // with the query, as sent
};

// "http://host[:port][/path]"; nullopt for anything else.
std::optional<HttpAddress> splitHttpUrl(const QString& url) {
    if (!url.startsWith(QLatin1String("http://")))
        return std::nullopt;
    const QString rest = url.mid(7);
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QString authority = slash < 0 ? rest : rest.left(slash);
    HttpAddress address;
    address.path = slash < 0 ? std::string("/") : rest.mid(slash).toStdString();
    address.host = authority;
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        bool ok = false;
        address.port = authority.mid(colon + 1).toInt(&ok);
        if (!ok || address.port <= 0 || address.port > 65535)
            return std::nullopt;
        address.host = authority.left(colon);
    }
    if (address.host.isEmpty())
        return std::nullopt;
    return address;
}

// The body of an http:// URL, cut off at the size limit or at the deadline for the whole
// exchange; "" on any failure before some of the body came. A station playlist that is really an
// endless stream ends at the limit or the deadline. Redirects are followed here rather than by
// httplib, whose follow-up look-ups and connections the deadline could not reach.
QString fetchPlaylist(const QString& url, const RadioLookupLimits& limits) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limits.fetchTimeoutMs);
    DeadlineGuard guard(deadline);
    const std::string agent = userAgent().toStdString();
    QString current = url;
    for (int hop = 0; hop <= kMaxPlaylistRedirects; ++hop) {
        const std::optional<HttpAddress> address = splitHttpUrl(current);
        if (!address)
            return {};
        const QString ip = ResolveFirstIPv4(address->host, msUntil(deadline));
        const int left = msUntil(deadline);
        if (ip.isEmpty() || left <= 0)
            return {};

        httplib::Client client(ip.toStdString(), address->port);
        const auto timeout = std::chrono::milliseconds(left);
        client.set_connection_timeout(timeout);
        client.set_read_timeout(timeout);
        client.set_write_timeout(timeout);
        client.set_follow_location(false);
        const QString hostHeader =
            address->port == 80 ? address->host
                                : address->host + QLatin1Char(':') + QString::number(address->port);
        const httplib::Headers headers{{"User-Agent", agent}, {"Host", hostHeader.toStdString()}};

        std::string body;
        if (!guard.watch(&client))
            return {};
        const auto result =
            client.Get(address->path, headers, [&](const char* data, size_t length) {
                const size_t room = size_t(limits.maxPlaylistBytes) - body.size();
                body.append(data, std::min(length, room));
                // Enough for the first lines, or too long: stop reading and use what came.
                return length <= room && Clock::now() <= deadline;
            });
        guard.watch(nullptr);
        // Stopped by the size limit, the deadline or a failure: what came is used.
        if (!result) {
            if (body.empty())
                return {};
            return DecodeSingleByteText(QByteArrayView(body.data(), qsizetype(body.size())));
        }
        const int status = result->status;
        if (status / 100 == 3 && result->has_header("Location")) {
            const QUrl next = QUrl(current).resolved(
                QUrl(QString::fromStdString(result->get_header_value("Location"))));
            current = next.toString(QUrl::FullyEncoded);
            continue;
        }
        if (status / 100 != 2)
            return {};
        return DecodeSingleByteText(QByteArrayView(body.data(), qsizetype(body.size())));
    }
    return {}; // too many redirects
}

QString readLocalPlaylist(const QString& path, const RadioLookupLimits& limits) {
    bool opened = false;
    const QByteArray bytes = ReadRegularFile(path, limits.maxPlaylistBytes, &opened);
    return opened ? DecodeTextWithBom(bytes) : QString();
}

QString firstStreamLine(const QString& text) {
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        qsizetype from = 0, to = line.size();
        while (from < to && line[from].unicode() <= 32)
            ++from;
        while (to > from && line[to - 1].unicode() <= 32)
            --to;
        const QStringView trimmed = line.sliced(from, to - from);
        if (!trimmed.isEmpty() && trimmed[0] != QLatin1Char('#'))
            return trimmed.toString();
    }
    return {};
}

} // namespace

QString ResolveFirstIPv4(const QString& host, int timeoutMs) {
    QHostAddress literal;
    if (literal.setAddress(host) && literal.protocol() == QHostAddress::IPv4Protocol)
        return literal.toString();
    // getaddrinfo cannot be cancelled; a look-up that outlives the wait finishes on its own
    // thread and its answer is dropped.
    auto promise = std::make_shared<std::promise<QString>>();
    std::future<QString> answer = promise->get_future();
    std::thread([promise, name = host.toStdString()] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        QString text;
        if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0 && found) {
            char buffer[INET_ADDRSTRLEN] = {};
            const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
            if (::inet_ntop(AF_INET, &address->sin_addr, buffer, sizeof buffer))
                text = QString::fromLatin1(buffer);
        }
        if (found)
            ::freeaddrinfo(found);
        promise->set_value(text);
    }).detach();
    if (answer.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready)
        return {};
    return answer.get();
}

QString GetURL(const QString& URL, const RadioLookupLimits& limits) {
    QString stream = URL;
    if (isPlaylistAddress(URL)) {
        QString text;
        if (URL.startsWith(QLatin1String("http:")))
            text = fetchPlaylist(URL, limits);
        else
            text = readLocalPlaylist(URL, limits);
        stream = firstStreamLine(text);
    }
    if (stream.isEmpty())
        return {};

    QString rest = stream;
    if (rest.startsWith(QLatin1String("http://")))
        rest.remove(0, 7);
    QString path;
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        path = rest.mid(slash);
        rest.truncate(slash);
    }
    QString port = QStringLiteral(":80");
    QString host = rest;
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        port = rest.mid(colon);
        host = rest.left(colon);
    }
    if (host.isEmpty())
        return {};
    const QString address = ResolveFirstIPv4(host, limits.resolveTimeoutMs);
    // A player told ":8000 /live" can do nothing with it: an unknown host gives no endpoint,
    // so the player reports the station as invalid.
    if (address.isEmpty())
        return {};
    return address + port + QLatin1Char(' ') + path;
}

} // namespace velmor
