/*
 * Implements the text server. ControlConnections accepts displays, frames their bytes into lines
 * and hands each line to ExecuteCmd, which turns it into a hook call. The setters store into
 * screen_ or FClientList and push one protocol line to every display, and SendInitialScreen
 * replays that stored state to a newcomer. Any hook or dropped connection may destroy the server,
 * so each callback copies alive_ first and tests it after every step that can run a hook.
 */
#include "remote/text_control_server.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <exception>

namespace velmor {

TClient::TClient(const Limits& limits)
    : connections_({limits.commandTick, limits.maxLineBytes, limits.maxQueuedPerConnection,
                    limits.maxSendBacklog},
                   [max = limits.maxLineBytes] {
                       // Each connection gets its own TextLineFramer, capped at maxLineBytes,
                       // built by this factory.
                       return std::make_unique<FramerCutter<TextLineFramer>>(TextLineFramer(max));
                   }) {
    connections_.setPort(kDefaultTextServerPort);
    connections_.onConnected = [this](quint64 id, const QString& peer) {
        // The copy keeps the flag itself alive even if a hook deletes this object, so the test
        // below still reads valid memory.
        const auto alive = alive_;
        RaiseHook(FClientsChanged, peer, true, connections_.clientCount());
        // TClientConnect fires only after the whole initial screen went out, so a new display has
        // the stored state before the player hears of it.
        if (*alive && SendInitialScreen(id))
            RaiseHook(TClientConnect, peer);
    };
    connections_.onMessage = [this](quint64, const QString& line) { ExecuteCmd(line); };
    connections_.onDisconnected = [this](const QString& peer) {
        const auto alive = alive_;
        // FClientsChanged runs first and may destroy the server, hence the check before
        // TClientDisconnect.
        RaiseHook(FClientsChanged, peer, false, connections_.clientCount());
        if (*alive)
            RaiseHook(TClientDisconnect, peer);
    };
}

// Callbacks holding a copy of alive_ see false from here on and stop touching the object.
TClient::~TClient() {
    *alive_ = false;
}

void TClient::EnableServer() {
    // A stored port of 0 leaves the server off; only the overload that takes an address listens
    // with port 0.
    if (connections_.port() == 0)
        return;
    EnableServer(QHostAddress::Any);
}

bool TClient::EnableServer(const QHostAddress& address) {
    return connections_.listen(address);
}

void TClient::DisableServer() {
    connections_.close();
}

void TClient::SetTrack(const QString& Value) {
    // Track, artist, album and list label share one TrackText line, so changing any one of them
    // resends all four.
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
    // Play state, position and length likewise share one TrackInfo line.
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
    // Alive is checked before each item because any send may drop a display and run a hook that
    // frees the server.
    for (const QString& line : lines) {
        if (!*alive)
            return;
        SendToAll(TextListItemLine(line));
    }
    // The list ends by restoring every button, the same state that FFRelease and FRRelease set.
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
    connections_.sendToAll(TextWireBytes(cmd));
}

bool TClient::SendTo(quint64 id, const QString& cmd) {
    return connections_.send(id, TextWireBytes(cmd));
}

bool TClient::SendInitialScreen(quint64 id) {
    // The newcomer gets the list items, the button state, the full status and finally InitDisplay,
    // in that order; unlike SetClientList, no ClearList is sent first.
    QStringList lines;
    lines.reserve(FClientList.size() + 3);
    for (const QString& line : FClientList)
        lines.append(TextListItemLine(line));
    lines.append(TextButtonStateLine(screen_.buttonState));
    lines.append(TextStatusLine(screen_));
    lines.append(TextInitDisplayLine(ShowComponents));
    for (const QString& line : lines) {
        // Stops at the first send that reports false, and the caller then skips TClientConnect.
        if (!SendTo(id, line))
            return false;
    }
    return true;
}

void TClient::ExecuteCmd(const QString& line) {
    using Kind = TextCommand::Kind;
    const auto alive = alive_;
    // Parsing and every case run inside the try, so an exception from parsing or from a hook only
    // ends this one line.
    try {
        const TextCommand command = ParseTextCommand(line);
        switch (command.kind) {
        case Kind::Play:
            RaiseHook(TPlay);
            break;
        case Kind::Stop:
            RaiseHook(TStop);
            break;
        case Kind::Next:
            RaiseHook(TNext);
            break;
        case Kind::Prev:
            RaiseHook(TPrev);
            break;
        case Kind::ListSelect:
            // The button state goes to every display before the hook runs, and that send may drop
            // a display and free the server; the selected entry is stored in FListBoxItemNo only
            // if the server survived.
            SetButtonState(kTextButtonsList);
            if (!*alive)
                return;
            FListBoxItemNo = command.value;
            RaiseHook(TOnList, command.value);
            break;
        case Kind::Menu:
            SetButtonState(kTextButtonsList);
            if (*alive)
                RaiseHook(TOnMenu);
            break;
        case Kind::FFPress:
            SetButtonState(kTextButtonsFastForward);
            if (*alive)
                RaiseHook(TFFPress);
            break;
        case Kind::FFRelease:
            SetButtonState(kTextButtonsAll);
            if (*alive)
                RaiseHook(TFFRelease);
            break;
        case Kind::FRPress:
            SetButtonState(kTextButtonsFastRewind);
            if (*alive)
                RaiseHook(TFRPress);
            break;
        case Kind::FRRelease:
            SetButtonState(kTextButtonsAll);
            if (*alive)
                RaiseHook(TFRRelease);
            break;
        case Kind::Repeat:
            // Repeat, shuffle and volume update the stored screen and echo the new value to all
            // displays before the player's hook sees it.
            SetRepeatMode(command.value);
            if (*alive)
                RaiseHook(TRepeat, command.value);
            break;
        case Kind::Shuffle:
            SetShuffleMode(command.value);
            if (*alive)
                RaiseHook(TShuffle, command.value);
            break;
        case Kind::Volume:
            SetVolume(command.value);
            if (*alive)
                RaiseHook(TVolume, command.value);
            break;
        case Kind::ClientReady:
            RaiseHook(TClientReady);
            break;
        // Unknown or malformed lines parse to None and are ignored.
        case Kind::None:
            break;
        }
    } catch (const std::exception&) {
        // A failing command has no further effect.
    }
}

} // namespace velmor
