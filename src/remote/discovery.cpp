/*
 * Answers UDP discovery datagrams. The socket's readyRead runs HandleIdentifyRequest, which passes
 * each datagram to Answers and sends every reply back to its sender. Start must succeed before
 * anything is received. The replies announce MyIPAddr together with each entry of ServerList,
 * which AddServer and RemoveServer change.
 */
#include "remote/discovery.h"

#include "remote/host_address.h"
#include "remote/text_protocol.h"

#include <QHostInfo>
#include <QNetworkDatagram>

#include <algorithm>

namespace velmor {

namespace {

// Anything longer is not the request: no more of a datagram is read, and the rest is dropped.
constexpr qint64 kMaxReadBytes = 128;

} // namespace

DiscoveryResponder::DiscoveryResponder() {
    connect(&MediaIdentify, &QUdpSocket::readyRead, this, [this] { HandleIdentifyRequest(); });
}

DiscoveryResponder::~DiscoveryResponder() {
    MediaIdentify.close();
}

bool DiscoveryResponder::Start(const QHostAddress& address, quint16 port) {
    // Runs on every call, even when already bound, so an address set earlier with SetIPAddr is
    // replaced by the looked-up one.
    GetHostInfo();
    if (IsListening())
        return true;
    return MediaIdentify.bind(address, port);
}

void DiscoveryResponder::GetHostInfo() {
    MyHostName = QHostInfo::localHostName();
    SomeError.clear();
    MyIPAddr = FirstIPv4Address(&SomeError);
}

quint64 DiscoveryResponder::AddServer(const QString& name, int port) {
    // Ids start at 1 and only grow, so a withdrawn id is never handed out again.
    const quint64 id = nextId_++;
    ServerList.push_back({id, name, port});
    return id;
}

void DiscoveryResponder::RemoveServer(quint64 id) {
    // An unknown or already removed id removes nothing.
    std::erase_if(ServerList, [id](const Entry& entry) { return entry.id == id; });
}

std::vector<QByteArray> DiscoveryResponder::Answers(QByteArrayView datagram) const {
    std::vector<QByteArray> answers;
    if (!IsDiscoveryRequest(datagram))
        return answers;
    answers.reserve(ServerList.size());
    for (const Entry& entry : ServerList)
        answers.push_back(DiscoveryReply(MyIPAddr, entry.port, entry.name));
    return answers;
}

void DiscoveryResponder::HandleIdentifyRequest() {
    while (MediaIdentify.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = MediaIdentify.receiveDatagram(kMaxReadBytes);
        if (!datagram.isValid())
            break;
        // Each answer goes back to the address and port the request came from, one datagram per
        // announced server, in the order the servers were added.
        for (const QByteArray& answer : Answers(datagram.data()))
            MediaIdentify.writeDatagram(answer, datagram.senderAddress(), datagram.senderPort());
    }
}

} // namespace velmor
