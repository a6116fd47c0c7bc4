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
    // By FolderPath with A-Z lowered, ordinal.
    void HashListAlphaSort();

    int SearchIndex = 0; // cursor of the merge look-up of the change check
};

} // namespace velmor
