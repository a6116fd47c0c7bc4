/*
 * Keeps one inotify watch per folder of a tree, with a map from watch descriptor to the folder's
 * current path, and turns raw inotify records into TreeEvents. open builds the watches; each
 * waitForEvents call blocks in readAvailable, which translates one read buffer at a time. A
 * moved-from record is paired with the moved-to that carries the same cookie, and an unpaired one
 * is held in pending_ across batches. The path map is kept current as folders are created,
 * renamed, removed or rewatched after an overflow, so later records resolve to the right paths. An
 * eventfd written by wakeUp ends the wait.
 */
#include "storage/sync/platform/tree_watcher_inotify.h"

#include "base/dir_handle.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace velmor {

namespace {

// IN_ONLYDIR makes a watch fail on anything but a folder, and IN_DONT_FOLLOW keeps it from
// following a link. IN_EXCL_UNLINK drops events for entries that have already been unlinked.
constexpr quint32 kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                               IN_CLOSE_WRITE | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

bool isRealFolder(const QByteArray& path) {
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

// Trims trailing slashes while keeping a lone "/", so joined child paths have single separators.
TreeWatcherInotify::TreeWatcherInotify(const QString& root) : root_(QFile::encodeName(root)) {
    while (root_.size() > 1 && root_.endsWith('/'))
        root_.chop(1);
}

TreeWatcherInotify::~TreeWatcherInotify() {
    if (inotifyFd_ >= 0)
        ::close(inotifyFd_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

// Both descriptors are non-blocking and close on exec; if only one opens, the destructor closes
// it. The root is the only starting point of watchTree, so an empty map means the root itself
// could not be watched.
bool TreeWatcherInotify::open() {
    inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotifyFd_ < 0 || wakeFd_ < 0)
        return false;
    watchTree(root_);
    return !folders_.isEmpty();
}

void TreeWatcherInotify::watchTree(const QByteArray& folder) {
    // Without recursion, so no tree is too deep.
    std::vector<QByteArray> pending{folder};
    while (!pending.empty()) {
        const QByteArray path = std::move(pending.back());
        pending.pop_back();
        // Adding a watch to a folder already watched returns its existing descriptor, and insert
        // then replaces the stored path with this one.
        const int wd = ::inotify_add_watch(inotifyFd_, path.constData(), kWatchMask);
        if (wd < 0) {
            // Only running out of watches or memory is reported later, as WatchLimit. A folder
            // that vanished or cannot be watched is skipped quietly, together with its subtree.
            if (errno == ENOSPC || errno == ENOMEM)
                watchFailed_ = true;
            continue;
        }
        folders_.insert(wd, path);
        const DirHandle dir = OpenDir(path);
        if (!dir)
            continue;
        while (const dirent* entry = ::readdir(dir.get())) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            const QByteArray child = path + '/' + name;
            if (entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && isRealFolder(child)))
                pending.push_back(child);
        }
    }
}

void TreeWatcherInotify::rewatchTree() {
    // Adding a watch to a folder already watched returns its descriptor, so the walk keeps what
    // is still there, under the path it has now, and adds what is new.
    QHash<int, QByteArray> before;
    // The map is emptied first, so that only folders found by this walk end up in it.
    before.swap(folders_);
    watchTree(root_);
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        // Gone, or moved out of the tree: no longer ours to watch.
        if (!folders_.contains(it.key()))
            ::inotify_rm_watch(inotifyFd_, it.key());
    }
}

