// The folder scan: finds the music files of a folder (with or without its subfolders) and makes
// a track of each. Runs on the caller's thread and writes only into the collection it is given,
// which no other thread may use meanwhile; the stop request may come from any thread. The tags
// are read on a few helper threads that live only inside each call and never touch the
// collection: the caller appends every track itself, in the order the files were found.
#pragma once

#include "library/music_lists.h"
#include "storage/scan/parallel_track_reader.h"

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <functional>

namespace velmor {

// In the order every walk looks for them, so all ".mp3" files come before any ".qrx" file.
// Both are MP3 audio.
inline const std::array<QString, 2> kMusicFileExtensions = {QStringLiteral(".mp3"),
                                                            QStringLiteral(".qrx")};

// Whether a file name ends in a music file extension, in any case.
bool IsMusicFileName(QStringView FileName);

// One recursive scan; not reused.
class TSearchForMusic {
public:
    // The collection is lent, never freed here.
    explicit TSearchForMusic(TMusicLists& MusicLists) : lMusicLists(MusicLists) {}
    TSearchForMusic(const TSearchForMusic&) = delete;
    TSearchForMusic& operator=(const TSearchForMusic&) = delete;

    void SetSearchPath(const QString& PathName) { SearchPathStr = PathName; }

    // The body of a threaded run: ScanAll of SearchPathStr, swallowing any failure; the worker
    // is marked stopped afterwards.
    void Execute();

    // Every music file of the folder and its subfolders becomes a track appended to the
    // collection's track list, in the order found. An empty path scans nothing. A stop request
    // also ends the reading of the files found, keeping the tracks appended so far.
    void ScanAll(const QString& SearchDirectory);

    // One pass for one extension, appending to FilesFound: the folder's own files first, then
    // (with InDir) each subfolder depth first in listing order. Hidden files and folders are
    // included; links to folders are not followed, so the walk cannot loop. PathName ends in "/".
    void FileSearch(const QString& PathName, const QString& FileType, bool InDir);

    // Removes every track whose file no longer exists; the others keep their order.
    void RemoveNonExistantTracks();

    // Asks a running walk to stop; it does so on entering the next folder. Any thread.
    void Terminate() { terminated_.store(true, std::memory_order_relaxed); }
    bool Terminated() const { return terminated_.load(std::memory_order_relaxed); }

    TMusicLists& lMusicLists;
    QString SearchPathStr;
    // Threads reading tags at once; the order and content of the result do not depend on it.
    int Workers = DefaultScanWorkers();
    QStringList FilesFound; // full paths from the last walk, in the order found

private:
    std::atomic<bool> terminated_{false};
};

// The music files directly inside Folder (no subfolders) become tracks appended to Target's
// track list; Progress, when given, is called once after the files are read.
void ScanFolderFiles(const QString& Folder, TMusicLists& Target,
                     const std::function<void()>& Progress = {},
                     int Workers = DefaultScanWorkers());

// ScanFolderFiles of each folder in turn, with the files of all of them read on Workers threads:
// the tracks are appended folder by folder, in the same order, and FolderDone(i) is called
// once the tracks of Folders[i] are all appended (at once for a folder without music). Stop
// (may be null) ends it between two files; returns whether every folder was done.
bool ScanFoldersFiles(const QStringList& Folders, TMusicLists& Target, int Workers,
                      const std::atomic<bool>* Stop,
                      const std::function<void(int Folder)>& FolderDone = {});

// One track per path, in order, appended to the collection's track list; a path whose track
// cannot be made is skipped. Stop (may be null) ends it between two files.
void CreateTracksFromFiles(const QStringList& FileList, TMusicLists& MusicLists,
                           int Workers = DefaultScanWorkers(),
                           const std::atomic<bool>* Stop = nullptr);

} // namespace velmor
