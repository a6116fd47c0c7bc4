// Reading the tracks of many music files on several cores while handing them over in the files'
// own order, so a scan's result does not depend on how many threads read it. Call from any one
// thread (a scan's thread); the helper threads it starts live only inside the call and share
// nothing with the caller but the path list (read only) and the result slots, under one lock.
#pragma once

#include "library/track.h"

#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace velmor {

// Threads that read a scan's files at once: one per core, and at least two, since much of a
// file's time is spent waiting for the file system rather than computing.
int DefaultScanWorkers();

// Receives the track of Paths[Index] (null when none could be made) on the calling thread,
// in the order of Paths; the taker owns the track from then on.
using TrackTaker = std::function<void(int Index, std::unique_ptr<TTrack> Track)>;

// Makes a track of every path (as CreateTrackFromFile does) on up to Workers threads, the
// calling thread being one of them, and hands each to Take in the order of Paths. With Workers
// of 1 or less nothing but the calling thread reads. Once Stop (may be null) is set, no further
// file is started and no further track handed over; the tracks read ahead are dropped. Returns
// how many tracks were handed over: all of them unless stopped. A Take that throws ends the
// reading; the helpers are waited for before the exception leaves.
int ReadTracksInOrder(const QStringList& Paths, int Workers, const std::atomic<bool>* Stop,
                      const TrackTaker& Take);

} // namespace velmor
