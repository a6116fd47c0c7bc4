/*
 * Runs the panels' XML control server on top of ControlConnections. The constructor wires the
 * transport's message, tick, connect and disconnect callbacks to this class, so each queued
 * message reaches RunMessage, which runs it through ExecuteCmd and sends the replies back to the
 * connection it came from. Setters called by the link update the shared XmlPlayerState and call
 * SendEvent, which pushes the rebuilt event only when its text differs from LastEvent_. Hooks and
 * player calls may destroy the server, so code that makes such calls first copies the shared
 * alive_ flag and stops once the destructor has cleared it.
 */
#include "remote/xml_control_server.h"

#include <QHostAddress>

#include <algorithm>
#include <exception>
#include <limits>

namespace velmor {

// The factory gives every new connection its own XmlMessageFramer with the same cap and CR
// fallback; it captures the two numbers by value and so holds no reference to this server.
TXMLServer::TXMLServer(RemotePlayer& Matrix, const Limits& limits)
    : Matrix_(Matrix), limits_(limits),
      connections_({limits.commandTick, limits.maxMessageBytes, limits.maxQueuedPerConnection,
                    limits.maxSendBacklog},
                   [max = limits.maxMessageBytes, cr = limits.crFallbackMs] {
                       return std::make_unique<FramerCutter<XmlMessageFramer>>(
                           XmlMessageFramer(max, cr));
                   }) {
    connections_.setPort(kDefaultXmlServerPort);
    connections_.onMessage = [this](quint64 id, const QString& M) { RunMessage(id, M); };
    connections_.onTickDone = [this] { TickDone(); };
    connections_.onConnected = [this](quint64, const QString& peer) {
        RaiseHook(FClientsChanged, peer, true, connections_.clientCount());
    };
    connections_.onDisconnected = [this](const QString& peer) {
        // The copy keeps the flag alive even if FClientsChanged destroys the server, so the check
        // below reads valid memory.
        const auto alive = alive_;
        RaiseHook(FClientsChanged, peer, false, connections_.clientCount());
        // TXMLServerDisconnect is raised only when FClientsChanged left the server alive.
        if (*alive)
            RaiseHook(TXMLServerDisconnect, peer);
    };
}

// Every call in progress holds its own copy of this flag, so clearing it tells each one that the
// server is gone.
TXMLServer::~TXMLServer() {
    *alive_ = false;
}

void TXMLServer::EnableServer() {
    EnableServer(QHostAddress::Any);
}

bool TXMLServer::EnableServer(const QHostAddress& address) {
    return connections_.listen(address);
}

void TXMLServer::DisableServer() {
    connections_.close();
}

void TXMLServer::SetRepeatMode(int Value) {
    // An empty name means the value is outside the table, for example repeat 3: the state is kept
    // and no event is sent.
    if (XmlRepeatModeName(Value).isEmpty())
        return;
    state_.repeatMode = Value;
    SendEvent();
}

void TXMLServer::SetShuffleMode(int Value) {
    if (XmlShuffleModeName(Value).isEmpty())
        return;
    state_.shuffleMode = Value;
    SendEvent();
}

void TXMLServer::SetPlayState(int Value) {
    if (XmlPlayStateName(Value).isEmpty())
        return;
    state_.playState = Value;
    SendEvent();
}

void TXMLServer::SetSongLength(int Seconds) {
    state_.songLength = Seconds;
    SendEvent();
}

void TXMLServer::SetSongPosition(int Milliseconds) {
    // Whole seconds only: 1999 ms and 1000 ms both store 1, so position updates within one second
    // build the same event text, and SendEvent sends nothing.
    state_.songPosition = Milliseconds / 1000;
    SendEvent();
}

void TXMLServer::SetStreamingState(bool Value) {
    state_.streaming = Value;
    SendEvent();
}

void TXMLServer::SetQueueCount(int newCount) {
    if (newCount == state_.queueCount)
        return;
    state_.queueCount = newCount;
    SendEvent();
}

void TXMLServer::SetQueueIndex(int newIndex) {
    if (newIndex == state_.queueIndex)
        return;
    state_.queueIndex = newIndex;
    SendEvent();
}

// Every setter that pushes goes through here.
void TXMLServer::SendEvent() {
    QString event = BuildXmlEvent(state_);
    // Unchanged text is not sent again, so repeated setter calls with the same values cost no
    // traffic.
    if (event == LastEvent_)
        return;
    LastEvent_ = event;
    SendToAll(event);
}

void TXMLServer::SendToAll(const QString& cmd) {
    connections_.sendToAll(XmlWireBytes(cmd));
}

bool TXMLServer::SendTo(quint64 id, const QString& cmd) {
    return connections_.send(id, XmlWireBytes(cmd));
}

void TXMLServer::RunMessage(quint64 id, const QString& M) {
    const auto alive = alive_;
    // ExecuteCmd may raise hooks or call the player, either of which can destroy the server.
    const QStringList replies = ExecuteCmd(M);
    if (!*alive)
        return;
    for (const QString& reply : replies) {
        // On a false result the remaining replies are dropped and no member is touched.
        if (!SendTo(id, reply))
            return;
    }
}

void TXMLServer::TickDone() {
    // With the default limits the count reaches 100 on the 100th 50 ms tick, so a keepalive goes
    // out about every 5 s and the count starts again.
    if (++PingClientCount > limits_.keepAliveAfterTicks) {
        PingClientCount = 0;
        SendToAll(kXmlKeepAlive);
    }
}

QStringList TXMLServer::ExecuteCmd(const QString& M) {
    try {
        // Both special messages must match the whole text exactly. The auth reply is followed by
        // the last pushed event, so a new client gets the current state at once.
        if (M == kXmlPolicyRequest)
            return {XmlPolicyText(Port())};
        if (M == kXmlAuthRequest)
            return {kXmlAuthReply, LastEvent_};
        // Any other message is read as request attributes. Exceptions from parsing or from the
        // player are swallowed below.
        return ExecuteRequest(ParseRequestAttributes(M));
    } catch (const std::exception&) {
        // A failing command has no further effect and no reply.
        return {};
    }
}

QStringList TXMLServer::ExecuteRequest(const XmlRequest& request) {
    const std::optional<QString> cmd = request.value(QStringLiteral("cmd"));
    // A request without a cmd attribute gets no reply.
    if (!cmd)
        return {};
    // Yields nothing when the attribute is missing or is not a whole 32-bit number.
    const auto number = [&request](const char* name) -> std::optional<int> {
        const std::optional<QString> text = request.value(QString::fromLatin1(name));
        return text ? ParseXmlWholeNumber(*text) : std::nullopt;
    };
    // The canonical name of a source, or for one the player does not know, the field as sent.
    const auto sourceName = [](int source, const QString& field) {
        // An unknown field gives source -1, so the reply echoes the field as sent, escaped.
        return source >= 0 && source < static_cast<int>(kXmlSourceNames.size())
                   ? kXmlSourceNames[static_cast<size_t>(source)]
                   : EscapeXmlProtocolText(field);
    };

    // Play and pause raise the same hook. Transport commands fall through to the empty reply list
    // at the end.
    if (*cmd == u"play" || *cmd == u"pause") {
        RaiseHook(TPlay);
    } else if (*cmd == u"stop") {
        RaiseHook(TStop);
    } else if (*cmd == u"next") {
        RaiseHook(TNext);
    } else if (*cmd == u"prev") {
        RaiseHook(TPrev);
    } else if (*cmd == u"ffstart") {
        RaiseHook(TFFPress);
    } else if (*cmd == u"ffend") {
        RaiseHook(TFFRelease);
    } else if (*cmd == u"frstart") {
        RaiseHook(TFRPress);
    } else if (*cmd == u"frend") {
        RaiseHook(TFRRelease);
    } else if (*cmd == u"repeat" || *cmd == u"shuffle") {
        const std::optional<QString> modeName = request.value(QStringLiteral("mode"));
        if (!modeName)
            return {};
        const bool repeat = *cmd == u"repeat";
        // An unknown mode name changes nothing, but the hook below is still raised with the
        // current mode.
        const std::optional<int> mode =
            repeat ? XmlRepeatModeFromName(*modeName) : XmlShuffleModeFromName(*modeName);
        // SetRepeatMode and SetShuffleMode push an event to clients, and the server may be gone
        // afterwards.
        const auto alive = alive_;
        if (mode) {
            if (repeat)
                SetRepeatMode(*mode);
            else
                SetShuffleMode(*mode);
            if (!*alive)
                return {};
        }
        if (repeat)
            RaiseHook(TRepeat, state_.repeatMode);
        else
            RaiseHook(TShuffle, state_.shuffleMode);
    } else if (*cmd == u"getcount") {
        const std::optional<QString> field = request.value(QStringLiteral("field"));
        if (!field)
            return {};
        const int source = Matrix_.GetSourceIndex(*field);
        // Unknown sources and negative counts from the player both report 0.
        const int count = source < 0 ? 0 : std::max(0, Matrix_.GetTovikPlaylistCount(source));
        return {BuildXmlGetCountReply(sourceName(source, *field), count)};
    } else if (*cmd == u"getlist") {
        const std::optional<QString> field = request.value(QStringLiteral("field"));
        const std::optional<int> start = number("startindex");
        const std::optional<int> count = number("count");
        if (!field || !start || !count)
            return {};
        const int source = Matrix_.GetSourceIndex(*field);
        QStringList names;
        // A negative count runs no iteration. The loop stops at the first empty name, or at an
        // index beyond int: start 2147483647 with count 3 asks only for index 2147483647.
        for (qint64 i = 0; source >= 0 && i < *count; ++i) {
            const qint64 index = static_cast<qint64>(*start) + i;
            if (index > std::numeric_limits<int>::max())
                break;
            QString name = Matrix_.GetTovikPlaylistName(source, static_cast<int>(index));
            if (name.isEmpty())
                break;
            names.append(std::move(name));
        }
        return {BuildXmlGetListReply(sourceName(source, *field), *start, names)};
    } else if (*cmd == u"gettracks") {
        const std::optional<QString> field = request.value(QStringLiteral("field"));
        const std::optional<QString> selection = request.value(QStringLiteral("selection"));
        if (!field || !selection)
            return {};
        const int source = Matrix_.GetSourceIndex(*field);
        int count = 0;
        QList<RemoteTrackInfo> tracks;
        if (source >= 0) {
            // The list index is passed on unchecked. Tracks the player cannot supply are skipped
            // while count stays as reported, so the reply may hold fewer elements than its count
            // says.
            const int list = Matrix_.GetPlaylistIndex(source, *selection);
            count = std::max(0, Matrix_.GetTovikTrackCount(source, list));
            for (int i = 0; i < count; ++i) {
                if (std::optional<RemoteTrackInfo> track = Matrix_.GetTovikTrack(source, list, i))
                    tracks.append(std::move(*track));
            }
        }
        return {BuildXmlTracksReply(QStringLiteral("gettracks"), count, tracks)};
    } else if (*cmd == u"queueget") {
        // The lock is a guard object, so UnLockListBox also runs when a player call throws into
        // the catch in ExecuteCmd.
        struct ListLock {
            RemotePlayer& player;
            explicit ListLock(RemotePlayer& p) : player(p) { player.LockListBox(); }
            ~ListLock() { player.UnLockListBox(); }
            ListLock(const ListLock&) = delete;
            ListLock& operator=(const ListLock&) = delete;
        } lock(Matrix_);
        const int count = std::max(0, Matrix_.GetQueueCount());
        QList<RemoteTrackInfo> tracks;
        for (int i = 0; i < count; ++i) {
            if (std::optional<RemoteTrackInfo> track = Matrix_.GetQueueTrack(i))
                tracks.append(std::move(*track));
        }
        return {BuildXmlTracksReply(QStringLiteral("queueget"), count, tracks)};
    } else if (*cmd == u"queueadd" || *cmd == u"queueremove") {
        // The queue commands send no reply; clients learn of changes through the pushed event.
        const std::optional<int> id = number("id");
        if (!id)
            return {};
        if (*cmd == u"queueadd")
            Matrix_.AddTrackByID(*id);
        else
            Matrix_.RemoveTrackID(*id);
    } else if (*cmd == u"queueclear") {
        Matrix_.ClearQueue();
    } else if (*cmd == u"queuemove") {
        const std::optional<int> id = number("id");
        const std::optional<int> index = number("index");
        if (!id || !index)
            return {};
        Matrix_.MoveQueueTracks(*id, *index);
    }
    return {};
}

} // namespace velmor
