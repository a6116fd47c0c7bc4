// One library folder: its database file, its collections and its workers.
#pragma once

#include "library/music_lists.h"
#include "storage/database/threaded_db_loader.h"
#include "storage/sync/db_auto_manager.h"
#include "storage/sync/wait_for_changes.h"

#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace velmor {

// Library state texts, by index; a status text is one of them, a blank and an extra text.
inline const std::array<QString, 6> kLibraryStateTexts = {
    QStringLiteral("Loading Library"),
    QStringLiteral("Analysing Directories"),
    QStringLiteral("Library Creation Complete"),
    QStringLiteral("Analysing Directories for Changes"),
    QStringLiteral("Cataloguing Folders "),
    QStringLiteral("Looking for Album Art")};

inline const QString kLibrariesFolderName = QStringLiteral("Libraries");

// The folder holding the database files: the program's folder followed by "Libraries".
QString LibrariesFolder();

// One library folder: its live collection, its database file in "Libraries" and its workers
// (load, save, scan, change check, watch). Main thread only; workers report back on it.
//
// Who owns which collection: MusicList belongs to the main thread. No worker writes it: the load
// fills NewMusicLists, a change check a copy in NewMusicLists, a scan its own collection and
// the watch its own copy, and each is handed over to MusicList on the main thread
// (TakeOverNewMusicLists). Saves read MusicList on their threads, so every change to it first
// waits for them. While a scan runs, the folder's other work is held back until its hand-over:
// saves are left to the scan's own save, change checks and watched changes become one change
// check after it, and a watch is started after it. The option AutoManage is the user's: a
// hand-over keeps it, except the load's, which reads it from the file.
//
// Any notification may free this object (a handler removes the folder); nothing here touches it
// after a notification or a wait that processes events unless it is still alive (lifeToken).
class TMusicDataBase {
public:
    using Notification = std::function<void(TMusicDataBase* Sender)>;

    explicit TMusicDataBase(const QString& DBName);
    // Stops every worker; none touches the collections afterwards. A save in progress is let
    // finish (the file is replaced whole or not at all); a watch ends without applying. Safe
    // from inside any notification of this object or of its workers.
    ~TMusicDataBase();
    TMusicDataBase(const TMusicDataBase&) = delete;
    TMusicDataBase& operator=(const TMusicDataBase&) = delete;

    // Expires when this object is freed; callers keep a copy across calls that may free it.
    std::weak_ptr<const void> lifeToken() const { return alive_; }

    void StartLoadProcess();
    void StartLoad();
    void LoadComplete();
    void SearchForMusic(const QString& SearchPath);
    void RunAutoManagerSearch();
    void ProcessSearchResults();
    void RunAutoManagerHashCheck();
    void HashCheckUpdate();
    void RunAutoManagerMonitor(bool Enable);
    void FolderMonitorUpdate();
    void FolderMonitorStopped();
    void ResetNewMusicLists();
    void SaveDatabaseThreaded();
    bool SaveDatabaseNonThreaded();
    // A load, save, scan or change check runs; a watch that waits for changes does not count.
    bool DoingStuff() const;
    // Music files the running full scan has read so far; 0 when none runs.
    int ScanFilesRead() const { return DBSearch ? DBSearch->filesRead() : 0; }
    void SetDBState(int Index, const QString& Extra);

    // Puts the collection whose completion is being reported (the load, a scan, a change check
    // or a watch update) in place of MusicList: tracks duplicated, search path and signatures
    // copied; the working copy's tracks are emptied. A running watch then continues from the new
    // contents. Without a completion being reported it does nothing. FLoadComplete,
    // FSearchComplete and FUpdate handlers call it once they let go of MusicList's tracks; when
    // a handler does not, it is called after the handler.
    void TakeOverNewMusicLists();
    // Starts the watch when the folder is managed; after its load or scan.
    void StartWatchIfManaged();
    // The "Manage this Library for me" option: starts or ends the watch and saves the option.
    void SetAutoManage(bool Enable);
    // Clear and rescan: the tracks go at once, the scan brings them back.
    void ClearAndRescan();

    QString DatabaseName;
    QString DBPath;
    TMusicLists MusicList;
    TMusicLists NewMusicLists;
    QPointer<TThreadedDBLoader> ThreadedDBLoader;
    std::unique_ptr<TDBAutoManager> DBSearch, DBHashCheck, DBFolderMonitor;
    bool SearchRunning = false;
    bool HashCheckRunning = false;
    bool FolderMonitorRunning = false;
    bool LoadSaveRunning = false;
    QString DBStateLabel;
    QString DBNameLabel;
    // Why the last load of the database file stopped early (the folder keeps what was read,
    // and the file is copied aside as DBPath + ".corrupt"); empty when it was read whole.
    QString LoadError;

    // FSearchComplete: a scan ended and its tracks are to be taken over (TakeOverNewMusicLists).
    Notification FUpdateLabels, FLoadComplete, FSearchComplete, FUpdate, FNoUpdate;

    int SettleIntervalMs = kSettleIntervalMs; // for the watch; tests shorten it

private:
    enum class Source { None, Load, Scan, Check, Watch };

    void startLoader(qint32 action);
    void ensureLibrariesFolder() const;
    void keepDamagedFile() const;
    void loaderEnded(TThreadedDBLoader* loader);
    // The steps below return false when this object was freed meanwhile.
    bool setState(int index);
    bool raise(const Notification& handler);
    // Raises handler with kind's collection ready, then takes it over if the handler did not.
    bool handOver(Source kind, const Notification& handler);
    bool waitForSaves();
    bool runMonitor(bool enable);
    TMusicLists& listsOf(Source kind);
    void copyInto(TMusicLists& copy) const;

    // The scan's and the watch's own collections; NewMusicLists serves the load and the check.
    TMusicLists scanLists_;
    TMusicLists watchLists_;
    Source pending_ = Source::None;
    std::vector<QPointer<TThreadedDBLoader>> loaders_;
    bool checkAgain_ = false;
    bool checkAfterScan_ = false;
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

} // namespace velmor
