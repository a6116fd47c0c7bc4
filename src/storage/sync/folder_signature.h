// Folder signatures and the change check's comparison of two signature lists. Any thread; a run
// works only on the lists it is given.
#pragma once

#include "library/hash_list.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace velmor {

// The signature of one folder itself, not of its contents: 40 upper-case hexadecimal digits for
// its mode word (4 bytes), its birth time or, where the file system keeps none, its change time
// (8 bytes) and its last-write time (8 bytes), times in nanoseconds, each little-endian. Any
// entry created, deleted or renamed in the folder changes it. A folder whose metadata cannot be
// read gets 40 zeros, which no readable folder has, so it shows as changed once it reads again.
QString GetFolderHash(const QString& Path);

// What a comparison found, as folder paths.
struct THashChanges {
    QStringList DeletedFolderList;
    QStringList AddedFolderList;
    QStringList RescanFolderList;
    int Count() const {
        return int(DeletedFolderList.size() + AddedFolderList.size() + RescanFolderList.size());
    }
};

// One comparison run: walks the tree at lScanLocation into lNewHashList and compares it with
// lLastHashList into lHashResults. The lists are lent.
class THashingFn {
public:
    THashingFn(const QString& ScanLocation, THashList& LastHashList, THashList& NewHashList,
               THashChanges& HashResults);

    // The walk of the root, then CompareLastAndNewHashLists.
    void LookForChanges();
    // Every folder of the tree gets one entry, children before their parent, subfolders in the
    // file system's listing order. Hidden folders are walked; links to folders are not followed
    // (the music scan does not follow them either, and the walk cannot loop). A folder that
    // cannot be listed contributes its own signature but no subfolders.
    void FileSearch(const QString& PathName, bool InDir);
    // Fills lHashResults from the two lists; see THashList::IndexOf for how entries pair.
    void CompareLastAndNewHashLists();
    static QString GetFolderHash(const QString& Path) { return velmor::GetFolderHash(Path); }

    // Stops a walk at the next folder; any thread.
    void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load() || (StopFlag && StopFlag->load()); }

    QString lScanLocation;
    THashList& lNewHashList;
    THashList& lLastHashList;
    THashChanges& lHashResults;
    std::function<void()> FOnUpdate;             // once per folder visited
    const std::atomic<bool>* StopFlag = nullptr; // an owner's stop request, read like Terminate

private:
    std::atomic<bool> terminated_{false};
};

} // namespace velmor
