/*
 * Computes folder signatures from statx metadata and compares a fresh walk of a folder tree with
 * an earlier list of signatures. THashingFn walks the tree with FileSearch without recursion,
 * adding each folder's path and signature to the new list, children before parents.
 * CompareLastAndNewHashLists then pairs paths in sorted copies of both lists and sorts the folders
 * into added, deleted and rescan lists. A stop request is checked between folders; it ends the
 * walk early, and LookForChanges then skips the comparison, leaving a partial new list and no
 * results.
 */
#include "storage/sync/folder_signature.h"

#include "base/dir_handle.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace velmor {

namespace {

// Writes the low count bytes of value, least significant first. For example, 0x41ED with count 4
// gives ED 41 00 00, so the 16 bits of stx_mode fill a 4-byte field padded with zeros.
void appendLittleEndian(QByteArray& bytes, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
}

// Joins seconds and nanoseconds into one count, so 2 s and 5 ns become 2000000005.
std::uint64_t nanoseconds(const struct statx_timestamp& t) {
    return std::uint64_t(t.tv_sec) * 1000000000u + t.tv_nsec;
}

// Any statx failure returns the all-zero form at once; otherwise 20 bytes become 40 hex digits.
// The mask bit tells whether a birth time came back, and the change time is used when it did not.
QString signatureOf(const QByteArray& path) {
    struct statx status {};
    if (::statx(AT_FDCWD, path.constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return QString(40, u'0');
    QByteArray bytes;
    bytes.reserve(20);
    appendLittleEndian(bytes, status.stx_mode, 4);
    const bool hasBirth = (status.stx_mask & STATX_BTIME) != 0;
    appendLittleEndian(bytes, nanoseconds(hasBirth ? status.stx_btime : status.stx_ctime), 8);
    appendLittleEndian(bytes, nanoseconds(status.stx_mtime), 8);
    return QString::fromLatin1(bytes.toHex().toUpper());
}

// Uses readdir's type when it is known. DT_UNKNOWN falls back to lstat, which does not follow
// links, so a link to a folder counts as not a folder.
bool isFolder(const QByteArray& parent, const dirent& entry) {
    if (entry.d_type == DT_DIR)
        return true;
    if (entry.d_type != DT_UNKNOWN)
        return false;
    struct stat status {};
    return ::lstat((parent + '/' + entry.d_name).constData(), &status) == 0 &&
           S_ISDIR(status.st_mode);
}

} // namespace

QString GetFolderHash(const QString& Path) {
    return signatureOf(QFile::encodeName(Path));
}

THashingFn::THashingFn(const QString& ScanLocation, THashList& LastHashList, THashList& NewHashList,
                       THashChanges& HashResults)
    : lScanLocation(ScanLocation), lNewHashList(NewHashList), lLastHashList(LastHashList),
      lHashResults(HashResults) {
    // Trims trailing slashes so joined paths have single separators: "/music//" becomes "/music",
    // while "/" is kept as it is.
    while (lScanLocation.size() > 1 && lScanLocation.endsWith(u'/'))
        lScanLocation.chop(1);
}

void THashingFn::LookForChanges() {
    FileSearch(lScanLocation, true);
    if (!Terminated())
        CompareLastAndNewHashLists();
}

void THashingFn::FileSearch(const QString& PathName, bool InDir) {
    // Without recursion, so no tree is too deep: each frame is a folder whose subfolders are
    // still being walked; it gets its entry once they all have theirs.
    struct Frame {
        QByteArray path;
        std::vector<QByteArray> subfolders; // still to walk, the next one last
    };
    std::vector<Frame> stack;
    auto enter = [&](QByteArray path) {
        if (FOnUpdate)
            FOnUpdate();
        Frame frame{std::move(path), {}};
        // When InDir is false, the root gets its own entry and nothing below it is listed.
        if (InDir) {
            const DirHandle dir = OpenDir(frame.path);
            if (dir) {
                while (const dirent* entry = ::readdir(dir.get())) {
                    const char* name = entry->d_name;
                    // Skips only the "." and ".." entries; other names starting with a dot are
                    // walked.
                    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                        continue;
                    if (isFolder(frame.path, *entry))
                        frame.subfolders.push_back(frame.path + '/' + name);
                }
            }
            // Reversed so that popping from the back gives the subfolders in listing order.
            std::reverse(frame.subfolders.begin(), frame.subfolders.end());
        }
        stack.push_back(std::move(frame));
    };
    enter(QFile::encodeName(PathName));
    while (!stack.empty()) {
        // Checked before each step, so after a stop lNewHashList holds only the folders finished
        // so far.
        if (Terminated())
            return;
        Frame& top = stack.back();
        if (!top.subfolders.empty()) {
            QByteArray next = std::move(top.subfolders.back());
            top.subfolders.pop_back();
            enter(std::move(next));
            continue;
        }
        // Reached only once every subfolder of top has been walked and popped, which gives the
        // children-before-parent order.
        lNewHashList.AddItem(QFile::decodeName(top.path), signatureOf(top.path));
        stack.pop_back();
    }
}

void THashingFn::CompareLastAndNewHashLists() {
    THashList newSorted, lastSorted;
    newSorted.Duplicate(lNewHashList);
    lastSorted.Duplicate(lLastHashList);
    newSorted.HashListAlphaSort();
    lastSorted.HashListAlphaSort();
    lastSorted.ResetSearch();

    // These flags mark which entries of each sorted copy found a partner, so the unpaired ones can
    // be listed afterwards.
    std::vector<bool> newPaired(size_t(newSorted.Count()), false);
    std::vector<bool> lastPaired(size_t(lastSorted.Count()), false);
    for (int i = newSorted.Count() - 1; i >= 0; --i) {
        const THashItem* item = newSorted[i];
        const int match = lastSorted.IndexOf(item->FolderPath);
        if (match < 0)
            continue;
        newPaired[size_t(i)] = true;
        lastPaired[size_t(match)] = true;
        // Entries pair by path, and a different signature means the folder's own entries changed.
        // For example, last {/a, /b} and new {/a, /c} with a changed signature for /a give Rescan
        // /a, Added /c and Deleted /b.
        if (lastSorted[match]->LastKnownHash != item->LastKnownHash)
            lHashResults.RescanFolderList.append(item->FolderPath);
    }
    for (int i = 0; i < newSorted.Count(); ++i) {
        if (!newPaired[size_t(i)])
            lHashResults.AddedFolderList.append(newSorted[i]->FolderPath);
    }
    for (int i = 0; i < lastSorted.Count(); ++i) {
        if (!lastPaired[size_t(i)])
            lHashResults.DeletedFolderList.append(lastSorted[i]->FolderPath);
    }
}

} // namespace velmor
