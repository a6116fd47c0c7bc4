// Folder signatures of a library folder as of the last look; main thread or a worker's own.
#pragma once

#include "library/object_list.h"

#include <QString>

namespace velmor {

struct THashItem {
    QString FolderPath;    // full path, without a trailing separator
    QString LastKnownHash; // the folder's signature
};

// Owns its items.
class THashList : public ObjectList<THashItem> {
public:
    THashList() : ObjectList(true) {}

    // Appends a new entry; the result is its index.
    int AddItem(const QString& FolderPath, const QString& LastKnownHash);
    // Replaces the contents with copies of the other list's entries.
    void Duplicate(const THashList& From);
    // By FolderPath with A-Z lowered, ordinal; paths equal but for case by their exact text, so
    // the order is total and IndexOf can pair exactly.
    void HashListAlphaSort();

    // Merge look-up over a sorted list, walked from its last entry to its first: the cursor
    // moves down past entries that sort after FolderPath; an entry with exactly that path is
    // reported and the cursor steps past it; otherwise -1 and the cursor stays. Paths that differ
    // only in case are different folders on this file system, so they never pair.
    int IndexOf(const QString& FolderPath);
    // Puts the cursor on the last entry, for a new merge.
    void ResetSearch() { SearchIndex = Count() - 1; }

    int SearchIndex = 0; // cursor of the merge look-up of the change check
};

} // namespace velmor
