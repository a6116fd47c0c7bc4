// The server's main window: the library's pages (its lists, the album art view), its state and
// each player's state line, the player selector, and the selected player's panel and queue. It
// decides nothing about the server's life: closing it asks the owner, which runs the orderly
// shutdown. Main thread.
//
// Ownership: owns its widgets. The players belong to the player configuration, which the owner
// hands over as a getter: it returns null before the players exist and once they are gone, and
// the window looks them up on every redraw and every press instead of keeping pointers.
#pragma once

#include <QMainWindow>
#include <QString>

#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QVBoxLayout;

namespace velmor {

class AlbumArtView;
class LibraryPagesWidget;
class PlayerPanelWidget;
class TForm13;
class TMusicLists;
class TPlayerConfiguration;
class TTrack;

class MainWindow : public QMainWindow {
public:
    // How often the window redraws the players from their state.
    static constexpr int kRedrawIntervalMs = 200;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void setLibraryText(const QString& text);
    // One line per player, in slot order; lines beyond count are removed.
    void setPlayerCount(int count);
    void setPlayerText(int index, const QString& text);
    QString libraryText() const;
    QString playerText(int index) const;

    using PlayersGetter = std::function<TPlayerConfiguration*()>;
    void setPlayers(PlayersGetter players);
    // The playlist manager a queue is saved into, or null.
    void setPlaylists(std::function<TForm13*()> playlists) { playlists_ = std::move(playlists); }
    // Saves tracks as the user playlist name; false (with a warning) when it cannot be written.
    bool savePlaylist(const QString& name, const std::vector<TTrack*>& tracks);
    // Redraws the selector and the selected player now (the timer does it every interval).
    void refresh();

    // The library's views: emptied while the library is rebuilt, shown again afterwards.
    void clearLibraryViews();
    void showLibraryViews(const TMusicLists& library);
    bool libraryViewsCleared() const { return libraryViewsCleared_; }

    LibraryPagesWidget& libraryLists() { return *lists_; }
    QComboBox& playerSelector() { return *selector_; }
    AlbumArtView& albumArt() { return *albumArt_; }
    PlayerPanelWidget& playerPanel() { return *panel_; }

    // The user (or the window system) asks to close; the window stays until the owner acts.
    std::function<void()> FCloseRequested;
    // The window is shown for the first time.
    std::function<void()> FFirstShown;
    // Asks a question with Yes and No; true for Yes. Unset: a message box, or No without a
    // screen.
    std::function<bool(const QString& text)> FAsk;
    // The menu's "Configuration..." entry.
    std::function<void()> FOpenConfiguration;
    // The tray icon asks for the window.
    std::function<void()> FShowRequested;
    // Shows a warning. Unset: a message box, or nothing without a screen.
    std::function<void(const QString& text)> FWarn;

    bool ask(const QString& text);
    // A hidden start: the tray icon, where the desktop has a tray, brings the window back.
    void showTrayIcon();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TPlayerConfiguration* players() const { return players_ ? players_() : nullptr; }
    void refreshSelector();

    QLabel* library_ = nullptr;
    QVBoxLayout* playersLayout_ = nullptr;
    std::vector<QLabel*> playerLines_;
    QTabWidget* libraryPages_ = nullptr;
    LibraryPagesWidget* lists_ = nullptr;
    AlbumArtView* albumArt_ = nullptr;
    QComboBox* selector_ = nullptr;
    PlayerPanelWidget* panel_ = nullptr;
    QTimer* redraw_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    PlayersGetter players_;
    std::function<TForm13*()> playlists_;
    bool shown_ = false;
    bool libraryViewsCleared_ = false;
};

} // namespace velmor
