// Shared helpers of the change detection tests: tagged MP3 files and a wait for the file
// system's clock, whose timestamps advance in ticks of a few milliseconds.
#pragma once

#include "media_fixtures.h"
#include "support/id3_builder.h"
#include "support/temp_tree.h"

#include "library/music_lists.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace velmor::test {

inline QString writeSong(const TempTree& tree, const QString& relative, const QString& title = {}) {
    return writeMp3(tree, relative,
                    Id3v2Builder(3)
                        .text("TIT2", title.isEmpty() ? "title of " + relative : title)
                        .text("TALB", "album of " + QFileInfo(relative).path())
                        .build());
}

// Paths relative to root, sorted.
inline QStringList trackPaths(const TTrackList& tracks, const QString& root) {
    QStringList paths;
    for (const TTrack* track : tracks)
        paths << track->FPath().mid(root.size() + 1);
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace velmor::test
