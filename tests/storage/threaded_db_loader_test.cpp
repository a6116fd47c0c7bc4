/*
 * Tests for TThreadedDBLoader, a worker that loads or saves the music database, or loads the
 * internet radio station list, on its own thread and then calls FOnTerminate on the main thread. A
 * threaded database load deletes itself after reporting, while the station worker stays so it can
 * save the list later. Input files are built as XML text by databaseXml, and save sources are
 * built in memory by fill. Written files are compared with renderDatabase or renderStations
 * output. Running saves are counted in SavesRunning, and WaitForSaves turns the event loop until
 * that count is zero.
 */
#include "storage/database/threaded_db_loader.h"

#include "storage/database/database_file.h"
#include "support/qt_printers.h"
#include "support/temp_tree.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace velmor {
namespace {

// Upper bound in milliseconds for every qWaitFor poll, so a hung worker fails the test after ten
// seconds instead of blocking the run.
constexpr int kWaitMs = 10000;

// Title, path and track number all carry i, so a loaded track can be matched to its index; for
// example i=3 gives "Title 3", "/m/3.mp3" and TrkNo 3.
QString trackXml(int i) {
    return QString("  <Track>\n    <TrkNm>Title %1</TrkNm>\n    <Arst>Artist</Arst>\n"
                   "    <Abm>Album</Abm>\n    <Gnr>Rock</Gnr>\n    <ArtID></ArtID>\n"
                   "    <Path>/m/%1.mp3</Path>\n    <TrkNo>%1</TrkNo>\n    <Pnt>0</Pnt>\n"
                   "    <TrkLgth>60</TrkLgth>\n    <DtAdd>04/03/2021</DtAdd>\n    <Yr>2001</Yr>\n"
                   "  </Track>\n")
        .arg(i);
}

// Writes one hash item, an Info block with AutoManage set, then tracks+1 Track elements, with
// badTrack inserted before the last one. So databaseXml(2) holds three tracks, which is the 3 the
// first test expects after loading.
QByteArray databaseXml(int tracks, const QString& badTrack = {}) {
    QString text = "<?xml version=\"1.0\"?>\n<!-- hooray -->\n<Hashs>\n  <HashItem>\n"
                   "    <Hash>ABC</Hash>\n    <Path>/m</Path>\n  </HashItem>\n</Hashs>\n"
                   "<Info>\n  <AutoManage>1</AutoManage>\n  <SearchPath>/m</SearchPath>\n"
                   "</Info>\n<Tracks>\n";
    for (int i = 0; i < tracks; ++i)
        text += trackXml(i);
    // The bad element follows exactly `tracks` good ones, so a load that stops there has read
    // `tracks` tracks, and the good track after it is not counted.
    text += badTrack;
    text += trackXml(tracks);
    return (text + "</Tracks>\n").toUtf8();
}

// Builds the list in memory rather than from XML, as the source for the save tests; each track
// number equals its index.
void fill(TMusicLists& list, int tracks) {
    list.SearchPath = "/m";
    list.HashList.AddItem("/m", "ABC");
    for (int i = 0; i < tracks; ++i) {
        TTrack* t = list.TrackList.at(list.TrackList.AddTrack());
        t->SetTrackName(QString("Title %1").arg(i));
        t->SetPath(QString("/m/%1.mp3").arg(i));
        t->FTrackNum = i;
    }
}

// Records each completion: on which thread it ran and what the worker had done.
struct Completion {
    int count = 0;
    bool onMainThread = false;
    QString error;

