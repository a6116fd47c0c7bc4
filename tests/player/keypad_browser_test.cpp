#include "player/keypad_browser.h"

#include "base/options.h"
#include "base/settings_access.h"
#include "base/settings_store.h"
#include "library/text_functions.h"
#include "player/player_commands.h"
#include "playlists/playlist.h"
#include "support/switcher_emulator.h"
#include "support/temp_tree.h"

#include <QDate>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

using namespace velmor;
using velmor::test::SwitcherEmulator;

namespace {

constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();

// A library of three artists over four albums, two genres and two years, one album added
// recently (the new music); three automatic and ten user playlists; a "PC" player whose queue
// records what it starts and whose send queue runs on a clock the test moves.
//
//   Ann: "Blue" (3 tracks, Jazz, 1999), "Red" (2 tracks, Jazz, 2001)
//   Bob: "Green" (2 tracks, Rock, 2001)
//   Cat: "Fresh" (2 tracks, Rock, 2001, added yesterday)
class KeypadBrowserTest : public velmor::test::VelmorEnvTest {
protected:
    void SetUp() override {
        VelmorEnvTest::SetUp();
        TPriorityQueue::SetClock([this] { return now_; });
        store_ = std::make_unique<SettingsStore>(settingsFile_);
        WritePlaylistFolder(*store_, tree_.makeFolder("lists"));
        WriteAutoPlaylists(*store_, 2 | 4 | 8);
        options_ = std::make_unique<TFrame2>(*store_);
        options_->StartMusicOnFirstTrackAdd = false;
        addAlbum("Ann", "Blue", 3, "Jazz", 1999, false);
        addAlbum("Ann", "Red", 2, "Jazz", 2001, false);
        addAlbum("Bob", "Green", 2, "Rock", 2001, false);
        addAlbum("Cat", "Fresh", 2, "Rock", 2001, true);
        library_.SortMusicCollection(true, QDate::currentDate());
        playlists_ = std::make_unique<TForm13>(*store_, library_);
        for (int i = 0; i < 10; ++i) {
            auto list = CreateUserList(QString("list %1").arg(i), true, library_.TrackList);
            list->Add(library_.TrackList.at(i % library_.TrackList.Count()));
            list->Add(library_.TrackList.at((i + 1) % library_.TrackList.Count()));
            playlists_->CreatePlaylist(std::move(list));
        }
        playlists_->LoadPlaylists();
        radio_ = std::make_unique<TInternetRadioListBox>();
        radio_->waitUntilLoaded();
        services_ = {&library_, playlists_.get(), radio_.get(), options_.get()};
        makePlayer();
    }
    void TearDown() override {
        browser_.reset();
        link_.reset();
        TPriorityQueue::SetClock(nullptr);
        VelmorEnvTest::TearDown();
    }

    void addAlbum(const QString& artist, const QString& album, int tracks, const QString& genre,
                  int year, bool recent) {
        const double added = dateToDays(QDate::currentDate().addDays(recent ? -1 : -400));
        for (int t = 1; t <= tracks; ++t) {
            TTrack* track = library_.TrackList.at(library_.TrackList.AddTrack());
            track->SetPath(QString("/music/%1/%2.mp3").arg(album).arg(t));
            track->SetAlbum(album);
            track->SetArtist(artist);
            track->SetGenre(genre);
            track->SetTrackName(QString("%1 %2").arg(album).arg(t));
            track->FTrackNum = t;
            track->SetYear(year);
            track->FDateAdded = added;
            track->FTrackIndex = 100 + library_.TrackList.Count();
            track->SetLcAlbum(LowerCaseShadow(track->FAlbum()));
            track->SetLcArtist(LowerCaseShadow(track->FArtist()));
            track->SetLcTrackName(LowerCaseShadow(track->FTrackName()));
            track->SetLcGenre(LowerCaseShadow(track->FGenre()));
        }
    }

    // The "PC" player, whose send queue the test reads; or, with an address, a networked player
    // of the switcher there, its lines going out on the link.
    void makePlayer(const QString& address = {}) {
        browser_.reset();
        link_.reset();
        TMatrixSwitcherParts parts;
        parts.trackQueue = [this](TMatrixSwitcher& link) {
            auto queue = std::make_unique<TTrackQueue>(1, "Kitchen", library_.TrackList, *options_);
            queue->UserSelectedTrack = [this, &link](TTrackHolder* item) {
                started_ << (item ? item->Name() : QString("stop"));
                // A stop leaves what the player last started as it was.
                if (item)
                    link.KeepCurrentTrack(item);
                if (onStart_)
                    onStart_();
            };
            return queue;
        };
        if (address.isEmpty()) {
            link_ = std::make_unique<TMatrixSwitcher>("PC", "", 0, 0, parts);
            link_->PrioritySendQueue->setSender([this](const QString& line) { sent_ << line; });
        } else {
            MatrixSwitcherTiming timing;
            timing.reconnectIntervalMs = 200;
            timing.readTimeoutMs = 300;
            link_ = std::make_unique<TMatrixSwitcher>("Kitchen", address, 0, 1, parts, timing);
        }
        browser_ = std::make_unique<TKeypadBrowser>(*link_, services_);
    }

    void addStations() {
        radio_->AddItem("Alpha", "http://127.0.0.1/a");
        radio_->AddItem("Beta", "http://127.0.0.1/b");
        radio_->AddItem("Gamma", "http://127.0.0.1/c");
    }

