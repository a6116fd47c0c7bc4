/*
 * Builds the server's parts and ties their events to the window, the log and the file router. The
 * constructor makes the options and the window, then a 1 ms single-shot timer builds the library
 * folders, playlists, stations, discovery responder and players on the running event loop and
 * starts the library load. The library's callbacks reload the playlists, refresh the window, log
 * changes and call routeSoon so waiting files are routed once ready. Command-line files are queued
 * once, after the first complete load and before the saved queues. RequestClose defers to Close,
 * which tears the parts down in order; the shared alive_ flag keeps deferred callbacks from
 * touching a destroyed form.
 */
#include "shell/main_form.h"

#include "base/settings_access.h"
#include "base/settings_store.h"
#include "desktop/configuration_window.h"
#include "desktop/library_pages.h"
#include "desktop/main_window.h"
#include "library/text_functions.h"
#include "player/panel_part.h"
#include "player/player_configuration.h"
#include "player/player_control.h"
#include "player/remote_player_link.h"
#include "player/text_link_server.h"
#include "playlists/playlist_manager.h"
#include "playlists/radio_station_list.h"
#include "remote/discovery.h"
#include "shell/server_log.h"
#include "storage/database/library_folder_manager.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace velmor {

namespace {

// main.cpp leaves this argument as it is while making every other argument an absolute path, so it
// arrives here unchanged.
const QString kSystraySwitch = QStringLiteral("/systray");

// Each enumerator returns inside the switch; the final empty return is reached only for a value
// outside them.
QString outcomeText(TFileRouter::Outcome outcome) {
    switch (outcome) {
    case TFileRouter::Outcome::Ignored:
        return QStringLiteral("ignored (not a music or playlist file)");
    case TFileRouter::Outcome::Queued:
        return QStringLiteral("queued on the selected player");
    case TFileRouter::Outcome::FolderAdded:
        return QStringLiteral("its folder was added to the library and is being scanned");
    case TFileRouter::Outcome::NotInLibrary:
        return QStringLiteral("not in the library");
    case TFileRouter::Outcome::PlaylistPlays:
        return QStringLiteral("playlist handed to the selected player");
    case TFileRouter::Outcome::StationAdded:
        return QStringLiteral("added as an internet radio station");
    case TFileRouter::Outcome::NotRouted:
        return QStringLiteral("not routed (no player, playlist or playlist folder for it)");
    }
    return {};
}

// CountText takes an int, so the size is narrowed before use.
QString folderCount(size_t count) {
    return CountText(int(count), QStringLiteral("folder"));
}

QString trackCount(const TForm8& folders) {
    return CountText(folders.CombinedMusicLists.TrackList.Count(), QStringLiteral("track"));
}

} // namespace

bool TForm1::StartHiddenIn(const QStringList& commandLine) {
    return commandLine.contains(kSystraySwitch); // exactly, case-sensitive
}

// Only the options and window are built here; the heavy managers wait for LoadDBTimerTimer, so the
// window exists before anything reports to it.
TForm1::TForm1(SettingsStore& store, QStringList commandLine)
    : StartHidden(StartHiddenIn(commandLine)), store_(store), commandLine_(std::move(commandLine)) {
    Startup = true;
    BlockUserButtons = true;
    OptionsForm = std::make_unique<TFrame2>(store_);
    OptionsForm->LoadSettings();
    // Options can change before LoadDBTimerTimer has run and after Close has reset the manager, so
    // the manager may be null here.
    OptionsForm->FUpdateCompilationsSort = [this](TFrame2* options) {
        if (MusicDatabaseManager) {
            MusicDatabaseManager->SeparateCompilations = options->SeparateCompilations;
            MusicDatabaseManager->SortAndDraw();
        }
    };

    OptionsForm->FUpdateListViewTabs = [this](TFrame2* options) {
        if (Window)
            Window->libraryLists().setTabBits(options->ListViewMask);
    };

    Window = std::make_unique<MainWindow>();
    Window->setLibraryText(QStringLiteral("Loading the library"));
    Window->FCloseRequested = [this] { RequestClose(QStringLiteral("the window was closed")); };
    Window->FShowRequested = [this] { RestoreAndRaise(); };
    // Null until the players exist and from the moment they are freed.
    Window->setPlayers([this] { return MediaStream.get(); });
    Window->setPlaylists([this] { return PlaylistManager.get(); });
    // Startup is cleared on the first show, so the saved placement is applied once; later shows
    // keep whatever the user did.
    Window->FFirstShown = [this] {
        if (Startup) {
            Startup = false;
            restorePlacement();
        }
    };

    // Every file the router finishes is logged with its file name and the outcome text.
    router_.FRouted = [](const QString& file, TFileRouter::Outcome outcome) {
        LogEvent(QStringLiteral("File %1: %2").arg(file, outcomeText(outcome)));
    };

    LoadDBTimer.setSingleShot(true);
    // The 1 ms interval lets the event loop start and the window appear before the managers are
    // built.
    LoadDBTimer.setInterval(1);
    QObject::connect(&LoadDBTimer, &QTimer::timeout, [this] { LoadDBTimerTimer(); });
    LoadDBTimer.start();
    // The clock starts here, so the "Library loaded" time includes the wait for the timer and the
    // setup of every manager.
    loadClock_.start();
}