    // The callback captures this, so the Completion must outlive the worker's call. It counts
    // calls, records whether it ran on the application's main thread, and copies the sender's
    // error text.
    TThreadedDBLoader::TerminateEvent handler() {
        return [this](TThreadedDBLoader* sender) {
            ++count;
            onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            error = sender->errorText();
        };
    }
    // Polling through qWaitFor turns the event loop, which lets a completion queued to the main
    // thread be delivered; the result is false if nothing arrives within kWaitMs.
    bool wait() {
        return QTest::qWaitFor([this] { return count > 0; }, kWaitMs);
    }
};

// The tests use tree_ for file paths and home_, which is tree_'s "home" directory, where
// Stations.xml is written and read.
class ThreadedDBLoaderTest : public test::VelmorEnvTest {};

TEST_F(ThreadedDBLoaderTest, LoadsOnItsThreadReportsOnTheMainThreadThenFreesItself) {
    // A pipe as the file: the load waits for its data, which this thread writes only after
    // start() has returned and the reader has opened the pipe. A load on the calling thread
    // would never get it.
    const QString path = tree_.path("db.xml");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    TMusicLists list;
    Completion done;
    // Create records the path and the list's TrackList and HashList addresses but leaves
    // ActionValue at 0, so the worker does nothing until an action is set.
    QPointer<TThreadedDBLoader> loader = TThreadedDBLoader::Create(path, &list);
    EXPECT_EQ(loader->ActionValue, 0);
    EXPECT_EQ(loader->FDBPath, path);
    EXPECT_EQ(loader->TrackList, &list.TrackList);
    EXPECT_EQ(loader->HashList, &list.HashList);
    loader->ActionValue = TThreadedDBLoader::kLoadDatabase;
    loader->FOnTerminate = done.handler();
    loader->start();
    int writer = -1;
    // Opening a FIFO write-only with O_NONBLOCK fails until a reader has it open. So this loop
    // succeeds only once the worker's load has opened the file.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            return writer >= 0;
        },
        kWaitMs));
    // No completion yet: the load is still blocked waiting for data.
    EXPECT_EQ(done.count, 0);
    const QByteArray bytes = databaseXml(2);
    ASSERT_EQ(::write(writer, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(writer);
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(done.onMainThread);
    EXPECT_EQ(done.error, "");
    // Three tracks: the two from databaseXml(2) plus its trailing one.
    EXPECT_EQ(list.TrackList.Count(), 3);
    EXPECT_EQ(list.HashList.Count(), 1);
    EXPECT_TRUE(list.AutoManage);
    // The QPointer turns null once the worker has deleted itself after reporting. The count
    // staying at 1 shows the completion ran only once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return loader.isNull(); }, kWaitMs));
    EXPECT_EQ(done.count, 1);
}

// Whatever goes wrong, the completion still comes, and what was read before stays.
TEST_F(ThreadedDBLoaderTest, FailedActionsStillComplete) {
    struct Case {
        const char* name;
        qint32 action;
        QByteArray file; // empty: no file
        int tracks;      // read before the action stopped
        bool failed;
    };
    const QString badTrack = "  <Track>\n    <TrkNm>short</TrkNm>\n  </Track>\n";
    // For example, "bad track" keeps the two tracks read before the short element and reports an
    // error. Actions 0 and 9 complete without an error and read nothing.
    const Case cases[] = {
        {"bad track", TThreadedDBLoader::kLoadDatabase, databaseXml(2, badTrack), 2, true},
        {"syntax error", TThreadedDBLoader::kLoadDatabase, "<Tracks>\n</Track>\n", 0, true},
        {"missing file", TThreadedDBLoader::kLoadDatabase, "", 0, true},
        {"no action", 0, databaseXml(1), 0, false},
        {"unknown action", 9, databaseXml(1), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tree_.path("db.xml");
        QFile::remove(path);
        // An empty file field leaves the path absent, which gives the missing-file case.
        if (!c.file.isEmpty())
            tree_.writeFile("db.xml", c.file);
        TMusicLists list;
        Completion done;
        TThreadedDBLoader* loader = TThreadedDBLoader::Create(path, &list);
        loader->ActionValue = c.action;
        loader->FOnTerminate = done.handler();
        loader->start();
        ASSERT_TRUE(done.wait());
        EXPECT_EQ(list.TrackList.Count(), c.tracks);
        EXPECT_EQ(!done.error.isEmpty(), c.failed) << done.error.toStdString();
        // A load never writes the file: its bytes are unchanged, and the absent file compares
        // equal to an empty array.
        EXPECT_EQ(test::TempTree::readFile(path), c.file);
    }
}

TEST_F(ThreadedDBLoaderTest, SaveCountsAsRunningUntilTheFileIsWritten) {
    const QString path = tree_.path("db.xml");
    TMusicLists list;
    fill(list, 500);
    // Rendered from the same list before the save starts, so the saved file must match it byte for
    // byte.
    const QByteArray expected = renderDatabase(list);
    Completion done;
    TThreadedDBLoader* loader = TThreadedDBLoader::Create(path, &list);
    loader->ActionValue = TThreadedDBLoader::kSaveDatabase;
    loader->FOnTerminate = done.handler();
    {
        // Holding the writes back keeps the save running for as long as the test needs.
        auto hold = std::make_unique<SaveWriteLock>();
        loader->start();
        // The count is already 1 when start() returns, before the worker has written anything.
        EXPECT_EQ(list.SavesRunning.load(), 1);
        bool released = false;
        // After 50 ms the file still does not exist and the count is still 1, which shows the save
        // is held. Resetting the lock then lets it write.
        QTimer::singleShot(50, [&] {
            EXPECT_FALSE(QFile::exists(path));
            EXPECT_EQ(list.SavesRunning.load(), 1);
            hold.reset();
            released = true;
        });
        // Returns only once the save is over, turning the event loop meanwhile (the timer).
        WaitForSaves(list);
        EXPECT_TRUE(released);
        EXPECT_EQ(list.SavesRunning.load(), 0);
        EXPECT_EQ(test::TempTree::readFile(path), expected);
    }
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(done.error, "");
    // No temporary path + ".new" file is left beside the written database.
    EXPECT_FALSE(QFile::exists(path + ".new"));
}

TEST_F(ThreadedDBLoaderTest, FailedSaveStopsCountingToo) {
    TMusicLists list;
    fill(list, 3);
    Completion done;
    // The directory "none" does not exist, so the save cannot create its file. The count must
    // still fall to 0, and the error text must be set.
    TThreadedDBLoader* loader = TThreadedDBLoader::Create(tree_.path("none/db.xml"), &list);
    loader->ActionValue = TThreadedDBLoader::kSaveDatabase;
    loader->FOnTerminate = done.handler();
    loader->start();
    WaitForSaves(list);
    EXPECT_EQ(list.SavesRunning.load(), 0);
    ASSERT_TRUE(done.wait());
    EXPECT_NE(done.error, "");
}

// Saves of one file started all at once take turns: each succeeds and the file is whole.
TEST_F(ThreadedDBLoaderTest, OverlappingSavesOfOneFileTakeTurns) {
    const QString path = tree_.path("db.xml");
    TMusicLists list;
    fill(list, 2000);
    const QByteArray expected = renderDatabase(list);
    // Six threaded saves plus one direct save all target the same path with the same list.
    constexpr int kSaves = 6;
    Completion done[kSaves];
    for (Completion& d : done) {
        TThreadedDBLoader* loader = TThreadedDBLoader::Create(path, &list);
        loader->ActionValue = TThreadedDBLoader::kSaveDatabase;
        loader->FOnTerminate = d.handler();
        loader->start();
    }
    // A direct save on the main thread joins in.
    TThreadedDBLoader* direct = TThreadedDBLoader::Create(path, &list);
    // SaveDBRequest saves on the calling thread and returns true on success.
    EXPECT_TRUE(direct->SaveDBRequest());
    delete direct;
    WaitForSaves(list);
    // The file equals one full rendering, not an interleaving of several writers.
    EXPECT_EQ(test::TempTree::readFile(path), expected);
    for (Completion& d : done) {
        ASSERT_TRUE(d.wait());
        EXPECT_EQ(d.error, "");
    }
    EXPECT_FALSE(QFile::exists(path + ".new"));
}

TEST_F(ThreadedDBLoaderTest, WaitForSavesTurnsTheEventLoopUntilNoSaveRuns) {
    TMusicLists list;
    WaitForSaves(list); // nothing running: returns at once
    // The count is set by hand, so only the timer below or the watchdog can clear it.
    list.SavesRunning = 1;
    int rounds = 0;
    QTimer ticker;
    // The ticker fires only if WaitForSaves processes events, and its fifth tick clears the count.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (++rounds == 5)
            list.SavesRunning = 0;
    });
    ticker.start(1);
    // Should the wait not turn the event loop, this ends it, and the count shows it.
    std::atomic<bool> returned{false};
    std::thread watchdog([&] {
        // Waits up to 5 seconds (500 × 10 ms), then forces the count to 0 so a wait that does not
        // turn the loop can still return.
        for (int i = 0; i < 500 && !returned; ++i)
            QThread::msleep(10);
        list.SavesRunning = 0;
    });
    WaitForSaves(list);
    returned = true;
    watchdog.join();
    // Exactly 5 rounds shows the timer ended the wait; if the watchdog had ended it, no timer
    // rounds would have run.
    EXPECT_EQ(rounds, 5);
}

