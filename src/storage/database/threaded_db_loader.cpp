/*
 * Runs database and station file loads and saves on a worker thread, or on the calling thread
 * through the Request methods, and turns every failure into an error text. start counts a save in
 * its collection's SavesRunning, threadBody uncounts it when Execute returns, and WaitForSaves
 * waits for that count to reach zero. The worker's end comes back to the main thread, where
 * threadEnded joins the thread, raises FOnTerminate and frees loaders made by Create.
 */
#include "storage/database/threaded_db_loader.h"

#include "base/event_pump.h"
#include "base/program_folder.h"
#include "storage/database/database_file.h"
#include "storage/xml/xml_stream_error.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velmor {

namespace {

constexpr int kWaitRoundMs = 10;

// False while no application object exists; callers then block without processing events.
bool onMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Lets WaitForSaves wake as soon as a save ends instead of at the end of its round.
std::mutex savesMutex;
std::condition_variable savesEnded;

// Decrementing under savesMutex means a waiter that has just seen a nonzero count cannot miss this
// notification before it starts to wait.
void endSave(TMusicLists& list) {
    {
        const std::lock_guard lock(savesMutex);
        list.SavesRunning.fetch_sub(1);
    }
    savesEnded.notify_all();
}

} // namespace

TThreadedDBLoader::TThreadedDBLoader(bool freeOnTerminate)
    : thread_(std::make_unique<WorkerThread>([this] { threadBody(); })),
      freeOnTerminate_(freeOnTerminate) {
    // The receiver lives on the creating (main) thread, so the call is delivered there.
    connect(
        thread_.get(), &QThread::finished, this, [this] { threadEnded(); }, Qt::QueuedConnection);
}

// Loaders made here free themselves once their end is reported; with a null ParentList a load or
// save ends with an error text.
TThreadedDBLoader* TThreadedDBLoader::Create(const QString& DBPath, TMusicLists* ParentList) {
    auto* loader = new TThreadedDBLoader(true);
    loader->FDBPath = DBPath;
    loader->MusicList = ParentList;
    if (ParentList) {
        loader->TrackList = &ParentList->TrackList;
        loader->HashList = &ParentList->HashList;
    }
    return loader;
}

// The caller owns this loader. The trailing slash is needed because stationFilePath appends the
// file name directly.
TThreadedDBLoader* TThreadedDBLoader::CreateInternetRadio(TInternetRadioStationList* RadioList) {
    auto* loader = new TThreadedDBLoader(false);
    loader->InternetRadioList = RadioList;
    loader->ActionValue = kLoadStations;
    loader->FDBPath = ProgramFolder();
    if (!loader->FDBPath.endsWith(u'/'))
        loader->FDBPath += u'/';
    return loader;
}

TThreadedDBLoader::~TThreadedDBLoader() {
    // Blocks the deleting thread until the worker has returned.
    thread_->join();
}

void TThreadedDBLoader::start() {
    // A start while the worker runs is ignored and counts no second save.
    if (thread_->isRunning())
        return;
    // Counted here, on the main thread before the worker runs, so that a change made right
    // after this call already waits for the save.
    if (ActionValue == kSaveDatabase && MusicList) {
        countedSave_ = MusicList;
        countedSave_->SavesRunning.fetch_add(1);
    }
    thread_->start();
}

void TThreadedDBLoader::threadBody() {
    Execute();
    // Cleared before endSave so each counted start lowers the count once.
    if (countedSave_) {
        TMusicLists* list = countedSave_;
        countedSave_ = nullptr;
        endSave(*list);
    }
}

void TThreadedDBLoader::threadEnded() {
    // finished is signalled just before the thread is gone; let it go completely first.
    thread_->join();
    // FOnTerminate may free this loader; the guard keeps deleteLater off a freed object.
    const QPointer<TThreadedDBLoader> self(this);
    if (FOnTerminate) {
        try {
            FOnTerminate(this);
        } catch (...) {
            // A handler's failure ends at the component boundary, as every other one does.
        }
    }
    if (self && freeOnTerminate_)
        deleteLater();
}

