// The device's control port: answers the server's probes and exchanges, records every line it
// receives, and sends keypad lines. Main thread.
#pragma once

#include "emulator_options.h"
#include "event_log.h"
#include "stream_receiver.h"

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

namespace velmor::emulator {

class ControlLink : public QObject {
public:
    ControlLink(const EmulatorOptions& options, EventLog& log, StreamReceiver& receiver);

    bool listen(QString* error);
    // Sends a keypad line (CR LF added) to every connected server.
    void sendKeypadLine(const QString& line);
    // Changes an answer: name is oi, qrx, ve, suspend, radio-stop or stream. False for another
    // name.
    bool setReply(const QString& name, const QString& text);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* client);
    void handleLine(QTcpSocket* client, const QString& line);
    void send(QTcpSocket* client, const QString& line, const char* kind);
    void startSchedule();

    EmulatorOptions options_;
    EventLog& log_;
    StreamReceiver& receiver_;
    QTcpServer server_;
    QList<QTcpSocket*> clients_;
    bool radioPlaying_ = false;
    bool scheduleStarted_ = false;
};

} // namespace velmor::emulator
