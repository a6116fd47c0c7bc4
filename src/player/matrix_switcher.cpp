#include "player/matrix_switcher.h"

#include "player/player_commands.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <map>
#include <vector>

namespace velmor {

namespace {

// Qt's own read buffer for the control link; it stops reading from the kernel beyond this, so a
// flooding device is held back by TCP instead of by our memory.
constexpr qint64 kSocketReadBufferBytes = 64 * 1024;
// A device that has not taken this much of our lines is not reading; later lines are dropped
// rather than buffered without end.
constexpr qint64 kMaxUnsentBytes = 64 * 1024;

// The greeting's probes go out as they stand.
const QByteArray kProbeOI = "?OI\r\n";
const QByteArray kProbeQRX = "?QRX\r\n";
const QByteArray kProbeVE = "?VE\r\n";

std::unique_ptr<QTimer> makeTimer(QObject* context, int intervalMs, std::function<void()> fired) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setInterval(intervalMs);
    QObject::connect(timer.get(), &QTimer::timeout, context, std::move(fired));
    return timer;
}

// One timer per poll interval drives the polls of every link in the process: four rooms wake
// the main thread 50 times a second rather than 200, which is most of an idle link's cost.
// Each link is still polled once per interval. Main thread only; a clock lives while it has
// links, so no timer outlives the application object.
class PollClock {
public:
    static void add(TMatrixSwitcher* link, int intervalMs, std::function<void()> poll) {
        std::unique_ptr<PollClock>& clock = clocks()[intervalMs];
        if (!clock)
            clock.reset(new PollClock(intervalMs));
        clock->links_.push_back({link, std::move(poll)});
        if (!clock->timer_.isActive())
            clock->timer_.start();
    }
    static void remove(TMatrixSwitcher* link, int intervalMs) {
        auto found = clocks().find(intervalMs);
        if (found == clocks().end())
            return;
        auto& links = found->second->links_;
        std::erase_if(links, [link](const Entry& e) { return e.link == link; });
        // Not inside its own tick: that one still walks its list.
        if (links.empty() && !found->second->ticking_)
            clocks().erase(found);
    }

private:
    struct Entry {
        TMatrixSwitcher* link;
        std::function<void()> poll;
    };

    explicit PollClock(int intervalMs) {
        timer_.setInterval(intervalMs);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { tick(); });
    }
    static std::map<int, std::unique_ptr<PollClock>>& clocks() {
        static std::map<int, std::unique_ptr<PollClock>> all;
        return all;
    }

    // A poll may free or add links, also this clock's last one.
    void tick() {
        ticking_ = true;
        std::vector<TMatrixSwitcher*> order;
        for (const Entry& e : links_)
            order.push_back(e.link);
        for (TMatrixSwitcher* link : order) {
            auto found = std::find_if(links_.begin(), links_.end(),
                                      [link](const Entry& e) { return e.link == link; });
            if (found == links_.end())
                continue;
            std::function<void()> poll = found->poll;
            poll();
        }
        ticking_ = false;
        // Freed by the next add or remove; not here, inside its own timer's signal.
        if (links_.empty())
            timer_.stop();
    }

    QTimer timer_;
    std::vector<Entry> links_;
    bool ticking_ = false;
};

} // namespace

void TMatrixSwitcher::startPolling() {
    if (pollRunning_)
        return;
    pollRunning_ = true;
    PollClock::add(this, timing_.pollIntervalMs, [this] { poll(); });
}

void TMatrixSwitcher::stopPolling() {
    if (!pollRunning_)
        return;
    pollRunning_ = false;
    PollClock::remove(this, timing_.pollIntervalMs);
}

int TMatrixSwitcher::PanelStateFor(int result) {
    switch (result) {
    case kIPAMConnected:
    case kSwitcherConnected:
    case kPCPlayer:
        return 0;
    default:
        return 5;
    }
}

QString TMatrixSwitcher::StateLabelFor(int result) {
    switch (result) {
    case kIPAMConnected:
        return kTextIPAM;
    case kSwitcherConnected:
        return kTextSwitcher;
    case kInvalidFirmware:
        return kTextInvalidFirmware;
    case kPCPlayer:
        return kTextPCPlayer;
    default:
        return kTextNoConnection;
    }
}

