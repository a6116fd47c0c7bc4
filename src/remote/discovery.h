// DiscoveryResponder (TUDPThingy): the process's one UDP responder that lets remote displays
// find the text control servers of all players: to the exact request it answers with one
// datagram per announced server.
//
// Main thread only. The answers are a few short datagrams built from the entries, and the entries
// change on the main thread when players are made and freed, so reading the socket there needs no
// lock and never sees an entry half-added.
//
// Ownership: the process (its shell) owns the responder, from start-up to the end. Each player
// holds a DiscoveryEntry for its announcement, which withdraws it when the player is freed; an
// entry that outlives the responder does nothing.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUdpSocket>

#include <vector>

namespace velmor {

constexpr quint16 kDiscoveryPort = 20030;

class DiscoveryResponder : public QObject {
public:
    DiscoveryResponder();
    ~DiscoveryResponder() override;
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    // Looks up this computer's address and starts answering; false (and discovery stays silent)
    // when the port cannot be bound. Tests bind loopback with port 0.
    bool Start(const QHostAddress& address = QHostAddress::AnyIPv4, quint16 port = kDiscoveryPort);
    bool IsListening() const { return MediaIdentify.state() == QAbstractSocket::BoundState; }
    quint16 Port() const { return MediaIdentify.localPort(); }

    // The host name and this machine's first IPv4 address (FirstIPv4Address); without one the
    // address stays empty and SomeError says why.
    void GetHostInfo();
    const QString& HostName() const { return MyHostName; }
    const QString& IPAddr() const { return MyIPAddr; }
    const QString& Error() const { return SomeError; }
    // The address the answers announce, in place of the looked-up one.
    void SetIPAddr(const QString& address) { MyIPAddr = address; }

    // Announces a server; the id withdraws it.
    quint64 AddServer(const QString& name, int port);
    void RemoveServer(quint64 id);
    struct Entry {
        quint64 id;
        QString name;
        int port;
    };
    const std::vector<Entry>& Servers() const { return ServerList; }

    // The answers to one datagram, in order: empty unless it is the exact request.
    std::vector<QByteArray> Answers(QByteArrayView datagram) const;

private:
    void HandleIdentifyRequest();

    QString MyHostName;
    QString MyIPAddr;
    QString SomeError;
    QUdpSocket MediaIdentify;
    std::vector<Entry> ServerList;
    quint64 nextId_ = 1;
};

// One player's announcement; withdrawn when destroyed. Main thread only.
class DiscoveryEntry {
public:
    DiscoveryEntry(DiscoveryResponder& responder, const QString& name, int port)
        : responder_(&responder), id_(responder.AddServer(name, port)) {}
    ~DiscoveryEntry() {
        if (responder_)
            responder_->RemoveServer(id_);
    }
    DiscoveryEntry(const DiscoveryEntry&) = delete;
    DiscoveryEntry& operator=(const DiscoveryEntry&) = delete;

private:
    QPointer<DiscoveryResponder> responder_;
    quint64 id_;
};

} // namespace velmor
