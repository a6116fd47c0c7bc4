#include "storage/database/music_database.h"

#include "base/program_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace velmor {

QString LibrariesFolder() {
    return ProgramFolder() + u'/' + kLibrariesFolderName;
}

void TMusicDataBase::ensureLibrariesFolder() const {
    // A folder added before any start-up load made it would otherwise never be saved.
    QDir().mkpath(QFileInfo(DBPath).path());
}

TMusicDataBase::TMusicDataBase(const QString& DBName)
    : DatabaseName(DBName), DBPath(LibrariesFolder() + u'/' + DBName) {}

TMusicDataBase::~TMusicDataBase() {
    // Handlers first, so nothing reports into an owner that is letting this go.
    FUpdateLabels = FLoadComplete = FSearchComplete = FUpdate = FNoUpdate = nullptr;
    DBFolderMonitor.reset();
    DBSearch.reset();
    DBHashCheck.reset();
    for (const QPointer<TThreadedDBLoader>& loader : loaders_) {
        if (loader) {
            loader->FOnTerminate = nullptr;
            delete loader.data(); // waits for its thread
        }
    }
}

void TMusicDataBase::SetDBState(int Index, const QString& Extra) {
    if (Index < 0 || Index >= int(kLibraryStateTexts.size()))
        return;
    DBStateLabel = kLibraryStateTexts[size_t(Index)] + u' ' + Extra;
    if (FUpdateLabels)
        FUpdateLabels(this);
}

void TMusicDataBase::StartLoadProcess() {
    if (QFile::exists(DBPath))
        StartLoad();
}

void TMusicDataBase::StartLoad() {
    if (!QFile::exists(DBPath))
        return;
    SetDBState(1, {});
    LoadSaveRunning = true;
    startLoader(TThreadedDBLoader::kLoadDatabase);
}

void TMusicDataBase::startLoader(qint32 action) {
    TThreadedDBLoader* loader = TThreadedDBLoader::Create(
        DBPath, action == TThreadedDBLoader::kLoadDatabase ? &NewMusicLists : &MusicList);
    loader->ActionValue = action;
    loader->FOnTerminate = [this](TThreadedDBLoader* sender) { loaderEnded(sender); };
    std::erase_if(loaders_, [](const QPointer<TThreadedDBLoader>& p) { return p.isNull(); });
    loaders_.emplace_back(loader);
    ThreadedDBLoader = loader;
    loader->start();
}

void TMusicDataBase::loaderEnded(TThreadedDBLoader* loader) {
    if (loader->ActionValue == TThreadedDBLoader::kLoadDatabase) {
        LoadComplete();
    } else {
        // Only the latest save ends the busy period.
        if (loader == ThreadedDBLoader.data())
            LoadSaveRunning = false;
    }
}

void TMusicDataBase::LoadComplete() {
    DBNameLabel = NewMusicLists.SearchPath;
    LoadSaveRunning = false;
    SetDBState(2, {});
    if (FLoadComplete)
        FLoadComplete(this);
}

void TMusicDataBase::SearchForMusic(const QString& SearchPath) {
    DBNameLabel = SearchPath;
    if (FUpdateLabels)
        FUpdateLabels(this);
    WaitForSaves(MusicList);
    MusicList.SearchPath = SearchPath;
    NewMusicLists.SearchPath = SearchPath;
    SetDBState(1, {});
    RunAutoManagerSearch();
}

void TMusicDataBase::retire(std::unique_ptr<TDBAutoManager>& worker) {
    // Its end is being reported from inside it, so it goes once that call has returned.
    if (worker)
        worker.release()->deleteLater();
}

void TMusicDataBase::RunAutoManagerSearch() {
    if (SearchRunning)
        return;
    WaitForSaves(MusicList);
    ensureLibrariesFolder(); // the art step writes beside the database file
    DBSearch = std::make_unique<TDBAutoManager>(MusicList, MusicList.SearchPath,
                                                TDBAutoManager::kFullSearch, DBPath);
    DBSearch->FScanUpdate = [this](int mode, const QString& text) { SetDBState(mode, text); };
    DBSearch->FOnTerminate = [this](TDBAutoManager*) { ProcessSearchResults(); };
    SearchRunning = true;
    DBSearch->start();
}

void TMusicDataBase::ProcessSearchResults() {
    SetDBState(2, {});
    SearchRunning = false;
    retire(DBSearch);
    SaveDatabaseThreaded();
    if (FSearchComplete)
        FSearchComplete(this);
    StartWatchIfManaged();
}

void TMusicDataBase::RunAutoManagerHashCheck() {
    if (HashCheckRunning) {
        checkAgain_ = true;
        return;
    }
    HashCheckRunning = true;
    SetDBState(3, {});
    ResetNewMusicLists();
    DBHashCheck = std::make_unique<TDBAutoManager>(NewMusicLists, NewMusicLists.SearchPath,
                                                   TDBAutoManager::kChangeCheck, DBPath);
    DBHashCheck->FScanUpdate = [this](int mode, const QString& text) { SetDBState(mode, text); };
    DBHashCheck->FOnTerminate = [this](TDBAutoManager*) { HashCheckUpdate(); };
    DBHashCheck->start();
}

