// What the window's drags carry, between its views. Main thread.
#pragma once

#include <QString>

namespace velmor {

// An album's cover: the path of the album's first track (UTF-8).
inline const QString kAlbumDragMime = QStringLiteral("application/x-velmor-album");
// An item of a library list: its page, its visible row and its text, one to a line (UTF-8);
// the drop checks the text against the list as it is then.
inline const QString kListItemDragMime = QStringLiteral("application/x-velmor-list-item");

} // namespace velmor
