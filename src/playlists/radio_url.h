// Turning an internet radio station's address into the endpoint text a player is told to play
// ("127.1.2.3:8000 /live"). Blocks the calling thread for at most the fetch and look-up limits.
// Any thread.
#pragma once

#include "library/radio_stations.h"

#include <QString>

#include <array>

namespace velmor {

// The playlist file extensions: a station address ending in one is a station playlist, and a
// playlist file handed to the server is played or becomes a station.
inline const std::array<QString, 2> kPlaylistFileExtensions = {QStringLiteral(".m3u"),
                                                               QStringLiteral(".asx")};

// Defaults of RadioLookupLimits.
constexpr int kPlaylistFetchTimeoutMs = 8000;
constexpr qint64 kMaxStationPlaylistBytes = 1 << 20;
constexpr int kStreamHostResolveTimeoutMs = 5000;
// Redirects followed when fetching a station playlist.
constexpr int kMaxPlaylistRedirects = 10;

struct RadioLookupLimits {
    // The whole HTTP exchange for a station playlist: name look-ups, connections, every redirect
    // and all reads, however slowly the server sends.
    int fetchTimeoutMs = kPlaylistFetchTimeoutMs;
    qint64 maxPlaylistBytes = kMaxStationPlaylistBytes; // station playlists are a few lines
    int resolveTimeoutMs = kStreamHostResolveTimeoutMs; // the stream host's name look-up
};

// The endpoint for a station address: a stream URL, the URL of a ".m3u"/".asx" playlist that
// names the stream, or the path of such a file. Empty when there is none, including when the
// host cannot be resolved.
QString GetURL(const QString& URL, const RadioLookupLimits& limits = {});
inline QString GetURL(const TInternetRadioStation& station) {
    return GetURL(station.URL);
}

// The first IPv4 address of a host name in dotted form ("" when it cannot be resolved in time).
QString ResolveFirstIPv4(const QString& host, int timeoutMs);

} // namespace velmor