TMatrixSwitcher::TMatrixSwitcher(const QString& Name, const QString& Address, int Port, int Slot,
                                 TMatrixSwitcherParts parts, MatrixSwitcherTiming timing)
    : timing_(timing), parts_(std::move(parts)) {
    // 1
    StateLabel = kTextAttempting;
    CustomQueue = false;
    NetworkedPlayer = Slot > 0;
    OpenTextControlServer = Port != 0;
    InternetRadioState = 0;
    MSName = Name;
    IPAddress = Address;
    SlotNumber = Slot;
    ControlPort = 3 * Slot + Port;

    // 2
    if (NetworkedPlayer) {
        TCPCmdSocket = std::make_unique<QTcpSocket>();
        TCPCmdSocket->setReadBufferSize(kSocketReadBufferBytes);
        QObject::connect(TCPCmdSocket.get(), &QTcpSocket::connected, &context_,
                         [this] { onConnected(); });
        QObject::connect(TCPCmdSocket.get(), &QTcpSocket::errorOccurred, &context_, [this] {
            if (phase_ == Phase::Connecting)
                onConnectFailed();
        });
        QObject::connect(TCPCmdSocket.get(), &QTcpSocket::readyRead, &context_, [this] {
            if (replyHandler_)
                takeReplyLines();
        });
        // A closed link fails the awaited reply at once, as a read on it would.
        QObject::connect(TCPCmdSocket.get(), &QTcpSocket::disconnected, &context_, [this] {
            if (!replyHandler_)
                return;
            takeReplyLines();
            if (replyHandler_)
                endReply(false, {});
        });
        connectTimer_ = makeTimer(&context_, timing_.connectTimeoutMs, [this] {
            if (phase_ == Phase::Connecting)
                onConnectFailed();
        });
        replyTimer_ = makeTimer(&context_, timing_.readTimeoutMs, [this] {
            if (replyHandler_)
                endReply(false, {});
        });
    }

    // 3
    PrioritySendQueue = std::make_unique<TPriorityQueue>();
    PrioritySendQueue->setSender([this](const QString& CmdFromQueue) { WriteLine(CmdFromQueue); });

    // 4
    if (NetworkedPlayer) {
        CyclePingCount = 0;
        ReconnectTimer =
            makeTimer(&context_, timing_.reconnectIntervalMs, [this] { onReconnectTimer(); });
    }

    // 5, 6
    if (parts_.trackQueue)
        TrackQueue = parts_.trackQueue(*this);
    if (parts_.controlPanel)
        controlPanel_ = parts_.controlPanel(*this);

    // 7, 8
    RemoteListLines.clear();
    if (parts_.textServer)
        TextControlServer = parts_.textServer(*this);
    if (Port != 0 && parts_.registerDiscovery)
        parts_.registerDiscovery(*this);
    RemoteListLines = {"Artists",   "Albums",    "Genres",        "Years",
                       "New Music", "Playlists", "Internet Radio"};
    RemoteListDepth = 0;

    // 9
    if (parts_.xmlServer)
        XMLTovikServer = parts_.xmlServer(*this);
    if (XMLTovikServer) {
        XMLTovikServer->setStreaming(Slot == 0);
        if (NetworkedPlayer && Port != 0)
            XMLTovikServer->setListening(true);
    }

    // 10
    CurSourceIndex = 0;
    SourcePrevPrevName = "Playlists";
    SourcePrevName = "Internet Radio";
    SourceCurName = "Artists";
    SourceNextName = "Albums";
    SourceNextNextName = "Genres";
    CurPlaylistIndex = 0;
    HoldOffsuspendCmd = false;
    ClosingFlag = false;

    if (parts_.commands)
        ownCommands_ = parts_.commands(*this);
}

TMatrixSwitcher::~TMatrixSwitcher() {
    ClosingFlag = true;
    *alive_ = false;
    // Nothing may start a command on this player from here on: closing the stream and saving
    // the queue process events, and a poll or a server's command run then would reach a
    // half-freed player.
    stopPolling();
    for (QTimer* timer : {ReconnectTimer.get(), connectTimer_.get(), replyTimer_.get()})
        if (timer)
            timer->stop();
    if (TCPCmdSocket)
        QObject::disconnect(TCPCmdSocket.get(), nullptr, &context_, nullptr);
    for (LinkControlServer* server : {TextControlServer.get(), XMLTovikServer.get()}) {
        if (server) {
            server->setListening(false);
            server->stop();
        }
    }
    // The queue reports its own end while it is freed; nothing of this player may answer.
    if (TrackQueue) {
        TrackQueue->UserSelectedTrack = nullptr;
        TrackQueue->UserSelectedRepeatOne = nullptr;
        TrackQueue->UserSelectedShuffleState = nullptr;
        TrackQueue->QueueChanged = nullptr;
    }
    if (controlPanel_)
        controlPanel_->stop();
    replyHandler_ = nullptr;
    exchanges_.clear();
    ownCommands_.reset(); // the keypads' answers go first: they reach the queue and the stream
    commands_ = nullptr;

    if (MSPlayerStream) {
        MSPlayerStream->FTrackComplete = nullptr;
        try {
            MSPlayerStream->CloseStream();
        } catch (...) {
        }
        MSPlayerStream.reset();
    }
    TrackQueue.reset(); // saves it
    CurrentTrack.reset();
    controlPanel_.reset();
    if (TCPCmdSocket)
        TCPCmdSocket->abort();
    TCPCmdSocket.reset();
    ReconnectTimer.reset();
    connectTimer_.reset();
    replyTimer_.reset();
    PrioritySendQueue.reset();
    XMLTovikServer.reset();
    TextControlServer.reset();
    RemoteListLines.clear();
}