// A direct save keeps the event loop turning; a handler that changes the collection meanwhile
// neither breaks the save nor gets half written into it.
TEST_F(ThreadedDBLoaderTest, DirectSaveProcessesEventsAndWritesItsSnapshot) {
    const QString path = tree_.path("db.xml");
    TMusicLists list;
    fill(list, 120);
    const QByteArray expected = renderDatabase(list);
    bool ran = false;
    // A zero-delay single shot runs at the first event-loop turn, which happens inside
    // SaveDBRequest.
    QTimer::singleShot(0, [&] {
        list.TrackList.Clear();
        ran = true;
    });
    TThreadedDBLoader* loader = TThreadedDBLoader::Create(path, &list);
    EXPECT_TRUE(loader->SaveDBRequest());
    EXPECT_TRUE(ran);
    EXPECT_EQ(list.TrackList.Count(), 0);
    // The file still holds all 120 tracks: the save wrote the state captured before the handler
    // cleared the list.
    EXPECT_EQ(test::TempTree::readFile(path), expected);
    // A second save writes the list as it is now, which is empty.
    EXPECT_TRUE(loader->SaveDBRequest());
    EXPECT_EQ(test::TempTree::readFile(path), renderDatabase(list));
    delete loader;
}

TEST_F(ThreadedDBLoaderTest, ServiceMainProcessesEventsOnlyOnTheMainThread) {
    TMusicLists list;
    std::unique_ptr<TThreadedDBLoader> loader(TThreadedDBLoader::Create("", &list));
    int fired = 0;
    QTimer::singleShot(0, [&] { ++fired; });
    // ServiceMain run on another thread does not deliver the main thread's timer.
    std::thread worker([&] { loader->ServiceMain(); });
    worker.join();
    EXPECT_EQ(fired, 0);
    // On the main thread the same call delivers it.
    loader->ServiceMain();
    EXPECT_EQ(fired, 1);
}

