// The emulator's command line. Main thread.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace velmor::emulator {

struct ScheduledLine {
    int afterMs = 0;
    QString line;
};

struct EmulatorOptions {
    QString address;
    quint16 controlPort = 20052;
    quint16 streamPort = 20054;
    // Replies; an empty text means no reply at all.
    QString oiReply = QStringLiteral("SUP?");
    QString qrxReply = QStringLiteral("G'DAY QRX");
    QString veReply = QStringLiteral("VE=1.2.0");
    QString suspendReply = QStringLiteral("OK");
    QString radioStopReply = QStringLiteral("radio stop");
    QString streamReply = QStringLiteral("OK");
    // Keypad lines sent that long after the control link first connects.
    std::vector<ScheduledLine> schedule;
    // The device's playout buffer: it stops reading the stream while it holds this much audio.
    int bufferMs = 300;
    int receiveBufferBytes = 4096;
    int statusIntervalMs = 0; // 0: status only on request and at exit
    // The stream port is bound but refuses connections.
    bool refuseStream = false;
    QString logPath;
    bool quiet = false;
};

// Throws std::invalid_argument with a message for the user.
EmulatorOptions ParseOptions(const QStringList& arguments);
extern const char* const kUsage;

} // namespace velmor::emulator
