// Wiring shared by the links of the two control servers: chaining onto the transport's notices
// and binding or clearing the servers' transport hooks. Main thread only, as the servers are.
#pragma once

#include "player/transport.h"

#include <memory>
#include <utility>

namespace velmor {

// Adds extra after what hook already does; extra runs only while the server lives (an earlier
// handler may free the player).
template <typename Hook, typename Extra>
void chain(Hook& hook, const std::shared_ptr<bool>& alive, Extra extra) {
    hook = [previous = hook, alive, extra = std::move(extra)](const auto&... args) {
        if (previous)
            previous(args...);
        if (*alive)
            extra(args...);
    };
}

// The hooks both servers raise, sent to the transport. The transport outlives the binding.
template <typename Server> void BindTransportHooks(Server& s, TPlayerTransport& transport) {
    TPlayerTransport* t = &transport;
    s.TPlay = [t] { t->RemotePlay(); };
    s.TStop = [t] { t->RemoteStop(); };
    s.TNext = [t] { t->RemoteNext(); };
    s.TPrev = [t] { t->RemotePrev(); };
    s.TFFPress = [t] { t->RemoteFFStart(); };
    s.TFFRelease = [t] { t->RemoteFFStop(); };
    s.TFRPress = [t] { t->RemoteFRStart(); };
    s.TFRRelease = [t] { t->RemoteFRStop(); };
    s.TRepeat = [t](int mode) { t->RemoteRepeat(mode); };
    s.TShuffle = [t](int mode) { t->RemoteShuffle(mode); };
}

template <typename Server> void ClearTransportHooks(Server& s) {
    for (auto* hook : {&s.TPlay, &s.TStop, &s.TNext, &s.TPrev, &s.TFFPress, &s.TFFRelease,
                       &s.TFRPress, &s.TFRRelease})
        *hook = nullptr;
    s.TRepeat = nullptr;
    s.TShuffle = nullptr;
}

} // namespace velmor
