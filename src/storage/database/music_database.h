// One library folder: its live collection, its database file in "Libraries" and its workers
// (load, save, scan, change check, watch). Main thread only; workers report back on it.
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

class TMusicDataBase {
public:
    using Notification = std::function<void(TMusicDataBase* Sender)>;

    explicit TMusicDataBase(const QString& DBName);
    // Stops every worker; none touches the collections afterwards. A save in progress is let
    // finish (the file is replaced whole or not at all); a watch ends without applying.
    ~TMusicDataBase();
    TMusicDataBase(const TMusicDataBase&) = delete;
    TMusicDataBase& operator=(const TMusicDataBase&) = delete;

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
    void SetDBState(int Index, const QString& Extra);

    // Puts the loaded, checked or watched collection in place of MusicList: tracks duplicated,
    // search path, option and signatures copied; the working copy's tracks are emptied. A
    // running watch then continues from the new contents.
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

    Notification FUpdateLabels, FLoadComplete, FSearchComplete, FUpdate, FNoUpdate;

    int SettleIntervalMs = kSettleIntervalMs; // for the watch; tests shorten it

private:
    void startLoader(qint32 action);
    void ensureLibrariesFolder() const;
    void retire(std::unique_ptr<TDBAutoManager>& worker);
    void loaderEnded(TThreadedDBLoader* loader);

    // The watch's own working copy: a change check may run beside a watch and uses
    // NewMusicLists, so the two must not share one.
    TMusicLists watchLists_;
    TMusicLists* updateSource_ = &NewMusicLists;
    std::vector<QPointer<TThreadedDBLoader>> loaders_;
    bool checkAgain_ = false;
};

} // namespace velmor
