#include "storage/database/library_folder_manager.h"

#include "base/event_pump.h"
#include "base/message_sink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace velmor {

namespace {

QString withSeparator(const QString& path) {
    return path.endsWith(u'/') ? path : path + u'/';
}

} // namespace

TForm8::TForm8() = default;

TForm8::~TForm8() {
    forgetCombinedTracks();
    QRXDatabaseList.clear();
}

void TForm8::BeginLoad() {
    const QString folder = LibrariesFolder();
    QDir dir(folder);
    if (dir.exists()) {
        dir.setFilter(QDir::Files | QDir::Hidden | QDir::System);
        dir.setSorting(QDir::Unsorted);
        for (const QString& name : dir.entryList()) {
            if (name.endsWith(QStringLiteral(".xml")) && QFile::exists(dir.filePath(name)))
                AddDatabase(name);
        }
    } else {
        QDir().mkpath(folder);
    }
    if (QRXDatabaseList.empty() && FOpenLibraryPage)
        FOpenLibraryPage(this);
}

int TForm8::AddDatabase(const QString& DatabaseName) {
    auto db = std::make_unique<TMusicDataBase>(DatabaseName);
    db->SettleIntervalMs = SettleIntervalMs;
    db->FLoadComplete = [this](TMusicDataBase* s) { DBLoaded(s); };
    db->FSearchComplete = [this](TMusicDataBase* s) { DBSearchComplete(s); };
    db->FUpdate = [this](TMusicDataBase* s) { DBUpdateRequired(s); };
    db->FNoUpdate = [this](TMusicDataBase* s) { DBNoUpdateRequired(s); };
    db->FUpdateLabels = [this](TMusicDataBase* s) {
        if (FUpdateLabels)
            FUpdateLabels(s);
    };
    TMusicDataBase* added = db.get();
    QRXDatabaseList.push_back(std::move(db));
    ++generation_;
    added->StartLoadProcess();
    return int(QRXDatabaseList.size()) - 1;
}

void TForm8::CreateNewDatabase(const QString& DBPath) {
    const QString name = QUuid::createUuid().toString(QUuid::WithBraces).toUpper() + ".xml";
    const int index = AddDatabase(name);
    if (index >= 0)
        QRXDatabaseList[size_t(index)]->SearchForMusic(DBPath);
}

int TForm8::DBPathExists(const QString& NewPath) const {
    const QString n = withSeparator(NewPath);
    int result = kNotInLibrary;
    for (const auto& db : QRXDatabaseList) {
        const QString f = db->MusicList.SearchPath + u'/';
        if (f.startsWith(n))
            result = kContainsLibraryFolder;
        if (n.startsWith(f))
            result = kInsideLibraryFolder;
        if (f == n)
            result = kIsLibraryFolder;
    }
    return result;
}

void TForm8::removeFoldersInside(const QString& folder, bool processEvents) {
    const QString prefix = withSeparator(folder);
    bool removed = false;
    for (size_t i = QRXDatabaseList.size(); i-- > 0;) {
        if (i >= QRXDatabaseList.size())
            continue; // a handler run below shortened the list
        if (!(QRXDatabaseList[i]->MusicList.SearchPath + u'/').startsWith(prefix))
            continue;
        if (!removed) {
            // The combined collection refers to the tracks about to be freed.
            if (FPreventRedraw)
                FPreventRedraw(this);
            forgetCombinedTracks();
            removed = true;
        }
        const QString file = QRXDatabaseList[i]->DBPath;
        QRXDatabaseList.erase(QRXDatabaseList.begin() + std::ptrdiff_t(i));
        ++generation_;
        QFile::remove(file);
        if (processEvents)
            EventPump::processNow();
    }
}

void TForm8::DoDBAdd(bool SuppressWarnings) {
    const QString folder = DirSelected;
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        if (!SuppressWarnings)
            ShowMessage(kSearchPathMissingWarning);
        return;
    }
    const int kind = DBPathExists(folder);
    if (kind == kInsideLibraryFolder || kind == kIsLibraryFolder) {
        if (!SuppressWarnings)
            ShowMessage(kFolderAlreadyInLibraryWarning);
        return;
    }
    if (kind == kContainsLibraryFolder)
        removeFoldersInside(folder, true);
    CreateNewDatabase(folder);
}