bool TMatrixSwitcher::controlLinkConnected() const {
    return TCPCmdSocket && TCPCmdSocket->state() == QAbstractSocket::ConnectedState;
}

void TMatrixSwitcher::setState(const QString& label, int panelState) {
    if (StateLabel == label && PanelState == panelState)
        return;
    StateLabel = label;
    PanelState = panelState;
    if (controlPanel_)
        controlPanel_->showLinkState(panelState);
    if (FStateChanged)
        FStateChanged(this);
}

// ---- Connecting and the greeting

int TMatrixSwitcher::ConnectToMS() {
    if (!NetworkedPlayer) {
        UnitType = kUnitPC;
        if (!MSPlayerStream) {
            MSPlayerStream = std::make_unique<TMSPlayerStream>(QString(), timing_.stream);
            MSPlayerStream->FTrackComplete = [this](TMSPlayerStream* stream) {
                if (FStreamTrackComplete)
                    FStreamTrackComplete(stream);
            };
        }
        if (OpenTextControlServer && TextControlServer)
            TextControlServer->setListening(true);
        finishConnect(kPCPlayer);
        return kPCPlayer;
    }
    if (phase_ == Phase::Connecting || phase_ == Phase::Greeting)
        return -1;
    phase_ = Phase::Connecting;
    UnitType = kUnitNone;
    CyclePingCount = 0;
    stopPolling();
    pollOnFinish_ = false;
    pollResumePending_ = false;
    // Whatever waited on the old connection fails; the in-flight exchange is the front one.
    replyTimer_->stop();
    replyHandler_ = nullptr;
    const std::shared_ptr<bool> alive = alive_;
    failExchanges();
    if (!*alive)
        return -1;
    TCPCmdSocket->abort();
    reader_.clear();
    connectTimer_->start();
    TCPCmdSocket->connectToHost(IPAddress, timing_.controlPort);
    return -1;
}

void TMatrixSwitcher::onConnected() {
    if (phase_ != Phase::Connecting)
        return;
    connectTimer_->stop();
    phase_ = Phase::Greeting;
    greetingLinesSkipped_ = 0;
    writeRaw(kProbeOI);
    awaitReply([this](bool ok, const QString& reply) { onOIReply(ok, reply); });
}

void TMatrixSwitcher::onConnectFailed() {
    connectTimer_->stop();
    TCPCmdSocket->abort();
    phase_ = Phase::Idle;
    ReconnectTimer->start();
    setState(StateLabel, 0);
    finishConnect(kNoConnection);
}

void TMatrixSwitcher::onOIReply(bool ok, const QString& reply) {
    if (!ok || reply != "SUP?") {
        finishConnect(kNoConnection);
        return;
    }
    UnitType = kUnitIPAM;
    writeRaw(kProbeQRX);
    awaitReply([this](bool okQRX, const QString& replyQRX) { onQRXReply(okQRX, replyQRX); });
}

void TMatrixSwitcher::onQRXReply(bool ok, const QString& reply) {
    if (ok && reply == "G'DAY QRX")
        UnitType = kUnitSwitcher;
    writeRaw(kProbeVE);
    awaitReply([this](bool okVE, const QString& replyVE) { onVEReply(okVE, replyVE); });
}