TForm1::~TForm1() {
    *alive_ = false;
    if (!closing_)
        Close(QStringLiteral("the program ended"));
}

void TForm1::LoadDBTimerTimer() {
    LoadDBTimer.stop();
    // A copy of the flag stays readable if the form is destroyed inside a call below; the checks
    // after BeginLoad, LoadMSFromReg and restoreLastPlayer stop there.
    const std::shared_ptr<bool> alive = alive_;

    // The playlists read the combined collection, so the folder manager comes first here; the
    // players, which read both, come after them (their links connect only in LoadMSFromReg).
    MusicDatabaseManager = std::make_unique<TForm8>();
    MusicDatabaseManager->SeparateCompilations = OptionsForm->SeparateCompilations;
    PlaylistManager = std::make_unique<TForm13>(store_, MusicDatabaseManager->CombinedMusicLists);

    TForm8* folders = MusicDatabaseManager.get();
    folders->FLoadComplete = [this](TForm8*) { DBLoadComplete(); };
    folders->FPreventRedraw = [this](TForm8*) { DBClearScreen(); };
    folders->FRedrawDatabase = [this](int) { RedrawDatabaseLists(); };
    folders->FNoDBChanges = [this](TForm8*) { NoDBUpdate(); };
    folders->FOpenLibraryPage = [this](TForm8*) {
        LogEvent(QStringLiteral("No library folders yet: add one on the \"Library\" page or "
                                "with \"velmor-tool library add FOLDER\""));
        if (PreferencesForm)
            PreferencesForm->showPage(ConfigurationWindow::Page::Library);
    };

    // The router's ready() needs the stations loaded, so their load notification also routes
    // waiting files.
    InternetRadioBox = std::make_unique<TInternetRadioListBox>();
    InternetRadioBox->FStationsLoaded = [this](TInternetRadioListBox* radio) {
        LogEvent(QStringLiteral("Internet radio: %1 stations")
                     .arg(radio->InternetRadioStationList.Count()));
        if (Window)
            Window->libraryLists().stationsChanged();
        routeSoon();
    };

    Discovery = std::make_unique<DiscoveryResponder>();
    // The port is fixed for the displays; tests running beside a real server move it.
    quint16 discoveryPort = kDiscoveryPort;
    bool portSet = false;
    // Unset or non-numeric leaves portSet false; a value outside 1..65535 (0, 70000) also keeps
    // kDiscoveryPort.
    const int portFromEnv = qEnvironmentVariableIntValue("VELMOR_DISCOVERY_PORT", &portSet);
    if (portSet && portFromEnv > 0 && portFromEnv <= 65535)
        discoveryPort = static_cast<quint16>(portFromEnv);
    if (Discovery->Start(QHostAddress::AnyIPv4, discoveryPort))
        LogEvent(
            QStringLiteral("Remote displays find the players on UDP port %1 (%2)")
                .arg(Discovery->Port())
                .arg(Discovery->IPAddr().isEmpty() ? Discovery->Error() : Discovery->IPAddr()));
    else
        LogEvent(QStringLiteral("UDP port %1 is not available: remote displays cannot find the "
                                "players")
                     .arg(discoveryPort));
    // services_ gives the player parts the collection, playlists, stations and options; the
    // discovery responder is added to it separately.
    services_ = {&MusicDatabaseManager->CombinedMusicLists, PlaylistManager.get(),
                 InternetRadioBox.get(), OptionsForm.get()};
    services_.Discovery = Discovery.get();
    MediaStream = std::make_unique<TPlayerConfiguration>(store_, TPlayerConfiguration::Links::Live,
                                                         MakePlayerParts(services_));
    MediaStream->FLinkCreated = [this](TMatrixSwitcher& link) { linkCreated(link); };
    MediaStream->fMatrixSwitcherChanged = [this] { showPlayers(); };
    // All four managers exist from here on; ready() stays false until each is attached.
    router_.attach({folders, PlaylistManager.get(), MediaStream.get(), InternetRadioBox.get()});
    PlaylistManager->FPlaylistChange = [this](TForm13*) {
        if (Window)
            Window->libraryLists().playlistsChanged();
    };
    if (Window) {
        Window->libraryLists().setTabBits(OptionsForm->ListViewMask);
        Window->libraryLists().attach({&MusicDatabaseManager->CombinedMusicLists,
                                       PlaylistManager.get(), InternetRadioBox.get(),
                                       MediaStream.get()});
    }

    // The getters read the owning pointers at call time, so after Close resets them the
    // configuration window sees null.
    ConfigurationParts configuration;
    configuration.players = [this] { return MediaStream.get(); };
    configuration.folders = [this] { return MusicDatabaseManager.get(); };
    configuration.playlists = [this] { return PlaylistManager.get(); };
    configuration.options = [this] { return OptionsForm.get(); };
    PreferencesForm = std::make_unique<ConfigurationWindow>(std::move(configuration));
    MediaStream->FAskConfigure = [this](const QString& question) {
        return Window && Window->ask(question);
    };
    if (Window)
        Window->FOpenConfiguration = [this] {
            if (PreferencesForm)
                PreferencesForm->showPage(ConfigurationWindow::Page::MatrixSwitcher);
        };
    MediaStream->FOpenPlayerManager = [this] {
        if (PreferencesForm)
            PreferencesForm->showPage(ConfigurationWindow::Page::MatrixSwitcher);
    };

    // BeginLoad may run callbacks, including ones that close or destroy the form, so the flags are
    // checked before going on.
    folders->BeginLoad();
    if (!*alive || closing_)
        return;
    if (folders->QRXDatabaseList.empty()) {
        // With no folders, ready() does not wait for the playlists either, so files can route as
        // soon as the players and stations are up.
        libraryStarted_ = true; // there is nothing to load: what comes now is news
        showLibrary();
    } else
        LogEvent(QStringLiteral("Loading the library: %1")
                     .arg(folderCount(folders->QRXDatabaseList.size())));

    MediaStream->LoadMSFromReg();
    if (!*alive || closing_)
        return;
    showPlayers();
    restoreLastPlayer();
    if (!*alive || closing_)
        return;
    // A second start may have handed files over before there was anything to route them to.
    routeSoon();
}

