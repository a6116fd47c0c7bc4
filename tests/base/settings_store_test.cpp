/*
 * Exercises SettingsStore against a real JSON file in a temporary tree: keys addressed by
 * backslash paths whose names compare without case, typed values, deletion, damaged files set
 * aside as a .corrupt copy, and a .lock file beside the settings file that writes must take. Most
 * tests build several stores on the fixture's file, so a second store on the same path reads what
 * the first wrote, as another process would. LockHolder forks a child that holds that lock, which
 * drives the wait and give-up paths of writes. The last test checks how the default file path
 * comes from the environment.
 */
#include "base/settings_store.h"

#include "base/message_sink.h"
#include "base/settings_access.h"

#include "support/temp_tree.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

using namespace velmor;
using velmor::test::TempTree;

namespace {

// file_ is built from tree_ in its initialiser, so tree_ must stay declared first: members are
// initialised in declaration order.
class SettingsStoreTest : public ::testing::Test {
protected:
    TempTree tree_;
    QString file_ = tree_.path("cfg/settings.json");
};

TEST_F(SettingsStoreTest, KeysAreOpenedCreatedAndEnumerated) {
    SettingsStore store(file_);
    // Opening without the create flag on a store with no file fails and leaves no key open.
    EXPECT_FALSE(store.OpenKey("Software\\A", false));
    EXPECT_FALSE(store.hasOpenKey());
    EXPECT_FALSE(QFile::exists(file_)) << "a failed open must not create the file";

    // One call with create makes every missing level, which is why the parent Software\A exists
    // afterwards.
    ASSERT_TRUE(store.OpenKey("Software\\A\\Players", true));
    EXPECT_TRUE(store.KeyExists("Software\\A"));
    // A leading backslash is accepted as well, naming the same path from the root.
    EXPECT_TRUE(store.KeyExists("\\software\\a\\PLAYERS")) << "names compare without case";
    store.CloseKey();

    ASSERT_TRUE(store.OpenKey("Software\\A\\Players\\kitchen", true));
    ASSERT_TRUE(store.OpenKey("Software\\A\\Players\\Bedroom", true));
    ASSERT_TRUE(store.OpenKey("Software\\A\\Players\\attic", true));
    ASSERT_TRUE(store.OpenKey("Software\\A\\Players\\Kitchen", true)); // same key as "kitchen"
    ASSERT_TRUE(store.OpenKey("Software\\A\\Players", false));
    // Seeded with a stale entry to show that GetKeyNames replaces the list rather than appending
    // to it.
    QStringList names{"stale"};
    store.GetKeyNames(names);
    // The names are sorted without regard to case (attic, Bedroom, kitchen), and the spelling kept
    // is the one that created the key, not the later "Kitchen".
    EXPECT_EQ(names, (QStringList{"attic", "Bedroom", "kitchen"}));
}

TEST_F(SettingsStoreTest, ValuesKeepTheirTypes) {
    SettingsStore store(file_);
    ASSERT_TRUE(store.OpenKey("Root", true));
    EXPECT_TRUE(store.WriteInteger("Left", -42));
    EXPECT_TRUE(store.WriteBool("Maximised", true));
    EXPECT_TRUE(store.WriteString("LastPlayer", QString::fromUtf8("Küche ♫")));
    EXPECT_TRUE(store.WriteString("Empty", ""));
    // 2147483647 is the top of the 32-bit signed range, so the full range must survive the round
    // trip through the file.
    EXPECT_TRUE(store.WriteInteger("Big", 2147483647));
    store.CloseKey();

    // A second store on the same file sees everything: nothing is cached.
    SettingsStore other(file_);
    // Both the key and the value names are given here in other cases than they were written in.
    ASSERT_TRUE(other.OpenKey("root", false));
    EXPECT_EQ(other.ReadInteger("left"), -42);
    EXPECT_TRUE(other.ReadBool("Maximised"));
    EXPECT_EQ(other.ReadInteger("Maximised"), 1) << "a boolean is stored as the integer 1";
    EXPECT_EQ(other.ReadString("LastPlayer"), QString::fromUtf8("Küche ♫"));
    EXPECT_TRUE(other.ValueExists("Empty"));
    EXPECT_EQ(other.ReadString("Empty"), "");
    EXPECT_EQ(other.ReadInteger("Big"), 2147483647);

    EXPECT_TRUE(other.WriteInteger("Left", 7));
    EXPECT_TRUE(other.WriteInteger("Flag", 5));
    EXPECT_TRUE(other.ReadBool("Flag")) << "any non-zero integer reads as true";
    // The first store reopens Root and reads 7, the value the second store wrote after it.
    EXPECT_TRUE(store.OpenKey("Root", false));
    EXPECT_EQ(store.ReadInteger("Left"), 7);
}

TEST_F(SettingsStoreTest, MissingAndMistypedValues) {
    SettingsStore store(file_);
    ASSERT_TRUE(store.OpenKey("Root", true));
    ASSERT_TRUE(store.WriteString("Text", "12"));
    ASSERT_TRUE(store.WriteInteger("Number", 12));

    EXPECT_FALSE(store.ValueExists("Nothing"));
    // A missing value throws on integer and boolean reads, but a string read gives an empty,
    // non-null string.
    EXPECT_THROW(store.ReadInteger("Nothing"), ESettingsError);
    EXPECT_THROW(store.ReadBool("Nothing"), ESettingsError);
    EXPECT_EQ(store.ReadString("Nothing"), "");
    EXPECT_FALSE(store.ReadString("Nothing").isNull());
    // No conversion between types: digits held as text do not read as an integer, and an integer
    // read as a string gives an empty string rather than throwing.
    EXPECT_THROW(store.ReadInteger("Text"), ESettingsError);
    EXPECT_EQ(store.ReadString("Number"), "");

    store.CloseKey();
    // With no key open, value lookups find nothing and writes fail.
    EXPECT_FALSE(store.ValueExists("Text"));
    EXPECT_FALSE(store.WriteInteger("Number", 1)) << "no key is open";
}

TEST_F(SettingsStoreTest, DeleteKeyRemovesEverythingBelow) {
    SettingsStore store(file_);
    // Four levels are created at once and a value is put at the bottom, so the deletion below must
    // remove subkeys that hold values.
    ASSERT_TRUE(store.OpenKey("Root\\Players\\One\\Deeper", true));
    ASSERT_TRUE(store.WriteInteger("X", 1));
    ASSERT_TRUE(store.OpenKey("Root\\Players\\Two", true));
    ASSERT_TRUE(store.OpenKey("Root\\Players", false));
    // The name is relative to the open key and compared without case.
    EXPECT_TRUE(store.DeleteKey("ONE"));
    EXPECT_FALSE(store.DeleteKey("One")) << "already gone";
    EXPECT_FALSE(store.KeyExists("Root\\Players\\One\\Deeper"));
    EXPECT_TRUE(store.KeyExists("Root\\Players\\Two"));
    // An empty name is refused rather than taken to mean the open key itself.
    EXPECT_FALSE(store.DeleteKey(""));
}

TEST_F(SettingsStoreTest, WritesToAKeyDeletedMeanwhileFail) {
    SettingsStore a(file_), b(file_);
    ASSERT_TRUE(a.OpenKey("Root\\Gone", true));
    ASSERT_TRUE(b.OpenKey("Root", false));
    ASSERT_TRUE(b.DeleteKey("Gone"));
    // a still has Root\Gone open, but b removed it from the file; the write fails instead of
    // recreating the key.
    EXPECT_FALSE(a.WriteInteger("X", 1));
    EXPECT_FALSE(a.KeyExists("Root\\Gone"));
}

TEST_F(SettingsStoreTest, DamagedFilesReadAsMissingAndAreKeptAside) {
    // Each content must be treated as no settings at all: text that is not JSON, an empty file, a
    // JSON array, an unknown format name, a key given as a number, an integer held as text, an
    // integer too large for 32 bits, and raw binary bytes.
    const QByteArray cases[] = {
        "{ this is not json",
        "",
        "[1, 2, 3]",
        R"({"format":"something-else","version":1,"root":{"keys":{},"values":{}}})",
        R"({"format":"velmor-settings","version":1,"root":{"keys":{"A":5},"values":{}}})",
        R"({"format":"velmor-settings","version":1,"root":{"keys":{},"values":{"L":{"type":"integer","value":"x"}}}})",
        R"({"format":"velmor-settings","version":1,"root":{"keys":{},"values":{"L":{"type":"integer","value":1e12}}}})",
        QByteArray("\x00\xff\x13garbage", 10),
    };
    for (const QByteArray& contents : cases) {
        SCOPED_TRACE(contents.toStdString());
        tree_.writeFile("cfg/settings.json", contents);
        // Removes the copy left by the previous case, so each case checks its own.
        QFile::remove(file_ + ".corrupt");
        SettingsStore store(file_);
        EXPECT_FALSE(store.KeyExists("Root"));
        EXPECT_TRUE(store.OpenKey("", false)) << "the root itself always opens";
        EXPECT_FALSE(store.ValueExists("L"));
        EXPECT_EQ(TempTree::readFile(file_), contents) << "reading changes nothing";

        ASSERT_TRUE(store.OpenKey("Root", true));
        // The first write replaces the damaged file, and its old bytes are kept unchanged in the
        // .corrupt file beside it.
        ASSERT_TRUE(store.WriteInteger("L", 3));
        EXPECT_EQ(TempTree::readFile(file_ + ".corrupt"), contents);
        // A fresh store reads the rewritten file and finds the new value.
        SettingsStore again(file_);
        ASSERT_TRUE(again.OpenKey("Root", false));
        EXPECT_EQ(again.ReadInteger("L"), 3);
    }
}

TEST_F(SettingsStoreTest, AnUnwritableStoreFailsSilentlyAndLeavesNoFiles) {
    // The settings "folder" is a file, so nothing can be created below it.
    const QString blocker = tree_.writeFile("blocker", "x");
    // The parent of this path is an ordinary file, so neither the folder nor the settings file can
    // be made.
    SettingsStore store(blocker + "/settings.json");
    EXPECT_FALSE(store.OpenKey("Root", true));
    EXPECT_FALSE(store.WriteInteger("L", 1));
    EXPECT_FALSE(store.KeyExists("Root"));
    // The failed attempts leave the blocking file as it was.
    EXPECT_EQ(TempTree::readFile(blocker), "x");
}

TEST_F(SettingsStoreTest, ReplacementLeavesNoTemporaryFiles) {
    SettingsStore store(file_);
    ASSERT_TRUE(store.OpenKey("Root", true));
    // Twenty writes, each of which replaces the whole file.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(store.WriteInteger(QString("V%1").arg(i), i));
    // QDir::Hidden is included so that dot-named temporaries would be listed too; only the
    // settings file and its lock may remain, in name order.
    const QStringList files = QDir(tree_.path("cfg")).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(files, (QStringList{"settings.json", "settings.json.lock"}));
}

TEST_F(SettingsStoreTest, ConcurrentWritersLoseNothing) {
    // Each writer reads, changes and replaces the whole file; the lock keeps two of them from
    // working on the same old copy (separate stores stand for separate processes here). The long
    // wait keeps a busy machine from making a writer give up.
    constexpr int kWrites = 60;
    auto writer = [this](const QString& prefix) {
        SettingsStore store(file_);
        store.setLockWait(std::chrono::minutes(1));
        for (int i = 0; i < kWrites; ++i) {
            // The result is not asserted inside the thread; the reads after both joins catch any
            // lost write.
            if (store.OpenKey("Root", true))
                store.WriteInteger(prefix + QString::number(i), i);
        }
    };
    std::thread a(writer, QString("a")), b(writer, QString("b"));
    a.join();
    b.join();
    SettingsStore store(file_);
    ASSERT_TRUE(store.OpenKey("Root", false));
    // All 120 values must be present, 60 from each writer.
    for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(store.ReadInteger(QString("a%1").arg(i)), i);
        EXPECT_EQ(store.ReadInteger(QString("b%1").arg(i)), i);
    }
}

