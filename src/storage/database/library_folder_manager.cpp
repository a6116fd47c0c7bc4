/*
 * Keeps the folder databases that make up the library, loading one per ".xml" file in the
 * libraries folder, and merges all their tracks into one combined collection that is then sorted
 * and redrawn. Each database reports back through the callbacks set in AddDatabase; those take
 * over its new lists, raise generation_ and rebuild the combination. Any handler or event pump may
 * free this object or a database, so methods hold weak life tokens and stop once one has expired.
 * The combined tracks are emptied before a database's lists are replaced or the database is
 * removed.
 */
#include "storage/database/library_folder_manager.h"

#include "base/event_pump.h"
#include "base/memory_policy.h"
#include "base/message_sink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>

namespace velmor {

namespace {

// The trailing separator makes prefix tests match whole folder names: "/music/" is not a prefix of
// "/musicx/".
QString withSeparator(const QString& path) {
    return path.endsWith(u'/') ? path : path + u'/';
}

using Life = std::weak_ptr<const void>;

} // namespace

TForm8::TForm8() = default;

// The combined list is emptied before the databases that hold its tracks are freed.
TForm8::~TForm8() {
    forgetCombinedTracks();
    QRXDatabaseList.clear();
}

// Returns true when there is no handler; otherwise false if this object was freed while the
// handler ran, and callers then stop at once.
bool TForm8::raise(const Notification& handler) {
    if (!handler)
        return true;
    const Life alive = alive_;
    handler(this);
    return !alive.expired();
}

// Position by pointer, or -1; used to check that a database is still in the list after handlers
// ran.
int TForm8::indexOf(const TMusicDataBase* db) const {
    for (size_t i = 0; i < QRXDatabaseList.size(); ++i) {
        if (QRXDatabaseList[i].get() == db)
            return int(i);
    }
    return -1;
}

// Directory order is kept as it comes (unsorted); a name is skipped if its file is gone by the
// time it is checked.
void TForm8::BeginLoad() {
    const Life alive = alive_;
    const QString folder = LibrariesFolder();
    QDir dir(folder);
    if (dir.exists()) {
        dir.setFilter(QDir::Files | QDir::Hidden | QDir::System);
        dir.setSorting(QDir::Unsorted);
        for (const QString& name : dir.entryList()) {
            if (name.endsWith(QStringLiteral(".xml")) && QFile::exists(dir.filePath(name))) {
                AddDatabase(name);
                if (alive.expired())
                    return;
            }
        }
    } else {
        QDir().mkpath(folder);
    }
    // Only a folder with no databases at all leads to the library page.
    if (QRXDatabaseList.empty())
        raise(FOpenLibraryPage);
}

// Returns the new database's index, or -1 if this object or the new database was freed while its
// load started; the index is looked up again because the list may have changed meanwhile.
int TForm8::AddDatabase(const QString& DatabaseName) {
    auto db = std::make_unique<TMusicDataBase>(DatabaseName);
    db->SettleIntervalMs = SettleIntervalMs;
    db->FLoadComplete = [this](TMusicDataBase* s) { DBLoaded(s); };
    db->FSearchComplete = [this](TMusicDataBase* s) { DBSearchComplete(s); };
    db->FUpdate = [this](TMusicDataBase* s) { DBUpdateRequired(s); };
    db->FNoUpdate = [this](TMusicDataBase* s) { DBNoUpdateRequired(s); };
    // FUpdateLabels is checked when the database calls, not when the callback is set.
    db->FUpdateLabels = [this](TMusicDataBase* s) {
        if (FUpdateLabels)
            FUpdateLabels(s);
    };
    TMusicDataBase* added = db.get();
    const Life addedAlive = added->lifeToken();
    const Life alive = alive_;
    QRXDatabaseList.push_back(std::move(db));
    // A combination in progress sees the changed generation and starts again.
    ++generation_;
    added->StartLoadProcess();
    if (alive.expired() || addedAlive.expired())
        return -1;
    return indexOf(added);
}

void TForm8::CreateNewDatabase(const QString& DBPath) {
    // A fresh braced UUID as the file name keeps it apart from the other files in the folder.
    const QString name = QUuid::createUuid().toString(QUuid::WithBraces).toUpper() + ".xml";
    const int index = AddDatabase(name);
    if (index >= 0)
        QRXDatabaseList[size_t(index)]->SearchForMusic(DBPath);
}

// Later tests override earlier ones for a database, and a later database overrides an earlier one.
// For "/a" against "/a/b" the result is kContainsLibraryFolder; against "/a" it is
// kIsLibraryFolder.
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

void TForm8::removeFoldersInside(const QString& folder, const TMusicDataBase* keep) {
    const QString prefix = withSeparator(folder);
    // Walking backwards means an erase shifts only entries already visited.
    for (size_t i = QRXDatabaseList.size(); i-- > 0;) {
        TMusicDataBase* db = QRXDatabaseList[i].get();
        if (db == keep || !(db->MusicList.SearchPath + u'/').startsWith(prefix))
            continue;
        // Copied because the erase frees the database.
        const QString file = db->DBPath;
        // Freeing a folder database raises nothing, so the list stays as it is meanwhile.
        QRXDatabaseList.erase(QRXDatabaseList.begin() + std::ptrdiff_t(i));
        ++generation_;
        QFile::remove(file);
    }
}

// A folder that holds library folders is allowed; one inside or equal to a library folder is
// refused.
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
    // Library folders inside this one go when its scan hands over (DBSearchComplete).
    CreateNewDatabase(folder);
}

