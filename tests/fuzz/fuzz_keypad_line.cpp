// Feeds arbitrary bytes from a switcher through the control line reader, the line parser and the
// dispatch, and every line back through the line writer. Checks what the link relies on: the
// reader's memory stays bounded, a parsed line calls at most one handler, and a written line is
// short printable ASCII with one line end.
#include "player/line_protocol.h"
#include "player/player_commands.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace velmor;

namespace {

class CountingCommands : public PlayerCommands {
public:
    int calls = 0;
    void TalloPlay() override { ++calls; }
    void TalloStop() override { ++calls; }
    void TalloPause() override { ++calls; }
    void TalloNext() override { ++calls; }
    void TalloPrev() override { ++calls; }
    void TalloRepeatOff() override { ++calls; }
    void TalloRepeatOne() override { ++calls; }
    void TalloRepeatAll() override { ++calls; }
    void TalloShuffleOn() override { ++calls; }
    void TalloShuffleOff() override { ++calls; }
    void TalloFFStart(int) override { ++calls; }
    void TalloFRStart(int) override { ++calls; }
    void TalloTrackSelect(int) override { ++calls; }
    void TalloPlayListNext() override { ++calls; }
    void TalloPlayListPrev() override { ++calls; }
    void TalloPlayListSelect(int) override { ++calls; }
    void TalloSourceNext() override { ++calls; }
    void TalloSourcePrev() override { ++calls; }
    void TalloSourceSelect(int) override { ++calls; }
    void TalloGetStatus() override { ++calls; }
    void TalloHaltStream() override { ++calls; }
    void TalloResumeStream() override { ++calls; }
    void StationResult(const QString&) override { ++calls; }
    void TalloPowerOff() override { ++calls; }
    void TalloPowerOn() override { ++calls; }
    void EnumTracks(int) override { ++calls; }
    void EnumPlaylists(int) override { ++calls; }
    void EnumSources(int) override { ++calls; }
    void DoStop() override { ++calls; }
};

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

void checkWrittenLine(const QByteArray& bytes) {
    check(bytes.size() <= kMaxCommandBytes + 2 && bytes.endsWith("\r\n"));
    for (qsizetype i = 0; i + 2 < bytes.size(); ++i)
        check(bytes[i] >= 32 && bytes[i] < 127);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr qsizetype kMaxLine = 64;
    ControlLineReader reader(kMaxLine);
    CountingCommands commands;
    // The first byte picks the chunk size, as reads of the socket arrive in pieces.
    const qsizetype chunk = size > 0 ? 1 + data[0] % 17 : 1;
    const auto* bytes = reinterpret_cast<const char*>(data);
    for (qsizetype at = 0; at < qsizetype(size); at += chunk) {
        reader.append(QByteArrayView(bytes + at, std::min(chunk, qsizetype(size) - at)));
        QString line;
        while (reader.takeLine(&line)) {
            check(line.size() <= kMaxLine);
            const int before = commands.calls;
            DispatchIncomingLine(ParseIncomingLine(line), commands);
            check(commands.calls - before <= 1);
            checkWrittenLine(EncodeCommandLine(line));
        }
        check(reader.bufferedBytes() <= kMaxLine + chunk);
    }
    checkWrittenLine(EncodeCommandLine(QString::fromUtf8(bytes, qsizetype(size))));
    return 0;
}
