#include "library/hash_list.h"

#include "library/text_functions.h"

#include <algorithm>
#include <memory>

namespace velmor {

int THashList::AddItem(const QString& FolderPath, const QString& LastKnownHash) {
    auto item = std::make_unique<THashItem>(THashItem{FolderPath, LastKnownHash});
    const int index = Add(item.get());
    item.release();
    return index;
}

void THashList::Duplicate(const THashList& From) {
    if (&From == this)
        return;
    Clear();
    items_.reserve(size_t(From.Count()));
    for (const THashItem* item : From)
        AddItem(item->FolderPath, item->LastKnownHash);
}

void THashList::HashListAlphaSort() {
    std::sort(items_.begin(), items_.end(), [](const THashItem* a, const THashItem* b) {
        return CompareShadow(a->FolderPath, b->FolderPath) < 0;
    });
}

} // namespace velmor
