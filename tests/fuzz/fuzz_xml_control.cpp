// Feeds arbitrary bytes from a touch panel through the message framer, in chunks that arrive at
// varying times, and runs every message as a command of an XML control server against a small
// player whose texts hold markup, control characters and non-ASCII letters. Checks what the
// server relies on: the framer's buffer stays within its cap, messages are non-empty 7-bit text
// without NUL, and every reply and event is ASCII with no control character but the policy's CRs.
#include "remote/xml_control_server.h"
#include "remote/xml_protocol.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace velmor;

namespace {

constexpr qsizetype kCap = 512;
constexpr size_t kMaxQueue = 64;

const QString kAwkward = QString::fromUtf8("a\"b<c>d&e'f\x01g\x7fh\xc3\xa9i\xf0\x9f\x8e\xb5\r\n");

class FuzzPlayer : public RemotePlayer {
public:
    int GetSourceIndex(const QString& SourceName) const override {
        for (size_t i = 0; i < kXmlSourceNames.size(); ++i) {
            if (kXmlSourceNames[i] == SourceName)
                return static_cast<int>(i);
        }
        return -1;
    }
    int GetTovikPlaylistCount(int SourceIndex) const override {
        return SourceIndex >= 0 && SourceIndex <= 6 ? 3 : -1;
    }
    QString GetTovikPlaylistName(int SourceIndex, int PlaylistIndex) const override {
        if (GetTovikPlaylistCount(SourceIndex) < 0 || PlaylistIndex < 0 || PlaylistIndex > 2)
            return {};
        return kAwkward + QString::number(PlaylistIndex);
    }
    int GetPlaylistIndex(int SourceIndex, const QString& PlaylistName) const override {
        return GetTovikPlaylistCount(SourceIndex) < 0 || PlaylistName.isEmpty() ? -1 : 1;
    }
    int GetTovikTrackCount(int SourceIndex, int PlaylistIndex) const override {
        return PlaylistIndex == 1 && SourceIndex >= 0 && SourceIndex <= 6 ? 4 : -1;
    }
    std::optional<RemoteTrackInfo> GetTovikTrack(int, int, int TrackIndex) const override {
        if (TrackIndex == 2)
            return std::nullopt;
        return RemoteTrackInfo{kAwkward, kAwkward, kAwkward, TrackIndex};
    }
    int GetQueueCount() const override { return static_cast<int>(queue.size()); }
    std::optional<RemoteTrackInfo> GetQueueTrack(int index) const override {
        if (locks != 1)
            std::abort();
        if (index < 0 || index >= GetQueueCount())
            return std::nullopt;
        return RemoteTrackInfo{kAwkward, {}, {}, queue[static_cast<size_t>(index)]};
    }
    void AddTrackByID(int ID) override {
        if (queue.size() < kMaxQueue)
            queue.push_back(ID);
    }
    void RemoveTrackID(int ID) override { std::erase(queue, ID); }
    void ClearQueue() override { queue.clear(); }
    void MoveQueueTracks(int ID, int newIndex) override {
        const auto it = std::find(queue.begin(), queue.end(), ID);
        if (it != queue.end() && newIndex >= 0 && newIndex < GetQueueCount())
            std::iter_swap(it, queue.begin() + newIndex);
    }
    void LockListBox() override { ++locks; }
    void UnLockListBox() override { --locks; }

    std::vector<int> queue;
    int locks = 0;
};

void checkOutgoing(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 128 || u == 127 || (u < 32 && u != u'\r'))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_xml_control";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    FuzzPlayer player;
    TXMLServer server(player);
    int raised = 0;
    server.TPlay = [&] { ++raised; };
    server.TRepeat = [&](int mode) {
        if (mode < 0 || mode > 2)
            std::abort();
        ++raised;
    };
    server.TShuffle = [&](int mode) {
        if (mode < 0 || mode > 1)
            std::abort();
        ++raised;
    };
    server.SetTrack(kAwkward);
    server.SetArtist(kAwkward);
    server.SetPlayState(1);
    checkOutgoing(server.LastEvent());

    XmlMessageFramer framer(kCap, 10);
    qint64 now = 0;
    size_t i = 0;
    while (i < size && !framer.overflowed()) {
        // Each chunk starts with a control byte: its length and the time it arrives after the
        // previous one.
        const uint8_t control = data[i++];
        const size_t length = std::min<size_t>((control & 0x3f) + 1, size - i);
        now += control >> 6 == 3 ? 20 : control >> 6;
        framer.append(QByteArrayView(data + i, static_cast<qsizetype>(length)), now);
        i += length;
        if (framer.buffered() > kCap + 1)
            std::abort();
        while (std::optional<QString> message = framer.next(now)) {
            if (message->isEmpty() || message->contains(QChar(0)))
                std::abort();
            for (const QChar c : *message) {
                if (c.unicode() > 127)
                    std::abort();
            }
            for (const QString& reply : server.ExecuteCmd(*message)) {
                checkOutgoing(reply);
                if (XmlWireBytes(reply).count('\0') != 1)
                    std::abort();
            }
            checkOutgoing(server.LastEvent());
            checkOutgoing(EscapeXmlProtocolText(*message));
            if (player.locks != 0)
                std::abort();
        }
    }
    return 0;
}
