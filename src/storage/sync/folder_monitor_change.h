// Recorded changes of a watched folder tree and how they are applied to a collection. The list
// is guarded by the caller (see wait_for_changes.h); applying runs on the collection's thread.
#pragma once

#include "library/music_lists.h"
#include "library/object_list.h"

#include <QString>

#include <functional>

namespace velmor {

struct TFolderMonitorChange {
    // What happened; the paths are full paths.
    enum : int {
        kFileCreated = 0,
        kRemoved = 1,
        kFileRenamed = 2,
        kFolderCreated = 3,
        kRemoveFolderTracks = 4, // applied, never recorded by the watcher
        kFolderRenamed = 5,
    };
    int ChangeType = 0;
    QString ChangePath;
    QString PrevPath; // the old path of a rename; empty otherwise
};

class TFolderMonitorChangeList : public ObjectList<TFolderMonitorChange> {
public:
    TFolderMonitorChangeList() : ObjectList(true) {}
    // Appends one change; the result is its index.
    int AddItem(int ChangeTypeVar, const QString& ChangePathVar, const QString& PrevPathVar = {});
};

// Applies the changes in order to the collection's track list; Progress (may be empty) is called
// once per scanned new folder and per removed folder of type 4. A file that already has a track
// gets a fresh one instead of a second (a new folder's scan and its files' own records overlap,
// and a file may be replaced by a rename over it); a file renamed to a name that is not music
// leaves the library, and one renamed to a music name from another name enters it. Returns
// whether any change was applied. Each change costs about the same whatever the size of the
// library. Progress sees the track list whole, as the changes so far have left it; it may read
// Target but must not change its track list (a change made anyway is noticed, at the cost of a
// new index).
bool ApplyFolderMonitorChanges(const TFolderMonitorChangeList& Changes, TMusicLists& Target,
                               const std::function<void()>& Progress = {});

} // namespace velmor