// Another process that takes the lock of a settings file and keeps it until release(), or for
// holdFor when that is given. The child only makes async-signal-safe calls.
class LockHolder {
public:
    explicit LockHolder(const QString& settingsFile, std::chrono::milliseconds holdFor = {}) {
        // The same lock name that the temporary-files test expects to find beside the settings
        // file.
        const QByteArray lockPath = QFile::encodeName(settingsFile + ".lock");
        // ready carries the child's one-byte result to the parent; release runs from parent to
        // child, and closing its write end is what lets the child go.
        int ready[2], release[2];
        // If either pipe cannot be made, child_ stays -1 and locked() reports false.
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
            return;
        // Splits holdFor into seconds and nanoseconds for nanosleep; 200 ms gives {0, 200000000}.
        const timespec hold{holdFor.count() / 1000, (holdFor.count() % 1000) * 1000000};
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // Creates the lock file if it does not exist yet.
            const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            // flock with LOCK_EX blocks until the lock is held; '1' is sent only if both the open
            // and the lock succeeded.
            const char ok = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            // With a hold time the child lets the lock go by closing its descriptor after the
            // sleep, and still waits for release, so the parent's waitpid behaves the same in both
            // modes.
            if (holdFor.count() > 0) {
                ::nanosleep(&hold, nullptr);
                ::close(fd);
            }
            // read returns when data comes or the write end is closed; the parent never writes, it
            // only closes.
            char c;
            (void)!::read(release[0], &c, 1); // returns when the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // The parent keeps only the write end of release; closing it in release() is the child's
        // signal to exit.
        releaseFd_ = release[1];
        char ok = '0';
        // Blocks until the child reports, so the lock is held before the constructor returns; if
        // the child dies first, the read sees end of file and locked_ stays false.
        locked_ = child_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1';
        ::close(ready[0]);
    }
    // Releasing here keeps a failed assertion from leaving the child and its lock behind.
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool locked() const { return locked_; }
    // May be called more than once: both handles are reset to -1, so a second call does nothing.
    void release() {
        if (releaseFd_ >= 0)
            ::close(releaseFd_);
        releaseFd_ = -1;
        // Reaps the child; once it has exited its descriptor is closed, so the lock is free when
        // this returns.
        if (child_ > 0)
            ::waitpid(child_, nullptr, 0);
        child_ = -1;
    }

private:
    pid_t child_ = -1;
    int releaseFd_ = -1;
    bool locked_ = false;
};

