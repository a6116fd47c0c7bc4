// The configuration window "Configuration": four pages, "Matrix Switcher" (the players),
// "Library" (the library folders), "Playlist Settings" (the playlist folder and the automatic
// playlists) and "Preferences" (the options). Closing it checks the playlist folder: a folder
// that exists is stored and its playlists are loaded, and the window hides; any other keeps the
// window open on the playlist page with a warning. Main thread only.
//
// Ownership: owns its pages and widgets. The managers belong to the owner and are reached
// through the parts' getters (see config_parts.h). While shown, the window redraws the player
// slots and the library folders from their managers on a timer.
#pragma once

#include "desktop/config_parts.h"

#include <QDialog>
#include <QString>

#include <functional>

class QTabWidget;
class QTimer;

namespace velmor {

class LibraryPage;
class PlayerManagerPage;
class PlaylistSettingsPage;
class PreferencesPage;

inline const QString kInvalidPlaylistFolderWarning =
    QStringLiteral("The selected playlist folder is invalid");

class ConfigurationWindow : public QDialog {
public:
    enum class Page { MatrixSwitcher = 0, Library = 1, PlaylistSettings = 2, Preferences = 3 };

    // How often the player slots and the library folders' states are redrawn while shown.
    static constexpr int kDefaultRefreshIntervalMs = 250;

    // Unset warn, ask and pickFolder become message boxes and the folder dialog.
    explicit ConfigurationWindow(ConfigurationParts parts, QWidget* parent = nullptr);
    ~ConfigurationWindow() override;

    // Shows the window on a page, with every page showing the managers as they are now.
    void showPage(Page page);
    // The close check; true when the window hid.
    bool tryClose();
    // Redraws the player slots and the library folders now.
    void refresh();
    void setRefreshInterval(int ms);

    QTabWidget& tabs() { return *tabs_; }
    PlayerManagerPage& playersPage() { return *players_; }
    LibraryPage& libraryPage() { return *library_; }
    PlaylistSettingsPage& playlistPage() { return *playlists_; }
    PreferencesPage& preferencesPage() { return *preferences_; }

    // The window hid after a successful close check.
    std::function<void()> FClosed;

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    ConfigurationParts parts_;
    QTabWidget* tabs_ = nullptr;
    PlayerManagerPage* players_ = nullptr;
    LibraryPage* library_ = nullptr;
    PlaylistSettingsPage* playlists_ = nullptr;
    PreferencesPage* preferences_ = nullptr;
    QTimer* refresh_ = nullptr;
};

} // namespace velmor