    // Everything the send queue holds, in the order and with the merging it sends it.
    QStringList drain() {
        sent_.clear();
        TPriorityQueue& q = *link_->PrioritySendQueue;
        while (!q.PriorityOne().isEmpty() || !q.PriorityTwo().isEmpty() ||
               !q.PriorityThree().isEmpty()) {
            q.ProcessQueue();
            now_ += 1000;
        }
        return sent_;
    }
    QStringList queueNames() const {
        QStringList names;
        for (int i = 0; i < link_->TrackQueue->GetCount(); ++i)
            names << link_->TrackQueue->GetTrack(i)->Name();
        return names;
    }
    QStringList tracksNamed(const QString& album, int count) const {
        QStringList names;
        for (int t = 1; t <= count; ++t)
            names << QString("%1 %2").arg(album).arg(t);
        return names;
    }
    const TAlbum* album(const QString& name) const {
        return library_.AlbumList.at(library_.AlbumList.IndexOfAlbum(name));
    }

    qint64 now_ = 1'000'000;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<TFrame2> options_;
    TMusicLists library_;
    std::unique_ptr<TForm13> playlists_;
    std::unique_ptr<TInternetRadioListBox> radio_;
    PlayerServices services_;
    std::unique_ptr<TMatrixSwitcher> link_;
    std::unique_ptr<TKeypadBrowser> browser_;
    QStringList started_;
    QStringList sent_;
    std::function<void()> onStart_; // runs inside the queue's start event
};

TEST_F(KeypadBrowserTest, LookUpsCoverEverySourceAndAnswerNothingOutsideTheModel) {
    TKeypadBrowser& b = *browser_;
    EXPECT_EQ(b.GetSourceCount(), 6);
    addStations();
    EXPECT_EQ(b.GetSourceCount(), 7);
    EXPECT_EQ(TKeypadBrowser::GetSourceName(4), "New Music");
    EXPECT_EQ(TKeypadBrowser::GetSourceName(7), "");
    EXPECT_EQ(TKeypadBrowser::GetSourceIndex("Internet Radio"), 6);
    EXPECT_EQ(TKeypadBrowser::GetSourceIndex("internet radio"), -1);

    struct Counts {
        int source, lists, tovikLists;
    };
    for (const Counts& c : {Counts{0, 3, 3}, Counts{1, 4, 4}, Counts{2, 2, 2}, Counts{3, 2, 2},
                            Counts{4, 1, 1}, Counts{5, 13, 10}, Counts{6, 3, 3}, Counts{7, 0, 0},
                            Counts{8, -1, -1}, Counts{-1, -1, -1}}) {
        EXPECT_EQ(b.GetPlaylistCount(c.source), c.lists) << c.source;
        EXPECT_EQ(b.GetTovikPlaylistCount(c.source), c.tovikLists) << c.source;
    }

    struct Named {
        int source;
        QString name;
        int index;
    };
    for (const Named& n :
         {Named{0, "Bob", 1}, Named{1, "Green", 2}, Named{2, "Rock", 1}, Named{3, "2001", 1},
          Named{4, "Fresh", 0}, Named{5, "list 3", 3}, Named{6, "Gamma", 2}}) {
        EXPECT_EQ(b.GetPlaylistIndex(n.source, n.name), n.index) << n.source;
        EXPECT_EQ(b.GetPlaylistName(n.source, n.index), n.name) << n.source;
        EXPECT_EQ(b.GetTovikPlaylistName(n.source, n.index), n.name) << n.source;
    }
    EXPECT_EQ(b.GetPlaylistIndex(3, "two thousand"), -1);
    EXPECT_EQ(b.GetPlaylistIndex(0, "Nobody"), -1);
    EXPECT_EQ(b.GetPlaylistIndex(7, "Queue"), -1);
    EXPECT_EQ(b.GetPlaylistName(5, 10), "");
    EXPECT_EQ(b.GetPlaylistName(1, -1), "");
    EXPECT_EQ(b.GetPlaylistName(9, 0), "");

    // Ann's albums one after the other; the walk subtracts each album's count.
    EXPECT_EQ(b.GetTrackCount(0, 0), 5);
    QStringList ann;
    for (int k = 0; k < 5; ++k)
        ann << b.GetTrackName(0, 0, k);
    EXPECT_EQ(ann, tracksNamed("Blue", 3) + tracksNamed("Red", 2));
    EXPECT_EQ(b.GetTrackName(0, 0, 5), "");
    EXPECT_EQ(b.GetTrackName(0, 0, -1), "");
    EXPECT_EQ(b.GetTrackCount(3, 1), 6); // 2001: Fresh, Green, Red
    EXPECT_EQ(b.GetTrackCount(5, 2), 2);
    EXPECT_EQ(b.GetTrackName(5, 2, 0), library_.TrackList.at(2)->FTrackName());
    EXPECT_EQ(b.GetTrackCount(6, 0), -1);
    EXPECT_EQ(b.GetTovikTrackCount(6, 0), 1);
    EXPECT_EQ(b.GetTovikTrackCount(6, 3), -1);
    EXPECT_EQ(b.GetTrackCount(7, 0), -1);
    EXPECT_EQ(b.GetTrack(1, 0, 1), library_.AlbumList.at(0)->at(1));

    // Holders own copies: freeing them leaves the library and the stations as they were.
    auto station = b.GetTovikTrack(6, 2, 0);
    ASSERT_TRUE(station->RadioHandle);
    EXPECT_EQ(station->RadioHandle->Description, "Gamma");
    EXPECT_FALSE(b.GetTovikTrack(6, 2, 1)->RadioHandle);
    auto track = b.GetTovikTrack(2, 1, 0);
    ASSERT_TRUE(track->TrackHandle);
    EXPECT_EQ(track->LibraryHandle, b.GetTrack(2, 1, 0));
    EXPECT_NE(track->TrackHandle.get(), track->LibraryHandle);
    auto none = b.GetTovikTrack(2, 5, 0);
    EXPECT_FALSE(none->TrackHandle || none->RadioHandle);
    station.reset();
    track.reset();
    EXPECT_EQ(radio_->InternetRadioStationList.at(2)->Description, "Gamma");
    EXPECT_EQ(b.GetTrackName(2, 1, 0), "Fresh 1");
}

TEST_F(KeypadBrowserTest, AppendsSetTheSourceAndPlayFromTheirIndex) {
    TKeypadBrowser& b = *browser_;
    // -1 adds; with the option clear the queue then starts at its first entry.
    b.AddAlbum(album("Green"), -1);
    EXPECT_EQ(link_->CurSourceIndex, 1);
    EXPECT_EQ(link_->CurPlaylistIndex, 2);
    EXPECT_EQ(queueNames(), tracksNamed("Green", 2));
    EXPECT_EQ(started_, QStringList{"Green 1"});

    // 0 or more replaces the queue and plays from that entry.
    started_.clear();
    b.AddArtist(library_.ArtistList.at(0), 3);
    EXPECT_EQ(link_->CurSourceIndex, 0);
    EXPECT_EQ(link_->CurPlaylistIndex, 0);
    EXPECT_EQ(queueNames(), tracksNamed("Blue", 3) + tracksNamed("Red", 2));
    EXPECT_EQ(started_.last(), "Red 1");
    EXPECT_EQ(link_->TrackQueue->GetCurTrackIndex(), 3);

    // With the option set an append to a playing queue starts nothing more.
    options_->StartMusicOnFirstTrackAdd = true;
    started_.clear();
    b.AddGenre(library_.GenreList.at(1), -1);
    EXPECT_EQ(link_->CurSourceIndex, 2);
    EXPECT_EQ(link_->CurPlaylistIndex, 1);
    EXPECT_EQ(queueNames().size(), 9);
    EXPECT_TRUE(started_.isEmpty());

    // A playlist's position counts the automatic playlists first.
    b.AddPlayList(playlists_->PlayListFileList.at(4), 0);
    EXPECT_EQ(link_->CurSourceIndex, 5);
    EXPECT_EQ(link_->CurPlaylistIndex, 7);
    EXPECT_EQ(queueNames().size(), 2);
    EXPECT_EQ(b.KeypadListNumber(), 4);

    // A lone track leaves the source; an empty list does nothing at all.
    b.AddTrack(library_.TrackList.at(0), -1);
    EXPECT_EQ(link_->CurSourceIndex, 5);
    EXPECT_EQ(queueNames().size(), 3);
    TAlbum empty;
    b.AddAlbum(&empty, 0);
    b.AddYearAlbum(0, &empty, 0);
    EXPECT_EQ(link_->CurSourceIndex, 5);
    EXPECT_EQ(queueNames().size(), 3);

    b.AddYearAlbum(1, album("Red"), 1);
    EXPECT_EQ(link_->CurSourceIndex, 3);
    EXPECT_EQ(link_->CurPlaylistIndex, 1);
    EXPECT_EQ(queueNames(), tracksNamed("Red", 2));
    EXPECT_EQ(link_->CurrentTrack->Name(), "Red 2");
}

TEST_F(KeypadBrowserTest, AStationPlayedNowStopsAndReplacesTheQueue) {
    addStations();
    int stops = 0;
    browser_->DoStop = [&] {
        ++stops;
        EXPECT_EQ(queueNames().size(), 2) << "the stop comes before the queue is cleared";
    };
    browser_->AddAlbum(album("Green"), -1);
    browser_->AddRadioStation(radio_->InternetRadioStationList.at(1), false);
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(queueNames(), (QStringList{"Green 1", "Green 2", "Beta"}));
    EXPECT_EQ(link_->CurSourceIndex, 6);
    EXPECT_EQ(link_->CurPlaylistIndex, 1);
    browser_->AddAlbum(album("Green"), 0);
    browser_->AddRadioStation(radio_->InternetRadioStationList.at(2), true);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(queueNames(), QStringList{"Gamma"});
}

TEST_F(KeypadBrowserTest, QueueByIdentifierPrefersTracksOverStations) {
    addStations();
    const int stationId = radio_->InternetRadioStationList.at(0)->id;
    library_.TrackList.at(4)->FTrackIndex = stationId; // "Blue" sorts first: a Red track
    const QString sharedName = library_.TrackList.at(4)->FTrackName();
    browser_->AddTrackByID(stationId);
    browser_->AddTrackByID(radio_->InternetRadioStationList.at(1)->id);
    browser_->AddTrackByID(library_.TrackList.at(0)->FTrackIndex);
    browser_->AddTrackByID(-7);
    ASSERT_EQ(queueNames(),
              (QStringList{sharedName, "Beta", library_.TrackList.at(0)->FTrackName()}));
    EXPECT_EQ(browser_->GetQueueCount(), 3);

    // The holder's copies are its own: freeing it leaves the queue's entry.
    auto copy = browser_->GetQueueTrack(1);
    ASSERT_TRUE(copy->RadioHandle);
    EXPECT_NE(copy->RadioHandle.get(), link_->TrackQueue->GetTrack(1)->RadioHandle.get());
    copy.reset();
    EXPECT_EQ(link_->TrackQueue->GetTrack(1)->Name(), "Beta");
    EXPECT_FALSE(browser_->GetQueueTrack(3)->TrackHandle);

    const int betaId = radio_->InternetRadioStationList.at(1)->id;
    browser_->MoveQueueTracks(betaId, 0);
    EXPECT_EQ(queueNames().first(), "Beta");
    browser_->RemoveTrackID(betaId);
    EXPECT_EQ(queueNames().size(), 2);
    browser_->ClearQueue();
    EXPECT_EQ(browser_->GetQueueCount(), 0);
}

TEST_F(KeypadBrowserTest, DetailsSendOnlyChangedNamesButEveryTrackName) {
    browser_->AddAlbum(album("Blue"), 1); // albums: Blue, Fresh, Green, Red; playing Blue 2
    browser_->SendNextDetails(link_.get());
    EXPECT_EQ(drain(), (QStringList{"P=0", "SA=1", "SP=0Blue", "SS=0Albums", "SN=1Blue 3",
                                    "SP=1Fresh", "SS=1Genres", "SN=3Blue 1", "SP=3Red",
                                    "SS=3Artists", "SN=2Blue 1", "SP=2Green", "SS=2Years",
                                    "SN=4Blue 3", "SP=4Green", "SS=4Internet Radio"}));
    EXPECT_EQ(link_->PrevPlaylistCurName, "Blue");
    EXPECT_EQ(link_->PrevSourcePrevPrevName, "Internet Radio");

    browser_->SendNextDetails(link_.get());
    EXPECT_EQ(drain(),
              (QStringList{"P=0", "SA=1", "SN=1Blue 3", "SN=3Blue 1", "SN=2Blue 1", "SN=4Blue 3"}));

    // The next album changes the list names only.
    browser_->AddAlbum(album("Fresh"), 0);
    browser_->SendNextDetails(link_.get());
    EXPECT_EQ(drain(),
              (QStringList{"P=1", "SA=1", "SP=0Fresh", "SN=1Fresh 2", "SP=1Green", "SN=3Fresh 2",
                           "SP=3Blue", "SN=2Fresh 1", "SP=2Red", "SN=4Fresh 1", "SP=4Red"}));
}

TEST_F(KeypadBrowserTest, WindowsWrapAndShowTheCustomQueue) {
    struct Case {
        int source;
        QStringList window; // before previous .. after next
    };
    for (const Case& c :
         {Case{0, {"Playlists", "Internet Radio", "Artists", "Albums", "Genres"}},
          Case{6, {"New Music", "Playlists", "Internet Radio", "Artists", "Albums"}},
          Case{9, {"Artists", "Albums", "Genres", "Years", "New Music"}},
          Case{kIntMax, {"Internet Radio", "Artists", "Albums", "Genres", "Years"}},
          Case{kIntMin, {"Years", "New Music", "Playlists", "Internet Radio", "Artists"}}}) {
        link_->CurSourceIndex = c.source;
        browser_->ComputeSourceWindow();
        EXPECT_EQ(
            (QStringList{link_->SourcePrevPrevName, link_->SourcePrevName, link_->SourceCurName,
                         link_->SourceNextName, link_->SourceNextNextName}),
            c.window)
            << c.source;
    }

    auto listWindow = [&] {
        browser_->ComputePlaylistWindow();
        return QStringList{link_->PlaylistPrevPrevName, link_->PlaylistPrevName,
                           link_->PlaylistCurName, link_->PlaylistNextName,
                           link_->PlaylistNextNextName};
    };
    link_->CurSourceIndex = 2; // two genres: no second neighbours
    link_->CurPlaylistIndex = 0;
    EXPECT_EQ(listWindow(), (QStringList{"", "Rock", "Jazz", "Rock", ""}));
    link_->CurSourceIndex = 5; // the automatic playlists come first in the window
    link_->CurPlaylistIndex = 0;
    EXPECT_EQ(listWindow(), (QStringList{"list 8", "list 9", "Random Albums", "Random Artists",
                                         "Random Tracks"}));
    link_->CurPlaylistIndex = kIntMax;
    EXPECT_EQ(listWindow().size(), 5); // wraps without overflow
    link_->CurSourceIndex = 9;
    EXPECT_EQ(listWindow(), (QStringList{"", "", "", "", ""}));

    link_->CustomQueue = true;
    browser_->ComputeSourceWindow();
    EXPECT_EQ(link_->SourceCurName, "Tallo Corvex");
    EXPECT_EQ(link_->SourcePrevName, " ");
    EXPECT_EQ(listWindow(), (QStringList{" ", " ", "Custom Playlist", " ", " "}));
}

TEST_F(KeypadBrowserTest, StatusReplyWithAndWithoutAStartedEntry) {
    int shuffles = 0;
    browser_->TalloGetStatus();
    const QStringList before = drain();
    ASSERT_GE(before.size(), 6);
    // Of the first level's "c=" lines only the last, the repeat state, goes out.
    EXPECT_EQ(before.mid(0, 5), (QStringList{"SA=0", "P=0", "T=0", "c=52", "SN=0"}));
    EXPECT_EQ(before.mid(5, 2), (QStringList{"SP=0", "SS=0Artists"}));

    browser_->ShuffleNotice = [&](int state) {
        ++shuffles;
        link_->PrioritySendQueue->SendWithPriority(QString("shuffle %1").arg(state), 0);
    };
    browser_->AddPlayList(playlists_->PlayListFileList.at(2), 1);
    link_->TrackQueue->SetRepeatState(0);
    browser_->TalloGetStatus();
    const QStringList after = drain();
    EXPECT_EQ(shuffles, 1);
    EXPECT_EQ(after.mid(0, 5), (QStringList{"SA=5", "P=2", "T=1", "shuffle 0", "c=50"}));
    EXPECT_EQ(after[5], "SN=0" + link_->CurrentTrack->Name());
    EXPECT_EQ(after.size(), 5 + 1 + 14);

    // The entry that played has left the queue: no negative position goes out.
    started_.clear();
    link_->TrackQueue->RemoveTrackID(link_->CurrentTrack->ID());
    ASSERT_EQ(started_, QStringList{"stop"});
    ASSERT_EQ(link_->TrackQueue->GetCurTrackIndex(), -1);
    browser_->TalloGetStatus();
    const QStringList removed = drain();
    EXPECT_EQ(removed.mid(0, 3), (QStringList{"SA=5", "P=2", "T=0"}));
    EXPECT_EQ(removed[5], "SN=0" + link_->CurrentTrack->Name());
}

TEST_F(KeypadBrowserTest, EnumerationsAnswerInBatchesAndNothingOutsideTheirRange) {
    struct Case {
        const char* what;
        int start;
        QStringList lines;
    };
    browser_->TalloSourceSelect(1); // albums, list 0 (Blue)
    const std::vector<Case> cases = {
        {"S",
         0,
         {"NSS=0,6", "NDS=Artists", "NDS=Albums", "NDS=Genres", "NDS=Years", "NDS=New Music",
          "NDS=Playlists"}},
        {"S", 4, {"NSS=4,2", "NDS=New Music", "NDS=Playlists"}},
        {"S", 7, {}},
        {"S", kIntMin, {}},
        {"P", 2, {"NSP=2,2", "NDP=Green", "NDP=Red"}},
        {"P", kIntMax, {"NSP=0,0"}},
        {"T", 1, {"NST=1,2", "NDT=Blue 2", "NDT=Blue 3"}},
        {"T", 3, {"NST=0,0"}},
        {"T", kIntMin, {"NST=0,0"}},
    };
    for (const Case& c : cases) {
        if (QString(c.what) == "S")
            browser_->EnumSources(c.start);
        else if (QString(c.what) == "P")
            browser_->EnumPlaylists(c.start);
        else
            browser_->EnumTracks(c.start);
        EXPECT_EQ(drain(), c.lines) << c.what << c.start;
    }
    addStations();
    browser_->EnumSources(5);
    EXPECT_EQ(drain(), (QStringList{"NSS=5,2", "NDS=Playlists", "NDS=Internet Radio"}));

    // At most fifteen items a request.
    browser_->TalloSourceSelect(5);
    for (int i = 10; i < 30; ++i) {
        auto list = CreateUserList(QString("more %1").arg(i), true, library_.TrackList);
        list->Add(library_.TrackList.at(0));
        playlists_->CreatePlaylist(std::move(list));
    }
    browser_->EnumPlaylists(1);
    const QStringList batch = drain();
    ASSERT_EQ(batch.size(), 16);
    EXPECT_EQ(batch.first(), "NSP=1,15");
}

TEST_F(KeypadBrowserTest, KeypadListStepsUseTheUserPlaylistNumbering) {
    browser_->TalloSourceSelect(5);
    EXPECT_EQ(link_->CurPlaylistIndex, 3) << "the first user playlist";
    browser_->TalloPlayListSelect(2);
    EXPECT_EQ(link_->CurPlaylistIndex, 5);
    EXPECT_EQ(link_->CurPlayListCount, 13);
    const TPlayList* third = playlists_->PlayListFileList.at(2);
    EXPECT_EQ(queueNames(), (QStringList{third->at(0)->FTrackName(), third->at(1)->FTrackName()}));
    EXPECT_EQ(started_.last(), third->at(0)->FTrackName());
    EXPECT_EQ(browser_->KeypadListNumber(), 2);
    browser_->EnumTracks(0);
    EXPECT_EQ(drain(), (QStringList{"NST=0,2", "NDT=" + third->at(0)->FTrackName(),
                                    "NDT=" + third->at(1)->FTrackName()}));

    // Past the last user playlist "c=15" comes back to the first; "c=16" from there goes to
    // the last.
    browser_->TalloPlayListSelect(9);
    browser_->TalloPlayListNext();
    EXPECT_EQ(link_->CurPlaylistIndex, 3);
    browser_->TalloPlayListPrev();
    EXPECT_EQ(link_->CurPlaylistIndex, 12);
    EXPECT_EQ(queueNames().size(), 2);

    // Numbers that would overflow a sum, and negative ones (which would reach the automatic
    // playlists), select nothing and leave the queue empty.
    for (int n : {kIntMax, kIntMin, 10, -1}) {
        browser_->TalloPlayListSelect(n);
        EXPECT_EQ(browser_->GetQueueCount(), 0) << n;
        browser_->TalloPlayListNext();
        browser_->TalloPlayListPrev();
        browser_->SendNextDetails(link_.get());
        drain();
    }
}

TEST_F(KeypadBrowserTest, KeypadListStepsWrapInOtherSources) {
    // The first "c=15" selects list 0: nothing has been selected yet.
    browser_->TalloPlayListNext();
    EXPECT_EQ(link_->CurPlaylistIndex, 0);
    EXPECT_EQ(queueNames(), tracksNamed("Blue", 3) + tracksNamed("Red", 2));

    browser_->TalloSourceSelect(1);
    browser_->TalloPlayListPrev();
    EXPECT_EQ(link_->CurPlaylistIndex, 3);
    EXPECT_EQ(queueNames(), tracksNamed("Red", 2));
    EXPECT_EQ(started_.last(), "Red 1");
    browser_->TalloPlayListNext();
    EXPECT_EQ(link_->CurPlaylistIndex, 0);
    EXPECT_EQ(queueNames(), tracksNamed("Blue", 3));

    // A keypad number beyond either end selects nothing; the next step comes back into the
    // list at the near end instead of walking through every number in between.
    browser_->TalloPlayListSelect(100);
    EXPECT_EQ(browser_->GetQueueCount(), 0);
    browser_->TalloPlayListPrev();
    EXPECT_EQ(link_->CurPlaylistIndex, 3);
    browser_->TalloPlayListSelect(-5);
    EXPECT_EQ(browser_->GetQueueCount(), 0);
    browser_->TalloPlayListNext();
    EXPECT_EQ(link_->CurPlaylistIndex, 0);
    EXPECT_EQ(queueNames(), tracksNamed("Blue", 3));

    // Source steps wrap between 0 and 6; the station source is stepped onto without stations.
    browser_->TalloSourcePrev();
    browser_->TalloSourcePrev();
    EXPECT_EQ(link_->CurSourceIndex, 6);
    EXPECT_EQ(browser_->GetQueueCount(), 0);
    browser_->TalloSourceNext();
    EXPECT_EQ(link_->CurSourceIndex, 0);
    EXPECT_EQ(queueNames().size(), 5);

    // A source out of range is stored and selects nothing, also at the ends of the int range.
    for (int s : {9, kIntMax, kIntMin}) {
        browser_->TalloSourceSelect(s);
        EXPECT_EQ(link_->CurSourceIndex, s);
        EXPECT_EQ(browser_->GetQueueCount(), 0);
        browser_->SendNextDetails(link_.get());
        const QStringList lines = drain();
        EXPECT_TRUE(lines.contains(QString("SA=%1").arg(s))) << s;
        browser_->EnumTracks(0);
        EXPECT_EQ(drain(), QStringList{"NST=0,0"});
    }
    browser_->TalloSourceNext();
    EXPECT_EQ(link_->CurSourceIndex, 0);
    browser_->TalloSourceSelect(kIntMax);
    browser_->TalloSourcePrev();
    EXPECT_EQ(link_->CurSourceIndex, 6);

    addStations();
    browser_->TalloSourceSelect(6);
    browser_->TalloPlayListNext();
    EXPECT_EQ(queueNames(), QStringList{"Beta"});
}

TEST_F(KeypadBrowserTest, TextServerListMenuWalksSourcesListsAndTracks) {
    addStations();
    QStringList labels;
    std::vector<int> highlights;
    browser_->RemoteListChanged = [&](const QStringList& lines, const QString& label, int hl) {
        EXPECT_EQ(lines, link_->RemoteListLines);
        labels << label;
        highlights.push_back(hl);
    };
    EXPECT_EQ(link_->RemoteListLines.size(), 7);

    browser_->RemoteList(1); // albums
    EXPECT_EQ(link_->RemoteListDepth, 1);
    EXPECT_EQ(link_->RemoteListLines, (QStringList{"Blue", "Fresh", "Green", "Red"}));
    browser_->RemoteList(2); // Green
    EXPECT_EQ(link_->RemoteListDepth, 2);
    EXPECT_EQ(link_->RemoteListLines, tracksNamed("Green", 2));
    browser_->RemoteList(1); // play Green from its second track
    EXPECT_EQ(queueNames(), tracksNamed("Green", 2));
    EXPECT_EQ(link_->CurrentTrack->Name(), "Green 2");
    browser_->RemoteList(-1); // nothing: a negative line would append instead
    EXPECT_EQ(queueNames().size(), 2);
    browser_->RemoteMenu();
    EXPECT_EQ(link_->RemoteListDepth, 1);
    EXPECT_EQ(link_->RemoteListLines.size(), 4);
    browser_->RemoteMenu();
    EXPECT_EQ(link_->RemoteListDepth, 0);
    EXPECT_EQ(labels, (QStringList{"Albums", "Green", "Green", "Green", "Albums", "PC"}));
    EXPECT_EQ(highlights, (std::vector<int>{-1, -1, -1, -1, 2, 1}));

    // The playlist source lists user playlists only; a station plays at once.
    browser_->RemoteList(5);
    EXPECT_EQ(link_->RemoteListLines.size(), 10);
    browser_->RemoteList(3);
    browser_->RemoteList(0);
    EXPECT_EQ(link_->CurPlaylistIndex, 6);
    EXPECT_EQ(queueNames().size(), 2);
    browser_->RemoteMenu();
    browser_->RemoteMenu();
    browser_->RemoteList(6);
    browser_->RemoteList(0);
    EXPECT_EQ(queueNames(), QStringList{"Alpha"});
    EXPECT_EQ(link_->RemoteListDepth, 1);

    // The queue's entries are played by position; its label is "Queue".
    browser_->RemoteMenu();
    browser_->AddAlbum(album("Blue"), -1);
    browser_->RemoteList(7);
    EXPECT_EQ(labels.last(), "Queue");
    EXPECT_EQ(link_->RemoteListLines, QStringList{"Alpha"} + tracksNamed("Blue", 3));
    browser_->RemoteList(2);
    EXPECT_EQ(link_->CurrentTrack->Name(), "Blue 2");
    browser_->RemoteList(kIntMax);
    browser_->RemoteList(kIntMin);
    EXPECT_EQ(link_->CurrentTrack->Name(), "Blue 2");
}

// A start may free the whole player (its link, queue and browser) from inside the queue's event:
// no step of a list selection, an append or a menu line touches it afterwards.
TEST_F(KeypadBrowserTest, AStartThatFreesThePlayerEndsTheOperation) {
    addStations();
    const std::vector<std::function<void()>> operations = {
        [this] { browser_->TalloSourceSelect(1); },
        [this] { browser_->TalloPlayListNext(); },
        [this] { browser_->AddArtist(library_.ArtistList.at(1), 1); },
        [this] {
            browser_->RemoteList(0);
            browser_->RemoteList(0);
            browser_->RemoteList(1);
        },
    };
    for (size_t i = 0; i < operations.size(); ++i) {
        makePlayer();
        onStart_ = [this] {
            onStart_ = nullptr;
            browser_.reset();
            link_.reset();
        };
        operations[i]();
        EXPECT_FALSE(link_) << i;
        onStart_ = nullptr;
    }
}

// The link's dispatch as the player's integration does it: browsing lines go to the browser,
// transport lines are only counted here.
class BrowsingCommands : public PlayerCommands {
public:
    explicit BrowsingCommands(TKeypadBrowser& browser) : b_(browser) {}
    int transport = 0;