// Besides normal stations, this file holds a Comment element, an empty station, a station without
// a URL, and one whose children are named a and b. A second InternetRadio element follows the
// first.
const QByteArray kStations =
    "<?xml version=\"1.0\"?>\n<!-- hooray -->\n<InternetRadio>\n"
    "  <RadioStation>\n    <Description>Zeta</Description>\n"
    "    <URL>http://z</URL>\n  </RadioStation>\n"
    "  <Comment>skipped</Comment>\n"
    "  <RadioStation></RadioStation>\n"
    "  <RadioStation>\n    <Description>alpha</Description>\n"
    "  </RadioStation>\n"
    "  <RadioStation>\n    <a>Beta</a>\n    <b>http://b</b>\n"
    "  </RadioStation>\n</InternetRadio>\n"
    "<InternetRadio>\n  <RadioStation>\n    <Description>Later</Description>\n"
    "    <URL>http://l</URL>\n  </RadioStation>\n</InternetRadio>\n";

TEST_F(ThreadedDBLoaderTest, StationWorkerLoadsSortedNumberedStationsAndStays) {
    tree_.writeFile("home/Stations.xml", kStations);
    TInternetRadioStationList stations;
    Completion done;
    QPointer<TThreadedDBLoader> loader = TThreadedDBLoader::CreateInternetRadio(&stations);
    EXPECT_EQ(loader->ActionValue, TThreadedDBLoader::kLoadStations);
    // The path is the home directory with a trailing slash; Stations.xml is found under it.
    EXPECT_EQ(loader->FDBPath, home_ + "/");
    loader->FOnTerminate = done.handler();
    loader->start();
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(done.error, "");
    struct Expected {
        QString description, url;
        int id;
    };
    const std::vector<Expected> expected = {
        {"alpha", "", 1000000}, {"Beta", "http://b", 1000001}, {"Zeta", "http://z", 999999}};
    ASSERT_EQ(stations.Count(), int(expected.size()));
    for (int i = 0; i < stations.Count(); ++i) {
        EXPECT_EQ(stations[i]->Description, expected[size_t(i)].description);
        EXPECT_EQ(stations[i]->URL, expected[size_t(i)].url);
        EXPECT_EQ(stations[i]->id, expected[size_t(i)].id);
        EXPECT_EQ(stations[i]->Playlength, -1);
        EXPECT_EQ(stations[i]->lcDescription, stations[i]->Description.toLower());
    }

    // The worker stays to save the list later.
    QCoreApplication::processEvents();
    // Delivering posted events and deferred deletes leaves the QPointer set, which shows the
    // station worker does not delete itself.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(loader.isNull());
    stations.AddStation("New", "http://n", 0);
    EXPECT_TRUE(loader->SaveInternetRadio());
    EXPECT_EQ(test::TempTree::readFile(home_ + "/Stations.xml"), renderStations(stations));
    EXPECT_FALSE(QFile::exists(home_ + "/Stations.xml.new"));
    delete loader.data();
}

