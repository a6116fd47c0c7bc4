/*
 * Maps the server's settings onto SettingsStore keys. Each function opens a key, reads or writes a
 * few values and closes it again, so no key stays open between calls. Reads fall back to defaults
 * when a value is missing or has the wrong type. Player keys are named after players, so names are
 * checked before anything is stored or deleted.
 */
#include "base/settings_access.h"

#include "base/program_folder.h"

namespace velmor {

namespace {

QString playerKey(const QString& name) {
    return kPlayersKey + QLatin1Char('\\') + name;
}

// A player's key is named after the player: an empty name would address the Players key
// itself and a "\\" would make nested keys, so such names are never stored.
bool isStorableName(const QString& name) {
    return !name.trimmed().isEmpty() && !name.contains(QLatin1Char('\\'));
}

// Clears the flag however the block it guards is left.
class FlagGuard {
public:
    // Sets the flag on construction and clears it in the destructor, so an exception leaving the
    // scope clears it too; copying is deleted so that only one guard resets the flag.
    explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagGuard() { flag_ = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& flag_;
};

} // namespace

// Only ESettingsError is caught, which ReadInteger throws for a missing value and for a string
// value; both give fallback, and other exceptions pass through.
std::int32_t ReadIntegerOr(const SettingsStore& store, const QString& name, std::int32_t fallback) {
    try {
        return store.ReadInteger(name);
    } catch (const ESettingsError&) {
        return fallback;
    }
}

bool ReadBoolOr(const SettingsStore& store, const QString& name, bool fallback) {
    // A stored 2 reads as true, like any non-zero integer.
    return ReadIntegerOr(store, name, fallback ? 1 : 0) != 0;
}

bool RestoreWindowPlacement(SettingsStore& store, bool& BlockRegWrite,
                            WindowPlacementTarget& window) {
    if (!store.OpenKey(kSettingsRoot, false))
        return false;
    // "Left" marks that a placement was ever saved; the key is closed before returning false.
    if (!store.ValueExists("Left")) {
        store.CloseKey();
        return false;
    }
    // While the guard lives, SaveWindowPlacement given this flag writes nothing; the guard clears
    // the flag on return and on throw.
    FlagGuard block(BlockRegWrite);
    try {
        window.setLeft(store.ReadInteger("Left"));
        window.setTop(store.ReadInteger("Top"));
        window.setWidth(store.ReadInteger("Width"));
        window.setHeight(store.ReadInteger("Height"));
        // Unlike the four required integers, a missing or non-integer "Maximised" just means not
        // maximised.
        if (ReadBoolOr(store, "Maximised", false))
            window.maximise();
    } catch (...) {
        store.CloseKey();
        throw;
    }
    store.CloseKey();
    return true;
}

void SaveWindowPlacement(SettingsStore& store, bool BlockRegWrite, const WindowPlacement& placement,
                         const QString& selectedPlayer) {
    // The settings root is never created here: a missing root makes the save return silently.
    if (BlockRegWrite || !store.OpenKey(kSettingsRoot, false))
        return;
    store.WriteInteger("Left", placement.Left);
    store.WriteInteger("Top", placement.Top);
    store.WriteInteger("Width", placement.Width);
    store.WriteInteger("Height", placement.Height);
    store.WriteBool("Maximised", placement.Maximised);
    store.WriteString("LastPlayer", selectedPlayer.isEmpty() ? kLocalPlayerName : selectedPlayer);
    store.CloseKey();
}

std::optional<QString> ReadLastPlayer(SettingsStore& store) {
    if (!store.OpenKey(kSettingsRoot, false))
        return std::nullopt;
    std::optional<QString> result;
    if (store.ValueExists("LastPlayer"))
        result = store.ReadString("LastPlayer");
    store.CloseKey();
    return result;
}

qsizetype FindLastPlayerEntry(const QStringList& entries, const QString& lastPlayer) {
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries[i].compare(lastPlayer, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString ReadPlaylistFolder(SettingsStore& store) {
    QString folder;
    // Opened with CanCreate, so reading the folder may create the settings root.
    if (store.OpenKey(kSettingsRoot, true)) {
        folder = store.ReadString("PlaylistFolder");
        store.CloseKey();
    }
    return folder.isEmpty() ? ProgramFolder() + "/My Playlists" : folder;
}

void WritePlaylistFolder(SettingsStore& store, const QString& folder) {
    if (store.OpenKey(kSettingsRoot, true)) {
        store.WriteString("PlaylistFolder", folder);
        store.CloseKey();
    }
}

std::int32_t ReadAutoPlaylists(SettingsStore& store) {
    // Starts at the default, so a failed open still yields the masked default.
    std::int32_t bits = kDefaultAutoPlaylists;
    if (store.OpenKey(kSettingsRoot, true)) {
        bits = ReadIntegerOr(store, "AutoPlaylists", kDefaultAutoPlaylists);
        store.CloseKey();
    }
    // The mask also applies to stored values: the default 15 becomes 14, and a stored 1 becomes 0.
    return bits & kAutoPlaylistsMask;
}

void WriteAutoPlaylists(SettingsStore& store, std::int32_t bits) {
    if (store.OpenKey(kSettingsRoot, true)) {
        store.WriteInteger("AutoPlaylists", bits);
        store.CloseKey();
    }
}

StoredPlayerList LoadStoredPlayers(SettingsStore& store) {
    StoredPlayerList list;
    QStringList names;
    // When this open fails, Control stays 0 and names stays empty, so no networked player is
    // loaded.
    if (store.OpenKey(kPlayersKey, false)) {
        list.Control = ReadIntegerOr(store, "Control", kDefaultControlPort);
        store.GetKeyNames(names);
        store.CloseKey();
    }

    // Checking KeyExists first keeps OpenKey with CanCreate from creating a "PC" key just to read
    // it.
    if (store.KeyExists(playerKey(kLocalPlayerName)) &&
        store.OpenKey(playerKey(kLocalPlayerName), true)) {
        list.LocalEnabled = ReadBoolOr(store, "Enabled", true);
        store.CloseKey();
    }

    for (const QString& name : names) {
        // Names past the fourth in enumeration order are dropped.
        if (list.Players.size() == kMaxNetworkedPlayers)
            break;
        if (name.compare(kLocalPlayerName, Qt::CaseInsensitive) == 0)
            continue;
        StoredPlayer player;
        player.Name = name;
        if (store.OpenKey(playerKey(name), false)) {
            if (store.ValueExists("IP"))
                player.IP = store.ReadString("IP");
            store.CloseKey();
        }
        // Same existence check as for "PC": a key missing here leaves Index at -1 and Enabled at
        // true.
        if (store.KeyExists(playerKey(name)) && store.OpenKey(playerKey(name), true)) {
            player.Index = ReadIntegerOr(store, "Index", -1);
            player.Enabled = ReadBoolOr(store, "Enabled", true);
            store.CloseKey();
        }
        list.Players.append(player);
    }
    return list;
}

void StorePlayer(SettingsStore& store, const QString& name, const QString& ip, std::int32_t index) {
    // OpenKey with CanCreate creates the Players key and the player's key when they are missing.
    if (isStorableName(name) && store.OpenKey(playerKey(name), true)) {
        store.WriteString("IP", ip);
        store.WriteInteger("Index", index);
        store.CloseKey();
    }
}

void ReplaceStoredPlayer(SettingsStore& store, const QString& previousName, const QString& name,
                         const QString& ip, std::int32_t index) {
    // Removal comes first, so a rename that only changes case leaves the new key in place.
    RemoveStoredPlayer(store, previousName);
    StorePlayer(store, name, ip, index);
}

void RemoveStoredPlayer(SettingsStore& store, const QString& name) {
    if (isStorableName(name) && store.OpenKey(kPlayersKey, false)) {
        store.DeleteKey(name);
        store.CloseKey();
    }
}

void StorePlayerEnabled(SettingsStore& store, const QString& name, bool enabled) {
    if (isStorableName(name) && store.OpenKey(playerKey(name), true)) {
        store.WriteBool("Enabled", enabled);
        store.CloseKey();
    }
}

void StoreControlPort(SettingsStore& store, std::int32_t port) {
    if (store.OpenKey(kPlayersKey, true)) {
        store.WriteInteger("Control", port);
        store.CloseKey();
    }
}

} // namespace velmor