    void TalloPlay() override { ++transport; }
    void TalloStop() override { ++transport; }
    void TalloPause() override { ++transport; }
    void TalloNext() override { ++transport; }
    void TalloPrev() override { ++transport; }
    void TalloRepeatOff() override { ++transport; }
    void TalloRepeatOne() override { ++transport; }
    void TalloRepeatAll() override { ++transport; }
    void TalloShuffleOn() override { ++transport; }
    void TalloShuffleOff() override { ++transport; }
    void TalloFFStart(int) override { ++transport; }
    void TalloFRStart(int) override { ++transport; }
    void TalloTrackSelect(int) override { ++transport; }
    void TalloHaltStream() override { ++transport; }
    void TalloResumeStream() override { ++transport; }
    void StationResult(const QString&) override { ++transport; }
    void DoStop() override { ++transport; }
    void TalloPlayListNext() override { b_.TalloPlayListNext(); }
    void TalloPlayListPrev() override { b_.TalloPlayListPrev(); }
    void TalloPlayListSelect(int n) override { b_.TalloPlayListSelect(n); }
    void TalloSourceNext() override { b_.TalloSourceNext(); }
    void TalloSourcePrev() override { b_.TalloSourcePrev(); }
    void TalloSourceSelect(int s) override { b_.TalloSourceSelect(s); }
    void TalloGetStatus() override { b_.TalloGetStatus(); }
    void EnumTracks(int s) override { b_.EnumTracks(s); }
    void EnumPlaylists(int s) override { b_.EnumPlaylists(s); }
    void EnumSources(int s) override { b_.EnumSources(s); }

private:
    TKeypadBrowser& b_;
};

constexpr int kWaitMs = 10000;

// Keypad lines from the switcher emulator through the link's poll and dispatch, and the lines
// the browser queues back as the switcher receives them. The send queue's pacing runs on a
// clock fifty times as fast, so that a batch of names takes milliseconds.
class KeypadBrowserEndToEnd : public KeypadBrowserTest {
protected:
    void SetUp() override {
        KeypadBrowserTest::SetUp();
        elapsed_.start();
        TPriorityQueue::SetClock([this] { return 1'000'000 + elapsed_.elapsed() * 50; });
        ASSERT_TRUE(emulator_.start());
        makePlayer(emulator_.address());
        commands_ = std::make_unique<BrowsingCommands>(*browser_);
        link_->setCommands(commands_.get());
        int result = -1;
        link_->FConnectFinished = [&](TMatrixSwitcher*, int r) { result = r; };
        link_->ConnectToMS();
        ASSERT_TRUE(QTest::qWaitFor([&] { return result >= 0; }, kWaitMs));
        link_->FConnectFinished = nullptr;
        ASSERT_EQ(result, TMatrixSwitcher::kSwitcherConnected);
    }
    void TearDown() override {
        browser_.reset();
        link_.reset();
        commands_.reset();
        KeypadBrowserTest::TearDown();
    }

