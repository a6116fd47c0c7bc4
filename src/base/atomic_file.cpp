#include "base/atomic_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {

namespace {

bool writeAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

void syncFolder(const QByteArray& folder) {
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

// A save killed before its rename leaves its temporary file behind. Every save of a file uses
// the same temporary name and takes over what a dead one left there, so crashes never pile files
// up. A live writer holds an exclusive lock on its temporary file until the rename: one that can
// be locked belongs to nobody. Returns the locked new file, or -1 when another writer has the
// name.
int openUsualTemp(const QByteArray& temp) {
    const int left = ::open(temp.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (left >= 0) {
        struct stat st {};
        if (::fstat(left, &st) == 0 && S_ISREG(st.st_mode) && ::flock(left, LOCK_EX | LOCK_NB) == 0)
            ::unlink(temp.constData());
        ::close(left);
    }
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    // Another save's clean-up may have taken the file between its creation and the lock: then
    // the name no longer leads to it.
    struct stat mine {
    }, named{};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &mine) != 0 ||
        ::stat(temp.constData(), &named) != 0 || mine.st_ino != named.st_ino ||
        mine.st_dev != named.st_dev) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool AtomicWriteFile(const QString& path, QByteArrayView contents) {
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp = target + ".tmp";
    int fd = openUsualTemp(temp);
    if (fd < 0) {
        // Two saves of one file at once (two processes): the second writes under a name of its
        // own.
        temp = target + ".tmp-XXXXXX";
        fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0)
            return false;
        ::flock(fd, LOCK_EX | LOCK_NB);
    }
    // mkostemp creates 0600, and the umask may narrow 0644: a replaced file keeps the usual
    // permissions for user data.
    ::fchmod(fd, 0644);
    const bool written = writeAll(fd, contents.data(), contents.size()) && ::fsync(fd) == 0;
    // Renamed while still open and locked, so no clean-up can take it first.
    if (!written || ::rename(temp.constData(), target.constData()) != 0) {
        ::unlink(temp.constData());
        ::close(fd);
        return false;
    }
    // The data reached the disk before the rename, so a late close error changes nothing stored.
    ::close(fd);
    syncFolder(QFile::encodeName(QFileInfo(path).absolutePath()));
    return true;
}

} // namespace velmor