void TMatrixSwitcher::onVEReply(bool ok, const QString& reply) {
    FirmwareVersion = ok ? ParseFirmwareVersion(reply) : 0;
    if (FirmwareVersion < kMinimumFirmwareVersion)
        UnitType = kUnitOldFirmware;
    if (!ok) {
        // No answer to the version query is no usable firmware; the link tries again later
        // rather than keeping a device that went quiet halfway through the greeting.
        TCPCmdSocket->abort();
        ReconnectTimer->start();
        StateLabel = kTextAttempting;
        finishConnect(kInvalidFirmware);
        return;
    }
    // The poll starts once the attempt is over: nothing may be dispatched to a player whose
    // stream is being replaced (closing the old one processes events).
    pollOnFinish_ = true;
    if (XMLTovikServer)
        XMLTovikServer->setStreaming(true);
    if (OpenTextControlServer && TextControlServer)
        TextControlServer->setListening(true);
    StateLabel = kTextAttempting;

    if (UnitType == kUnitOldFirmware) {
        finishConnect(kInvalidFirmware);
        return;
    }
    const int result = UnitType == kUnitIPAM ? kIPAMConnected : kSwitcherConnected;
    Exchange("suspend", "OK", [this, result](bool) {
        makePlayerStream(
            [this, result](bool opened) { finishConnect(opened ? result : kStreamFailed); });
    });
}

void TMatrixSwitcher::makePlayerStream(std::function<void(bool opened)> done) {
    const std::shared_ptr<bool> alive = alive_;
    if (MSPlayerStream) {
        // The old stream's connection goes to a device that has since been lost; nothing may
        // use it any more.
        std::unique_ptr<TMSPlayerStream> old = std::move(MSPlayerStream);
        old->FTrackComplete = nullptr;
        try {
            old->CloseStream();
        } catch (...) {
        }
        if (!*alive)
            return;
    }
    try {
        MSPlayerStream =
            std::make_unique<TMSPlayerStream>(IPAddress, timing_.stream, timing_.streamPort);
        MSPlayerStream->FTrackComplete = [this](TMSPlayerStream* stream) {
            if (FStreamTrackComplete)
                FStreamTrackComplete(stream);
        };
        // A device that takes the control link but drops the stream connection's packets holds
        // only its own link while the connect times out. The outcome is dropped with the stream.
        MSPlayerStream->OpenStreamInBackground(std::move(done));
    } catch (...) {
        if (*alive)
            done(false);
    }
}

void TMatrixSwitcher::finishConnect(int result) {
    lastConnectResult_ = result;
    if (reconnectAttempt_ && result < kIPAMConnected && TCPCmdSocket)
        TCPCmdSocket->abort();
    reconnectAttempt_ = false;
    if (pollOnFinish_) {
        pollOnFinish_ = false;
        startPolling();
    }
    if (NetworkedPlayer)
        phase_ = pollRunning_ ? Phase::Up : Phase::Idle;
    const std::shared_ptr<bool> alive = alive_;
    setState(StateLabelFor(result), PanelStateFor(result));
    if (*alive && FConnectFinished)
        FConnectFinished(this, result);
}

// ---- Reply lines and exchanges

void TMatrixSwitcher::awaitReply(ReplyHandler handler) {
    replyHandler_ = std::move(handler);
    replyRule_ = ReplyLineRule();
    replyTimer_->start();
    takeReplyLines();
}

void TMatrixSwitcher::takeReplyLines() {
    while (replyHandler_) {
        fillReader();
        QString line;
        if (!reader_.takeLine(&line))
            return;
        QString reply;
        switch (replyRule_.take(line, &reply)) {
        case ReplyLineRule::Verdict::Skip:
            replyTimer_->start(); // each read has its own time-out
            break;
        case ReplyLineRule::Verdict::Reply:
            // A keypad press relayed during the greeting is no answer to a probe: taken as one,
            // it would leave a present device unconnected for good, or mistaken for an older
            // one. It is dropped (nothing is up to run it) and the read goes on, a bounded
            // number of times, each line with its own time-out.
            if (phase_ == Phase::Greeting && greetingLinesSkipped_ < kMaxGreetingLinesSkipped &&
                ParseIncomingLine(reply).command != IncomingCommand::None) {
                ++greetingLinesSkipped_;
                replyTimer_->start();
                break;
            }
            endReply(true, reply);
            return;
        case ReplyLineRule::Verdict::Fail:
            endReply(false, {});
            return;
        }
    }
}

void TMatrixSwitcher::endReply(bool ok, const QString& reply) {
    replyTimer_->stop();
    ReplyHandler handler = std::move(replyHandler_);
    replyHandler_ = nullptr;
    handler(ok, reply);
}