    // Sends a keypad line and returns the lines the switcher receives up to and including
    // last, without the keep-alive.
    QStringList exchange(const QString& keypadLine, const QString& last) {
        return exchange(QStringList{keypadLine}, last);
    }
    QStringList exchange(const QStringList& keypadLines, const QString& last) {
        const qsizetype from = emulator_.receivedLines().size();
        for (const QString& line : keypadLines)
            emulator_.sendKeypadLine(line);
        QStringList got;
        (void)QTest::qWaitFor(
            [&] {
                got = emulator_.receivedLines().mid(from);
                return got.contains(last);
            },
            kWaitMs);
        got.removeAll("SUP?");
        if (!got.contains(last))
            ADD_FAILURE() << "no " << last.toStdString() << " after "
                          << keypadLines.join(" ").toStdString()
                          << "; got: " << got.join(" | ").toStdString();
        return got.mid(0, got.indexOf(last) + 1);
    }

    QElapsedTimer elapsed_;
    SwitcherEmulator emulator_;
    std::unique_ptr<BrowsingCommands> commands_;
};

TEST_F(KeypadBrowserEndToEnd, StatusBeforeAnythingStarted) {
    const QStringList reply = exchange("GS=?", "SS=4Playlists");
    // The stopped stream's "c=2" and the shuffle's "c=7" give way to the repeat state.
    EXPECT_EQ(reply.mid(0, 5), (QStringList{"SA=0", "P=0", "T=0", "c=52", "SN=0"}));
    EXPECT_EQ(reply.mid(5), (QStringList{"SP=0", "SS=0Artists", "SN=1", "SP=1", "SS=1Albums",
                                         "SN=3", "SP=3", "SS=3Internet Radio", "SN=2", "SP=2",
                                         "SS=2Genres", "SN=4", "SP=4", "SS=4Playlists"}));
}

TEST_F(KeypadBrowserEndToEnd, SourceAndListStepsThenStatusAndEnumerations) {
    emulator_.sendKeypadLine("SA=1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser_->GetQueueCount() == 3; }, kWaitMs));
    emulator_.sendKeypadLine("c=16"); // from the first album back to the last: Red
    ASSERT_TRUE(QTest::qWaitFor([&] { return link_->CurPlaylistIndex == 3; }, kWaitMs));
    EXPECT_EQ(queueNames(), tracksNamed("Red", 2));
    EXPECT_EQ(link_->CurrentTrack->Name(), "Red 1");

    // The names are those of the windows computed last: nothing has sent details yet.
    EXPECT_EQ(exchange("GS=?", "SS=4Playlists").mid(0, 5),
              (QStringList{"SA=1", "P=3", "T=0", "c=52", "SN=0Red 1"}));
    EXPECT_EQ(exchange("ENUM=T0", "NDT=Red 2"), (QStringList{"NST=0,2", "NDT=Red 1", "NDT=Red 2"}));
    EXPECT_EQ(exchange("ENUM=P1", "NDP=Red"),
              (QStringList{"NSP=1,3", "NDP=Fresh", "NDP=Green", "NDP=Red"}));
    EXPECT_EQ(exchange("ENUM=S0", "NDS=Playlists"),
              (QStringList{"NSS=0,6", "NDS=Artists", "NDS=Albums", "NDS=Genres", "NDS=Years",
                           "NDS=New Music", "NDS=Playlists"}));

    // The playlist source numbers user playlists on the keypad.
    emulator_.sendKeypadLine("SR=1");
    emulator_.sendKeypadLine("SR=1");
    emulator_.sendKeypadLine("SR=1");
    emulator_.sendKeypadLine("SR=1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return link_->CurSourceIndex == 5; }, kWaitMs));
    const TPlayList* third = playlists_->PlayListFileList.at(2);
    emulator_.sendKeypadLine("P=2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return link_->CurPlaylistIndex == 5; }, kWaitMs));
    EXPECT_EQ(exchange("ENUM=T0", "NDT=" + third->at(1)->FTrackName()),
              (QStringList{"NST=0,2", "NDT=" + third->at(0)->FTrackName(),
                           "NDT=" + third->at(1)->FTrackName()}));
    EXPECT_EQ(exchange("GS=?", "SS=4Playlists").mid(0, 5),
              (QStringList{"SA=5", "P=2", "T=0", "c=52", "SN=0" + third->at(0)->FTrackName()}));
    EXPECT_EQ(commands_->transport, 0);
}

// Numbers at the ends of the int range neither crash the server nor wrap into a list.
TEST_F(KeypadBrowserEndToEnd, NumbersAtTheEndsOfTheIntRange) {
    EXPECT_EQ(exchange("ENUM=T-2147483648", "NST=0,0"), QStringList{"NST=0,0"});
    EXPECT_EQ(exchange("ENUM=P2147483647", "NSP=0,0"), QStringList{"NSP=0,0"});
    emulator_.sendKeypadLine("SA=2147483647");
    ASSERT_TRUE(QTest::qWaitFor([&] { return link_->CurSourceIndex == kIntMax; }, kWaitMs));
    EXPECT_EQ(exchange("ENUM=T0", "NST=0,0"), QStringList{"NST=0,0"});
    emulator_.sendKeypadLine("SA=5");
    emulator_.sendKeypadLine("P=2147483647");
    emulator_.sendKeypadLine("P=-2147483648");
    emulator_.sendKeypadLine("c=15");
    // "c=15" after a list out of range comes back to the first user playlist.
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser_->GetQueueCount() == 2; }, kWaitMs));
    EXPECT_EQ(link_->CurPlaylistIndex, 3);
    // Sources past the end answer nothing at all.
    EXPECT_EQ(exchange(QStringList{"ENUM=S2147483647", "ENUM=S7", "ENUM=P-1"}, "NSP=0,0"),
              QStringList{"NSP=0,0"});
    EXPECT_TRUE(link_->controlLinkConnected());
}

} // namespace
