#include "remote/text_control_server.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <exception>
#include <vector>

namespace velmor {

namespace {

// A hook may destroy the server, and with it the std::function being run: run a copy. The
// arguments are copies too, since they may live in the server.
template <typename Hook, typename... Args> void raise(const Hook& hook, Args... args) {
    if (hook) {
        const auto copy = hook;
        copy(args...);
    }
}

} // namespace

struct TClient::Connection {
    // Parentless and deleted later when dropped, since a drop may run inside its own signal.
    QTcpSocket* socket = nullptr;
    TextLineFramer framer;
    // Its lines in CmdQueue.
    int queued = 0;
    QString peer;
};

TClient::TClient(const Limits& limits) : limits_(limits) {
    Timer.setSingleShot(true);
    Timer.setInterval(limits_.commandTick);
    connect(&Timer, &QTimer::timeout, this, [this] { ProcessCmdQueue(); });
    connect(&TextServerSocket, &QTcpServer::newConnection, this, [this] { ClientConnected(); });
    Timer.start();
}

TClient::~TClient() {
    *alive_ = false;
    Timer.stop();
    TextServerSocket.close();
    // No socket still listed is inside one of its own signals: a drop unlists it first.
    for (auto& entry : connections_) {
        QTcpSocket* socket = entry.second->socket;
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        delete socket;
    }
}

void TClient::EnableServer() {
    if (port_ == 0)
        return;
    EnableServer(QHostAddress::Any);
}

bool TClient::EnableServer(const QHostAddress& address) {
    if (TextServerSocket.isListening())
        return true;
    return TextServerSocket.listen(address, port_);
}

void TClient::DisableServer() {
    TextServerSocket.close();
}

quint16 TClient::Port() const {
    return TextServerSocket.isListening() ? TextServerSocket.serverPort() : port_;
}

void TClient::SetTrack(const QString& Value) {
    screen_.track = Value;
    SendTrackText();
}

void TClient::SetArtist(const QString& Value) {
    screen_.artist = Value;
    SendTrackText();
}

void TClient::SetAlbum(const QString& Value) {
    screen_.album = Value;
    SendTrackText();
}

void TClient::SetListLabel(const QString& Value) {
    screen_.listLabel = Value;
    SendTrackText();
}

void TClient::SetButtonState(int Value) {
    screen_.buttonState = Value;
    SendToAll(TextButtonStateLine(Value));
}

void TClient::SetRepeatMode(int Value) {
    screen_.repeatMode = Value;
    SendMode();
}

void TClient::SetShuffleMode(int Value) {
    screen_.shuffleMode = Value;
    SendMode();
}

void TClient::SetPlayState(int Value) {
    screen_.playState = Value;
    SendTrackInfo();
}

void TClient::SetSongPosition(int Milliseconds) {
    screen_.songPosition = Milliseconds;
    SendTrackInfo();
}

void TClient::SetSongLength(int Milliseconds) {
    screen_.songLength = Milliseconds;
    SendTrackInfo();
}

void TClient::SetVolume(int Value) {
    screen_.volume = Value;
    SendToAll(TextVolumeLine(Value));
}

void TClient::SetClientList(const QStringList& Value) {
    FClientList = Value;
    // What goes out is the list as it is now: a drop inside the sends may run a hook that
    // changes it.
    const QStringList lines = FClientList;
    const auto alive = alive_;
    SendToAll(TextClearListLine());
    for (const QString& line : lines) {
        if (!*alive)
            return;
        SendToAll(TextListItemLine(line));
    }
    if (*alive)
        SetButtonState(kTextButtonsAll);
}

void TClient::HighlightLine(int LineNo) {
    HighlightLineNo = LineNo;
    SendToAll(TextHighlightLine(LineNo));
}

void TClient::RaiseMessage(const QString& Msg) {
    SendToAll(TextRaiseMessageLine(Msg));
}

void TClient::SendTrackText() {
    SendToAll(TextTrackTextLine(screen_.track, screen_.artist, screen_.album, screen_.listLabel));
}

void TClient::SendMode() {
    SendToAll(TextModeLine(screen_.repeatMode, screen_.shuffleMode));
}

void TClient::SendTrackInfo() {
    SendToAll(TextTrackInfoLine(screen_.playState, screen_.songPosition, screen_.songLength));
}

void TClient::SendToAll(const QString& cmd) {
    std::vector<quint64> ids;
    ids.reserve(connections_.size());
    for (const auto& entry : connections_)
        ids.push_back(entry.first);
    for (const quint64 id : ids) {
        if (!SendTo(id, cmd))
            return;
    }
}

bool TClient::SendTo(quint64 id, const QString& cmd) {
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return true;
    QTcpSocket* socket = it->second->socket;
    if (socket->state() != QAbstractSocket::ConnectedState)
        return true;
    const QByteArray bytes = TextWireBytes(cmd);
    // Hand the kernel what it takes now, so only what the display leaves unread counts.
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

void TClient::ClientConnected() {
    const auto alive = alive_;
    while (QTcpSocket* socket = TextServerSocket.nextPendingConnection()) {
        socket->setParent(nullptr);
        // Qt stops taking bytes from the kernel past this, so a connection that is not being
        // read holds its display back through TCP instead of growing our memory.
        socket->setReadBufferSize(limits_.maxLineBytes + 1);
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        connection->framer = TextLineFramer(limits_.maxLineBytes);
        connection->peer = socket->peerAddress().toString();
        const QString peer = connection->peer;
        const quint64 id = nextConnection_++;
        ++ClientCount_;
        ConnectedIP_ = peer;
        connections_.emplace(id, std::move(connection));
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { ReadClientMessage(id); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { DropConnection(id); });
        if (socket->state() != QAbstractSocket::ConnectedState) {
            DropConnection(id);
            if (!*alive)
                return;
            continue;
        }
        if (!SendInitialScreen(id))
            return;
        raise(TClientConnect, peer);
        if (!*alive)
            return;
        if (connections_.count(id) && socket->bytesAvailable() > 0)
            ReadClientMessage(id);
        if (!*alive)
            return;
    }
}

bool TClient::SendInitialScreen(quint64 id) {
    QStringList lines;
    lines.reserve(FClientList.size() + 3);
    for (const QString& line : FClientList)
        lines.append(TextListItemLine(line));
    lines.append(TextButtonStateLine(screen_.buttonState));
    lines.append(TextStatusLine(screen_));
    lines.append(TextInitDisplayLine(ShowComponents));
    for (const QString& line : lines) {
        if (!SendTo(id, line))
            return false;
    }
    return true;
}

void TClient::DropConnection(quint64 id) {
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    const std::unique_ptr<Connection> connection = std::move(it->second);
    connections_.erase(it);
    // Nothing it sent runs any more.
    std::erase_if(CmdQueue, [id](const QueuedCommand& entry) { return entry.connection == id; });
    QObject::disconnect(connection->socket, nullptr, this, nullptr);
    connection->socket->abort();
    connection->socket->deleteLater();
    ClientCount_ = std::max(0, ClientCount_ - 1);
    DisconnectedIP_ = connection->peer;
    raise(TClientDisconnect, connection->peer);
}

void TClient::ReadClientMessage(quint64 id) {
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    Connection& connection = *it->second;
    while (connection.queued < limits_.maxQueuedPerConnection) {
        if (std::optional<QString> line = connection.framer.next()) {
            CmdQueue.push_back({id, nextSeq_++, std::move(*line)});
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
        connection.framer.append(chunk);
    }
}

void TClient::ProcessCmdQueue() {
    Timer.stop();
    const auto alive = alive_;
    // Lines that arrive while these run (a hook may pump events) wait for the next tick.
    const quint64 end = nextSeq_;
    while (!CmdQueue.empty() && CmdQueue.front().seq < end) {
        const QueuedCommand entry = std::move(CmdQueue.front());
        CmdQueue.pop_front();
        if (const auto it = connections_.find(entry.connection); it != connections_.end())
            --it->second->queued;
        ExecuteCmd(entry.text);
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

void TClient::ExecuteCmd(const QString& line) {
    using Kind = TextCommand::Kind;
    const auto alive = alive_;
    try {
        const TextCommand command = ParseTextCommand(line);
        switch (command.kind) {
        case Kind::Play:
            raise(TPlay);
            break;
        case Kind::Stop:
            raise(TStop);
            break;
        case Kind::Next:
            raise(TNext);
            break;
        case Kind::Prev:
            raise(TPrev);
            break;
        case Kind::ListSelect:
            SetButtonState(kTextButtonsList);
            if (!*alive)
                return;
            FListBoxItemNo = command.value;
            raise(TOnList, command.value);
            break;
        case Kind::Menu:
            SetButtonState(kTextButtonsList);
            if (*alive)
                raise(TOnMenu);
            break;
        case Kind::FFPress:
            SetButtonState(kTextButtonsFastForward);
            if (*alive)
                raise(TFFPress);
            break;
        case Kind::FFRelease:
            SetButtonState(kTextButtonsAll);
            if (*alive)
                raise(TFFRelease);
            break;
        case Kind::FRPress:
            SetButtonState(kTextButtonsFastRewind);
            if (*alive)
                raise(TFRPress);
            break;
        case Kind::FRRelease:
            SetButtonState(kTextButtonsAll);
            if (*alive)
                raise(TFRRelease);
            break;
        case Kind::Repeat:
            SetRepeatMode(command.value);
            if (*alive)
                raise(TRepeat, command.value);
            break;
        case Kind::Shuffle:
            SetShuffleMode(command.value);
            if (*alive)
                raise(TShuffle, command.value);
            break;
        case Kind::Volume:
            SetVolume(command.value);
            if (*alive)
                raise(TVolume, command.value);
            break;
        case Kind::ClientReady:
            raise(TClientReady);
            break;
        case Kind::None:
            break;
        }
    } catch (const std::exception&) {
        // A failing command has no further effect.
    }
}

} // namespace velmor
