// Frame reader throughput over a 60-minute MP3, next to reading the same file raw in 64 kB
// pieces (both from the page cache after the first pass).
#include "stream_media.h"

#include "streaming/mp3_file.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace velmor {
namespace {

const QString& longFile() {
    static const QString path = bench::LongMp3(60);
    return path;
}

void BM_FrameReaderWholeFile(benchmark::State& state) {
    const QString path = longFile();
    FrameCount count;
    for (auto _ : state) {
        TMP3File reader(path);
        count = CountFrames(reader);
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(state.iterations() * count.bytes);
    state.SetItemsProcessed(state.iterations() * count.frames);
    state.counters["frames"] = double(count.frames);
}
BENCHMARK(BM_FrameReaderWholeFile)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_RawReadWholeFile(benchmark::State& state) {
    const QByteArray name = QFile::encodeName(longFile());
    std::vector<char> buffer(64 * 1024);
    qint64 total = 0;
    for (auto _ : state) {
        const int fd = ::open(name.constData(), O_RDONLY);
        total = 0;
        ssize_t n;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
            total += n;
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(BM_RawReadWholeFile)->Unit(benchmark::kMillisecond)->MinTime(3);

// Opening a track: the whole 100-block window is allocated and filled before the first send.
void BM_FrameReaderOpen(benchmark::State& state) {
    const QString path = longFile();
    for (auto _ : state) {
        TMP3File reader(path);
        benchmark::DoNotOptimize(reader.BufferEnd);
    }
}
BENCHMARK(BM_FrameReaderOpen)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace velmor
