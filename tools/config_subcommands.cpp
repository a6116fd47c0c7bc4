// settings, players: configuring the server without its window, on the same settings store the
// server reads at start. The player edits go through the player manager's own logic and checks
// (without reaching any device), so a script gets the window's refusals, in its words.
#include "json_writer.h"
#include "subcommand.h"

#include "base/message_sink.h"
#include "base/settings_access.h"
#include "base/settings_store.h"
#include "player/player_configuration.h"
#include "storage/database/library_folder_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <string>

namespace velmor::tool {

namespace {

// Converts to std::string for the exception messages below.
std::string text(const QString& s) {
    return s.toStdString();
}

// Key paths use backslashes: A\B\C gives A\B, and a path with no backslash gives an empty string,
// which the code below uses for the top of the store.
QString parentOf(const QString& keyPath) {
    const qsizetype at = keyPath.lastIndexOf(QLatin1Char('\\'));
    return at < 0 ? QString() : keyPath.left(at);
}

// With no backslash, lastIndexOf gives -1, so the whole path is returned; A\B\C gives C.
QString lastNameOf(const QString& keyPath) {
    return keyPath.mid(keyPath.lastIndexOf(QLatin1Char('\\')) + 1);
}

// Opens without creating, so a missing key throws instead of appearing in the store.
void openExisting(SettingsStore& store, const QString& keyPath) {
    if (!store.OpenKey(keyPath, false))
        throw std::runtime_error("no such key: " + text(keyPath));
}

// A value as JSON: integers as numbers, strings as strings.
void writeValue(JsonWriter& json, const SettingsStore& store, const QString& name) {
    // Anything not a string is read as an integer and written widened to 64 bits.
    if (store.ValueIsString(name))
        json.writeString(store.ReadString(name));
    else
        json.writeNumber(qint64(store.ReadInteger(name)));
}

// {"values":{...},"keys":{name:{...}}} for the open key and everything below it.
void dumpKey(JsonWriter& json, SettingsStore& store, const QString& keyPath) {
    // Value and subkey names are read while the key is open, and the key is closed before
    // recursing, since each recursive call opens its own key on the same store; any key that
    // cannot be opened makes the whole dump throw.
    openExisting(store, keyPath);
    QStringList values, keys;
    store.GetValueNames(values);
    store.GetKeyNames(keys);
    json.beginObject();
    json.key(u"values");
    json.beginObject();
    for (const QString& name : values) {
        json.key(name);
        writeValue(json, store, name);
    }
    json.endObject();
    store.CloseKey();
    json.key(u"keys");
    json.beginObject();
    for (const QString& name : keys) {
        json.key(name);
        // At the top, the child path is the bare name, so no leading backslash appears: "" leads
        // to A, then A\B.
        dumpKey(json, store, keyPath.isEmpty() ? name : keyPath + u'\\' + name);
    }
    json.endObject();
    json.endObject();
}

// Always throws, giving the store's last error or, when it has none, a generic write failure; the
// callers rely on it not returning.
void failedWrite(const SettingsStore& store, const QString& what) {
    const QString why = store.lastError().isEmpty() ? QStringLiteral("the settings file could "
                                                                     "not be written")
                                                    : store.lastError();
    throw std::runtime_error("cannot " + text(what) + ": " + text(why));
}

void runSettings(const QStringList& args, QIODevice& out) {
    if (args.isEmpty())
        throw UsageError("expects get, set, delete or dump");
    SettingsStore store;
    const QString verb = args[0];
    if (verb == "dump") {
        // Counts include the verb: dump stands alone, get takes KEY and VALUE.
        requireArgumentCount(args, 1);
        JsonWriter json(out);
        dumpKey(json, store, QString());
        json.finish();
        return;
    }
    if (verb == "get") {
        requireArgumentCount(args, 3);
        openExisting(store, args[1]);
        if (!store.ValueExists(args[2]))
            throw std::runtime_error("no such value: " + text(args[2]));
        JsonWriter json(out);
        writeValue(json, store, args[2]);
        json.finish();
        return;
    }
    if (verb == "set") {
        QStringList rest = args.mid(1);
        // The type flags may stand anywhere among the arguments and are removed before KEY VALUE
        // DATA are read; a flag given twice still counts once.
        const bool asInteger = rest.removeAll("--integer") > 0;
        const bool asString = rest.removeAll("--string") > 0;
        if (rest.size() != 3 || (asInteger && asString))
            throw UsageError("expects KEY VALUE DATA and at most one of --integer, --string");
        const QString& data = rest[2];
        bool isNumber = false;
        // On a parse failure, toInt gives 0 and leaves isNumber false.
        const int number = data.toInt(&isNumber);
        if (asInteger && !isNumber)
            throw UsageError("--integer expects a 32-bit whole number");
        // Creates the key if it does not exist; the value is then written in it.
        if (!store.OpenKey(rest[0], true))
            failedWrite(store, "create " + rest[0]);
        // Without a type, an existing value keeps its own; a new one is a number when it reads as
        // one.
        const bool writeString =
            asString ||
            (!asInteger && (store.ValueExists(rest[1]) ? store.ValueIsString(rest[1]) : !isNumber));
        // Reached when no flag was given and the existing value is an integer: setting "abc" on
        // such a value is refused, while "42" on a new value is stored as the number 42.
        if (!writeString && !isNumber)
            throw UsageError("the value holds a number; DATA is not one (use --string)");
        const bool ok =
            writeString ? store.WriteString(rest[1], data) : store.WriteInteger(rest[1], number);
        if (!ok)
            failedWrite(store, "write " + rest[1]);
        store.CloseKey();
        return;
    }
    if (verb == "delete") {
        // Two arguments delete a key; three delete a single value within the key.
        if (args.size() != 2 && args.size() != 3)
            throw UsageError("expects KEY [VALUE]");
        if (args.size() == 3) {
            openExisting(store, args[1]);
            if (!store.ValueExists(args[2]))
                throw std::runtime_error("no such value: " + text(args[2]));
            if (!store.DeleteValue(args[2]))
                failedWrite(store, "delete " + args[2]);
        } else {
            // A key is deleted from its parent: for A\B the parent A is opened and B removed,
            // while a top-level key opens the store's top, the empty path.
            if (!store.KeyExists(args[1]))
                throw std::runtime_error("no such key: " + text(args[1]));
            openExisting(store, parentOf(args[1]));
            if (!store.DeleteKey(lastNameOf(args[1])))
                failedWrite(store, "delete " + args[1]);
        }
        // Both branches leave a key open.
        store.CloseKey();
        return;
    }
    throw UsageError("expects get, set, delete or dump");
}

// The warnings the checks showed, as the refusal's text.
[[noreturn]] void refuse() {
    // The sink's messages are joined with newlines, one warning per line.
    throw RejectedError(text(MessageSink::instance().takeMessages().join(u'\n')));
}

// Prints the control port and one object per slot from 0 up to Count() - 1, used or not; every
// successful players verb ends here.
void printPlayers(const TPlayerConfiguration& config, QIODevice& out) {
    JsonWriter json(out);
    json.beginObject();
    json.key(u"Control");
    json.writeNumber(qint64(config.BaseControlPort()));
    json.key(u"Players");
    json.beginArray();
    for (int s = 0; s < config.Count(); ++s) {
        const TMatrixSwitcherDetails& details = config.slot(s);
        json.beginObject();
        json.key(u"Slot");
        json.writeNumber(qint64(s));
        json.key(u"Name");
        json.writeString(details.Name);
        json.key(u"IP");
        json.writeString(details.IP);
        json.key(u"Port");
        json.writeNumber(qint64(details.Port));
        json.key(u"Enabled");
        json.writeBool(details.Enabled);
        json.endObject();
    }
    json.endArray();
    json.endObject();
    json.finish();
}

// A negative slot from slotNamed means no player has that name.
int playerSlot(const TPlayerConfiguration& config, const QString& name) {
    const int slot = config.slotNamed(name);
    if (slot < 0)
        throw RejectedError("No player is named \"" + text(name) + "\"");
    return slot;
}

void runPlayers(const QStringList& args, QIODevice& out) {
    if (args.isEmpty())
        throw UsageError("expects list, add, remove, enable, disable or port");
    SettingsStore store;
    TPlayerConfiguration config(store, TPlayerConfiguration::Links::Offline);
    config.LoadMSFromReg();
    // Warnings from loading are discarded, so a later refusal shows only what this command's
    // checks reported.
    MessageSink::instance().takeMessages();
    // The current control port as text, for the ApplyDetails calls that take one.
    const QString basePort = QString::number(config.BaseControlPort());
    const QString verb = args[0];

    if (verb == "list") {
        // list changes nothing; the table is printed below.
        requireArgumentCount(args, 1);
    } else if (verb == "add") {
        requireArgumentCount(args, 3);
        const QString& name = args[1];
        const QString& address = args[2];
        // The window's fields take only these characters.
        if (!TPlayerConfiguration::IsTypableText(name) ||
            !TPlayerConfiguration::IsTypableText(address))
            throw RejectedError("A player's name and address may hold only letters, digits, "
                                "blanks and !\"#$%&'()*+,-.");
        // A negative slot means every slot holds a player.
        const int slot = config.lowestFreeSlot();
        if (slot < 0)
            throw RejectedError("All four player slots are in use");
        // The checks run in order and stop at the first failure, whose warnings refuse() turns
        // into the error.
        if (!config.IsValidName(name.trimmed(), slot) || !config.IsValisIPAddress(address, slot) ||
            !config.ApplyDetails(slot, name, address, basePort))
            refuse();
    } else if (verb == "remove") {
        requireArgumentCount(args, 2);
        const int slot = playerSlot(config, args[1]);
        // Slot 0 is the PC player; removing any other slot resets it to the unused name and the
        // unset address.
        if (slot == 0)
            throw RejectedError("The PC player cannot be removed; disable it instead");
        config.ApplyDetails(slot, kUnusedPlayerName, kUnsetPlayerAddress, basePort);
    } else if (verb == "enable" || verb == "disable") {
        requireArgumentCount(args, 2);
        const int slot = playerSlot(config, args[1]);
        const bool wanted = verb == "enable";
        // Only slots above 0 need an address to be enabled. The toggle is applied only when the
        // state differs, so enabling an enabled player changes nothing.
        if (wanted && slot > 0 && config.slot(slot).IP == kUnsetPlayerAddress)
            throw RejectedError("Player \"" + text(args[1]) + "\" has no IP address");
        if (config.slot(slot).Enabled != wanted)
            config.ToggleMSEnableState(slot);
    } else if (verb == "port") {
        requireArgumentCount(args, 2);
        // port changes slot 0, the local player, with an empty address and the new port text; a
        // port the checks refuse gives their warnings.
        if (!config.ApplyDetails(0, kLocalPlayerName, QString(), args[1]))
            refuse();
    } else {
        throw UsageError("expects list, add, remove, enable, disable or port");
    }
    printPlayers(config, out);
}

// Runs the event loop until no folder database loads, scans, checks or saves.
void waitWhileBusy(const TForm8& manager) {
    // WaitForMoreEvents sleeps until an event arrives, at most 100 ms, so the busy flag is checked
    // at least that often without spinning.
    while (manager.ManagerIsBusy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
}

// The scan's state on one terminal line, rewritten in place; nothing when standard error is not
// a terminal, so scripts see only the result.
class ProgressLine {
public:
    // The terminal test is made once, at construction, along with starting the clock that every
    // figure is measured from.
    ProgressLine() : terminal_(isatty(fileno(stderr)) != 0) { clock_.start(); }
    ~ProgressLine() { finish(); }
    // \r returns to the line's start and ESC [K clears it, so each call overwrites the last. For
    // example, 1200 files after 4.0 s add "1200 files, 300 files/s, " before "4.0 s".
    void show(const TMusicDataBase& db) {
        if (!terminal_ || db.DBStateLabel.simplified().isEmpty())
            return;
        QByteArray line = "\r\x1b[K" + db.DBStateLabel.simplified().toUtf8() + "  ";
        if (const int files = db.ScanFilesRead(); files > 0)
            line += QByteArray::number(files) + " files, " +
                    QByteArray::number(seconds() > 0 ? files / seconds() : 0.0, 'f', 0) +
                    " files/s, ";
        line += QByteArray::number(seconds(), 'f', 1) + " s";
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        // Lets finish end the line only when something was drawn.
        shown_ = true;
    }
    // Ends the line; with a summary, the scan's figures follow it.
    void finish(const TMusicDataBase* scanned = nullptr, double scanSeconds = 0) {
        if (!terminal_)
            return;
        if (shown_)
            std::fputs("\n", stderr);
        shown_ = false;
        if (scanned) {
            const int files = scanned->MusicList.TrackList.Count();
            const QByteArray line =
                QByteArray::number(files) + " files, " +
                QByteArray::number(scanned->MusicList.HashList.Count()) + " folders in " +
                QByteArray::number(scanSeconds, 'f', 1) + " s (" +
                QByteArray::number(scanSeconds > 0 ? files / scanSeconds : 0.0, 'f', 0) +
                " files/s)\n";
            std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        }
    }
    // Elapsed time since construction, in seconds, from the nanosecond clock.
    double seconds() const { return double(clock_.nsecsElapsed()) / 1e9; }

private:
    bool terminal_;
    bool shown_ = false;
    QElapsedTimer clock_;
};

QString libraryFolderPath(const QString& argument) {
    // Relative arguments resolve against the current folder, and cleanPath drops ".", ".." and a
    // trailing slash, so the result compares as text with a database's SearchPath. Music/../Jazz/
    // run in /home/u gives /home/u/Jazz.
    return QDir::cleanPath(QFileInfo(argument).absoluteFilePath());
}

TMusicDataBase* folderDatabase(TForm8& manager, const QString& folder) {
    // Returns the first database whose SearchPath equals the folder exactly; the pointer is owned
    // by the manager's list and lasts only as long as that entry.
    for (const auto& db : manager.QRXDatabaseList) {
        if (db->MusicList.SearchPath == folder)
            return db.get();
    }
    return nullptr;
}

void writeFolder(JsonWriter& json, const TMusicDataBase& db) {
    // Writes keys only; the caller opens and closes the object, so add can append its timing.
    json.key(u"Folder");
    json.writeString(db.MusicList.SearchPath);
    json.key(u"Database");
    json.writeString(db.DBPath);
    json.key(u"Tracks");
    json.writeNumber(qint64(db.MusicList.TrackList.Count()));
    json.key(u"Folders");
    json.writeNumber(qint64(db.MusicList.HashList.Count()));
    json.key(u"AutoManage");
    json.writeBool(db.MusicList.AutoManage);
    json.key(u"State");
    json.writeString(db.DBStateLabel.simplified());
}

void runLibrary(const QStringList& args, QIODevice& out) {
    if (args.isEmpty())
        throw UsageError("expects add, remove or list");
    const QString verb = args[0];
    TForm8 manager;
    // Every folder database is loaded and the manager left idle before any verb runs, and the load
    // warnings are discarded.
    manager.BeginLoad();
    waitWhileBusy(manager);
    MessageSink::instance().takeMessages();

    if (verb == "list") {
        requireArgumentCount(args, 1);
        JsonWriter json(out);
        json.beginArray();
        for (const auto& db : manager.QRXDatabaseList) {
            json.beginObject();
            writeFolder(json, *db);
            json.endObject();
        }
        json.endArray();
        json.finish();
    } else if (verb == "add") {
        requireArgumentCount(args, 2);
        const QString folder = libraryFolderPath(args[1]);
        ProgressLine progress;
        // The manager reports scan progress through this callback, which holds progress by
        // reference.
        manager.FUpdateLabels = [&](TMusicDataBase* db) { progress.show(*db); };
        manager.DirSelected = folder;
        manager.DoDBAdd(false);
        // Warnings left by DoDBAdd are refusals, and they end the command before it waits on the
        // scan.
        const QStringList warnings = MessageSink::instance().takeMessages();
        if (!warnings.isEmpty())
            throw RejectedError(text(warnings.join(u'\n')));
        waitWhileBusy(manager);
        // The folder is found by its cleaned path; if no database has it, the scan did not finish.
        TMusicDataBase* db = folderDatabase(manager, folder);
        if (!db)
            throw std::runtime_error("the scan of " + text(folder) + " did not finish");
        // The time is read before auto-management starts, so it covers only the work up to the end
        // of the scan.
        const double seconds = progress.seconds();
        // Managed from now on: changes to the folder are picked up while the server runs.
        db->SetAutoManage(true);
        // Waits again for any work that SetAutoManage starts before the figures are read.
        waitWhileBusy(manager);
        // The terminal summary comes before the JSON, after the scan's last progress line.
        progress.finish(db, seconds);
        JsonWriter json(out);
        json.beginObject();
        writeFolder(json, *db);
        json.key(u"Seconds");
        json.writeNumber(seconds);
        json.key(u"FilesPerSecond");
        json.writeNumber(seconds > 0 ? double(db->MusicList.TrackList.Count()) / seconds : 0.0);
        json.endObject();
        json.finish();
    } else if (verb == "remove") {
        requireArgumentCount(args, 2);
        const QString folder = libraryFolderPath(args[1]);
        TMusicDataBase* db = folderDatabase(manager, folder);
        if (!db)
            throw RejectedError("\"" + text(folder) + "\" is not a library folder");
        // The file path is copied before the removal, and success is judged by that file being
        // gone afterward, not by reading through db.
        const QString file = db->DBPath;
        manager.UserRemoveDBClick(db);
        waitWhileBusy(manager);
        if (QFileInfo::exists(file))
            throw std::runtime_error("cannot remove " + text(file));
    } else {
        throw UsageError("expects add, remove or list");
    }
}

// Each entry pairs a name with its usage text, a one-line description, and the function that runs
// it.
constexpr std::array kConfigSubcommands{
    Subcommand{"settings",
               "get KEY VALUE | set KEY VALUE DATA [--integer|--string] | "
               "delete KEY [VALUE] | dump",
               "reads and edits the server's settings", runSettings},
    Subcommand{"players",
               "list | add NAME ADDRESS | remove NAME | enable NAME | disable NAME | "
               "port N",
               "shows and edits the player table", runPlayers},
    Subcommand{"library", "add FOLDER | remove FOLDER | list",
               "adds, removes and lists the library's music folders", runLibrary},
};

} // namespace

// The span views a constexpr array with static storage, so it stays valid after return.
std::span<const Subcommand> configSubcommands() {
    return kConfigSubcommands;
}

} // namespace velmor::tool
