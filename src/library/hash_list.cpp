/*
 * Builds, copies, sorts and searches the list's owned folder entries. IndexOf is a merge cursor:
 * it only works on a list sorted by HashListAlphaSort, queried with paths in descending order
 * after ResetSearch.
 */
#include "library/hash_list.h"

#include "library/text_functions.h"

#include <algorithm>
#include <memory>

namespace velmor {

int THashList::AddItem(const QString& FolderPath, const QString& LastKnownHash) {
    // The unique_ptr frees the item if Add throws; once added, the list owns it.
    auto item = std::make_unique<THashItem>(THashItem{FolderPath, LastKnownHash});
    const int index = Add(item.get());
    item.release();
    return index;
}

void THashList::Duplicate(const THashList& From) {
    // Without this, Clear would empty the source before copying.
    if (&From == this)
        return;
    Clear();
    items_.reserve(size_t(From.Count()));
    for (const THashItem* item : From)
        AddItem(item->FolderPath, item->LastKnownHash);
}

namespace {

int compareFolderPaths(QStringView a, QStringView b) {
    const int shadow = CompareShadow(a, b);
    // Paths equal apart from case are ordered by their exact text, so no two distinct paths tie.
    return shadow != 0 ? shadow : CompareOrdinal(a, b);
}

} // namespace

void THashList::HashListAlphaSort() {
    std::sort(items_.begin(), items_.end(), [](const THashItem* a, const THashItem* b) {
        return compareFolderPaths(a->FolderPath, b->FolderPath) < 0;
    });
}

int THashList::IndexOf(const QString& FolderPath) {
    // An empty list makes the cursor -1, so the loop is skipped and the result is -1.
    if (SearchIndex >= Count())
        SearchIndex = Count() - 1;
    while (SearchIndex >= 0) {
        const int order = compareFolderPaths(items_[size_t(SearchIndex)]->FolderPath, FolderPath);
        // Walking downward, an entry sorting before the path means no match remains; the cursor
        // stays for the next, smaller path.
        if (order < 0)
            return -1;
        if (order == 0)
            return SearchIndex--;
        --SearchIndex;
    }
    return -1;
}

} // namespace velmor
