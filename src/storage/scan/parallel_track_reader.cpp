#include "storage/scan/parallel_track_reader.h"

#include "storage/scan/tag_reader.h"

#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace velmor {

namespace {

// A file whose track cannot be made is left out, as in a scan on one thread.
std::unique_ptr<TTrack> makeTrack(const QString& path) {
    try {
        return CreateTrackFromFile(path);
    } catch (...) {
        return nullptr;
    }
}

bool isSet(const std::atomic<bool>* flag) {
    return flag && flag->load(std::memory_order_relaxed);
}

// The files of one call and what has become of them. Every member but paths is guarded by lock.
class ReadState {
public:
    ReadState(const QStringList& paths, const std::atomic<bool>* stop)
        : paths_(paths), stop_(stop), slots_(size_t(paths.size())),
          ready_(size_t(paths.size()), false) {}

    // A helper thread: reads the next file nobody has claimed yet until none is left.
    void help() {
        int index = -1;
        while (claim(&index))
            deliver(index, makeTrack(paths_[index]));
    }

    // The calling thread: hands the tracks over in order, reading files itself whenever the
    // next one in order is not there yet and unclaimed files remain.
    int takeAll(const TrackTaker& take) {
        const int count = int(paths_.size());
        int taken = 0;
        while (taken < count) {
            if (isSet(stop_))
                break;
            std::unique_ptr<TTrack> track;
            int toRead = -1;
            {
                std::unique_lock guard(lock_);
                if (!ready_[size_t(taken)] && !claimLocked(&toRead)) {
                    // The next track is being read by a helper, and nothing is left to read here.
                    if (taken >= next_)
                        break; // stopped before it was claimed
                    wakeup_.wait(guard, [&] { return bool(ready_[size_t(taken)]); });
                }
                if (toRead < 0)
                    track = std::move(slots_[size_t(taken)]);
            }
            if (toRead >= 0) {
                deliver(toRead, makeTrack(paths_[toRead]));
                continue;
            }
            if (isSet(stop_))
                break; // set while this thread waited
            take(taken, std::move(track));
            ++taken;
        }
        return taken;
    }

    // No file is started after this.
    void quit() {
        const std::lock_guard guard(lock_);
        quit_ = true;
    }

private:
    bool claim(int* index) {
        const std::lock_guard guard(lock_);
        return claimLocked(index);
    }

    bool claimLocked(int* index) {
        if (quit_ || next_ >= int(paths_.size()) || isSet(stop_))
            return false;
        *index = next_++;
        return true;
    }

    void deliver(int index, std::unique_ptr<TTrack> track) {
        {
            const std::lock_guard guard(lock_);
            slots_[size_t(index)] = std::move(track);
            ready_[size_t(index)] = true;
        }
        wakeup_.notify_one();
    }

    const QStringList& paths_;
    const std::atomic<bool>* stop_;
    std::mutex lock_;
    std::condition_variable wakeup_;
    std::vector<std::unique_ptr<TTrack>> slots_;
    std::vector<bool> ready_;
    int next_ = 0; // the first file not claimed yet
    bool quit_ = false;
};

// Ends the helpers however the call ends: no new file is started, the ones being read are
// finished, and every helper is joined.
class Helpers {
public:
    explicit Helpers(ReadState& state) : state_(state) {}
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;
    ~Helpers() {
        state_.quit();
        for (std::thread& thread : threads_)
            thread.join();
    }

    void start(int count) {
        for (int i = 0; i < count; ++i) {
            try {
                threads_.emplace_back([this] { state_.help(); });
            } catch (const std::system_error&) {
                break; // fewer helpers: the calling thread reads whatever they do not
            }
        }
    }

private:
    ReadState& state_;
    std::vector<std::thread> threads_;
};

} // namespace

int DefaultScanWorkers() {
    return std::max(2, QThread::idealThreadCount());
}

int ReadTracksInOrder(const QStringList& Paths, int Workers, const std::atomic<bool>* Stop,
                      const TrackTaker& Take) {
    const int count = int(Paths.size());
    if (Workers <= 1 || count <= 1) {
        for (int i = 0; i < count; ++i) {
            if (isSet(Stop))
                return i;
            Take(i, makeTrack(Paths[i]));
        }
        return count;
    }
    ReadState state(Paths, Stop);
    Helpers helpers(state);
    helpers.start(std::min(Workers, count) - 1);
    return state.takeAll(Take);
}

} // namespace velmor
