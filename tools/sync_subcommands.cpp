// signatures, changes: the folder signature walk and the change check of a folder tree against
// the signatures a library database file holds.
#include "json_writer.h"
#include "subcommand.h"

#include "library/music_lists.h"
#include "storage/database/database_file.h"
#include "storage/sync/folder_signature.h"

#include <QFileInfo>

#include <array>
#include <stdexcept>

namespace velmor::tool {

namespace {

// A mistyped folder would otherwise print one signature of zeros, or every folder as deleted.
QString requireFolder(const QString& path) {
    // Only a path that exists as a folder gets through, so a file or a missing path stops the
    // subcommand before any walk starts.
    if (!QFileInfo(path).isDir())
        throw std::runtime_error("no such folder: " + path.toStdString());
    // Trailing slashes are trimmed but one character is always kept, so "/music//" becomes
    // "/music" while "/" stays "/".
    QString folder = path;
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

void runSignatures(const QStringList& args, QIODevice& out) {
    requireArgumentCount(args, 1);
    const QString folder = requireFolder(args[0]);
    // The walk is given an empty previous list; only the list it fills, found, is printed, and
    // changes is never read afterwards.
    THashList last, found;
    THashChanges changes;
    THashingFn walk(folder, last, found, changes);
    walk.FileSearch(folder, true);
    JsonWriter json(out);
    json.beginArray();
    // Each found item becomes one {"FolderPath", "LastKnownHash"} object, in the order found holds
    // them.
    for (const THashItem* item : found) {
        json.beginObject();
        json.key(u"FolderPath");
        json.writeString(item->FolderPath);
        json.key(u"LastKnownHash");
        json.writeString(item->LastKnownHash);
        json.endObject();
    }
    json.endArray();
    json.finish();
}

void writeList(JsonWriter& json, QStringView name, const QStringList& paths) {
    json.key(name);
    json.beginArray();
    for (const QString& path : paths)
        json.writeString(path);
    json.endArray();
}

void runChanges(const QStringList& args, QIODevice& out) {
    // The shape is fixed: exactly FOLDER, then the literal --db, then FILE, so "--db FILE FOLDER"
    // is a usage error.
    if (args.size() != 3 || args[1] != QStringLiteral("--db"))
        throw UsageError("expects FOLDER --db FILE");
    const QString folder = requireFolder(args[0]);
    // The file's existence is checked before loading, so a mistyped path gives a plain "no such
    // file" rather than a load failure.
    if (!QFileInfo(args[2]).isFile())
        throw std::runtime_error("no such file: " + args[2].toStdString());
    TMusicLists stored;
    loadDatabaseFile(args[2], stored);
    THashList found;
    THashChanges changes;
    // The signatures stored in the database act as the previous list; LookForChanges compares them
    // with the folder tree and fills changes.
    THashingFn check(folder, stored.HashList, found, changes);
    check.LookForChanges();
    JsonWriter json(out);
    json.beginObject();
    // The object always has these three keys in this order, each an array of folder paths that may
    // be empty.
    writeList(json, u"DeletedFolderList", changes.DeletedFolderList);
    writeList(json, u"AddedFolderList", changes.AddedFolderList);
    writeList(json, u"RescanFolderList", changes.RescanFolderList);
    json.endObject();
    json.finish();
}

// Each entry gives the name, the argument synopsis and the summary that help prints, and the
// function that receives the arguments after the subcommand name.
constexpr std::array kSubcommands{
    Subcommand{"signatures", "FOLDER", "the folder signature walk", runSignatures},
    Subcommand{"changes", "FOLDER --db FILE",
               "the change check of FOLDER against a database file's signatures", runChanges},
};

} // namespace

std::span<const Subcommand> syncSubcommands() {
    return kSubcommands;
}

} // namespace velmor::tool
