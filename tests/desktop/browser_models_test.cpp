// The item models of the browser's list widgets, checked by Qt's own model tester while their
// lists are refilled, searched and freed.
#include "desktop/browser_models.h"

#include "playlists/radio_station_list.h"
#include "support/temp_tree.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace velmor;

namespace {

constexpr int kWaitMs = 20000;

QStringList modelTexts(const QAbstractItemModel& model) {
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.data(model.index(row, 0)).toString();
    return texts;
}

TEST(PrimaryListModelTest, FollowsFillsAndSearchesWithResets) {
    auto box = std::make_unique<TPrimaryListBox>(FooterWord(0));
    PrimaryListModel model(*box);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy aboutToReset(&model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    EXPECT_EQ(model.rowCount(), 0);

    box->Fill({{"The Beatles", "beatles"}, {"ABBA", "abba"}, {"Theodore", "theodore"}});
    EXPECT_EQ(modelTexts(model), QStringList({"The Beatles", "ABBA", "Theodore"}));
    box->SetSearchText("THE");
    EXPECT_EQ(modelTexts(model), QStringList({"Theodore"}));
    // The row's item keeps its index in the view, for the list's notifications.
    EXPECT_EQ(model.data(model.index(0, 0), PrimaryListModel::ViewIndexRole).toInt(), 2);
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::DecorationRole).isValid());
    box->Fill({{"Theo", "theo"}, {"Moon", "moon"}, {"Then", "then"}});
    EXPECT_EQ(modelTexts(model), QStringList({"Theo", "Then"}));
    box->Clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(aboutToReset.count(), 4);
    EXPECT_EQ(reset.count(), 4);

    // The list goes first: the model shows nothing and is still sound.
    box->Fill({{"One", "one"}});
    box.reset();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.data(model.index(0, 0)).isValid());
}

TEST(PrimaryListModelTest, AModelFreedFirstLeavesItsListAlone) {
    TPrimaryListBox box(FooterWord(1));
    {
        PrimaryListModel model(box);
        box.Fill({{"Help!", "help!"}});
        EXPECT_EQ(model.rowCount(), 1);
    }
    box.Fill({{"Help!", "help!"}, {"Arrival", "arrival"}});
    box.SetSearchText("a");
    EXPECT_EQ(box.VisibleCount(), 1);
}

class StationListModelTest : public test::VelmorEnvTest {};

TEST_F(StationListModelTest, FollowsTheStationSearch) {
    TInternetRadioListBox stations;
    TInternetRadioSearch search(stations);
    StationListModel model(search);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Until the list is loaded it belongs to its loader, and nothing is shown.
    search.Refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stations.loaded(); }, kWaitMs));
    stations.AddItem("Rock Radio", "http://127.0.0.1/rock.m3u");
    stations.AddItem("Jazz", "http://127.0.1.3:8000/");
    EXPECT_EQ(model.rowCount(), 0);
    search.Refresh();
    EXPECT_EQ(modelTexts(model), QStringList({"Jazz", "Rock Radio"}));
    EXPECT_EQ(model.data(model.index(1, 0), StationListModel::URLRole).toString(),
              "http://127.0.0.1/rock.m3u");
    search.SetSearchText("127.0.1");
    EXPECT_EQ(modelTexts(model), QStringList({"Jazz"}));

    // A station deleted elsewhere before the refresh: its row still shows its copy, but gives
    // no station to act on.
    stations.DeleteStation(0);
    EXPECT_EQ(modelTexts(model), QStringList({"Jazz"}));
    EXPECT_EQ(search.StationAtRow(0), nullptr);
    search.Refresh();
    EXPECT_EQ(model.rowCount(), 0);
}

} // namespace
