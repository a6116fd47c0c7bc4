// Shared helpers of the change detection tests: tagged MP3 files and a wait for the file
// system's clock, whose timestamps advance in ticks of a few milliseconds.
#pragma once

#include "media_fixtures.h"
#include "support/id3_builder.h"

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
        paths << track->FPath.mid(root.size() + 1);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Returns once a file written now gets a later timestamp than one written before the call, so
// a change made afterwards cannot share the timestamp of a signature taken before.
inline void waitForFileClockTick() {
    QTemporaryDir probe;
    const QString path = probe.filePath("probe");
    auto touch = [&] {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("x");
        file.close();
        return QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
    };
    const QDateTime first = touch();
    EXPECT_TRUE(QTest::qWaitFor([&] { return touch() > first; }, 2000));
}

} // namespace velmor::test