// Runs on every completed load; first marks the start's own load, after which only the counts and
// the change check repeat.
void TForm1::DBLoadComplete() {
    if (closing_ || !MusicDatabaseManager)
        return;
    const std::shared_ptr<bool> alive = alive_;
    const bool first = !loadCompleted_;
    loadCompleted_ = true;
    libraryStarted_ = true;
    // Sets the baseline count RedrawDatabaseLists compares against, so a reload with the same
    // count is not logged as an update.
    loggedTracks_ = MusicDatabaseManager->CombinedMusicLists.TrackList.Count();
    if (first) {
        LogEvent(QStringLiteral("Library loaded: %1, %2 in %3 ms")
                     .arg(folderCount(MusicDatabaseManager->QRXDatabaseList.size()),
                          trackCount(*MusicDatabaseManager))
                     .arg(loadClock_.elapsed()));
        logLoadErrors();
    }
    showLibrary();
    // The command line and the saved queues belong to the start: once only, the command
    // line's files first, so that they stand before the saved queue.
    if (first) {
        // Queued before LoadAllPreviousQueues so that command-line tracks come ahead of the saved
        // queue.
        FileOnCmdLine();
        if (!*alive || closing_)
            return;
        MediaStream->LoadAllPreviousQueues();
        if (!*alive || closing_)
            return;
    }
    // Runs after every load, whose result comes back through RedrawDatabaseLists or NoDBUpdate.
    MusicDatabaseManager->DoCheckForChanges();
}