void TMusicDataBase::HashCheckUpdate() {
    HashCheckRunning = false;
    // Whether the tree changed, not whether tracks are left: a folder whose music was all
    // removed leaves no tracks and must still be taken over.
    const bool changed = DBHashCheck && DBHashCheck->changesFound();
    retire(DBHashCheck);
    if (!changed) {
        NewMusicLists.TrackList.Clear();
        if (FNoUpdate)
            FNoUpdate(this);
        SetDBState(2, {});
    } else {
        updateSource_ = &NewMusicLists;
        if (FUpdate)
            FUpdate(this);
        SetDBState(2, {});
        SaveDatabaseThreaded();
    }
    if (checkAgain_) {
        checkAgain_ = false;
        RunAutoManagerHashCheck();
    }
}

void TMusicDataBase::RunAutoManagerMonitor(bool Enable) {
    if (Enable && !FolderMonitorRunning) {
        FolderMonitorRunning = true;
        watchLists_.Clear();
        watchLists_.TrackList.Duplicate(MusicList.TrackList);
        watchLists_.AutoManage = MusicList.AutoManage;
        watchLists_.SearchPath = MusicList.SearchPath;
        watchLists_.HashList.Duplicate(MusicList.HashList);
        DBFolderMonitor = std::make_unique<TDBAutoManager>(watchLists_, watchLists_.SearchPath,
                                                           TDBAutoManager::kFolderWatch, DBPath);
        DBFolderMonitor->SettleIntervalMs = SettleIntervalMs;
        DBFolderMonitor->FScanUpdate = [this](int mode, const QString& text) {
            SetDBState(mode, text);
        };
        DBFolderMonitor->FMonitorUpdate = [this](TDBAutoManager*) { FolderMonitorUpdate(); };
        DBFolderMonitor->FOnTerminate = [this](TDBAutoManager*) { FolderMonitorStopped(); };
        DBFolderMonitor->FChangeCheckNeeded = [this](TDBAutoManager*) {
            RunAutoManagerHashCheck();
        };
        DBFolderMonitor->start();
    } else if (!Enable && FolderMonitorRunning && DBFolderMonitor) {
        DBFolderMonitor->Stop();
        FolderMonitorRunning = false;
    }
}

void TMusicDataBase::FolderMonitorUpdate() {
    // The watch goes on after an update, so the flag stays set; the changes are taken over even
    // when no track is left (the last music was removed).
    updateSource_ = &watchLists_;
    if (FUpdate)
        FUpdate(this);
    SaveDatabaseThreaded();
}

void TMusicDataBase::FolderMonitorStopped() {
    FolderMonitorRunning = false;
    retire(DBFolderMonitor);
    SetDBState(2, {});
}

void TMusicDataBase::ResetNewMusicLists() {
    NewMusicLists.Clear();
    NewMusicLists.TrackList.Duplicate(MusicList.TrackList);
    NewMusicLists.AutoManage = MusicList.AutoManage;
    NewMusicLists.SearchPath = MusicList.SearchPath;
    NewMusicLists.HashList.Duplicate(MusicList.HashList);
}

void TMusicDataBase::TakeOverNewMusicLists() {
    TMusicLists& source = *updateSource_;
    updateSource_ = &NewMusicLists;
    WaitForSaves(MusicList);
    MusicList.HashList.Duplicate(source.HashList);
    // The copies must not keep pointing at albums of the working copy's views.
    source.Clear();
    MusicList.TrackList.Duplicate(source.TrackList);
    MusicList.SearchPath = source.SearchPath;
    MusicList.AutoManage = source.AutoManage;
    source.TrackList.Clear();
    if (&source == &watchLists_ || FolderMonitorRunning) {
        // The watch continues from the library as it now is.
        watchLists_.Clear();
        watchLists_.TrackList.Duplicate(MusicList.TrackList);
        watchLists_.AutoManage = MusicList.AutoManage;
        watchLists_.SearchPath = MusicList.SearchPath;
        watchLists_.HashList.Duplicate(MusicList.HashList);
    }
}

void TMusicDataBase::StartWatchIfManaged() {
    if (MusicList.AutoManage && !MusicList.SearchPath.isEmpty())
        RunAutoManagerMonitor(true);
}

void TMusicDataBase::SetAutoManage(bool Enable) {
    if (MusicList.AutoManage == Enable)
        return;
    WaitForSaves(MusicList);
    MusicList.AutoManage = Enable;
    RunAutoManagerMonitor(Enable);
    SaveDatabaseThreaded();
}

void TMusicDataBase::ClearAndRescan() {
    WaitForSaves(MusicList);
    MusicList.TrackList.Clear();
    SearchForMusic(MusicList.SearchPath);
}

void TMusicDataBase::SaveDatabaseThreaded() {
    ensureLibrariesFolder();
    LoadSaveRunning = true;
    startLoader(TThreadedDBLoader::kSaveDatabase);
}

bool TMusicDataBase::SaveDatabaseNonThreaded() {
    ensureLibrariesFolder();
    LoadSaveRunning = true;
    TThreadedDBLoader* loader = TThreadedDBLoader::Create(DBPath, &MusicList);
    const bool saved = loader->SaveDBRequest();
    delete loader;
    LoadSaveRunning = false;
    return saved;
}

bool TMusicDataBase::DoingStuff() const {
    // A watch lasts as long as the option is set and only waits; counting it would keep the
    // manager busy for good, and no combination or start-up completion would ever happen.
    return SearchRunning || HashCheckRunning || LoadSaveRunning;
}

} // namespace velmor
