/*
 * Stands in for a device's control connection. A TCP server accepts clients and reads
 * newline-ended lines from each. Each line is logged, queries are answered with reply text that
 * can be changed at run time, and "suspend" and "stream" are passed on to the stream receiver.
 * clients_ holds each live socket's partial line and overflow state, from connection until
 * dropClient or closeClients removes it. The first connection starts the keypad schedule, and
 * setOnline starts or stops listening.
 */
#include "control_link.h"

#include <QHostAddress>
#include <QTimer>

namespace velmor::emulator {

// Connecting newConnection does not start listening; listen or setOnline does that.
ControlLink::ControlLink(const EmulatorOptions& options, EventLog& log, StreamReceiver& receiver)
    : options_(options), log_(log), receiver_(receiver) {
    connect(&server_, &QTcpServer::newConnection, this, &ControlLink::onNewConnection);
}

ControlLink::~ControlLink() {
    // The sockets would otherwise go with the server, after the rest of this object, and
    // their last signals would reach handlers of an object half destroyed.
    // Also the sockets already disconnected and waiting for their deferred delete.
    clients_.clear();
    // Sockets from nextPendingConnection are children of the server, so this finds them all.
    // Disconnecting them from this object first keeps their last signals away from its handlers.
    for (QTcpSocket* client : server_.findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
        client->disconnect(this);
        delete client;
    }
    server_.close();
}

// On failure, *error gets the address, the port and the server's message, so error must not be
// null.
bool ControlLink::listen(QString* error) {
    if (server_.listen(QHostAddress(options_.address), options_.controlPort))
        return true;
    *error = QStringLiteral("control port %1:%2: %3")
                 .arg(options_.address)
                 .arg(options_.controlPort)
                 .arg(server_.errorString());
    return false;
}

// An unknown name returns false and changes nothing. Because handleLine reads options_ for every
// line, a new reply applies from the next line received.
bool ControlLink::setReply(const QString& name, const QString& text) {
    QString* reply = name == "oi"           ? &options_.oiReply
                     : name == "qrx"        ? &options_.qrxReply
                     : name == "ve"         ? &options_.veReply
                     : name == "suspend"    ? &options_.suspendReply
                     : name == "radio-stop" ? &options_.radioStopReply
                     : name == "stream"     ? &options_.streamReply
                                            : nullptr;
    if (!reply)
        return false;
    *reply = text;
    return true;
}

void ControlLink::onNewConnection() {
    // Drains every pending connection, and each one starts with an empty ClientState.
    while (QTcpSocket* client = server_.nextPendingConnection()) {
        clients_.insert(client, ClientState{});
        log_.write("control-connected",
                   {{"peer", client->peerAddress().toString()}, {"port", client->peerPort()}});
        connect(client, &QTcpSocket::readyRead, this, [this, client] { onReadyRead(client); });
        connect(client, &QTcpSocket::disconnected, this, [this, client] { dropClient(client); });
        // Runs for every connection, but startSchedule acts only the first time.
        startSchedule();
    }
}

// Each scheduled line fires afterMs after the first connection. It goes to whichever clients are
// connected at that moment, or is logged as not sent when there are none. The timers belong to
// this object.
void ControlLink::startSchedule() {
    if (scheduleStarted_)
        return;
    scheduleStarted_ = true;
    for (const ScheduledLine& entry : options_.schedule) {
        const QString line = entry.line;
        QTimer::singleShot(entry.afterMs, this, [this, line] { sendKeypadLine(line); });
    }
}

// A socket that closeClients already removed is ignored here. deleteLater is used because this
// runs from the socket's own signal.
void ControlLink::dropClient(QTcpSocket* client) {
    if (clients_.remove(client) == 0)
        return;
    log_.write("control-disconnected");
    client->deleteLater();
}

// At most kMaxLineBytes are read per pass. The client is looked up again on each pass because
// handling a line can remove it.
void ControlLink::onReadyRead(QTcpSocket* client) {
    // Lines are collected here rather than in the socket's buffer, so that a line that never
    // ends cannot grow without bound.
    while (client->bytesAvailable() > 0) {
        auto found = clients_.find(client);
        if (found == clients_.end())
            return;
        const QByteArray chunk = client->read(kMaxLineBytes);
        found->pending += chunk;
        qsizetype end;
        while ((end = found->pending.indexOf('\n')) >= 0) {
            QByteArray line = found->pending.left(end);
            found->pending.remove(0, end + 1);
            // The first line end after an overflow closes the dropped line. The logged size counts
            // the earlier dropped bytes, the tail and the newline, so 5000 dropped bytes plus a
            // 20-byte tail log as 5021.
            if (found->discarding) {
                found->discarding = false;
                log_.write("line-dropped", {{"bytes", double(found->dropped + line.size() + 1)},
                                            {"reason", "longer than the control line limit"}});
                continue;
            }
            // Trailing carriage returns are removed, so lines ending in CRLF and in LF both match.
            while (line.endsWith('\r'))
                line.chop(1);
            // The server writes 7-bit ASCII.
            handleLine(client, QString::fromLatin1(line));
            found = clients_.find(client); // a reply may have found the client gone
            if (found == clients_.end())
                return;
        }
        // After all complete lines are taken, a remainder longer than the limit is thrown away.
        // Further overflows of the same line add to dropped.
        if (found->pending.size() > kMaxLineBytes) {
            found->dropped =
                found->discarding ? found->dropped + found->pending.size() : found->pending.size();
            found->discarding = true;
            found->pending.clear();
        }
    }
}

// Lines are matched exactly after trimming, and case matters. A "suspend" after a radio line
// answers with the radio-stop reply and clears radioPlaying_. A radio line itself gets no answer.
// Nothing is sent when the reply is empty or silent_ is set.
void ControlLink::handleLine(QTcpSocket* client, const QString& line) {
    log_.write("received", {{"line", line}});
    const QString trimmed = line.trimmed();
    QString reply;
    if (trimmed == "?OI") {
        reply = options_.oiReply;
    } else if (trimmed == "?QRX") {
        reply = options_.qrxReply;
    } else if (trimmed == "?VE") {
        reply = options_.veReply;
    } else if (trimmed == "suspend") {
        reply = radioPlaying_ ? options_.radioStopReply : options_.suspendReply;
        radioPlaying_ = false;
        receiver_.suspend();
    } else if (trimmed == "stream") {
        reply = options_.streamReply;
        receiver_.resume();
    } else if (trimmed.startsWith("radio") && !trimmed.startsWith("radio:")) {
        // The device plays the station by itself until the next "suspend".
        radioPlaying_ = true;
    }
    if (!reply.isEmpty() && !silent_)
        send(client, reply, "sent");
}

void ControlLink::send(QTcpSocket* client, const QString& line, const char* kind) {
    // Each line is written in Latin-1 with CRLF, and the flush pushes it out immediately.
    client->write(line.toLatin1() + "\r\n");
    client->flush();
    log_.write(QString::fromLatin1(kind), {{"line", line}});
}

void ControlLink::closeClients() {
    // keys() returns a copy, so removing entries while looping is allowed. Disconnecting before
    // abort keeps dropClient from running, so each client is logged as disconnected only once,
    // with "by" set to device.
    for (QTcpSocket* client : clients_.keys()) {
        clients_.remove(client);
        client->disconnect(this);
        client->abort();
        client->deleteLater();
        log_.write("control-disconnected", {{"by", "device"}});
    }
}

bool ControlLink::setOnline(bool online, QString* error) {
    if (!online) {
        closeClients();
        server_.close();
        log_.write("offline");
        return true;
    }
    // When already listening, this only logs "online" again.
    if (!server_.isListening() && !listen(error))
        return false;
    log_.write("online");
    return true;
}

void ControlLink::sendRaw(const QByteArray& bytes) {
    // The bytes go to every client as they are, with no line ending and no flush.
    for (QTcpSocket* client : clients_.keys())
        client->write(bytes);
    log_.write("raw-sent", {{"bytes", double(bytes.size())}, {"clients", clients_.size()}});
}

void ControlLink::sendKeypadLine(const QString& line) {
    if (clients_.isEmpty()) {
        log_.write("not-sent", {{"line", line}, {"reason", "no control connection"}});
        return;
    }
    for (QTcpSocket* client : clients_.keys())
        send(client, line, "keypad");
}

} // namespace velmor::emulator
