// TForm8, the library folder manager: the folder databases of the library, adding and removing
// folders, and the combined collection all library consumers work from. Main thread only.
// Any notification, of this manager or of a folder database, may remove a folder (or free the
// manager); nothing here uses a folder or the manager after one unless it is still alive.
#pragma once

#include "library/music_lists.h"
#include "storage/database/music_database.h"

#include <QDate>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace velmor {

inline const QString kSearchPathMissingWarning =
    QStringLiteral("Selected Search Path does not exist");
inline const QString kFolderAlreadyInLibraryWarning =
    QStringLiteral("This folder already exists in this collection");

class TForm8 {
public:
    using Notification = std::function<void(TForm8* Sender)>;

    // How DBPathExists classifies a folder against the library.
    static constexpr int kNotInLibrary = 0;
    static constexpr int kContainsLibraryFolder = 1;
    static constexpr int kInsideLibraryFolder = 2;
    static constexpr int kIsLibraryFolder = 3;

    TForm8();
    // Clears the combined collection first, then frees every folder database.
    ~TForm8();
    TForm8(const TForm8&) = delete;
    TForm8& operator=(const TForm8&) = delete;

    void BeginLoad();
    // The index of the new folder database; -1 when a handler removed it at once.
    int AddDatabase(const QString& DatabaseName);
    void CreateNewDatabase(const QString& DBPath);
    int DBPathExists(const QString& NewPath) const;
    // A folder holding library folders replaces them once its scan has ended; until then their
    // tracks stay in the combined collection.
    void DoDBAdd(bool SuppressWarnings);
    // The folder picked in the folder dialog; an empty path is a cancelled dialog.
    void AddNewFolderClick(const QString& PickedFolder);
    void UserRemoveDBClick(TMusicDataBase* DB);
    void DBLoaded(TMusicDataBase* Sender);
    void DBUpdateRequired(TMusicDataBase* Sender);
    void DBNoUpdateRequired(TMusicDataBase* Sender);
    void DBSearchComplete(TMusicDataBase* Sender);
    void CombineCollections();
    void CombineCollectionsDontWaitForAllDBs();
    bool CanDoCombine() const;
    bool ManagerIsBusy() const;
    void SortAndDraw();
    void DoCheckForChanges();
    void SaveAllDatabases();
    // Clear and rescan of one folder: the combined collection lets go of its tracks first.
    void ClearAndRescan(TMusicDataBase* DB);

    std::vector<std::unique_ptr<TMusicDataBase>> QRXDatabaseList;
    TMusicLists CombinedMusicLists{false};
    QString DirSelected;
    bool SeparateCompilations = true;         // the option; the owner keeps it current
    QDate Today;                              // the new music view's today; null: the real date
    int SettleIntervalMs = kSettleIntervalMs; // for the folder watches; tests shorten it

    Notification FLoadComplete, FNoDBChanges, FPreventRedraw;
    std::function<void(int Index)> FRedrawDatabase;
    Notification FNewDatabase, FRemoveDatabase; // set by the window, never raised
    // No folder database after the start-up load: the window opens its library page.
    Notification FOpenLibraryPage;
    // A folder database's name or state text changed: the folder list redraws.
    std::function<void(TMusicDataBase* DB)> FUpdateLabels;

private:
    // The folder databases inside folder, but for keep, leave the library with their files. The
    // combined collection must not refer to their tracks any more.
    void removeFoldersInside(const QString& folder, const TMusicDataBase* keep);
    int indexOf(const TMusicDataBase* db) const;
    // False when a handler freed this manager.
    bool raise(const Notification& handler);
    // The combined collection stops referring to every folder's tracks, at once.
    void forgetCombinedTracks();

    unsigned generation_ = 0; // bumped whenever a folder's tracks or the folder list change
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

} // namespace velmor