TEST_F(SettingsStoreTest, WriteGivesUpOnALockHeldByAnotherProcess) {
    using namespace std::chrono_literals;
    SettingsStore store(file_);
    ASSERT_TRUE(store.OpenKey("Root", true));
    ASSERT_TRUE(store.WriteInteger("Kept", 1));
    // Snapshot of the file before the lock is taken, to show that none of the failed operations
    // below touches it.
    const QByteArray before = TempTree::readFile(file_);
    // Drains messages from earlier in the process, so the counts below see only this test's.
    MessageSink::instance().takeMessages();

    LockHolder holder(file_);
    ASSERT_TRUE(holder.locked());
    // A short wait, so each failed write gives up after about 100 ms.
    store.setLockWait(100ms);
    ASSERT_TRUE(store.OpenKey("Root", true)) << "an existing key opens without the lock";
    EXPECT_EQ(store.ReadInteger("Kept"), 1) << "reads never wait";
    // The failed write sets lastError to a text naming the file and sends that same text, once, to
    // the message sink.
    EXPECT_FALSE(store.WriteInteger("Kept", 2));
    EXPECT_TRUE(store.lastError().contains(file_)) << store.lastError().toStdString();
    EXPECT_EQ(MessageSink::instance().takeMessages(), QStringList{store.lastError()});
    EXPECT_FALSE(store.WriteString("Other", "x")) << "the rest of this access fails at once";
    EXPECT_FALSE(store.DeleteKey("Anything"));
    EXPECT_TRUE(MessageSink::instance().takeMessages().isEmpty()) << "said once per access";
    // Closing the key ends this access, so the next write tries the lock again and reports again.
    store.CloseKey();

    EXPECT_FALSE(store.OpenKey("Root\\New", true)) << "creating a key is a write";
    EXPECT_FALSE(store.lastError().isEmpty());
    EXPECT_EQ(MessageSink::instance().takeMessages().size(), 1);
    // Nothing tried while the lock was held reached the file.
    EXPECT_EQ(TempTree::readFile(file_), before);

    holder.release();
    ASSERT_TRUE(store.OpenKey("Root", true));
    EXPECT_TRUE(store.WriteInteger("Kept", 3));
    // A successful write clears the earlier error.
    EXPECT_TRUE(store.lastError().isEmpty());
    EXPECT_EQ(store.ReadInteger("Kept"), 3);
    EXPECT_TRUE(MessageSink::instance().takeMessages().isEmpty());
}