void TThreadedDBLoader::Execute() {
    runAction(ActionValue);
}

QString TThreadedDBLoader::stationFilePath() const {
    return FDBPath + kStationFileName;
}

// Each run starts with an empty error text; an action matching no case does nothing and so reads
// as success.
void TThreadedDBLoader::runAction(qint32 action) {
    errorText_.clear();
    const ServiceFunction service = [this] { ServiceMain(); };
    try {
        switch (action) {
        case kLoadDatabase:
            if (!MusicList)
                throw DatabaseFileError(QStringLiteral("no collection to load into"));
            loadDatabaseFile(FDBPath, *MusicList);
            break;
        case kSaveDatabase:
            if (!MusicList)
                throw DatabaseFileError(QStringLiteral("no collection to save"));
            saveDatabaseFile(FDBPath, *MusicList, service);
            break;
        case kLoadStations:
            if (!InternetRadioList)
                throw DatabaseFileError(QStringLiteral("no station list to load into"));
            loadStationFile(stationFilePath(), *InternetRadioList, service);
            break;
        case kSaveStations:
            if (!InternetRadioList)
                throw DatabaseFileError(QStringLiteral("no station list to save"));
            saveStationFile(stationFilePath(), *InternetRadioList, service);
            break;
        default:
            break;
        }
    } catch (const DatabaseFileError& e) {
        errorText_ = e.message();
    } catch (const EFileFormatError& e) {
        errorText_ = e.message();
    } catch (const XmlStreamError& e) {
        errorText_ = e.message();
    } catch (const std::exception& e) {
        errorText_ = QString::fromLocal8Bit(e.what());
    } catch (...) {
        errorText_ = QStringLiteral("unknown error");
    }
}

bool TThreadedDBLoader::waitForOwnThread() {
    // Returns at once when no worker runs or when called from the worker itself, which cannot join
    // its own thread.
    if (!thread_->isRunning() || QThread::currentThread() == thread_.get())
        return true;
    if (!onMainThread()) {
        thread_->join();
        return true;
    }
    const QPointer<TThreadedDBLoader> self(this);
    // On the main thread the join runs in rounds of kWaitRoundMs, processing events between them
    // so queued main-thread work still runs; false means this loader was freed meanwhile.
    while (!thread_->join(QDeadlineTimer(kWaitRoundMs))) {
        QCoreApplication::processEvents();
        if (!self)
            return false;
    }
    return true;
}

bool TThreadedDBLoader::SaveDBRequest() {
    if (!waitForOwnThread())
        return false;
    runAction(kSaveDatabase);
    return errorText_.isEmpty();
}

void TThreadedDBLoader::LoadInternetRadio() {
    if (waitForOwnThread())
        runAction(kLoadStations);
}

bool TThreadedDBLoader::SaveInternetRadio() {
    if (!waitForOwnThread())
        return false;
    runAction(kSaveStations);
    return errorText_.isEmpty();
}

void TThreadedDBLoader::ServiceMain() {
    EventPump::processNow();
}

void WaitForSaves(const TMusicLists& list) {
    WaitForSaves(list, {});
}

bool WaitForSaves(const TMusicLists& list, const std::weak_ptr<const void>& owner) {
    const bool mainThread = onMainThread();
    // An owner given as empty is never checked.
    const bool watched = owner.owner_before(std::weak_ptr<const void>{}) ||
                         std::weak_ptr<const void>{}.owner_before(owner);
    std::unique_lock lock(savesMutex);
    // Example: with one save running on the main thread, each round processes events, checks the
    // owner, then sleeps up to 10 ms unless endSave wakes it; other threads only sleep on the
    // condition.
    while (list.SavesRunning.load() > 0) {
        if (mainThread) {
            lock.unlock();
            QCoreApplication::processEvents();
            if (watched && owner.expired())
                return false;
            lock.lock();
            if (list.SavesRunning.load() <= 0)
                break;
        }
        savesEnded.wait_for(lock, std::chrono::milliseconds(kWaitRoundMs));
    }
    return true;
}

} // namespace velmor
