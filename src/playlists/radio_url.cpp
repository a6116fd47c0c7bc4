#include "playlists/radio_url.h"

#include "base/text_codec.h"
#include "playlists/playlist_file.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>

#include <httplib.h>

#include <arpa/inet.h>
#include <chrono>
#include <future>
#include <memory>
#include <netdb.h>
#include <thread>

namespace velmor {

namespace {

bool isPlaylistAddress(const QString& url) {
    return url.endsWith(QLatin1String(".m3u")) || url.endsWith(QLatin1String(".asx"));
}

QString userAgent() {
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return exe.isEmpty() ? QStringLiteral("velmor") : QFileInfo(exe).fileName();
}

// The body of an http:// URL, cut off at the size limit; "" on any failure or time-out. A
// station playlist that is really an endless stream ends at the limit or the deadline.
QString fetchPlaylist(const QString& url, const RadioLookupLimits& limits) {
    const QString rest = url.mid(7); // after "http://"
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QString authority = slash < 0 ? rest : rest.left(slash);
    const std::string path = slash < 0 ? std::string("/") : rest.mid(slash).toStdString();
    if (authority.isEmpty())
        return {};

    httplib::Client client(("http://" + authority).toStdString());
    const auto timeout = std::chrono::milliseconds(limits.fetchTimeoutMs);
    client.set_connection_timeout(timeout);
    client.set_read_timeout(timeout);
    client.set_write_timeout(timeout);
    client.set_follow_location(true);
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    std::string body;
    const auto result = client.Get(
        path, {{"User-Agent", userAgent().toStdString()}}, [&](const char* data, size_t length) {
            const size_t room = size_t(limits.maxPlaylistBytes) - body.size();
            body.append(data, std::min(length, room));
            // Enough for the first lines, or too long: stop reading and use what came.
            return length <= room && std::chrono::steady_clock::now() <= deadline;
        });
    if (!result && body.empty())
        return {};
    if (result && result->status / 100 != 2)
        return {};
    return DecodeSingleByteText(QByteArrayView(body.data(), qsizetype(body.size())));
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
            text =
                URL.startsWith(QLatin1String("http://")) ? fetchPlaylist(URL, limits) : QString();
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
