#include "control_link.h"

#include <QHostAddress>
#include <QTimer>

namespace velmor::emulator {

ControlLink::ControlLink(const EmulatorOptions& options, EventLog& log, StreamReceiver& receiver)
    : options_(options), log_(log), receiver_(receiver) {
    connect(&server_, &QTcpServer::newConnection, this, &ControlLink::onNewConnection);
}

bool ControlLink::listen(QString* error) {
    if (server_.listen(QHostAddress(options_.address), options_.controlPort))
        return true;
    *error = QStringLiteral("control port %1:%2: %3")
                 .arg(options_.address)
                 .arg(options_.controlPort)
                 .arg(server_.errorString());
    return false;
}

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
    while (QTcpSocket* client = server_.nextPendingConnection()) {
        clients_.append(client);
        log_.write("control-connected",
                   {{"peer", client->peerAddress().toString()}, {"port", client->peerPort()}});
        connect(client, &QTcpSocket::readyRead, this, [this, client] { onReadyRead(client); });
        connect(client, &QTcpSocket::disconnected, this, [this, client] {
            clients_.removeAll(client);
            log_.write("control-disconnected");
            client->deleteLater();
        });
        startSchedule();
    }
}

void ControlLink::startSchedule() {
    if (scheduleStarted_)
        return;
    scheduleStarted_ = true;
    for (const ScheduledLine& entry : options_.schedule) {
        const QString line = entry.line;
        QTimer::singleShot(entry.afterMs, this, [this, line] { sendKeypadLine(line); });
    }
}

void ControlLink::onReadyRead(QTcpSocket* client) {
    while (client->canReadLine()) {
        QByteArray line = client->readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        // The server writes 7-bit ASCII.
        handleLine(client, QString::fromLatin1(line));
    }
}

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
    if (!reply.isEmpty())
        send(client, reply, "sent");
}

void ControlLink::send(QTcpSocket* client, const QString& line, const char* kind) {
    client->write(line.toLatin1() + "\r\n");
    client->flush();
    log_.write(QString::fromLatin1(kind), {{"line", line}});
}

void ControlLink::sendKeypadLine(const QString& line) {
    if (clients_.isEmpty()) {
        log_.write("not-sent", {{"line", line}, {"reason", "no control connection"}});
        return;
    }
    for (QTcpSocket* client : std::as_const(clients_))
        send(client, line, "keypad");
}

} // namespace velmor::emulator
