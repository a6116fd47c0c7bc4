/*
 * Implements SettingsStore as a JSON file holding a tree of Nodes, with no copy of the tree kept
 * between calls. Every read loads and parses the whole file. Every change goes through modify,
 * which takes the lock file, reloads the tree, applies the change and writes the file back with
 * AtomicWriteFile. The store itself keeps only the open key's path, so a key deleted by another
 * process shows up as missing on the next read or write.
 */
#include "base/settings_store.h"

#include "base/atomic_file.h"
#include "base/message_sink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace velmor {

namespace {

// A settings file is a few kilobytes; anything far larger is not ours.
constexpr qint64 kMaxSettingsFileSize = 16 * 1024 * 1024;

// Written into every file and required of it on load; a different name or version loads as
// corrupt.
constexpr auto kFormatName = "velmor-settings";
constexpr int kFormatVersion = 1;

// Case-folded names are the map keys, so names that differ only in case share one slot and
// enumeration follows folded order.
QString foldName(const QString& name) {
    return name.toCaseFolded();
}

// Empty parts are dropped, so doubled, leading or trailing separators change nothing and an empty
// path names the root.
QStringList splitKeyPath(const QString& keyPath) {
    return keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

// Holds an exclusive advisory lock on "<settings file>.lock" while a write reads, changes and
// replaces the file, so two processes never lose each other's changes. Gives up after the wait:
// flock has no time-out, so the lock is tried without blocking, with short pauses between tries.
class WriteLock {
public:
    enum class State { Held, TimedOut, Failed };

    WriteLock(const QString& settingsFile, std::chrono::milliseconds wait) {
        const QByteArray lockPath = QFile::encodeName(settingsFile + ".lock");
        // O_CREAT makes the lock file on first use. O_CLOEXEC keeps the descriptor, and with it
        // the lock, out of programs this process starts.
        fd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            state_ = State::Failed;
            return;
        }
        // The descriptor is closed at once unless the lock is held, so the destructor only ever
        // closes a descriptor that holds the lock.
        state_ = lockWithin(wait);
        if (state_ != State::Held) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~WriteLock() {
        if (fd_ >= 0)
            ::close(fd_); // closing releases the lock
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    State state() const { return state_; }

private:
    State lockWithin(std::chrono::milliseconds wait) const {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        std::chrono::milliseconds pause = 1ms;
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
                return State::Held;
            // Another holder gives EWOULDBLOCK and a signal gives EINTR; both are retried until
            // the deadline, while any other error fails at once.
            if (errno != EWOULDBLOCK && errno != EINTR)
                return State::Failed;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return State::TimedOut;
            // Never sleeps past the deadline.
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            // The pause doubles from 1 ms up to a cap of 50 ms (1, 2, 4, ... 32, then 50), so the
            // default 2000 ms wait makes about 45 tries.
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
    }

    int fd_ = -1;
    State state_ = State::Failed;
};

} // namespace

// One key of the tree. Both maps are keyed by folded name, and each entry keeps the spelling it
// was first created with.
struct SettingsStore::Node {
    struct Value {
        QString name;
        bool isString = false;
        std::int32_t integer = 0;
        QString text;
    };

    QString name;
    std::map<QString, std::unique_ptr<Node>> keys; // by folded name: the enumeration order
    std::map<QString, Value> values;               // by folded name
    bool corrupt = false;                          // root only: the file could not be read

    Node* child(const QString& keyName) const {
        const auto it = keys.find(foldName(keyName));
        return it == keys.end() ? nullptr : it->second.get();
    }
    // An existing child with the same folded name is returned with its first spelling kept, so
    // creating a path twice is harmless.
    Node* addChild(const QString& keyName) {
        auto& slot = keys[foldName(keyName)];
        if (!slot) {
            slot = std::make_unique<Node>();
            slot->name = keyName;
        }
        return slot.get();
    }
    const Value* value(const QString& valueName) const {
        const auto it = values.find(foldName(valueName));
        return it == values.end() ? nullptr : &it->second;
    }
    void setValue(Value v) {
        auto& slot = values[foldName(v.name)];
        // A replaced value keeps the spelling it was created with, as the store always has.
        if (!slot.name.isNull())
            v.name = slot.name;
        slot = std::move(v);
    }

    // QJsonObject members are written under the stored spellings; the folded maps keep two
    // spellings of one name from colliding here.
    QJsonObject toJson() const {
        QJsonObject keyObject;
        for (const auto& [folded, node] : keys)
            keyObject.insert(node->name, node->toJson());
        QJsonObject valueObject;
        for (const auto& [folded, v] : values) {
            QJsonObject entry;
            entry.insert("type", v.isString ? "string" : "integer");
            if (v.isString)
                entry.insert("value", v.text);
            else
                entry.insert("value", v.integer);
            valueObject.insert(v.name, entry);
        }
        QJsonObject out;
        out.insert("keys", keyObject);
        out.insert("values", valueObject);
        return out;
    }

    // False when the object is not a key as written by toJson().
    bool fromJson(const QJsonObject& object) {
        const QJsonValue keyValue = object.value("keys");
        const QJsonValue valueValue = object.value("values");
        // Any malformed key or value fails the whole load, and loadTree then discards the partial
        // tree.
        if (!keyValue.isObject() || !valueValue.isObject())
            return false;
        const QJsonObject keyObject = keyValue.toObject();
        for (auto it = keyObject.begin(); it != keyObject.end(); ++it) {
            // A key name that is empty or holds the separator could never be reached by a path, so
            // it counts as damage.
            if (it.key().isEmpty() || it.key().contains(QLatin1Char('\\')) ||
                !it.value().isObject())
                return false;
            if (!addChild(it.key())->fromJson(it.value().toObject()))
                return false;
        }
        const QJsonObject valueObject = valueValue.toObject();
        for (auto it = valueObject.begin(); it != valueObject.end(); ++it) {
            if (!it.value().isObject())
                return false;
            const QJsonObject entry = it.value().toObject();
            const QString type = entry.value("type").toString();
            const QJsonValue v = entry.value("value");
            Value parsed;
            parsed.name = it.key();
            if (type == "string" && v.isString()) {
                parsed.isString = true;
                parsed.text = v.toString();
            } else if (type == "integer" && v.isDouble() && v.toDouble() == v.toInt()) {
                parsed.integer = v.toInt();
            } else {
                return false;
            }
            setValue(std::move(parsed));
        }
        return true;
    }
};

QString SettingsStore::defaultFilePath() {
    const QString fromEnv = qEnvironmentVariable("VELMOR_SETTINGS");
    if (!fromEnv.isEmpty())
        return fromEnv;
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An empty or relative XDG_CONFIG_HOME is ignored, as the XDG base directory spec requires.
    if (configHome.isEmpty() || QDir::isRelativePath(configHome))
        configHome = QDir::homePath() + "/.config";
    return configHome + "/velmor/settings.json";
}

SettingsStore::SettingsStore(QString filePath) : filePath_(std::move(filePath)) {}

SettingsStore::~SettingsStore() = default;

// Reads the whole file. A missing file is an empty store; a file that cannot be read or parsed
// is an empty store marked corrupt, so that the next write keeps the old file aside.
std::unique_ptr<SettingsStore::Node> SettingsStore::loadTree() const {
    auto root = std::make_unique<Node>();
    QFile file(filePath_);
    // A missing file is not damage; the first write creates it.
    if (!file.exists())
        return root;
    // The size is checked before readAll, so an oversized file is never read into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSettingsFileSize) {
        root->corrupt = true;
        return root;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    const QJsonObject top = doc.object();
    if (error.error != QJsonParseError::NoError || !doc.isObject() ||
        top.value("format").toString() != kFormatName ||
        top.value("version").toInt() != kFormatVersion || !top.value("root").isObject() ||
        !root->fromJson(top.value("root").toObject())) {
        // A partly filled tree is thrown away, so a half-parsed file never mixes with later
        // writes.
        root = std::make_unique<Node>();
        root->corrupt = true;
    }
    return root;
}

SettingsStore::Node* SettingsStore::findKey(Node& root, const QStringList& names) {
    Node* node = &root;
    // Returns null at the first missing name, and the root itself for an empty list.
    for (qsizetype i = 0; node && i < names.size(); ++i)
        node = node->child(names[i]);
    return node;
}

const SettingsStore::Node* SettingsStore::openNode(Node& root) const {
    // Resolved by path on every read, so a key deleted elsewhere since OpenKey reads as having no
    // values.
    return keyOpen_ ? findKey(root, openKey_) : nullptr;
}

// Runs change(root, openNode) on a fresh copy of the file under the write lock and stores the
// result. change returns false to store nothing.
template <typename Change> bool SettingsStore::modify(Change&& change) {
    // After one time-out, the later writes to this open key fail without waiting again or showing
    // another message.
    if (lockLost_) {
        lastError_ = lockError();
        return false; // already waited and reported during this access
    }
    const QFileInfo info(filePath_);
    // Creates the settings folder on first write; failing here returns false and leaves lastError_
    // empty.
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    // Held until modify returns, covering the reload, the change and the replacement of the file.
    const WriteLock lock(filePath_, lockWait_);
    if (lock.state() == WriteLock::State::TimedOut) {
        lockLost_ = true;
        lastError_ = lockError();
        // Last: the sink's handler may show a window and run events.
        ShowMessage(lastError_);
        return false;
    }
    // Failed means the lock file could not be opened or flock reported an error; only the false
    // result reports it.
    if (lock.state() != WriteLock::State::Held)
        return false;
    // Reloaded under the lock, so the change applies to what other processes last wrote, not to an
    // earlier read.
    std::unique_ptr<Node> root = loadTree();
    if (!change(*root))
        return false;
    QJsonObject top;
    top.insert("format", kFormatName);
    top.insert("version", kFormatVersion);
    top.insert("root", root->toJson());
    const QByteArray bytes = QJsonDocument(top).toJson(QJsonDocument::Indented);
    // The unreadable file is copied aside, or moved aside if copying fails, before the new tree
    // replaces it.
    if (root->corrupt && QFile::exists(filePath_)) {
        // Keep what could not be read for the user to inspect; the new file replaces it.
        const QString aside = filePath_ + ".corrupt";
        QFile::remove(aside);
        if (!QFile::copy(filePath_, aside))
            QFile::rename(filePath_, aside);
    }
    return AtomicWriteFile(filePath_, bytes);
}

bool SettingsStore::OpenKey(const QString& keyPath, bool CanCreate) {
    // Closing first also clears lockLost_, so each open starts a new access with its own single
    // wait.
    CloseKey();
    lastError_.clear();
    const QStringList names = splitKeyPath(keyPath);
    // An existing key opens without the lock or a write; only creating one goes through modify.
    if (KeyExists(keyPath)) {
        openKey_ = names;
        keyOpen_ = true;
        return true;
    }
    if (!CanCreate)
        return false;
    // addChild reuses keys already present, so a path that another process created in part is
    // completed, not duplicated.
    const bool created = modify([&](Node& root) {
        Node* node = &root;
        for (const QString& name : names)
            node = node->addChild(name);
        return true;
    });
    // No key is open after a failure, since CloseKey already ran.
    if (!created)
        return false;
    openKey_ = names;
    keyOpen_ = true;
    return true;
}

bool SettingsStore::KeyExists(const QString& keyPath) const {
    const std::unique_ptr<Node> root = loadTree();
    // Parses the whole file on every call.
    return findKey(*root, splitKeyPath(keyPath)) != nullptr;
}

void SettingsStore::CloseKey() {
    openKey_.clear();
    keyOpen_ = false;
    lockLost_ = false;
}

QString SettingsStore::lockError() const {
    return QString("The settings could not be saved: another process has held the lock on the "
                   "settings file \"%1\" for more than %2 ms.")
        .arg(filePath_)
        .arg(lockWait_.count());
}

bool SettingsStore::ValueExists(const QString& name) const {
    const std::unique_ptr<Node> root = loadTree();
    const Node* node = openNode(*root);
    return node && node->value(name);
}

std::int32_t SettingsStore::ReadInteger(const QString& name) const {
    const std::unique_ptr<Node> root = loadTree();
    const Node* node = openNode(*root);
    const Node::Value* v = node ? node->value(name) : nullptr;
    // A missing key and a missing value both throw the same "missing" message.
    if (!v)
        throw ESettingsError(QString("Invalid value for \"%1\": the value is missing").arg(name));
    if (v->isString)
        throw ESettingsError(QString("Invalid value for \"%1\": not an integer").arg(name));
    return v->integer;
}

bool SettingsStore::ReadBool(const QString& name) const {
    return ReadInteger(name) != 0;
}

QString SettingsStore::ReadString(const QString& name) const {
    const std::unique_ptr<Node> root = loadTree();
    const Node* node = openNode(*root);
    const Node::Value* v = node ? node->value(name) : nullptr;
    // Reading an integer value as a string also gives "", not the number as text.
    return (v && v->isString) ? v->text : QString("");
}

bool SettingsStore::writeValue(const QString& name, bool isString, std::int32_t integer,
                               const QString& text) {
    lastError_.clear();
    // With no open key, modify is never called and the result is false.
    return keyOpen_ && modify([&](Node& root) {
               Node* node = findKey(root, openKey_);
               if (!node)
                   return false; // deleted since it was opened
               // Replacing a value can change its type: writing a string over an integer makes it
               // a string.
               node->setValue({name, isString, integer, text});
               return true;
           });
}

bool SettingsStore::WriteInteger(const QString& name, std::int32_t value) {
    return writeValue(name, false, value, {});
}

bool SettingsStore::WriteBool(const QString& name, bool value) {
    return writeValue(name, false, value ? 1 : 0, {});
}

bool SettingsStore::WriteString(const QString& name, const QString& value) {
    return writeValue(name, true, 0, value);
}

void SettingsStore::GetKeyNames(QStringList& names) const {
    names.clear();
    const std::unique_ptr<Node> root = loadTree();
    if (const Node* node = openNode(*root)) {
        for (const auto& [folded, child] : node->keys)
            names.append(child->name);
    }
}

void SettingsStore::GetValueNames(QStringList& names) const {
    names.clear();
    const std::unique_ptr<Node> root = loadTree();
    if (const Node* node = openNode(*root)) {
        for (const auto& [folded, value] : node->values)
            names.append(value.name);
    }
}

bool SettingsStore::ValueIsString(const QString& name) const {
    const std::unique_ptr<Node> root = loadTree();
    const Node* node = openNode(*root);
    if (!node)
        return false;
    const auto it = node->values.find(foldName(name));
    return it != node->values.end() && it->second.isString;
}

bool SettingsStore::DeleteValue(const QString& name) {
    lastError_.clear();
    return keyOpen_ && modify([&](Node& root) {
               Node* node = findKey(root, openKey_);
               // Erasing nothing makes the change return false, so a missing value rewrites no
               // file.
               return node && node->values.erase(foldName(name)) > 0;
           });
}

bool SettingsStore::DeleteKey(const QString& subkeyName) {
    lastError_.clear();
    // The subkey name may itself be a path below the open key.
    const QStringList path = splitKeyPath(subkeyName);
    return keyOpen_ && !path.isEmpty() && modify([&](Node& root) {
               // For open key A and subkey "B\C", node A\B loses its child C with everything below
               // it.
               Node* node = findKey(root, openKey_ + path.first(path.size() - 1));
               return node && node->keys.erase(foldName(path.last())) > 0;
           });
}

} // namespace velmor
