#include "base/atomic_file.h"

#include "support/temp_tree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace velmor;
using velmor::test::TempTree;

namespace {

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

} // namespace
