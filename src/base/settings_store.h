// The settings store: a tree of keys holding typed values (32-bit integers and strings; a
// boolean is an integer), kept in one file. Main thread only.
//
// Every operation goes to the file: opening a key reads it, every write reads, changes and
// replaces it (temporary file, fsync, rename, under an advisory lock), so several processes see
// each other's writes and a crash never leaves a half-written file. Key paths use "\" between
// names; key and value names compare without regard to case, as the store always has.
//
// Reads never wait. A write waits for the lock at most lockWait(): a process that holds it longer
// (stuck, stopped in a debugger) must not freeze the server. Such a write stores nothing, returns
// false and tells the user through the message sink, naming the file; the later writes to the same
// open key then fail at once, so one access (open, writes, close) waits once and says so once.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace velmor {

// Reading a value that is missing, or that has another type.
class ESettingsError : public std::runtime_error {
public:
    explicit ESettingsError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// How long a write waits for another process to release the settings file's lock.
constexpr std::chrono::milliseconds kSettingsLockWait{2000};

class SettingsStore {
public:
    // The file named by VELMOR_SETTINGS, else "velmor/settings.json" in the XDG config home.
    static QString defaultFilePath();

    explicit SettingsStore(QString filePath = defaultFilePath());
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    const QString& filePath() const { return filePath_; }

    std::chrono::milliseconds lockWait() const { return lockWait_; }
    void setLockWait(std::chrono::milliseconds wait) { lockWait_ = wait; }
    // Why the last OpenKey, write or DeleteKey failed when it gave up waiting for the lock, naming
    // the file; empty when it did not fail that way.
    const QString& lastError() const { return lastError_; }

    // Opens a key (a path from the root, "\" between names). With CanCreate the missing keys on
    // the way are created; the result is false when the key is missing and not created, or when
    // creating it could not be stored.
    bool OpenKey(const QString& keyPath, bool CanCreate);
    bool KeyExists(const QString& keyPath) const;
    void CloseKey();
    bool hasOpenKey() const { return keyOpen_; }

    // These work on the open key. Reading a missing integer or boolean throws ESettingsError; a
    // missing string reads as "". Any non-zero integer reads as true.
    bool ValueExists(const QString& name) const;
    std::int32_t ReadInteger(const QString& name) const;
    bool ReadBool(const QString& name) const;
    QString ReadString(const QString& name) const;

    // Create or replace a value of the open key. A write that cannot be stored (no open key,
    // file not writable, lock held elsewhere) changes nothing and returns false; callers may
    // ignore it: a lock that stays held is reported to the user here.
    bool WriteInteger(const QString& name, std::int32_t value);
    bool WriteBool(const QString& name, bool value);
    bool WriteString(const QString& name, const QString& value);

    // Names of the open key's subkeys, in the store's enumeration order (case-insensitive
    // alphabetical).
    void GetKeyNames(QStringList& names) const;
    // Names of the open key's values, in the same order as the keys.
    void GetValueNames(QStringList& names) const;
    // Whether a value of the open key holds text (false for a missing value).
    bool ValueIsString(const QString& name) const;
    // Deletes a value of the open key; false when it was missing or could not be stored.
    bool DeleteValue(const QString& name);
    // Deletes a subkey of the open key with everything below it; false when it was missing or
    // the change could not be stored.
    bool DeleteKey(const QString& subkeyName);

private:
    struct Node;
    std::unique_ptr<Node> loadTree() const;
    static Node* findKey(Node& root, const QStringList& names);
    const Node* openNode(Node& root) const;
    template <typename Change> bool modify(Change&& change);
    QString lockError() const;
    bool writeValue(const QString& name, bool isString, std::int32_t integer, const QString& text);

    QString filePath_;
    QStringList openKey_; // names from the root; empty with keyOpen_ for the root itself
    bool keyOpen_ = false;
    std::chrono::milliseconds lockWait_ = kSettingsLockWait;
    QString lastError_;
    bool lockLost_ = false; // a write to the open key gave up on the lock; cleared by CloseKey
};

} // namespace velmor
