#include "base/atomic_file.h"

#include "support/child_process.h"
#include "support/temp_tree.h"

#include <QCoreApplication>
#include <QTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmor;
using velmor::test::TempTree;

namespace {

quint64 inodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

TEST(AtomicFileTest, ReplacesTheContentsAndLeavesOnlyTheFile) {
    TempTree tree;
    const QString path = tree.writeFile("f/data.json", "old contents, longer than the new");
    ASSERT_TRUE(AtomicWriteFile(path, "new"));
    EXPECT_EQ(TempTree::readFile(path), "new");
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::WriteOther),
              QFile::ReadOther);
    ASSERT_TRUE(AtomicWriteFile(tree.path("f/fresh"), ""));
    EXPECT_TRUE(QFile::exists(tree.path("f/fresh")));
    EXPECT_EQ(entries(tree.path("f")), (QStringList{"data.json", "fresh"}));
}

// Each failing step reports false, leaves what was there and no temporary file.
TEST(AtomicFileTest, FailuresLeaveTheTargetAndNoTemporaryFile) {
    TempTree tree;
    // The rename, the last step: a folder with something in it stands where the file goes.
    tree.writeFile("f/data.json/keep", "x");
    EXPECT_FALSE(AtomicWriteFile(tree.path("f/data.json"), "new"));
    EXPECT_EQ(TempTree::readFile(tree.path("f/data.json/keep")), "x");
    EXPECT_EQ(entries(tree.path("f")), QStringList{"data.json"});

    // The temporary file, the first step: its folder is missing.
    EXPECT_FALSE(AtomicWriteFile(tree.path("missing/data.json"), "new"));
    EXPECT_FALSE(QFile::exists(tree.path("missing")));
}

// A save killed before its rename leaves its temporary file; the next save of the same file takes
// it over, so kills never pile files up. A temporary file a live writer still holds (locked) is
// left alone, and the save still succeeds beside it.
TEST(AtomicFileTest, TheNextSaveTakesOverWhatAKilledSaveLeft) {
    TempTree tree;
    const QString path = tree.writeFile("f/data.json", "old");
    // What a killed save leaves: part of the new contents under the temporary name, unlocked
    // since its process is gone.
    tree.writeFile("f/data.json.tmp", "half of the ne");
    ASSERT_TRUE(AtomicWriteFile(path, "new"));
    EXPECT_EQ(TempTree::readFile(path), "new");
    EXPECT_EQ(entries(tree.path("f")), QStringList{"data.json"});

    for (int kill = 0; kill < 3; ++kill) {
        tree.writeFile("f/data.json.tmp", QByteArray(100, char('a' + kill)));
        ASSERT_TRUE(AtomicWriteFile(path, QByteArray::number(kill)));
    }
    EXPECT_EQ(TempTree::readFile(path), "2");
    EXPECT_EQ(entries(tree.path("f")), QStringList{"data.json"});

    // A live writer's file: locked, as every writer holds its temporary file until the rename.
    const QString held = tree.writeFile("f/data.json.tmp", "being written");
    const int fd = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(AtomicWriteFile(path, "beside it"));
    EXPECT_EQ(TempTree::readFile(path), "beside it");
    EXPECT_EQ(TempTree::readFile(held), "being written");
    EXPECT_EQ(entries(tree.path("f")), (QStringList{"data.json", "data.json.tmp"}));
    ::close(fd);
    // Once its writer is gone the next save takes it over.
    ASSERT_TRUE(AtomicWriteFile(path, "last"));
    EXPECT_EQ(entries(tree.path("f")), QStringList{"data.json"});
}

// Another kind of file at the temporary name (a folder, a link) is never removed or followed.
TEST(AtomicFileTest, OnlyARegularFileAtTheTemporaryNameIsTakenOver) {
    TempTree tree;
    const QString path = tree.writeFile("f/data.json", "old");
    const QString elsewhere = tree.writeFile("elsewhere", "keep");
    ASSERT_TRUE(QFile::link(elsewhere, tree.path("f/data.json.tmp")));
    ASSERT_TRUE(AtomicWriteFile(path, "new"));
    EXPECT_EQ(TempTree::readFile(path), "new");
    EXPECT_EQ(TempTree::readFile(elsewhere), "keep");
    EXPECT_TRUE(QFileInfo(tree.path("f/data.json.tmp")).isSymLink());
    EXPECT_EQ(entries(tree.path("f")), (QStringList{"data.json", "data.json.tmp"}));
}

// The writer a test kills: saves a large file again and again. Runs only when started by
// KilledSavesLeaveNothingAfterTheNextSave, which names the file.
TEST(AtomicFileChild, SavesUntilKilled) {
    const QString path = qEnvironmentVariable("VELMOR_TEST_SAVE_UNTIL_KILLED");
    if (path.isEmpty())
        GTEST_SKIP() << "started only as a child of another test";
    const QByteArray contents(8 << 20, 'x');
    for (;;)
        ASSERT_TRUE(AtomicWriteFile(path, contents));
}

// Real writers killed with SIGKILL while their temporary file exists: whatever they left is gone
// after the next save, which leaves just the file.
TEST(AtomicFileTest, KilledSavesLeaveNothingAfterTheNextSave) {
    TempTree tree;
    const QString path = tree.writeFile("f/data.json", "old");
    qputenv("VELMOR_TEST_SAVE_UNTIL_KILLED", QFile::encodeName(path));
    const auto unset = qScopeGuard([] { qunsetenv("VELMOR_TEST_SAVE_UNTIL_KILLED"); });
    // Names with their inodes: a save may write under the name a killed one used.
    const auto files = [&] {
        QStringList found;
        for (const QString& name : entries(tree.path("f")))
            found << name + "@" + QString::number(inodeOf(tree.path("f/" + name)));
        return found;
    };
    for (int kill = 0; kill < 3; ++kill) {
        const QStringList before = files();
        test::ChildProcess writer;
        ASSERT_TRUE(writer.start(QCoreApplication::applicationFilePath(),
                                 {"--gtest_filter=AtomicFileChild.SavesUntilKilled"}));
        // Killed once a temporary file shows that was not there before: during a write.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const QString& file : files()) {
                    if (!before.contains(file) && !file.startsWith("data.json@"))
                        return true;
                }
                return false;
            },
            10000));
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished(10000));
        EXPECT_FALSE(writer.exitedNormally());
    }
    const QByteArray left = TempTree::readFile(path);
    EXPECT_TRUE(left == "old" || left == QByteArray(8 << 20, 'x'));
    ASSERT_TRUE(AtomicWriteFile(path, "new"));
    EXPECT_EQ(TempTree::readFile(path), "new");
    EXPECT_EQ(entries(tree.path("f")), QStringList{"data.json"});
}

} // namespace
