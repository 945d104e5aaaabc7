/*
 * Checks that an unfinished image is removed through its saved record only while the path still
 * holds the recorded file. Each case creates a file, records it through its open descriptor,
 * writes to it, changes what lies at the path and then asks for the removal. Both the returned
 * answer and what is left on disk are checked. A second test feeds hand-written lines to the check
 * that tells records from other text.
 */
#include "cd/UnfinishedFile.h"

#include "tests/cd/ReusedInode.h"
#include "tests/editing/EditingTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace unfinishedfiletest
{
using namespace kelm;
namespace fs = std::filesystem;

namespace
{
/** What happens at the recorded path between the record and the removal. */
enum class Since
{
    // Each value selects one branch of the switch in the test, which alters the path or the record
    // before the removal is tried.
    nothing,
    deletedAndMadeAgainWithItsInode,
    replacedByAnotherFile,
    replacedByALink,
    replacedByAFolder,
    removed,
    recordEdited
};

struct RemovalCase
{
    // Also part of the folder name and of the generated test name, so it has to be unique and made
    // of letters and digits.
    const char* name;
    Since since;
    bool removed;
};

class UnfinishedFileTest : public ::testing::TestWithParam<RemovalCase>
{
};

void writeFile(const fs::path& path, const std::string& text)
{
    // Truncating keeps an existing file's inode, so writing to the recorded path changes the
    // content but not the file's identity.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The next start removes the unfinished image a given-up burn made, and only while the path still holds that very
// file: a file the user has put under the name since is kept, even where the file system gives it the old inode.
TEST_P(UnfinishedFileTest, RemovesOnlyTheFileTheWriteMade)
{
    const fs::path folder = kelm::test::makeTestFolder(std::string("unfinished-") + GetParam().name);
    const auto path = folder / "disc.bin.part";
    // O_EXCL makes the open fail if the path exists, so the descriptor surely belongs to a file
    // made here.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(descriptor, 0);
    auto record = cd::recordUnfinishedFile(descriptor, path.string());
    struct stat made
    {
    };
    // The inode is noted while the file exists, because one case deletes the file and needs a new
    // one with the same number.
    ASSERT_EQ(::fstat(descriptor, &made), 0);
    ::close(descriptor);
    ASSERT_TRUE(cd::isUnfinishedFileRecord(record)) << record;
    // The content arrives after the record was made, so the untouched case also shows that a
    // record still fits once its file has grown.
    writeFile(path, "the burn's sectors");

    switch (GetParam().since)
    {
    case Since::nothing:
        break;
    case Since::deletedAndMadeAgainWithItsInode:
        fs::remove(path);
        if (!kelm::test::makeFileWithInode(path, made.st_ino, "the user's own file"))
            GTEST_SKIP() << "this file system gave no new file the deleted file's inode, so the case cannot be made";
        break;
    case Since::replacedByAnotherFile:
        writeFile(folder / "other.part", "the user's own file");
        // Both files exist until the rename, so the one that takes over the name has a different
        // inode.
        fs::rename(folder / "other.part", path);
        break;
    case Since::replacedByALink:
        // The link leads to the very file that was recorded, so a check that followed links would
        // find a match. The link must be left alone, and so must its target.
        fs::rename(path, folder / "kept.part");
        fs::create_symlink(folder / "kept.part", path);
        break;
    case Since::replacedByAFolder:
        fs::remove(path);
        fs::create_directory(path);
        break;
    case Since::removed:
        fs::remove(path);
        break;
    case Since::recordEdited:
    {
        // Puts a digit before the first number after the tab, so 25 would become 125: the line
        // keeps its form but no longer describes the file.
        const auto at = record.find('\t');
        ASSERT_NE(at, std::string::npos);
        record.insert(at + 1, "1");
        break;
    }
    }

    EXPECT_EQ(cd::removeUnfinishedFile(record), GetParam().removed);
    // The status is taken without following links, so a link at the path counts as existing by
    // itself.
    const auto status = fs::symlink_status(path);
    const bool gone = GetParam().removed || GetParam().since == Since::removed;
    EXPECT_EQ(fs::exists(status), !gone) << "another file under the name was removed";
    if (GetParam().since == Since::replacedByALink)
    {
        EXPECT_TRUE(fs::is_regular_file(folder / "kept.part"));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, UnfinishedFileTest,
                         ::testing::Values(RemovalCase{"Untouched", Since::nothing, true},
                                           RemovalCase{"DeletedAndMadeAgainWithItsInode",
                                                       Since::deletedAndMadeAgainWithItsInode, false},
                                           RemovalCase{"ReplacedByAnotherFile", Since::replacedByAnotherFile, false},
                                           RemovalCase{"ReplacedByALink", Since::replacedByALink, false},
                                           RemovalCase{"ReplacedByAFolder", Since::replacedByAFolder, false},
                                           RemovalCase{"Removed", Since::removed, false},
                                           RemovalCase{"RecordEdited", Since::recordEdited, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// Lines the settings file holds for an export's or a clip's files, or an edited one, are no records.
TEST(UnfinishedFileRecordTest, OtherLinesAreNoRecords)
{
    // In order: empty, no tab, a relative path, three numbers, five numbers, a letter among the
    // numbers, and a space in place of the tab.
    for (const char* text : {"", "/tmp/album/.track01.wav.tmp", "relative.part\t1:2:3:4", "/a.part\t1:2:3",
                             "/a.part\t1:2:3:4:5", "/a.part\t1:2:x:4", "/a.part 1:2:3:4"})
        EXPECT_FALSE(cd::isUnfinishedFileRecord(text)) << text;
    EXPECT_TRUE(cd::isUnfinishedFileRecord("/a.part\t1:2:3:4"));
}
} // namespace
} // namespace unfinishedfiletest
