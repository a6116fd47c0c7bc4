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
    TDBAutoManager::Discard(std::move(DBFolderMonitor));
    TDBAutoManager::Discard(std::move(DBSearch));
    TDBAutoManager::Discard(std::move(DBHashCheck));
    for (const QPointer<TThreadedDBLoader>& loader : loaders_) {
        if (loader) {
            loader->FOnTerminate = nullptr;
            delete loader.data(); // waits for its thread
        }
    }
}

bool TMusicDataBase::raise(const Notification& handler) {
    if (!handler)
        return true;
    const std::weak_ptr<const void> alive = alive_;
    handler(this);
    return !alive.expired();
}

bool TMusicDataBase::setState(int index) {
    const std::weak_ptr<const void> alive = alive_;
    SetDBState(index, {});
    return !alive.expired();
}

void TMusicDataBase::SetDBState(int Index, const QString& Extra) {
    if (Index < 0 || Index >= int(kLibraryStateTexts.size()))
        return;
    DBStateLabel = kLibraryStateTexts[size_t(Index)] + u' ' + Extra;
    raise(FUpdateLabels);
}

bool TMusicDataBase::waitForSaves() {
    return WaitForSaves(MusicList, alive_);
}

TMusicLists& TMusicDataBase::listsOf(Source kind) {
    switch (kind) {
    case Source::Scan:
        return scanLists_;
    case Source::Watch:
        return watchLists_;
    default:
        return NewMusicLists;
    }
}

void TMusicDataBase::copyInto(TMusicLists& copy) const {
    copy.Clear();
    copy.TrackList.Duplicate(MusicList.TrackList);
    copy.AutoManage = MusicList.AutoManage;
    copy.SearchPath = MusicList.SearchPath;
    copy.HashList.Duplicate(MusicList.HashList);
}

bool TMusicDataBase::handOver(Source kind, const Notification& handler) {
    pending_ = kind;
    if (!raise(handler))
        return false;
    if (pending_ != kind)
        return true;
    const std::weak_ptr<const void> alive = alive_;
    TakeOverNewMusicLists();
    return !alive.expired();
}

void TMusicDataBase::StartLoadProcess() {
    if (QFile::exists(DBPath))
        StartLoad();
}

void TMusicDataBase::StartLoad() {
    if (!QFile::exists(DBPath))
        return;
    LoadSaveRunning = true;
    if (!setState(1))
        return;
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
        LoadError = loader->errorText();
        if (!LoadError.isEmpty())
            keepDamagedFile();
        LoadComplete();
    } else {
        // Only the latest save ends the busy period.
        if (loader == ThreadedDBLoader.data())
            LoadSaveRunning = false;
    }
}

void TMusicDataBase::keepDamagedFile() const {
    // The folder goes on with what was read, and its next save replaces the file: what could
    // not be read (play counts among it) survives in a copy the user can repair.
    const QString aside = DBPath + QStringLiteral(".corrupt");
    QFile::remove(aside);
    if (!QFile::copy(DBPath, aside))
        qWarning("The damaged library database %s could not be kept as %s.", qUtf8Printable(DBPath),
                 qUtf8Printable(aside));
}

void TMusicDataBase::LoadComplete() {
    DBNameLabel = NewMusicLists.SearchPath;
    LoadSaveRunning = false;
    if (!setState(2))
        return;
    handOver(Source::Load, FLoadComplete);
}

void TMusicDataBase::SearchForMusic(const QString& SearchPath) {
    DBNameLabel = SearchPath;
    if (!raise(FUpdateLabels) || !waitForSaves())
        return;
    MusicList.SearchPath = SearchPath;
    NewMusicLists.SearchPath = SearchPath;
    if (!setState(1))
        return;
    RunAutoManagerSearch();
}

void TMusicDataBase::RunAutoManagerSearch() {
    if (SearchRunning)
        return;
    ensureLibrariesFolder(); // the art step writes beside the database file
    // The scan fills a collection of its own; MusicList stays as it is until the hand-over.
    scanLists_.Clear();
    scanLists_.TrackList.Clear();
    scanLists_.SearchPath = MusicList.SearchPath;
    DBSearch = std::make_unique<TDBAutoManager>(scanLists_, scanLists_.SearchPath,
                                                TDBAutoManager::kFullSearch, DBPath);
    DBSearch->FScanUpdate = [this](int mode, const QString& text) { SetDBState(mode, text); };
    DBSearch->FOnTerminate = [this](TDBAutoManager*) { ProcessSearchResults(); };
    SearchRunning = true;
    DBSearch->start();
}

void TMusicDataBase::ProcessSearchResults() {
    const bool stopped = !DBSearch || DBSearch->stopped();
    SearchRunning = false;
    TDBAutoManager::Discard(std::move(DBSearch));
    if (stopped) {
        // A partial scan is not the folder's contents.
        scanLists_.Clear();
        scanLists_.TrackList.Clear();
        setState(2);
        return;
    }
    if (!setState(2) || !handOver(Source::Scan, FSearchComplete))
        return;
    SaveDatabaseThreaded();
    if (checkAfterScan_) {
        // Changes seen or asked for while the scan ran; the scan may have read those folders
        // before they changed.
        checkAfterScan_ = false;
        const std::weak_ptr<const void> alive = alive_;
        RunAutoManagerHashCheck();
        if (alive.expired())
            return;
    }
    StartWatchIfManaged();
}

