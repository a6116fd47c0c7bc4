/*
 * Turns the command-line arguments after the program name into EmulatorOptions, throwing
 * std::invalid_argument with a message for the user on the first bad one; kUsage is the help text
 * printed beside that message. Each option overwrites its field's default, and a repeated option
 * keeps its last value, except --send-after, which adds to a list. Numbers pass through toNumber,
 * which checks an inclusive range. The address is checked once the whole list has been read.
 */
#include "emulator_options.h"

#include <QHostAddress>

#include <stdexcept>

namespace velmor::emulator {

const char* const kUsage =
    "usage: velmor-switcher-emulator --address IPV4 [options]\n"
    "  --control-port N        control link port (20052)\n"
    "  --stream-port N         stream port (20054)\n"
    "  --oi-reply TEXT         answer to \"?OI\" (\"SUP?\"); \"\" gives no answer\n"
    "  --qrx-reply TEXT        answer to \"?QRX\" (\"G'DAY QRX\"); anything else is an IP audio "
    "module\n"
    "  --ve-reply TEXT         answer to \"?VE\" (\"VE=1.2.0\")\n"
    "  --suspend-reply TEXT    answer to \"suspend\" (\"OK\")\n"
    "  --radio-stop-reply TEXT answer to \"suspend\" while a station plays (\"radio stop\")\n"
    "  --stream-reply TEXT     answer to \"stream\" (\"OK\")\n"
    "  --send-after MS:LINE    send a keypad line MS ms after the control link connects "
    "(repeatable)\n"
    "  --buffer-ms N           audio the device holds before it stops reading (300)\n"
    "  --rcvbuf BYTES          receive buffer of the stream socket (4096)\n"
    "  --status-interval MS    print the status line this often (0: on request and at exit)\n"
    "  --log FILE              append every report line to FILE too\n"
    "  --quiet                 report to the log file only\n"
    "  --refuse-stream         refuse connections to the stream port\n"
    "Standard input takes: key LINE | reply NAME TEXT | status | quit | silent on|off |\n"
    "  close | offline | online | flood BYTES | garbage BYTES\n";

namespace {

// Accepts only text that toInt parses as a whole int within low..high inclusive; "0" for a port
// (1..65535), or "12ms", throws with the option's name and the range.
int toNumber(const QString& option, const QString& text, int low, int high) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        throw std::invalid_argument(option.toStdString() + " wants a number from " +
                                    std::to_string(low) + " to " + std::to_string(high));
    return value;
}

} // namespace

EmulatorOptions ParseOptions(const QStringList& arguments) {
    EmulatorOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& option = arguments[i];
        // --quiet and --refuse-stream are the only options without a value; they are tested before
        // the value check so that either may end the list.
        if (option == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (option == "--refuse-stream") {
            options.refuseStream = true;
            continue;
        }
        // Every other option takes the next argument as its value, even one beginning with "--":
        // "--oi-reply --quiet" sets oiReply to "--quiet". A last option with no value after it
        // throws here.
        if (i + 1 >= arguments.size())
            throw std::invalid_argument("unknown option or missing value: " + option.toStdString());
        const QString value = arguments[++i];
        if (option == "--address")
            options.address = value;
        else if (option == "--control-port")
            options.controlPort = quint16(toNumber(option, value, 1, 65535));
        else if (option == "--stream-port")
            options.streamPort = quint16(toNumber(option, value, 1, 65535));
        else if (option == "--oi-reply")
            options.oiReply = value;
        else if (option == "--qrx-reply")
            options.qrxReply = value;
        else if (option == "--ve-reply")
            options.veReply = value;
        else if (option == "--suspend-reply")
            options.suspendReply = value;
        else if (option == "--radio-stop-reply")
            options.radioStopReply = value;
        else if (option == "--stream-reply")
            options.streamReply = value;
        else if (option == "--send-after") {
            // Split at the first colon, so the line itself may hold colons: "500:a:b" gives 500 ms
            // and "a:b". No colon (-1) or an empty delay (0) is rejected; the line after the colon
            // may be empty.
            const qsizetype colon = value.indexOf(':');
            if (colon <= 0)
                throw std::invalid_argument("--send-after wants MS:LINE");
            options.schedule.push_back(
                {toNumber(option, value.left(colon), 0, 86400000), value.mid(colon + 1)});
        } else if (option == "--buffer-ms")
            options.bufferMs = toNumber(option, value, 1, 60000);
        else if (option == "--rcvbuf")
            options.receiveBufferBytes = toNumber(option, value, 256, 1 << 24);
        else if (option == "--status-interval")
            options.statusIntervalMs = toNumber(option, value, 0, 86400000);
        else if (option == "--log")
            options.logPath = value;
        else
            throw std::invalid_argument("unknown option: " + option.toStdString());
    }
    // Checked after the loop because --address may come anywhere and is required; setAddress also
    // takes IPv6 text, so the protocol is checked too.
    QHostAddress address;
    if (options.address.isEmpty() || !address.setAddress(options.address) ||
        address.protocol() != QAbstractSocket::IPv4Protocol)
        throw std::invalid_argument("--address wants an IPv4 address, such as 127.0.0.2");
    return options;
}

} // namespace velmor::emulator