void TreeWatcherInotify::forgetTree(const QByteArray& folder) {
    // The added slash keeps a forget of /m/a from matching /m/ab.
    const QByteArray prefix = folder + '/';
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (it.value() == folder || it.value().startsWith(prefix)) {
            ::inotify_rm_watch(inotifyFd_, it.key());
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
}

void TreeWatcherInotify::renameTree(const QByteArray& from, const QByteArray& to) {
    // The prefix keeps the separator through mid, so moving /m/x to /m/y turns /m/x/z into /m/y/z.
    const QByteArray prefix = from + '/';
    for (auto it = folders_.begin(); it != folders_.end(); ++it) {
        if (it.value() == from)
            it.value() = to;
        else if (it.value().startsWith(prefix))
            it.value() = to + it.value().mid(from.size());
    }
}

void TreeWatcherInotify::wakeUp() {
    if (wakeFd_ >= 0) {
        // The eventfd counter is never read back, so after one wake-up every later poll sees it as
        // readable and every wait returns false.
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    }
}

bool TreeWatcherInotify::waitForEvents(std::vector<TreeEvent>& out) {
    bool gotAny = false;
    // With no timeout this blocks until a record, a wake-up or a recorded watch failure arrives.
    if (!readAvailable(out, -1, &gotAny))
        return false;
    // A "moved from" at the end of a batch may have its "moved to" in the next one.
    while (pending_.active) {
        bool more = false;
        // Each pass waits up to kRenamePairWaitMs. A pass that brings records keeps the loop
        // going, and one that brings nothing turns the pending move into a removal.
        if (!readAvailable(out, kRenamePairWaitMs, &more))
            return false;
        if (!more && pending_.active) {
            out.push_back({TreeEvent::Kind::Removed,
                           pending_.isFolder,
                           QFile::decodeName(pending_.path),
                           {}});
            // A folder that left the tree takes its subtree's watches with it, so their
            // descriptors no longer resolve to paths.
            if (pending_.isFolder)
                forgetTree(pending_.path);
            pending_.active = false;
        }
    }
    return true;
}

bool TreeWatcherInotify::readAvailable(std::vector<TreeEvent>& out, int timeoutMs, bool* gotAny) {
    // A watch failure noted since the last read is reported on its own at once, without polling.
    if (watchFailed_) {
        watchFailed_ = false;
        out.push_back({TreeEvent::Kind::WatchLimit, false, {}, {}});
        *gotAny = true;
        return true;
    }
    pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int ready;
    do {
        ready = ::poll(fds, 2, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    // The wake-up is checked before inotify readiness, so a stop wins over records still queued.
    if (ready < 0 || (fds[1].revents & POLLIN))
        return false;
    // Timed out: there is nothing to read, and gotAny is left unchanged.
    if (!(fds[0].revents & POLLIN))
        return true;

    // Aligned for the casts below. A read returns whole records, each a header followed by len
    // bytes of padded name.
    alignas(inotify_event) char buffer[64 * 1024];
    const ssize_t length = ::read(inotifyFd_, buffer, sizeof buffer);
    if (length <= 0)
        return true;
    *gotAny = true;
    // Any record other than the matching moved-to ends a pending move as a removal. So a
    // moved-from and moved-to with another record between them come out as a removal and a
    // creation.
    auto flushPending = [&] {
        if (!pending_.active)
            return;
        out.push_back(
            {TreeEvent::Kind::Removed, pending_.isFolder, QFile::decodeName(pending_.path), {}});
        if (pending_.isFolder)
            forgetTree(pending_.path);
        pending_.active = false;
    };
    for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += ssize_t(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
            flushPending();
            // Folders created meanwhile were never reported, so nobody watched them; renames and
            // removals may have been lost too. The report asks for a change check of the tree.
            rewatchTree();
            out.push_back({TreeEvent::Kind::Overflow, false, {}, {}});
            continue;
        }
        // The kernel dropped this watch, as when the folder is deleted, so its descriptor is
        // forgotten.
        if (event->mask & IN_IGNORED) {
            folders_.remove(event->wd);
            continue;
        }
        const auto folder = folders_.constFind(event->wd);
        // Records about a watched folder itself carry no name and are skipped, as are records for
        // descriptors no longer in the map.
        if (folder == folders_.constEnd() || event->len == 0)
            continue;
        const QByteArray path = folder.value() + '/' + event->name;
        const bool isFolder = (event->mask & IN_ISDIR) != 0;
        if ((event->mask & IN_MOVED_TO) && pending_.active && pending_.cookie == event->cookie) {
            // The watches below a renamed folder stay in place; only their stored paths change.
            if (isFolder)
                renameTree(pending_.path, path);
            out.push_back({TreeEvent::Kind::Renamed, isFolder, QFile::decodeName(path),
                           QFile::decodeName(pending_.path)});
            pending_.active = false;
            continue;
        }
        flushPending();
        if (event->mask & IN_MOVED_FROM) {
            // Held back to pair with a moved-to, later in this batch or in the next one.
            pending_ = {event->cookie, path, isFolder, true};
        } else if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
            // Watched before it is reported, so nothing created inside it afterwards is missed;
            // what was created before is found by its scan.
            if (isFolder)
                watchTree(path);
            out.push_back({TreeEvent::Kind::Created, isFolder, QFile::decodeName(path), {}});
        } else if (event->mask & IN_DELETE) {
            out.push_back({TreeEvent::Kind::Removed, isFolder, QFile::decodeName(path), {}});
        } else if (event->mask & IN_MODIFY) {
            out.push_back({TreeEvent::Kind::Modified, false, QFile::decodeName(path), {}});
        } else if (event->mask & IN_CLOSE_WRITE) {
            out.push_back({TreeEvent::Kind::ClosedWrite, false, QFile::decodeName(path), {}});
        }
    }
    // Watch failures from folders created or rewatched during this batch are reported at its end.
    if (watchFailed_) {
        watchFailed_ = false;
        out.push_back({TreeEvent::Kind::WatchLimit, false, {}, {}});
    }
    return true;
}

} // namespace velmor