void TForm8::AddNewFolderClick(const QString& PickedFolder) {
    if (PickedFolder.isEmpty() || !QFileInfo(PickedFolder).isDir())
        return;
    DirSelected = PickedFolder;
    const int kind = DBPathExists(PickedFolder);
    if (kind == kInsideLibraryFolder || kind == kIsLibraryFolder)
        return;
    if (kind == kContainsLibraryFolder)
        removeFoldersInside(PickedFolder, false);
    CreateNewDatabase(PickedFolder);
}

void TForm8::UserRemoveDBClick(TMusicDataBase* DB) {
    const auto it = std::find_if(QRXDatabaseList.begin(), QRXDatabaseList.end(),
                                 [DB](const auto& entry) { return entry.get() == DB; });
    if (it == QRXDatabaseList.end())
        return;
    const QString file = DB->DBPath;
    if (FPreventRedraw)
        FPreventRedraw(this);
    forgetCombinedTracks();
    QRXDatabaseList.erase(it);
    ++generation_;
    CombineCollectionsDontWaitForAllDBs();
    QFile::remove(file);
}

void TForm8::DBLoaded(TMusicDataBase* Sender) {
    if (FPreventRedraw)
        FPreventRedraw(this);
    forgetCombinedTracks();
    Sender->TakeOverNewMusicLists();
    ++generation_;
    Sender->StartWatchIfManaged();
    CombineCollections();
    if (!ManagerIsBusy() && FLoadComplete)
        FLoadComplete(this);
}

void TForm8::DBUpdateRequired(TMusicDataBase* Sender) {
    if (FPreventRedraw)
        FPreventRedraw(this);
    forgetCombinedTracks();
    Sender->TakeOverNewMusicLists();
    ++generation_;
    CombineCollectionsDontWaitForAllDBs();
    if (FRedrawDatabase)
        FRedrawDatabase(0);
}

void TForm8::DBNoUpdateRequired(TMusicDataBase*) {
    if (FNoDBChanges)
        FNoDBChanges(this);
}

void TForm8::DBSearchComplete(TMusicDataBase*) {
    ++generation_;
    CombineCollectionsDontWaitForAllDBs();
}

void TForm8::CombineCollections() {
    if (CanDoCombine())
        CombineCollectionsDontWaitForAllDBs();
}

void TForm8::forgetCombinedTracks() {
    CombinedMusicLists.Clear();
    CombinedMusicLists.TrackList.ClearIgnoreObjects();
    CombinedMusicLists.TrackList.isSorted = false;
}

void TForm8::CombineCollectionsDontWaitForAllDBs() {
    EventPump pump;
    // Events are processed between tracks, and a handler run there may replace a folder's
    // tracks or remove a folder; the combination then starts again, so it never holds a track
    // that was freed.
    bool complete = false;
    while (!complete) {
        forgetCombinedTracks();
        const unsigned started = generation_;
        complete = true;
        for (size_t d = 0; d < QRXDatabaseList.size() && complete; ++d) {
            // A full search is filling that list on its worker; its end recombines.
            if (QRXDatabaseList[d]->SearchRunning)
                continue;
            const TTrackList& tracks = QRXDatabaseList[d]->MusicList.TrackList;
            for (int i = 0; i < tracks.Count(); ++i) {
                CombinedMusicLists.TrackList.AddTrack(tracks[i]);
                pump();
                if (generation_ != started) {
                    complete = false;
                    break;
                }
            }
        }
    }
    SortAndDraw();
}

bool TForm8::CanDoCombine() const {
    return !ManagerIsBusy();
}

bool TForm8::ManagerIsBusy() const {
    for (const auto& db : QRXDatabaseList) {
        if (db->DoingStuff())
            return true;
    }
    return false;
}

void TForm8::SortAndDraw() {
    CombinedMusicLists.SortMusicCollection(SeparateCompilations,
                                           Today.isValid() ? Today : QDate::currentDate());
    if (FRedrawDatabase)
        FRedrawDatabase(0);
}

void TForm8::DoCheckForChanges() {
    for (size_t i = 0; i < QRXDatabaseList.size(); ++i)
        QRXDatabaseList[i]->RunAutoManagerHashCheck();
}

void TForm8::ClearAndRescan(TMusicDataBase* DB) {
    if (FPreventRedraw)
        FPreventRedraw(this);
    forgetCombinedTracks();
    ++generation_;
    DB->ClearAndRescan();
    CombineCollectionsDontWaitForAllDBs();
}

void TForm8::SaveAllDatabases() {
    for (const auto& db : QRXDatabaseList)
        db->SaveDatabaseThreaded();
}

} // namespace velmor
