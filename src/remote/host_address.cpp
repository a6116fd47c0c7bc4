/*
 * Walks the network interfaces in the order Qt lists them and returns the first IPv4 address of
 * the first usable one.
 */
#include "remote/host_address.h"

#include <QNetworkInterface>

namespace velmor {

QString FirstIPv4Address(QString* error) {
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        const auto flags = interface.flags();
        // An interface that is down, not running or loopback is skipped even if it carries an IPv4
        // address.
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        const auto entries = interface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return entry.ip().toString();
        }
    }
    // The error text is written only when a pointer is given.
    if (error)
        *error = QStringLiteral("No IPv4 address");
    return {};
}

} // namespace velmor
