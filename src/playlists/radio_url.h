// Turning an internet radio station's address into the endpoint text a player is told to play
// ("10.1.2.3:8000 /live"). Blocks the calling thread for at most the fetch and look-up limits.
#pragma once

#include "library/radio_stations.h"

#include <QString>

namespace velmor {

struct RadioLookupLimits {
    int fetchTimeoutMs = 8000;         // whole HTTP exchange for a station playlist
    qint64 maxPlaylistBytes = 1 << 20; // station playlists are a few lines
    int resolveTimeoutMs = 5000;       // host name look-up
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
