// This machine's address as remote displays and panels are told it. Any thread.
#pragma once

#include <QString>

namespace velmor {

// The first IPv4 address of an interface that is up, running and not loopback; empty (and
// *error says why) when there is none. Taken from the interfaces rather than by resolving the
// host name: the name often resolves to a loopback address only, and a resolver that does not
// answer would hold up the caller.
QString FirstIPv4Address(QString* error = nullptr);

} // namespace velmor
