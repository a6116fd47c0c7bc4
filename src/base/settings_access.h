// The server's own settings on top of the settings store: key names, defaults and masks, and
// the reads and writes of the window placement, the last player, the playlist folder, the
// automatic playlists and the player list. Main thread only.
#pragma once

#include "base/settings_store.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace velmor {

inline const QString kSettingsRoot = QStringLiteral("Software\\Norvane\\Velmor");
inline const QString kPlayersKey = QStringLiteral("Software\\Norvane\\Velmor\\Players");
inline const QString kLocalPlayerName = QStringLiteral("PC");

constexpr std::int32_t kDefaultListViewTabs = 127;
constexpr std::int32_t kDefaultArtViewTabs = 35;
constexpr std::int32_t kDefaultAutoPlaylists = 15;
constexpr std::int32_t kAutoPlaylistsMask = 14; // "My Top 20" (bit 1) is never on
constexpr std::int32_t kDefaultControlPort = 20030;
inline const QString kUnsetPlayerAddress = QStringLiteral("0.0.0.0");

// Reads of the open key that fall back to a default when the value is missing or is not an
// integer: a hand-edited or damaged setting must not stop the server.
std::int32_t ReadIntegerOr(const SettingsStore& store, const QString& name, std::int32_t fallback);
bool ReadBoolOr(const SettingsStore& store, const QString& name, bool fallback);

// ---- Main window placement and the selected player -------------------------------------

struct WindowPlacement {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    bool Maximised = false;
};

// What the main window does with a saved placement, value by value.
class WindowPlacementTarget {
public:
    virtual ~WindowPlacementTarget() = default;
    virtual void setLeft(std::int32_t left) = 0;
    virtual void setTop(std::int32_t top) = 0;
    virtual void setWidth(std::int32_t width) = 0;
    virtual void setHeight(std::int32_t height) = 0;
    virtual void maximise() = 0;
};

// On the first activation of the main window: when a placement was saved ("Left" exists),
// applies it with BlockRegWrite set and returns true. "Left" without one of "Top", "Width",
// "Height" throws ESettingsError after applying what came before; BlockRegWrite is cleared
// in every case, so a damaged placement never stops the next one from being saved.
bool RestoreWindowPlacement(SettingsStore& store, bool& BlockRegWrite,
                            WindowPlacementTarget& window);

// When the main window closes: unless BlockRegWrite, writes the placement and "LastPlayer"
// (the selected player's name, "PC" when selectedPlayer is empty). Writes nothing when the
// settings root does not exist.
void SaveWindowPlacement(SettingsStore& store, bool BlockRegWrite, const WindowPlacement& placement,
                         const QString& selectedPlayer);

// "LastPlayer" when stored.
std::optional<QString> ReadLastPlayer(SettingsStore& store);

// Index of the player list entry that matches the last player (without regard to case), or
// -1: the selection then stays as it is.
qsizetype FindLastPlayerEntry(const QStringList& entries, const QString& lastPlayer);

// ---- Playlist folder and automatic playlists -------------------------------------------

// "PlaylistFolder", or the program's folder followed by "/My Playlists" when missing or empty.
QString ReadPlaylistFolder(SettingsStore& store);
void WritePlaylistFolder(SettingsStore& store, const QString& folder);

// "AutoPlaylists" (15 when missing) masked with 14.
std::int32_t ReadAutoPlaylists(SettingsStore& store);
void WriteAutoPlaylists(SettingsStore& store, std::int32_t bits);

// ---- Player list -----------------------------------------------------------------------

struct StoredPlayer {
    QString Name;
    QString IP = kUnsetPlayerAddress;
    std::int32_t Index = -1; // -1: no slot stored, the player list picks the lowest free one
    bool Enabled = true;
};

struct StoredPlayerList {
    std::int32_t Control = 0;    // base port; 20030 when missing, 0 without a Players key
    bool LocalEnabled = true;    // "Enabled" of the "PC" subkey
    QList<StoredPlayer> Players; // at most four, in enumeration order, never "PC"
};

constexpr qsizetype kMaxNetworkedPlayers = 4;

StoredPlayerList LoadStoredPlayers(SettingsStore& store);
// Adding a player: "IP" and "Index" in its key, created when needed.
void StorePlayer(SettingsStore& store, const QString& name, const QString& ip, std::int32_t index);
// Editing a player: the key of its previous name goes, then the new one is written.
void ReplaceStoredPlayer(SettingsStore& store, const QString& previousName, const QString& name,
                         const QString& ip, std::int32_t index);
// Removing a player or clearing it back to "Unused".
void RemoveStoredPlayer(SettingsStore& store, const QString& name);
// Toggling a player; for the local player the name is "PC".
void StorePlayerEnabled(SettingsStore& store, const QString& name, bool enabled);
void StoreControlPort(SettingsStore& store, std::int32_t port);

} // namespace velmor