void TForm1::DBClearScreen() {
    // The buttons stay blocked until RedrawDatabaseLists or NoDBUpdate unblocks them.
    BlockUserButtons = true;
    if (Window) {
        Window->setLibraryText(QStringLiteral("Updating the library"));
        Window->clearLibraryViews();
    }
}

void TForm1::RedrawDatabaseLists() {
    if (closing_ || !PlaylistManager)
        return;
    // Playlists read the combined collection, so they are reloaded whenever it has been rebuilt.
    PlaylistManager->LoadPlaylists();
    BlockUserButtons = false;
    const int tracks = MusicDatabaseManager->CombinedMusicLists.TrackList.Count();
    // Logged only after the start and when the count moved: 1200 then 1250 logs "Library updated",
    // 1200 then 1200 does not.
    if (libraryStarted_ && tracks != loggedTracks_)
        LogEvent(QStringLiteral("Library updated: %1").arg(trackCount(*MusicDatabaseManager)));
    loggedTracks_ = tracks;
    showLibrary();
    if (Window)
        Window->showLibraryViews(MusicDatabaseManager->CombinedMusicLists);
    // A rebuilt library may let waiting files route, so the router is nudged after the redraw.
    routeSoon();
}

void TForm1::NoDBUpdate() {
    if (closing_ || !PlaylistManager)
        return;
    BlockUserButtons = false;
    PlaylistManager->LoadPlaylists();
    showLibrary();
    // Emptied for a rebuild that then found nothing to change: the library is as it was.
    if (Window && Window->libraryViewsCleared())
        Window->showLibraryViews(MusicDatabaseManager->CombinedMusicLists);
    routeSoon();
}

// Every argument is queued, including the hide switch and paths that do not exist; "/systray" has
// no dot in its name, so the router logs it as ignored.
void TForm1::FileOnCmdLine() {
    for (const QString& argument : commandLine_)
        router_.ProcessCmdFile(argument);
}

void TForm1::ReceiveData_Handler(const QString& FileName, std::function<void()> done) {
    LogEvent(QStringLiteral("File handed over: %1").arg(FileName));
    // done goes with the file, so the sender is answered only when the router has routed it or has
    // been closed.
    router_.ProcessCmdFile(FileName, std::move(done));
}

// Routing is deferred to a later event-loop turn, outside the callback that asked for it; the weak
// pointer expires with the form, so the lambda never uses a freed form.
void TForm1::routeSoon() {
    const std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, [this, alive] {
        if (!alive.expired() && !closing_)
            router_.routeWhenReady();
    });
}

void TForm1::RestoreAndRaise() {
    if (closing_ || !Window)
        return;
    Window->showNormal();
    Window->raise();
    Window->activateWindow();
}

// Signal and window handlers return before teardown starts; several requests before the timer
// fires close once, as later lambdas find closing_ set.
void TForm1::RequestClose(const QString& why) {
    if (closing_)
        return;
    const std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, [this, alive, why] {
        if (!alive.expired() && !closing_)
            Close(why);
    });
}

