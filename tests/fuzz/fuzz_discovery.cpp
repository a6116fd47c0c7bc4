// Feeds arbitrary datagrams to the discovery responder's answer builder. Only the exact request
// gets answers, one per announced server, each printable ASCII without a line end.
#include "remote/discovery.h"
#include "remote/text_protocol.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace velmor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_discovery";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static DiscoveryResponder responder;
    static bool once = [] {
        responder.SetIPAddr(QStringLiteral("127.0.0.1"));
        responder.AddServer(kDiscoveryNamePrefix + QString::fromUtf8("K\xc3\xbc\r\nche"), 20033);
        responder.AddServer(kDiscoveryNamePrefix + QStringLiteral("Lounge"), 20036);
        return true;
    }();
    (void)once;

    const QByteArrayView datagram(data, static_cast<qsizetype>(size));
    const std::vector<QByteArray> answers = responder.Answers(datagram);
    const bool request = datagram == QByteArrayView(kDiscoveryRequest.toLatin1());
    if (answers.size() != (request ? 2u : 0u))
        std::abort();
    for (const QByteArray& answer : answers) {
        for (const char c : answer) {
            if (c < 32 || c > 126)
                std::abort();
        }
    }
    return 0;
}
