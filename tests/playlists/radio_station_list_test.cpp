/*
 * Checks the internet radio station list. A worker loads Stations.xml from the home folder at
 * start-up, and the list is saved back to it when it changes and when it is destroyed. Stations
 * get numbers in file order starting at 999999, and the list stays sorted by description. Some
 * tests replace the file with a FIFO fed from a zero-delay timer, so the load can end only once
 * the main thread processes events. They show that look-ups and changes wait for the load, even
 * when a handler deletes the list box meanwhile, and that a damaged file is copied aside with a
 * warning before it is overwritten.
 */
#include "playlists/radio_station_list.h"

#include "support/temp_tree.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmor;
using velmor::test::TempTree;
using velmor::test::VelmorEnvTest;

namespace {

// Collects the log's warnings while it lives.
class WarningLog {
public:
    // Installs its handler and clears lines left by any earlier log; the previous handler comes
    // back on destruction.
    WarningLog() : previous_(qInstallMessageHandler(&WarningLog::handle)) { lines().clear(); }
    ~WarningLog() { qInstallMessageHandler(previous_); }
    // Kept in a static because a Qt message handler is a plain function with no object to reach.
    static QStringList& lines() {
        static QStringList kept;
        return kept;
    }

private:
    // Only warnings are kept; other messages are dropped, and none are passed to the previous
    // handler.
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg)
            lines() << text;
    }
    QtMessageHandler previous_;
};

class RadioStationListTest : public VelmorEnvTest {
protected:
    QByteArray stationFile(const QList<QPair<QByteArray, QByteArray>>& stations) {
        // The comment ahead of the root element must not stop the load.
        QByteArray out = "<?xml version=\"1.0\"?>\n<!-- hooray -->\n<InternetRadio>\n";
        for (const auto& [description, url] : stations)
            out += "  <RadioStation>\n    <Description>" + description +
                   "</Description>\n    <URL>" + url + "</URL>\n  </RadioStation>\n";
        return out + "</InternetRadio>\n";
    }
    QStringList descriptions(const TInternetRadioListBox& box) {
        QStringList out;
        for (const TInternetRadioStation* s : box.InternetRadioStationList)
            out << QString("%1=%2").arg(s->Description).arg(s->id);
        return out;
    }
};

TEST_F(RadioStationListTest, LoadsNumbersInFileOrderAndKeepsTheListSorted) {
    tree_.writeFile("home/Stations.xml", stationFile({{"x", "http://127.0.0.1/x"},
                                                      {"Y &amp; Z", "http://127.0.0.2/y"},
                                                      {"a", "http://127.0.0.3/a"}}));
    TInternetRadioListBox box;
    bool announced = false;
    box.FStationsLoaded = [&](TInternetRadioListBox*) { announced = true; };
    box.waitUntilLoaded();
    EXPECT_TRUE(announced);
    // Numbers follow file order, with x first at 999999, while the list is sorted by description
    // without regard to case: a, x, Y & Z.
    EXPECT_EQ(descriptions(box), (QStringList{"a=1000001", "x=999999", "Y & Z=1000000"}));
    // A loaded station's Playlength is -1; one added by AddItem, as at index 0 below, has 0.
    EXPECT_EQ(box.InternetRadioStationList.at(1)->Playlength, -1);
    EXPECT_EQ(box.IndexOfID(1000000), 2);

    // AddItem returns where the new station lands in the sorted list and gives it the next number,
    // 1000002 and then 1000003.
    EXPECT_EQ(box.AddItem("b", "http://127.0.0.4/b"), 1);
    EXPECT_EQ(box.AddItem("0 News", "http://127.0.0.5/n"), 0);
    EXPECT_EQ(descriptions(box), (QStringList{"0 News=1000003", "a=1000001", "b=1000002",
                                              "x=999999", "Y & Z=1000000"}));
    EXPECT_EQ(box.InternetRadioStationList.at(0)->Playlength, 0);

    // Editing is deleting and adding: the station gets a new number.
    const int x = box.InternetRadioStationList.IndexOfStation("x");
    box.DeleteStation(x);
    box.AddItem("x", "http://127.0.0.9/x");
    // Four stations are listed when x is added back, and its number is 999999 + 4.
    EXPECT_EQ(box.InternetRadioStationList.at(box.InternetRadioStationList.IndexOfStation("x"))->id,
              999999 + 4);
    box.DeleteStation(99); // outside the list: nothing
    EXPECT_EQ(box.InternetRadioStationList.Count(), 5);
}

TEST_F(RadioStationListTest, EveryChangeIsSavedAndReloads) {
    {
        TInternetRadioListBox box;
        box.waitUntilLoaded();
        // With no file the load gives an empty list, and the first AddItem then creates the file.
        EXPECT_EQ(box.InternetRadioStationList.Count(), 0) << "no file: no stations";
        box.AddItem("Jazz & Blues", "http://127.1.2.3:8000/live");
        EXPECT_TRUE(QFile::exists(home_ + "/Stations.xml"));
        box.AddItem("Café", "/radio/café.m3u");
    }
    TInternetRadioListBox again;
    again.waitUntilLoaded();
    // The file keeps the sorted order and numbers are given again from 999999 on reload, so Café,
    // saved first, gets 999999.
    EXPECT_EQ(descriptions(again), (QStringList{"Café=999999", "Jazz & Blues=1000000"}));
    EXPECT_EQ(again.InternetRadioStationList.at(0)->URL, "/radio/café.m3u");
    again.DeleteStation(0);
    TInternetRadioListBox third;
    third.waitUntilLoaded();
    // Deleting also saves: the third load sees one station, numbered from 999999 again.
    EXPECT_EQ(descriptions(third), (QStringList{"Jazz & Blues=999999"}));
}