void TForm1::Close(const QString& why) {
    closing_ = true;
    LogEvent(QStringLiteral("Shutting down: %1").arg(why));
    if (Window)
        Window->hide();
    if (PreferencesForm)
        PreferencesForm->hide();
    // BlockRegWrite is set only while restorePlacement moves the window, so a close during it does
    // not save a half-applied placement.
    if (!BlockRegWrite)
        savePlacementAndPlayer();
    // The window's lists let go of the library, playlists, stations and players before they go.
    if (Window)
        Window->libraryLists().detach();
    // Senders still waiting for a file to be routed are let go.
    router_.close();
    // Stops the build in LoadDBTimerTimer if it has not run yet, so no manager is created after
    // shutdown began.
    LoadDBTimer.stop();
    // The players read both the playlists and the library, so they go first.
    if (MediaStream) {
        MediaStream.reset();
        LogEvent(QStringLiteral("Players stopped, their queues saved"));
    }
    PlaylistManager.reset();
    if (MusicDatabaseManager) {
        // Nothing of the library is saved here: each folder saved itself after its last
        // change, and a save still running is let finish whole.
        MusicDatabaseManager.reset();
        LogEvent(QStringLiteral("Library closed"));
    }
    OptionsForm.reset();
    PreferencesForm.reset();
    Discovery.reset();
    if (InternetRadioBox) {
        // Read before the reset, as the log line depends on whether the stations had finished
        // loading.
        const bool loaded = InternetRadioBox->loaded();
        InternetRadioBox.reset();
        LogEvent(loaded ? QStringLiteral("Internet radio stations saved")
                        : QStringLiteral("Internet radio stations were still loading: their "
                                         "file is left as it was"));
    }
    LogEvent(QStringLiteral("Stopped"));
    QCoreApplication::quit();
}

// Nothing changes when the settings key cannot be opened or no placement was ever saved ("Left"
// missing).
void TForm1::restorePlacement() {
    if (!store_.OpenKey(kSettingsRoot, false))
        return;
    if (store_.ValueExists(QStringLiteral("Left"))) {
        BlockRegWrite = true;
        // The four are written together; one missing keeps the window's own value for it.
        const auto read = [this](const char* name, int fallback) {
            const QString key = QString::fromLatin1(name);
            return store_.ValueExists(key) ? int(store_.ReadInteger(key)) : fallback;
        };
        const QRect designed = Window->geometry();
        Window->setGeometry(read("Left", designed.x()), read("Top", designed.y()),
                            read("Width", designed.width()), read("Height", designed.height()));
        if (store_.ValueExists(QStringLiteral("Maximised")) &&
            store_.ReadBool(QStringLiteral("Maximised")))
            Window->showMaximized();
        BlockRegWrite = false;
    }
    store_.CloseKey();
}

void TForm1::savePlacementAndPlayer() {
    if (!store_.OpenKey(kSettingsRoot, false))
        return;
    if (Window) {
        const QRect bounds = Window->geometry();
        store_.WriteInteger(QStringLiteral("Left"), bounds.x());
        store_.WriteInteger(QStringLiteral("Top"), bounds.y());
        store_.WriteInteger(QStringLiteral("Width"), bounds.width());
        store_.WriteInteger(QStringLiteral("Height"), bounds.height());
        store_.WriteBool(QStringLiteral("Maximised"), Window->isMaximized());
    }
    // With no players, or a selected entry outside the list, the local player's name is stored.
    QString player = kLocalPlayerName;
    if (MediaStream) {
        const int entry = MediaStream->selectedEntry();
        if (entry >= 0 && entry < MediaStream->playerList().size())
            player = MediaStream->playerList()[entry].Name;
    }
    store_.WriteString(QStringLiteral("LastPlayer"), player);
    store_.CloseKey();
}

// The key is closed before selecting, as selectEntry may run further code; a missing value leaves
// the default selection.
void TForm1::restoreLastPlayer() {
    if (!store_.OpenKey(kSettingsRoot, false))
        return;
    const bool stored = store_.ValueExists(QStringLiteral("LastPlayer"));
    const QString name = stored ? store_.ReadString(QStringLiteral("LastPlayer")) : QString();
    store_.CloseKey();
    if (!stored)
        return;
    const QList<PlayerSelectorEntry>& entries = MediaStream->playerList();
    for (int e = 0; e < entries.size(); ++e) {
        // Names match case-insensitively and the first match wins; no match leaves the current
        // selection.
        if (entries[e].Name.compare(name, Qt::CaseInsensitive) == 0) {
            MediaStream->selectEntry(e);
            return;
        }
    }
}

