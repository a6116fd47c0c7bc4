#include "remote/xml_control_server.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

namespace velmor {

namespace {

// A hook may destroy the server, and with it the std::function being run: run a copy.
void raise(const std::function<void()>& hook) {
    if (hook) {
        const auto copy = hook;
        copy();
    }
}

void raise(const std::function<void(int)>& hook, int value) {
    if (hook) {
        const auto copy = hook;
        copy(value);
    }
}

} // namespace

struct TXMLServer::Connection {
    // Parentless and deleted later when dropped, since a drop may run inside its own signal.
    QTcpSocket* socket = nullptr;
    XmlMessageFramer framer;
    // Its messages in CmdQueue.
    int queued = 0;
    QString peer;
};

TXMLServer::TXMLServer(RemotePlayer& Matrix, const Limits& limits)
    : Matrix_(Matrix), limits_(limits) {
    clock_.start();
    Timer.setSingleShot(true);
    Timer.setInterval(limits_.commandTick);
    connect(&Timer, &QTimer::timeout, this, [this] { ProcessCmdQueue(); });
    crTimer_.setSingleShot(true);
    connect(&crTimer_, &QTimer::timeout, this, [this] {
        std::vector<quint64> ids;
        for (const auto& entry : connections_)
            ids.push_back(entry.first);
        const auto alive = alive_;
        for (const quint64 id : ids) {
            ReadClientMessage(id);
            if (!*alive)
                return;
        }
    });
    connect(&XMLServerSocket, &QTcpServer::newConnection, this, [this] { ClientConnected(); });
    Timer.start();
}

TXMLServer::~TXMLServer() {
    *alive_ = false;
    Timer.stop();
    crTimer_.stop();
    XMLServerSocket.close();
    // No socket still listed is inside one of its own signals: a drop unlists it first.
    for (auto& entry : connections_) {
        QTcpSocket* socket = entry.second->socket;
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        delete socket;
    }
}

void TXMLServer::EnableServer() {
    EnableServer(QHostAddress::Any);
}

bool TXMLServer::EnableServer(const QHostAddress& address) {
    if (XMLServerSocket.isListening())
        return true;
    return XMLServerSocket.listen(address, port_);
}

void TXMLServer::DisableServer() {
    XMLServerSocket.close();
}

quint16 TXMLServer::Port() const {
    return XMLServerSocket.isListening() ? XMLServerSocket.serverPort() : port_;
}

void TXMLServer::SetRepeatMode(int Value) {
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

void TXMLServer::SendEvent() {
    QString event = BuildXmlEvent(state_);
    if (event == LastEvent_)
        return;
    LastEvent_ = event;
    SendToAll(event);
}

void TXMLServer::SendToAll(const QString& cmd) {
    std::vector<quint64> ids;
    ids.reserve(connections_.size());
    for (const auto& entry : connections_)
        ids.push_back(entry.first);
    for (const quint64 id : ids) {
        if (!SendTo(id, cmd))
            return;
    }
}

bool TXMLServer::SendTo(quint64 id, const QString& cmd) {
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return true;
    QTcpSocket* socket = it->second->socket;
    if (socket->state() != QAbstractSocket::ConnectedState)
        return true;
    const QByteArray bytes = XmlWireBytes(cmd);
    // Hand the kernel what it takes now, so only what the client leaves unread counts.
    socket->flush();
    const qint64 backlog = socket->bytesToWrite();
    if (backlog > 0 && backlog + bytes.size() > limits_.maxSendBacklog) {
        const auto alive = alive_;
        DropConnection(id);
        return *alive;
    }
    socket->write(bytes);
    return true;
}

void TXMLServer::ClientConnected() {
    while (QTcpSocket* socket = XMLServerSocket.nextPendingConnection()) {
        socket->setParent(nullptr);
        // Qt stops taking bytes from the kernel past this, so a connection that is not being
        // read holds its client back through TCP instead of growing our memory.
        socket->setReadBufferSize(limits_.maxMessageBytes + 1);
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        connection->framer = XmlMessageFramer(limits_.maxMessageBytes, limits_.crFallbackMs);
        connection->peer = socket->peerAddress().toString();
        const quint64 id = nextConnection_++;
        ++ClientCount_;
        ConnectedIP_ = connection->peer;
        connections_.emplace(id, std::move(connection));
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { ReadClientMessage(id); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { ClientDisconnected(id); });
        if (socket->state() != QAbstractSocket::ConnectedState) {
            const auto alive = alive_;
            DropConnection(id);
            if (!*alive)
                return;
            continue;
        }
        if (socket->bytesAvailable() > 0)
            ReadClientMessage(id);
    }
}

void TXMLServer::ClientDisconnected(quint64 id) {
    DropConnection(id);
}

void TXMLServer::DropConnection(quint64 id) {
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    const std::unique_ptr<Connection> connection = std::move(it->second);
    connections_.erase(it);
    // Nothing it asked for runs or is answered any more.
    std::erase_if(CmdQueue, [id](const QueuedCommand& entry) { return entry.connection == id; });
    QObject::disconnect(connection->socket, nullptr, this, nullptr);
    connection->socket->abort();
    connection->socket->deleteLater();
    ClientCount_ = std::max(0, ClientCount_ - 1);
    DisconnectedIP_ = connection->peer;
    if (TXMLServerDisconnect) {
        const auto hook = TXMLServerDisconnect;
        hook(connection->peer);
    }
}

void TXMLServer::ReadClientMessage(quint64 id) {
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    Connection& connection = *it->second;
    const qint64 now = nowMs();
    while (connection.queued < limits_.maxQueuedPerConnection) {
        if (std::optional<QString> message = connection.framer.next(now)) {
            CmdQueue.push_back({id, nextSeq_++, std::move(*message)});
            ++connection.queued;
            continue;
        }
        if (connection.framer.overflowed()) {
            DropConnection(id);
            return;
        }
        const qsizetype room = std::min<qsizetype>(connection.framer.room(), 16 * 1024);
        if (room <= 0)
            break;
        const QByteArray chunk = connection.socket->read(room);
        if (chunk.isEmpty())
            break;
        connection.framer.append(chunk, now);
    }
    ArmCrTimer();
}

void TXMLServer::ArmCrTimer() {
    qint64 earliest = -1;
    for (const auto& entry : connections_) {
        const Connection& connection = *entry.second;
        if (connection.queued >= limits_.maxQueuedPerConnection)
            continue;
        const qint64 deadline = connection.framer.crDeadline();
        if (deadline >= 0 && (earliest < 0 || deadline < earliest))
            earliest = deadline;
    }
    if (earliest < 0) {
        crTimer_.stop();
        return;
    }
    crTimer_.start(static_cast<int>(std::clamp<qint64>(earliest - nowMs(), 0, 60'000)));
}

void TXMLServer::ProcessCmdQueue() {
    Timer.stop();
    const auto alive = alive_;
    // Messages that arrive while these run (a handler may pump events) wait for the next tick.
    const quint64 end = nextSeq_;
    while (!CmdQueue.empty() && CmdQueue.front().seq < end) {
        const QueuedCommand entry = std::move(CmdQueue.front());
        CmdQueue.pop_front();
        if (const auto it = connections_.find(entry.connection); it != connections_.end())
            --it->second->queued;
        const QStringList replies = ExecuteCmd(entry.text);
        if (!*alive)
            return;
        for (const QString& reply : replies) {
            if (!SendTo(entry.connection, reply))
                return;
        }
    }
    if (++PingClientCount > limits_.keepAliveAfterTicks) {
        PingClientCount = 0;
        SendToAll(kXmlKeepAlive);
        if (!*alive)
            return;
    }
    // Connections that had reached their share may be read again.
    std::vector<quint64> ids;
    for (const auto& connection : connections_) {
        if (connection.second->socket->bytesAvailable() > 0 ||
            connection.second->framer.buffered() > 0)
            ids.push_back(connection.first);
    }
    for (const quint64 id : ids) {
        ReadClientMessage(id);
        if (!*alive)
            return;
    }
    Timer.start();
}

QStringList TXMLServer::ExecuteCmd(const QString& M) {
    try {
        if (M == kXmlPolicyRequest)
            return {XmlPolicyText(Port())};
        if (M == kXmlAuthRequest)
            return {kXmlAuthReply, LastEvent_};
        return ExecuteRequest(ParseRequestAttributes(M));
    } catch (const std::exception&) {
        // A failing command has no further effect and no reply.
        return {};
    }
}

QStringList TXMLServer::ExecuteRequest(const XmlRequest& request) {
    const std::optional<QString> cmd = request.value(QStringLiteral("cmd"));
    if (!cmd)
        return {};
    const auto number = [&request](const char* name) -> std::optional<int> {
        const std::optional<QString> text = request.value(QString::fromLatin1(name));
        return text ? ParseXmlWholeNumber(*text) : std::nullopt;
    };
    // The canonical name of a source, or for one the player does not know, the field as sent.
    const auto sourceName = [](int source, const QString& field) {
        return source >= 0 && source < static_cast<int>(kXmlSourceNames.size())
                   ? kXmlSourceNames[static_cast<size_t>(source)]
                   : EscapeXmlProtocolText(field);
    };

    if (*cmd == u"play" || *cmd == u"pause") {
        raise(TPlay);
    } else if (*cmd == u"stop") {
        raise(TStop);
    } else if (*cmd == u"next") {
        raise(TNext);
    } else if (*cmd == u"prev") {
        raise(TPrev);
    } else if (*cmd == u"ffstart") {
        raise(TFFPress);
    } else if (*cmd == u"ffend") {
        raise(TFFRelease);
    } else if (*cmd == u"frstart") {
        raise(TFRPress);
    } else if (*cmd == u"frend") {
        raise(TFRRelease);
    } else if (*cmd == u"repeat" || *cmd == u"shuffle") {
        const std::optional<QString> modeName = request.value(QStringLiteral("mode"));
        if (!modeName)
            return {};
        const bool repeat = *cmd == u"repeat";
        const std::optional<int> mode =
            repeat ? XmlRepeatModeFromName(*modeName) : XmlShuffleModeFromName(*modeName);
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
            raise(TRepeat, state_.repeatMode);
        else
            raise(TShuffle, state_.shuffleMode);
    } else if (*cmd == u"getcount") {
        const std::optional<QString> field = request.value(QStringLiteral("field"));
        if (!field)
            return {};
        const int source = Matrix_.GetSourceIndex(*field);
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
            const int list = Matrix_.GetPlaylistIndex(source, *selection);
            count = std::max(0, Matrix_.GetTovikTrackCount(source, list));
            for (int i = 0; i < count; ++i) {
                if (std::optional<RemoteTrackInfo> track = Matrix_.GetTovikTrack(source, list, i))
                    tracks.append(std::move(*track));
            }
        }
        return {BuildXmlTracksReply(QStringLiteral("gettracks"), count, tracks)};
    } else if (*cmd == u"queueget") {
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