TEST_F(RadioStationListTest, AnotherFirstElementGivesNoStations) {
    // With <Other> as the first element, the list stays empty even though an InternetRadio element
    // follows.
    tree_.writeFile("home/Stations.xml",
                    "<?xml version=\"1.0\"?>\n<Other>\n</Other>\n<InternetRadio>\n  "
                    "<RadioStation>\n    <Description>x</Description>\n    <URL>u</URL>\n  "
                    "</RadioStation>\n</InternetRadio>\n");
    TInternetRadioListBox box;
    box.waitUntilLoaded();
    EXPECT_EQ(box.InternetRadioStationList.Count(), 0);
}

TEST_F(RadioStationListTest, LookUpsByNumberWaitForTheStartUpLoad) {
    // The station file is a FIFO that gets its contents only once events are processed: a
    // look-up that does not wait for the load finds the list still empty (or, with a real
    // file, reads it while the worker fills it).
    const QByteArray contents = stationFile(
        {{"x", "http://127.0.0.1/x"}, {"Y", "http://127.0.0.2/y"}, {"a", "http://127.0.0.3/a"}});
    const QString fifo = home_ + "/Stations.xml";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    TInternetRadioListBox box;
    bool written = false;
    // The timer runs only when the main thread processes events. So the worker, waiting on the
    // FIFO, gets its contents only if IndexOfID runs the event loop while it waits.
    QTimer::singleShot(0, [&] {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, contents.constData(), size_t(contents.size())), contents.size());
        ::close(fd);
        written = true;
    });
    // Getting 2 shows the look-up waited: 1000000 is Y, second in file order, which sorts to 2
    // after a and x.
    EXPECT_EQ(box.IndexOfID(1000000), 2);
    EXPECT_TRUE(box.loaded());
    // Ends the load in any case, so that the worker never waits on the FIFO for ever.
    ASSERT_TRUE(QTest::qWaitFor([&] { return written && box.loaded(); }, 20000));
}

TEST_F(RadioStationListTest, AHandlerMayDeleteTheListWhileAChangeWaitsForTheLoad) {
    const QString fifo = home_ + "/Stations.xml";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    auto* box = new TInternetRadioListBox;
    const QByteArray contents = stationFile({{"x", "http://127.0.0.1/x"}});
    // The handler feeds the FIFO and then deletes the box while AddItem is still waiting for the
    // load.
    QTimer::singleShot(0, [&] {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, contents.constData(), size_t(contents.size())), contents.size());
        ::close(fd);
        delete box; // waits for the load, then the list box is gone
    });
    // AddItem gives -1 when the box is gone by the time the load ends, and nothing is written in
    // place of the FIFO.
    EXPECT_EQ(box->AddItem("late", "http://127.0.0.2/late"), -1);
    EXPECT_FALSE(QFileInfo(fifo).isFile()) << "nothing was saved over the station file";
}

TEST_F(RadioStationListTest, AStationFileThatCannotBeReadIsKeptAsideBeforeItIsReplaced) {
    const QByteArray damaged =
        stationFile({{"Jazz", "http://127.0.0.1/jazz"}, {"News", "http://127.0.0.2/news"}})
            .chopped(30);
    const QString file = home_ + "/Stations.xml";
    const QString aside = file + ".corrupt";
    struct Case {
        const char* what;
        bool addStation; // else the list is only saved at exit
    };
    for (const Case& c : {Case{"saved at exit", false}, Case{"a station added", true}}) {
        SCOPED_TRACE(c.what);
        QFile::remove(aside);
        tree_.writeFile("home/Stations.xml", damaged);
        // Installed for each case, so the warning count starts from zero.
        WarningLog log;
        {
            TInternetRadioListBox box;
            box.waitUntilLoaded();
            ASSERT_FALSE(box.InternetRadioLoader->errorText().isEmpty()) << "a damaged file";
            if (c.addStation)
                box.AddItem("Late", "http://127.0.0.3/late");
        }
        // Either way the damaged bytes are kept aside unchanged, and exactly one warning names
        // where they went.
        EXPECT_EQ(TempTree::readFile(aside), damaged);
        ASSERT_EQ(WarningLog::lines().size(), 1);
        EXPECT_TRUE(WarningLog::lines().front().contains(aside))
            << WarningLog::lines().front().toStdString();

        // The new file is a good one: the next start reads it and keeps nothing aside again.
        QFile::remove(aside);
        TInternetRadioListBox again;
        again.waitUntilLoaded();
        EXPECT_TRUE(again.InternetRadioLoader->errorText().isEmpty());
        // Saving at exit writes the empty list read from the damaged file; the added station makes
        // it one.
        EXPECT_EQ(again.InternetRadioStationList.Count(), c.addStation ? 1 : 0);
        EXPECT_FALSE(QFile::exists(aside));
    }
}

} // namespace
