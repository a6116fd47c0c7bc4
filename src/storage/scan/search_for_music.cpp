#include "storage/scan/search_for_music.h"

#include "base/dir_handle.h"
#include "storage/scan/tag_reader.h"

#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

namespace velmor {

namespace {

bool endsWithIgnoringCase(QByteArrayView name, QByteArrayView ending) {
    if (name.size() < ending.size())
        return false;
    const QByteArrayView tail = name.last(ending.size());
    for (qsizetype i = 0; i < tail.size(); ++i) {
        char a = tail[i], b = ending[i];
        if (a >= 'A' && a <= 'Z')
            a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = char(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

enum class EntryKind { Other, File, Folder };

// Plain files are regular files or links to them: a pipe or device named like music would block
// or never end when read. Folders are real folders; a link to one counts as neither.
EntryKind kindOf(const QByteArray& folder, const dirent& entry) {
    unsigned char type = entry.d_type;
    if (type == DT_REG)
        return EntryKind::File;
    if (type == DT_DIR)
        return EntryKind::Folder;
    if (type != DT_LNK && type != DT_UNKNOWN)
        return EntryKind::Other;
    const QByteArray path = folder + entry.d_name;
    struct stat status {};
    if (type == DT_UNKNOWN) {
        if (::lstat(path.constData(), &status) != 0)
            return EntryKind::Other;
        if (S_ISREG(status.st_mode))
            return EntryKind::File;
        if (S_ISDIR(status.st_mode))
            return EntryKind::Folder;
        if (!S_ISLNK(status.st_mode))
            return EntryKind::Other;
    }
    return ::stat(path.constData(), &status) == 0 && S_ISREG(status.st_mode) ? EntryKind::File
                                                                             : EntryKind::Other;
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Lists one folder (path ending in "/") in the file system's order: the names of the plain files
// ending in extension, and, when folders is given, the names of the subfolders. A folder that
// cannot be listed gives nothing.
void listFolder(const QByteArray& folder, QByteArrayView extension, std::vector<QByteArray>* files,
                std::vector<QByteArray>* folders) {
    const DirHandle dir = OpenDir(folder);
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (isDotOrDotDot(entry->d_name))
            continue;
        const QByteArrayView name(entry->d_name);
        const bool musicName = endsWithIgnoringCase(name, extension);
        if (!musicName && !folders)
            continue;
        const EntryKind kind = kindOf(folder, *entry);
        if (kind == EntryKind::File && musicName)
            files->emplace_back(name.toByteArray());
        else if (kind == EntryKind::Folder && folders)
            folders->emplace_back(name.toByteArray());
    }
}

QString withoutTrailingSeparators(QString folder) {
    while (folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

// The music files directly inside a folder, all ".mp3" files before any ".qrx" file.
void appendMusicFilesOf(const QString& Folder, QStringList& paths) {
    const QByteArray listed = QFile::encodeName(withoutTrailingSeparators(Folder)) + '/';
    std::vector<QByteArray> files;
    for (const QString& extension : kMusicFileExtensions) {
        files.clear();
        listFolder(listed, QFile::encodeName(extension), &files, nullptr);
        for (const QByteArray& name : files)
            paths.append(QFile::decodeName(listed + name));
    }
}

// A track the list could not take (out of memory) is left out; the others still come in.
void appendTrack(TTrackList& tracks, std::unique_ptr<TTrack> track) {
    if (!track)
        return;
    try {
        tracks.AddTrack(track.get());
        track.release();
    } catch (...) {
    }
}

} // namespace

bool IsMusicFileName(QStringView FileName) {
    for (const QString& extension : kMusicFileExtensions) {
        if (FileName.endsWith(extension, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

void TSearchForMusic::Execute() {
    try {
        ScanAll(SearchPathStr);
    } catch (...) {
        // A threaded run has no one to tell.
    }
    FilesFound.clear();
    Terminate();
}

void TSearchForMusic::ScanAll(const QString& SearchDirectory) {
    FilesFound.clear();
    // An empty path would otherwise become "/" and walk the whole file system.
    if (!SearchDirectory.isEmpty()) {
        QString folder = SearchDirectory;
        if (!folder.endsWith(u'/'))
            folder += u'/';
        for (const QString& extension : kMusicFileExtensions)
            FileSearch(folder, extension, true);
    }
    CreateTracksFromFiles(FilesFound, lMusicLists, Workers, &terminated_);
}

void TSearchForMusic::FileSearch(const QString& PathName, const QString& FileType, bool InDir) {
    const QByteArray extension = QFile::encodeName(FileType);
    // Depth first without recursion, so no tree is too deep: the stack holds the folders still
    // to enter, the next one on top.
    std::vector<QByteArray> pending{QFile::encodeName(PathName)};
    std::vector<QByteArray> files, folders;
    while (!pending.empty()) {
        if (Terminated())
            return;
        const QByteArray folder = std::move(pending.back());
        pending.pop_back();
        files.clear();
        folders.clear();
        listFolder(folder, extension, &files, InDir ? &folders : nullptr);
        for (const QByteArray& name : files)
            FilesFound.append(QFile::decodeName(folder + name));
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            pending.push_back(folder + *it + '/');
    }
}

void TSearchForMusic::RemoveNonExistantTracks() {
    TTrackList& tracks = lMusicLists.TrackList;
    std::vector<int> missing;
    for (int i = 0; i < tracks.Count(); ++i) {
        struct stat status {};
        const QByteArray path = QFile::encodeName(tracks[i]->FPath());
        if (path.isEmpty() || ::stat(path.constData(), &status) != 0 || S_ISDIR(status.st_mode))
            missing.push_back(i);
    }
    int deleted = 0;
    for (const int index : missing)
        tracks.Delete(index - deleted++);
}

void ScanFolderFiles(const QString& Folder, TMusicLists& Target,
                     const std::function<void()>& Progress, int Workers) {
    ScanFoldersFiles({Folder}, Target, Workers, nullptr, [&Progress](int) {
        if (Progress)
            Progress();
    });
}

bool ScanFoldersFiles(const QStringList& Folders, TMusicLists& Target, int Workers,
                      const std::atomic<bool>* Stop,
                      const std::function<void(int Folder)>& FolderDone) {
    const auto stopped = [Stop] { return Stop && Stop->load(std::memory_order_relaxed); };
    // All folders are listed first, so the files of many small folders keep every reader busy.
    QStringList paths;
    std::vector<int> ends; // ends[i]: paths of folders 0 to i
    ends.reserve(size_t(Folders.size()));
    for (const QString& folder : Folders) {
        if (stopped())
            return false;
        appendMusicFilesOf(folder, paths);
        ends.push_back(int(paths.size()));
    }
    size_t done = 0;
    const auto finishFolders = [&](int filesTaken) {
        while (done < ends.size() && ends[done] <= filesTaken) {
            const int folder = int(done++);
            if (FolderDone)
                FolderDone(folder);
        }
    };
    finishFolders(0);
    TTrackList& tracks = Target.TrackList;
    const int taken =
        ReadTracksInOrder(paths, Workers, Stop, [&](int index, std::unique_ptr<TTrack> track) {
            appendTrack(tracks, std::move(track));
            finishFolders(index + 1);
        });
    return taken == paths.size() && done == ends.size();
}

void CreateTracksFromFiles(const QStringList& FileList, TMusicLists& MusicLists, int Workers,
                           const std::atomic<bool>* Stop) {
    TTrackList& tracks = MusicLists.TrackList;
    ReadTracksInOrder(FileList, Workers, Stop, [&tracks](int, std::unique_ptr<TTrack> track) {
        appendTrack(tracks, std::move(track));
    });
}

} // namespace velmor