TEST_F(SettingsStoreTest, WriteWaitsForALockReleasedWithinTheWait) {
    using namespace std::chrono_literals;
    SettingsStore store(file_);
    ASSERT_TRUE(store.OpenKey("Root", true));
    // The child drops the lock after 200 ms, well within the 60 s wait below, so the write must
    // wait and then succeed.
    LockHolder holder(file_, 200ms);
    ASSERT_TRUE(holder.locked());
    store.setLockWait(60s);
    EXPECT_TRUE(store.WriteInteger("Late", 4));
    EXPECT_EQ(store.ReadInteger("Late"), 4);
}

TEST_F(SettingsStoreTest, ServerWritesReportAHeldLockOncePerAccess) {
    using namespace std::chrono_literals;
    SettingsStore store(file_);
    // Creates the root key before the lock is taken, so the failures below come only from the
    // writes.
    ASSERT_TRUE(store.OpenKey(kSettingsRoot, true));
    store.CloseKey();
    MessageSink::instance().takeMessages();
    LockHolder holder(file_);
    ASSERT_TRUE(holder.locked());
    store.setLockWait(50ms);

    // Three helpers, each its own access: each must report the held lock once, giving three
    // messages in all.
    SaveWindowPlacement(store, false, {1, 2, 3, 4, true}, "Kitchen");
    WritePlaylistFolder(store, "/music/lists");
    StorePlayer(store, "Kitchen", "127.0.0.2", 1);
    const QStringList messages = MessageSink::instance().takeMessages();
    ASSERT_EQ(messages.size(), 3) << messages.join('\n').toStdString();
    for (const QString& message : messages)
        EXPECT_TRUE(message.contains(file_)) << message.toStdString();

    holder.release();
    ASSERT_TRUE(store.OpenKey(kSettingsRoot, false));
    // Nothing from the three failed writes reached the file.
    EXPECT_FALSE(store.ValueExists("Left"));
    EXPECT_FALSE(store.ValueExists("PlaylistFolder"));
    EXPECT_FALSE(store.KeyExists(kPlayersKey));
}

TEST(SettingsStorePath, ComesFromTheEnvironmentOrTheConfigHome) {
    // Saves both variables so that the process environment can be restored for later tests.
    const QByteArray saved = qgetenv("VELMOR_SETTINGS");
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    qputenv("VELMOR_SETTINGS", "/tmp/x/velmor.json");
    // When VELMOR_SETTINGS is set, its value is the path as it stands.
    EXPECT_EQ(SettingsStore::defaultFilePath(), "/tmp/x/velmor.json");
    qunsetenv("VELMOR_SETTINGS");
    qputenv("XDG_CONFIG_HOME", "/tmp/cfghome");
    // Without it, the path is velmor/settings.json under XDG_CONFIG_HOME.
    EXPECT_EQ(SettingsStore::defaultFilePath(), "/tmp/cfghome/velmor/settings.json");
    qputenv("VELMOR_SETTINGS", saved);
    // An empty saved value is taken to mean the variable was not set.
    if (saved.isEmpty())
        qunsetenv("VELMOR_SETTINGS");
    qputenv("XDG_CONFIG_HOME", savedXdg);
    if (savedXdg.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
}

} // namespace
