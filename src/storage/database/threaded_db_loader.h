// The worker that loads or saves one library database file, or loads or saves the station
// file, on a thread of its own and reports its completion on the main thread. Create, start and
// delete it on the main thread; its action runs on its thread.
#pragma once

#include "base/worker_thread.h"
#include "library/music_lists.h"
#include "library/radio_stations.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace velmor {

class TThreadedDBLoader : public QObject {
public:
    using TerminateEvent = std::function<void(TThreadedDBLoader* Sender)>;

    // Values of ActionValue; any other value does nothing.
    static constexpr qint32 kLoadDatabase = 1;
    static constexpr qint32 kSaveDatabase = 2;
    static constexpr qint32 kLoadStations = 3;
    static constexpr qint32 kSaveStations = 4;

    // A database worker for the file DBPath and the collection ParentList, not started yet, with
    // ActionValue 0: the caller sets the action and FOnTerminate, then calls start(). Once
    // started it deletes itself after FOnTerminate has run; one never started is the caller's
    // to delete.
    static TThreadedDBLoader* Create(const QString& DBPath, TMusicLists* ParentList);
    // A station worker for RadioList with ActionValue 3 and FDBPath the program's folder with a
    // trailing separator, not started yet. It stays when its thread ends: the owner keeps it to
    // save the stations later, and deletes it.
    static TThreadedDBLoader* CreateInternetRadio(TInternetRadioStationList* RadioList);

    // Waits for a running thread to end; its completion is then never reported.
    ~TThreadedDBLoader() override;
    TThreadedDBLoader(const TThreadedDBLoader&) = delete;
    TThreadedDBLoader& operator=(const TThreadedDBLoader&) = delete;

    // Runs ActionValue's action on the worker's thread; FOnTerminate follows on the main thread.
    // A database save counts in MusicList->SavesRunning from here until its file is written or
    // the save has failed (see WaitForSaves). Does nothing while the thread runs.
    void start();
    bool isRunning() const { return thread_->isRunning(); }

    // The actions at once, in the calling thread, after the worker's own thread (if it runs) has
    // ended. The saves return whether the file was written. A save on the main thread keeps
    // processing events and writes the data as it was when the save was called.
    bool SaveDBRequest();
    void LoadDBRequest() {}
    void LoadInternetRadio();
    bool SaveInternetRadio();

    // Processes pending events when called on the main thread; nothing on any other thread.
    void ServiceMain();

    // Why the last action stopped early, for diagnostics; empty when it ran to its end. Read it
    // after the action has completed.
    const QString& errorText() const { return errorText_; }

    QString FDBPath;
    TMusicLists* MusicList = nullptr;
    TTrackList* TrackList = nullptr; // MusicList's
    THashList* HashList = nullptr;   // MusicList's
    TInternetRadioStationList* InternetRadioList = nullptr;
    qint32 ActionValue = 0;
    TerminateEvent FOnTerminate; // runs on the main thread when the thread has ended

private:
    explicit TThreadedDBLoader(bool freeOnTerminate);
    // The thread body: ActionValue's action, every error caught and dropped.
    void Execute();
    void runAction(qint32 action);
    void threadBody();
    void threadEnded();
    // False when this object was deleted by a handler while waiting.
    bool waitForOwnThread();
    QString stationFilePath() const;

    std::unique_ptr<WorkerThread> thread_;
    bool freeOnTerminate_;
    TMusicLists* countedSave_ = nullptr; // the collection whose SavesRunning this run raised
    QString errorText_;
};

// Returns once no save of the collection started by TThreadedDBLoader::start runs any more.
// On the main thread it keeps processing events, in rounds of at most 10 ms, while it waits.
// Whoever changes a collection calls it first, so that no save reads the collection meanwhile.
void WaitForSaves(const TMusicLists& list);
// The same for a collection held by owner, which a handler run while events are processed may
// free: false as soon as owner has expired, and list is not read again then.
bool WaitForSaves(const TMusicLists& list, const std::weak_ptr<const void>& owner);

} // namespace velmor