void TForm8::AddNewFolderClick(const QString& PickedFolder) {
    if (PickedFolder.isEmpty() || !QFileInfo(PickedFolder).isDir())
        return;
    // Remembered even when the folder is then refused.
    DirSelected = PickedFolder;
    const int kind = DBPathExists(PickedFolder);
    if (kind == kInsideLibraryFolder || kind == kIsLibraryFolder)
        return;
    CreateNewDatabase(PickedFolder);
}

void TForm8::UserRemoveDBClick(TMusicDataBase* DB) {
    if (indexOf(DB) < 0)
        return;
    const Life dbAlive = DB->lifeToken();
    // Copied before the handler, which may free the database.
    const QString file = DB->DBPath;
    if (!raise(FPreventRedraw))
        return;
    // The handler may have removed it already.
    const int index = dbAlive.expired() ? -1 : indexOf(DB);
    if (index < 0)
        return;
    // Emptied before the erase so no combined entry refers to the freed database's tracks.
    forgetCombinedTracks();
    QRXDatabaseList.erase(QRXDatabaseList.begin() + index);
    ++generation_;
    QFile::remove(file);
    CombineCollectionsDontWaitForAllDBs();
}

// The combination and FLoadComplete wait until no database is still busy.
void TForm8::DBLoaded(TMusicDataBase* Sender) {
    const Life alive = alive_;
    const Life sender = Sender->lifeToken();
    if (!raise(FPreventRedraw) || sender.expired())
        return;
    forgetCombinedTracks();
    Sender->TakeOverNewMusicLists();
    if (alive.expired() || sender.expired())
        return;
    // Raised only after the takeover, so a restart of the combination sees the new lists.
    ++generation_;
    Sender->StartWatchIfManaged();
    if (alive.expired())
        return;
    CombineCollections();
    if (alive.expired())
        return;
    if (!ManagerIsBusy())
        raise(FLoadComplete);
}

// Combines at once, whatever the other databases are doing, then redraws.
void TForm8::DBUpdateRequired(TMusicDataBase* Sender) {
    const Life alive = alive_;
    const Life sender = Sender->lifeToken();
    if (!raise(FPreventRedraw) || sender.expired())
        return;
    forgetCombinedTracks();
    Sender->TakeOverNewMusicLists();
    if (alive.expired())
        return;
    ++generation_;
    CombineCollectionsDontWaitForAllDBs();
    if (alive.expired())
        return;
    if (FRedrawDatabase)
        FRedrawDatabase(0);
}

void TForm8::DBNoUpdateRequired(TMusicDataBase*) {
    raise(FNoDBChanges);
}