void TMusicDataBase::RunAutoManagerHashCheck() {
    if (SearchRunning) {
        checkAfterScan_ = true;
        return;
    }
    if (HashCheckRunning) {
        checkAgain_ = true;
        return;
    }
    HashCheckRunning = true;
    if (!setState(3))
        return;
    ResetNewMusicLists();
    DBHashCheck = std::make_unique<TDBAutoManager>(NewMusicLists, NewMusicLists.SearchPath,
                                                   TDBAutoManager::kChangeCheck, DBPath);
    DBHashCheck->FScanUpdate = [this](int mode, const QString& text) { SetDBState(mode, text); };
    DBHashCheck->FOnTerminate = [this](TDBAutoManager*) { HashCheckUpdate(); };
    DBHashCheck->start();
}

void TMusicDataBase::HashCheckUpdate() {
    HashCheckRunning = false;
    const bool stopped = !DBHashCheck || DBHashCheck->stopped();
    // Whether the tree changed, not whether tracks are left: a folder whose music was all
    // removed leaves no tracks and must still be taken over.
    const bool changed = !stopped && DBHashCheck->changesFound();
    TDBAutoManager::Discard(std::move(DBHashCheck));
    if (stopped || (changed && SearchRunning)) {
        // A stopped check is not "no changes", and a scan started meanwhile supersedes it; it
        // runs again after the scan.
        if (!stopped)
            checkAfterScan_ = true;
        NewMusicLists.Clear();
        NewMusicLists.TrackList.Clear();
        if (!setState(SearchRunning ? 1 : 2))
            return;
    } else if (!changed) {
        NewMusicLists.TrackList.Clear();
        if (!raise(FNoUpdate) || !setState(2))
            return;
    } else {
        if (!handOver(Source::Check, FUpdate) || !setState(2))
            return;
        SaveDatabaseThreaded();
    }
    if (checkAgain_) {
        checkAgain_ = false;
        RunAutoManagerHashCheck();
    }
}

void TMusicDataBase::RunAutoManagerMonitor(bool Enable) {
    runMonitor(Enable);
}

bool TMusicDataBase::runMonitor(bool enable) {
    if (enable && !FolderMonitorRunning) {
        if (SearchRunning)
            return true; // started after the scan's hand-over, from its tracks
        FolderMonitorRunning = true;
        copyInto(watchLists_);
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
    } else if (!enable && FolderMonitorRunning && DBFolderMonitor) {
        // Stopping applies what the watch recorded, which raises notifications.
        const std::weak_ptr<const void> alive = alive_;
        DBFolderMonitor->Stop();
        if (alive.expired())
            return false;
        FolderMonitorRunning = false;
    }
    return true;
}

void TMusicDataBase::FolderMonitorUpdate() {
    if (SearchRunning) {
        // The scan's hand-over replaces the watch's copy; what changed is checked after it.
        checkAfterScan_ = true;
        return;
    }
    // The watch goes on after an update, so the flag stays set; the changes are taken over even
    // when no track is left (the last music was removed).
    if (!handOver(Source::Watch, FUpdate))
        return;
    SaveDatabaseThreaded();
}

void TMusicDataBase::FolderMonitorStopped() {
    FolderMonitorRunning = false;
    TDBAutoManager::Discard(std::move(DBFolderMonitor));
    SetDBState(2, {});
}

void TMusicDataBase::ResetNewMusicLists() {
    copyInto(NewMusicLists);
}

void TMusicDataBase::TakeOverNewMusicLists() {
    const Source kind = pending_;
    pending_ = Source::None;
    if (kind == Source::None)
        return;
    TMusicLists& source = listsOf(kind);
    if (!waitForSaves())
        return;
    MusicList.HashList.Duplicate(source.HashList);
    // The copies must not keep pointing at albums of the working copy's views.
    source.Clear();
    MusicList.TrackList.Duplicate(source.TrackList);
    MusicList.SearchPath = source.SearchPath;
    // Working copies carry the option as it was when they were made; the user may have changed
    // it since. Only the file is the source of it.
    if (kind == Source::Load)
        MusicList.AutoManage = source.AutoManage;
    source.TrackList.Clear();
    // The watch continues from the library as it now is.
    if (FolderMonitorRunning || kind == Source::Watch)
        copyInto(watchLists_);
}

void TMusicDataBase::StartWatchIfManaged() {
    if (MusicList.AutoManage && !MusicList.SearchPath.isEmpty())
        runMonitor(true);
}

void TMusicDataBase::SetAutoManage(bool Enable) {
    if (MusicList.AutoManage == Enable)
        return;
    if (!waitForSaves())
        return;
    MusicList.AutoManage = Enable;
    if (!runMonitor(Enable))
        return;
    SaveDatabaseThreaded();
}

void TMusicDataBase::ClearAndRescan() {
    if (!waitForSaves())
        return;
    MusicList.Clear();
    MusicList.TrackList.Clear();
    SearchForMusic(MusicList.SearchPath);
}

void TMusicDataBase::SaveDatabaseThreaded() {
    // A running scan saves the folder when it hands over; a save now would write the
    // collection the scan is about to replace.
    if (SearchRunning)
        return;
    ensureLibrariesFolder();
    LoadSaveRunning = true;
    startLoader(TThreadedDBLoader::kSaveDatabase);
}

bool TMusicDataBase::SaveDatabaseNonThreaded() {
    ensureLibrariesFolder();
    LoadSaveRunning = true;
    const std::weak_ptr<const void> alive = alive_;
    std::unique_ptr<TThreadedDBLoader> loader(TThreadedDBLoader::Create(DBPath, &MusicList));
    // Processes events while it writes; the data was copied before.
    const bool saved = loader->SaveDBRequest();
    if (!alive.expired())
        LoadSaveRunning = false;
    return saved;
}

bool TMusicDataBase::DoingStuff() const {
    // A watch lasts as long as the option is set and only waits; counting it would keep the
    // manager busy for good, and no combination or start-up completion would ever happen.
    return SearchRunning || HashCheckRunning || LoadSaveRunning;
}

} // namespace velmor
