// The device's control port: answers the server's probes and exchanges, records every line it
// receives, and sends keypad lines. Main thread. Owns its client sockets: they are freed before
// the server they came from, and a line longer than kMaxLineBytes is dropped, not buffered.
#pragma once

#include "emulator_options.h"
#include "event_log.h"
#include "stream_receiver.h"

#include <QByteArray>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>

namespace velmor::emulator {

class ControlLink : public QObject {
public:
    // A device reads short command lines into a small buffer.
    static constexpr qsizetype kMaxLineBytes = 4096;

    ControlLink(const EmulatorOptions& options, EventLog& log, StreamReceiver& receiver);
    ~ControlLink() override;
    ControlLink(const ControlLink&) = delete;
    ControlLink& operator=(const ControlLink&) = delete;

    bool listen(QString* error);
    // Sends a keypad line (CR LF added) to every connected server.
    void sendKeypadLine(const QString& line);
    // Changes an answer: name is oi, qrx, ve, suspend, radio-stop or stream. False for another
    // name.
    bool setReply(const QString& name, const QString& text);

    // Faults a real device shows, for the server's tests.
    // Silent: every line is still recorded, none is answered.
    void setSilent(bool silent) { silent_ = silent; }
    // Closes the control connections (the device hung up).
    void closeClients();
    // Offline: closes the connections and refuses new ones until online again.
    bool setOnline(bool online, QString* error);
    // Bytes as they stand, to every connected server (garbage, a line that never ends).
    void sendRaw(const QByteArray& bytes);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* client);
    void handleLine(QTcpSocket* client, const QString& line);
    void send(QTcpSocket* client, const QString& line, const char* kind);
    void startSchedule();
    void dropClient(QTcpSocket* client);

    struct ClientState {
        QByteArray pending;      // the start of a line not yet ended
        bool discarding = false; // inside an over-long line, dropped up to its end
        qint64 dropped = 0;      // bytes of that line dropped so far
    };

    EmulatorOptions options_;
    EventLog& log_;
    StreamReceiver& receiver_;
    QTcpServer server_;
    QHash<QTcpSocket*, ClientState> clients_; // the sockets are children of server_
    bool radioPlaying_ = false;
    bool scheduleStarted_ = false;
    bool silent_ = false;
};

} // namespace velmor::emulator