void TForm8::DBSearchComplete(TMusicDataBase* Sender) {
    const Life alive = alive_;
    const Life sender = Sender->lifeToken();
    if (!raise(FPreventRedraw) || sender.expired())
        return;
    forgetCombinedTracks();
    // Library folders this one was added over kept their tracks playable until now.
    removeFoldersInside(Sender->MusicList.SearchPath, Sender);
    Sender->TakeOverNewMusicLists();
    if (alive.expired())
        return;
    ++generation_;
    CombineCollectionsDontWaitForAllDBs();
}

void TForm8::CombineCollections() {
    if (CanDoCombine())
        CombineCollectionsDontWaitForAllDBs();
}

// Marked unsorted so the next SortMusicCollection does its work.
void TForm8::forgetCombinedTracks() {
    CombinedMusicLists.Clear();
    CombinedMusicLists.TrackList.ClearIgnoreObjects();
    CombinedMusicLists.TrackList.isSorted = false;
}

void TForm8::CombineCollectionsDontWaitForAllDBs() {
    const Life alive = alive_;
    EventPump pump;
    // Events are processed between batches of tracks, and a handler run there may replace a
    // folder's tracks or remove a folder; the combination then starts again, so it never holds a
    // track that was freed. Handlers run only inside the pump, so checking after each pump is
    // checking after everything they did. A scanning folder's tracks are combined too: its scan
    // fills a collection of its own.
    constexpr int kBatch = 256;
    bool complete = false;
    while (!complete) {
        forgetCombinedTracks();
        const unsigned started = generation_;
        int total = 0;
        for (const auto& db : QRXDatabaseList)
            total += db->MusicList.TrackList.Count();
        CombinedMusicLists.TrackList.Reserve(total);
        complete = true;
        // An incomplete pass ends both loops; the while loop then empties the list and copies from
        // the first database again.
        for (size_t d = 0; d < QRXDatabaseList.size() && complete; ++d) {
            const TTrackList& tracks = QRXDatabaseList[d]->MusicList.TrackList;
            // A folder freed by a handler is not touched again: complete is false then.
            for (int i = 0; complete && i < tracks.Count();) {
                for (const int end = std::min(tracks.Count(), i + kBatch); i < end; ++i)
                    CombinedMusicLists.TrackList.AddTrack(tracks[i]);
                pump();
                if (alive.expired())
                    return;
                complete = generation_ == started;
            }
        }
    }
    SortAndDraw();
}

bool TForm8::CanDoCombine() const {
    return !ManagerIsBusy();
}

// True while any database still reports DoingStuff.
bool TForm8::ManagerIsBusy() const {
    for (const auto& db : QRXDatabaseList) {
        if (db->DoingStuff())
            return true;
    }
    return false;
}

void TForm8::SortAndDraw() {
    const Life alive = alive_;
    // A valid Today is used as the date for sorting; otherwise the current date.
    CombinedMusicLists.SortMusicCollection(SeparateCompilations,
                                           Today.isValid() ? Today : QDate::currentDate());
    // The library changed: the loaders' or the scan's scratch memory, and the rebuild's, is free.
    ReturnFreeMemoryToTheSystem();
    if (!alive.expired() && FRedrawDatabase)
        FRedrawDatabase(0);
}

void TForm8::DoCheckForChanges() {
    const Life alive = alive_;
    // Pointers and tokens are taken first because a hash check may run handlers that change the
    // list.
    std::vector<std::pair<TMusicDataBase*, Life>> dbs;
    for (const auto& db : QRXDatabaseList)
        dbs.emplace_back(db.get(), db->lifeToken());
    for (const auto& [db, life] : dbs) {
        if (life.expired())
            continue; // removed by a handler of an earlier one
        db->RunAutoManagerHashCheck();
        if (alive.expired())
            return;
    }
}

void TForm8::ClearAndRescan(TMusicDataBase* DB) {
    const Life alive = alive_;
    const Life db = DB->lifeToken();
    if (!raise(FPreventRedraw) || db.expired())
        return;
    forgetCombinedTracks();
    // Raised before the rescan, which may change the database's lists.
    ++generation_;
    DB->ClearAndRescan();
    if (alive.expired())
        return;
    CombineCollectionsDontWaitForAllDBs();
}

// Starts a save of every database in the list.
void TForm8::SaveAllDatabases() {
    for (const auto& db : QRXDatabaseList)
        db->SaveDatabaseThreaded();
}

} // namespace velmor