void TForm1::linkCreated(TMatrixSwitcher& link) {
    // Each server of the player is logged once, when it is first seen listening: the cover art
    // and touch panel servers listen from the start, the text server once the player is up.
    struct Logged {
        bool art = false, xml = false, text = false;
        QString state;
    };
    // Shared by logServers and the state callback, so the once-only flags and the last state
    // survive between calls for this link.
    auto logged = std::make_shared<Logged>();
    const auto logServers = [logged](TMatrixSwitcher& player) {
        const auto once = [&player](bool& done, bool listening, const char* what, int port) {
            if (done || !listening)
                return;
            done = true;
            LogEvent(QStringLiteral("Player \"%1\": %2 on port %3")
                         .arg(player.MSName, QLatin1String(what))
                         .arg(port));
        };
        if (const TControlPanel* panel = ControlPanelPart::PanelOf(player))
            once(logged->art, panel->serverListening(), "cover art (HTTP)",
                 panel->GetImageServerPort());
        if (auto* xml = dynamic_cast<XmlLinkServer*>(player.xmlControlServer()))
            once(logged->xml, xml->server().IsListening(), "touch panels", xml->server().Port());
        if (auto* text = dynamic_cast<TextLinkServer*>(player.textControlServer()))
            once(logged->text, text->server().IsListening(), "remote displays",
                 text->server().Port());
    };
    logServers(link);
    // The name is captured by value so the client logs do not depend on the link staying the same
    // object.
    const auto logClients = [name = link.MSName](const char* what) {
        return [name, what](const QString& address, bool connected, int clients) {
            LogEvent(QStringLiteral("Player \"%1\": %2 %3 %4 (%5 connected)")
                         .arg(name, QLatin1String(what), address,
                              connected ? QStringLiteral("connected") : QStringLiteral("left"))
                         .arg(clients));
        };
    };
    if (auto* xml = dynamic_cast<XmlLinkServer*>(link.xmlControlServer()))
        xml->server().FClientsChanged = logClients("touch panel");
    if (auto* text = dynamic_cast<TextLinkServer*>(link.textControlServer()))
        text->server().FClientsChanged = logClients("remote display");
    // The state text is logged when it changes; the panel state alone is not news.
    link.FStateChanged = [this, logged, logServers](TMatrixSwitcher* player) {
        if (player->StateLabel != logged->state) {
            logged->state = player->StateLabel;
            const QString where = player->NetworkedPlayer || player->SlotNumber != 0
                                      ? QStringLiteral(" (%1)").arg(player->IPAddress)
                                      : QString();
            LogEvent(QStringLiteral("Player \"%1\"%2: %3")
                         .arg(player->MSName, where, player->StateLabel));
        }
        logServers(*player);
        showPlayers();
    };
}

// A slot without a player shows "Disabled" unless it carries the unused name, which shows "Free".
void TForm1::showPlayers() {
    if (!Window || !MediaStream)
        return;
    Window->setPlayerCount(MediaStream->Count());
    for (int s = 0; s < MediaStream->Count(); ++s) {
        const TMatrixSwitcherDetails& slot = MediaStream->slot(s);
        QString state = QStringLiteral("Disabled");
        if (slot.MatrixSwitcher)
            state = slot.MatrixSwitcher->StateLabel;
        else if (slot.Name == kUnusedPlayerName)
            state = QStringLiteral("Free");
        const QString where = slot.IP.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(slot.IP);
        Window->setPlayerText(s, QStringLiteral("%1%2: %3").arg(slot.Name, where, state));
    }
}

// A library with no folders shows "No library folders" instead of zero counts.
void TForm1::showLibrary() {
    if (!Window || !MusicDatabaseManager)
        return;
    const TForm8& folders = *MusicDatabaseManager;
    if (folders.QRXDatabaseList.empty()) {
        Window->setLibraryText(QStringLiteral("No library folders"));
        return;
    }
    Window->setLibraryText(
        QStringLiteral("Library: %1, %2")
            .arg(folderCount(folders.QRXDatabaseList.size()), trackCount(folders)));
}

// Each database with a load error gets one log line naming its path and the error.
void TForm1::logLoadErrors() {
    for (const auto& db : MusicDatabaseManager->QRXDatabaseList) {
        if (!db->LoadError.isEmpty())
            LogEvent(QStringLiteral("Library database %1 could not be read whole (%2): the "
                                    "folder keeps what was read, the file is kept as %1.corrupt")
                         .arg(db->DBPath, db->LoadError));
    }
}

} // namespace velmor