TEST_F(ThreadedDBLoaderTest, StationLoadWithoutAStationElementGivesNoStations) {
    struct Case {
        const char* name;
        QByteArray file; // empty: no file
    };
    const Case cases[] = {
        {"missing file", ""},
        {"other first element",
         "<Radio>\n</Radio>\n<InternetRadio>\n  <RadioStation><a>X</a><b>x</b></RadioStation>\n"
         "</InternetRadio>\n"},
        {"empty element", "<InternetRadio></InternetRadio>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(home_ + "/Stations.xml");
        if (!c.file.isEmpty())
            tree_.writeFile("home/Stations.xml", c.file);
        TInternetRadioStationList stations;
        std::unique_ptr<TThreadedDBLoader> loader(
            TThreadedDBLoader::CreateInternetRadio(&stations));
        // Called directly on this thread. A first element that is not InternetRadio yields nothing
        // even when one follows, and none of the three cases sets an error.
        loader->LoadInternetRadio();
        EXPECT_EQ(loader->errorText(), "");
        EXPECT_EQ(stations.Count(), 0);
    }
}

// A direct save waits for the worker's own load instead of reading the list it fills.
TEST_F(ThreadedDBLoaderTest, DirectStationSaveWaitsForTheRunningLoad) {
    QByteArray many = "<InternetRadio>\n";
    for (int i = 0; i < 3000; ++i)
        many += "  <RadioStation>\n    <Description>S" + QByteArray::number(i) +
                "</Description>\n    <URL>http://s</URL>\n  </RadioStation>\n";
    tree_.writeFile("home/Stations.xml", many + "</InternetRadio>\n");
    TInternetRadioStationList stations;
    std::unique_ptr<TThreadedDBLoader> loader(TThreadedDBLoader::CreateInternetRadio(&stations));
    loader->start();
    // Called right after start(). Having all 3000 stations when it returns shows the save waited
    // for the load to finish.
    EXPECT_TRUE(loader->SaveInternetRadio());
    EXPECT_EQ(stations.Count(), 3000);
    EXPECT_EQ(test::TempTree::readFile(home_ + "/Stations.xml"), renderStations(stations));
}

} // namespace
} // namespace velmor