void TMatrixSwitcher::Exchange(const QString& command, const QString& expected,
                               std::function<void(bool ok)> done) {
    if (!NetworkedPlayer) {
        if (done)
            done(true);
        return;
    }
    if (!controlLinkConnected() || phase_ == Phase::Connecting) {
        if (done)
            done(false);
        return;
    }
    exchanges_.push_back({command, expected, std::move(done)});
    startNextExchange();
}

void TMatrixSwitcher::startNextExchange() {
    if (exchangeInFlight_ || replyHandler_ || exchanges_.empty())
        return;
    if (!controlLinkConnected()) {
        failExchanges();
        return;
    }
    exchangeInFlight_ = true;
    WriteLine(exchanges_.front().command);
    awaitReply([this](bool ok, const QString& reply) {
        if (exchanges_.empty())
            return;
        PendingExchange exchange = std::move(exchanges_.front());
        exchanges_.pop_front();
        exchangeInFlight_ = false;
        const std::shared_ptr<bool> alive = alive_;
        if (exchange.done)
            exchange.done(ok && reply == exchange.expected);
        if (*alive)
            startNextExchange();
    });
}

void TMatrixSwitcher::failExchanges() {
    const std::shared_ptr<bool> alive = alive_;
    std::deque<PendingExchange> failed;
    failed.swap(exchanges_);
    exchangeInFlight_ = false;
    for (PendingExchange& exchange : failed) {
        if (exchange.done)
            exchange.done(false);
        if (!*alive)
            return;
    }
}

// ---- Writing and reading

void TMatrixSwitcher::WriteLine(const QString& command) {
    if (!NetworkedPlayer || !controlLinkConnected())
        return;
    writeRaw(EncodeCommandLine(command));
}

void TMatrixSwitcher::writeRaw(const QByteArray& bytes) {
    if (!controlLinkConnected() || TCPCmdSocket->bytesToWrite() > kMaxUnsentBytes)
        return;
    TCPCmdSocket->write(bytes);
}

void TMatrixSwitcher::fillReader() {
    while (!reader_.hasLine() && TCPCmdSocket->bytesAvailable() > 0)
        reader_.append(TCPCmdSocket->read(ControlLineReader::kReadChunkBytes));
}

// ---- The poll, loss and reconnect

// A poll that a handler's nested event processing would start inside another is skipped, as a
// timer disabled for the length of the poll would skip it.
void TMatrixSwitcher::poll() {
    if (!pollRunning_ || inPoll_)
        return;
    // While an exchange waits for its reply the link is its alone, as if the poll were held.
    if (exchangeInFlight_ || replyHandler_)
        return;
    if (pollResumePending_) {
        pollResumePending_ = false;
        finishPoll();
        return;
    }
    if (!controlLinkConnected()) {
        loseLink();
        return;
    }
    const std::shared_ptr<bool> alive = alive_;
    inPoll_ = true;
    try {
        fillReader();
        QString line;
        if (reader_.takeLine(&line)) {
            if (FLineReceived)
                FLineReceived(this, line);
            if (!*alive)
                return;
            if (commands_)
                DispatchIncomingLine(ParseIncomingLine(line), *commands_);
            if (!*alive)
                return;
        }
    } catch (...) {
        if (!*alive)
            return;
        inPoll_ = false;
        loseLink();
        return;
    }
    inPoll_ = false;
    if (!pollRunning_)
        return;
    // The handler's exchange finishes first; the rest of this poll runs after it.
    if (exchangeInFlight_ || replyHandler_) {
        pollResumePending_ = true;
        return;
    }
    finishPoll();
}

void TMatrixSwitcher::finishPoll() {
    try {
        if (++CyclePingCount > timing_.keepAlivePolls) {
            WriteLine("?OI");
            CyclePingCount = 0;
        }
        PrioritySendQueue->ProcessQueue();
    } catch (...) {
        loseLink();
    }
}

void TMatrixSwitcher::loseLink() {
    stopPolling();
    pollResumePending_ = false;
    phase_ = Phase::Lost;
    const std::shared_ptr<bool> alive = alive_;
    if (replyHandler_)
        endReply(false, {});
    if (!*alive)
        return;
    if (commands_)
        commands_->DoStop();
    if (!*alive)
        return;
    ReconnectTimer->start();
    if (XMLTovikServer)
        XMLTovikServer->setStreaming(false);
}

void TMatrixSwitcher::onReconnectTimer() {
    ReconnectTimer->stop();
    const std::shared_ptr<bool> alive = alive_;
    setState(kTextNoConnection, 0);
    if (!*alive)
        return;
    reconnectAttempt_ = true;
    ConnectToMS();
}

} // namespace velmor
