/*
 * Answers display queries for the browser lists by row, returning nothing once the observed list
 * has gone.
 */
#include "desktop/browser_models.h"

namespace velmor {

QVariant PrimaryListModel::data(const QModelIndex& index, int role) const {
    if (!list() || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    // Rows count only visible items, so the row is first turned into its index in the list's view
    // before the item is fetched.
    const int viewIndex = list()->ViewIndexOfRow(index.row());
    const PrimaryListItem* item = list()->Item(viewIndex);
    if (!item)
        return {};
    if (role == Qt::DisplayRole)
        return item->Text;
    if (role == ViewIndexRole)
        return viewIndex;
    return {};
}

QVariant StationListModel::data(const QModelIndex& index, int role) const {
    if (!list() || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    if (role == Qt::DisplayRole)
        return list()->RowText(index.row());
    if (role == URLRole)
        return list()->RowURL(index.row());
    return {};
}

} // namespace velmor
