// TForm1, the server's main object: it owns the managers (players, playlists, library folders,
// options, radio stations) and the window, runs the start-up load on the first turn of the event
// loop, reacts to the library's notifications, routes command-line and handed-over files, and
// takes the server down in order. Main thread only.
//
// Ownership: everything below is owned here and freed by Close in the order the players need:
// players first (each saves its queue), then playlists, library folders, options, and the radio
// stations last (they save their file). The settings store is the caller's and outlives this.
//
// Re-entry: the load steps and the after-load steps process events in places; Close only ever
// runs from a zero-time timer, and every step checks closing() after anything that may pump.
#pragma once

#include "base/options.h"
#include "player/player_services.h"
#include "shell/file_router.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace velmor {

class ConfigurationWindow;
class DiscoveryResponder;
class MainWindow;
class SettingsStore;
class TForm8;
class TForm13;
class TInternetRadioListBox;
class TMatrixSwitcher;
class TPlayerConfiguration;

class TForm1 {
public:
    // commandLine: the arguments after the program's own path; "/systray" among them starts
    // hidden. The load runs from LoadDBTimer on the first turn of the event loop.
    TForm1(SettingsStore& store, QStringList commandLine);
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    static bool StartHiddenIn(const QStringList& commandLine);

    // A file handed over by a second start; done acknowledges it to the sender.
    void ReceiveData_Handler(const QString& FileName, std::function<void()> done);
    // A second start asks for the window: restored, raised and activated.
    void RestoreAndRaise();
    // Asks the server to close (window, signal): the orderly shutdown runs on a clean stack of
    // the event loop, then the loop quits. Asking again while closing does nothing.
    void RequestClose(const QString& why);
    bool closing() const { return closing_; }

    bool StartHidden = false;
    bool Startup = true;
    bool BlockUserButtons = true;
    bool BlockRegWrite = false;
    QTimer LoadDBTimer;

    std::unique_ptr<TFrame2> OptionsForm;
    std::unique_ptr<TForm13> PlaylistManager;
    std::unique_ptr<TForm8> MusicDatabaseManager;
    std::unique_ptr<TInternetRadioListBox> InternetRadioBox;
    std::unique_ptr<TPlayerConfiguration> MediaStream;
    std::unique_ptr<MainWindow> Window;
    // "Configuration": the players, library folders, playlists and options as pages.
    std::unique_ptr<ConfigurationWindow> PreferencesForm;
    // Remote displays find every player's text control server through it; it outlives the
    // players, which withdraw their entries when they go.
    std::unique_ptr<DiscoveryResponder> Discovery;

private:
    void LoadDBTimerTimer();
    void DBLoadComplete();
    void DBClearScreen();
    void RedrawDatabaseLists();
    void NoDBUpdate();
    void FileOnCmdLine();
    void Close(const QString& why);

    void restorePlacement();
    void savePlacementAndPlayer();
    void restoreLastPlayer();
    void linkCreated(TMatrixSwitcher& link);
    void showPlayers();
    void showLibrary();
    void routeSoon(); // routes waiting files from the event loop, not from a handler's stack
    void logLoadErrors();

    SettingsStore& store_;
    QStringList commandLine_;
    PlayerServices services_;
    TFileRouter router_;
    QElapsedTimer loadClock_;
    bool loadCompleted_ = false;
    bool libraryStarted_ = false; // loaded, or nothing to load: later changes are logged
    int loggedTracks_ = -1;
    bool closing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmor
