/*
 * Checks the path helpers partly as plain text functions and partly against real files in folders
 * under TMPDIR. Tests that need files get a folder of their own from testFolder, fill it with
 * touch and then ask the helpers for free names. One test changes TMPDIR itself and has to put it
 * back, because the folder helper reads the same variable.
 */
#include "core/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace pathstest
{

namespace files = kelm::files;

namespace
{
// TMPDIR has to be set, since its value goes straight into a std::string. Each test passes a
// different name to keep out of the others' files.
std::string testFolder(const std::string& name)
{
    const std::string folder = std::string(std::getenv("TMPDIR")) + "/" + name;
    std::filesystem::create_directories(folder);
    return folder;
}

void touch(const std::string& path)
{
    std::ofstream(path) << "x";
}

// The decimal number between prefix and ".tmp".
std::uint64_t numberOf(const std::string& name, const std::string& prefix)
{
    // The digits are what remains between the prefix and the four characters of the suffix:
    // "seg123.tmp" with prefix "seg" has 10 - 3 - 4 = 3 of them, starting at offset 3.
    const std::string file = files::getFileName(name);
    return std::stoull(file.substr(prefix.size(), file.size() - prefix.size() - 4));
}
} // namespace

TEST(PathsTest, RandomGuidsAreDistinctVersionFourWithTheRfcVariant)
{
    std::set<kelm::Guid> seen;
    for (int i = 0; i < 10000; ++i)
    {
        const auto bytes = files::makeRandomGuid().toBytes();
        // The high half of byte 6 holds the version and the top two bits of byte 8 the variant;
        // the masks drop the random bits beside them.
        ASSERT_EQ(bytes[6] & 0xF0, 0x40);
        ASSERT_EQ(bytes[8] & 0xC0, 0x80);
        seen.insert(kelm::Guid::fromBytes(bytes));
    }
    EXPECT_EQ(seen.size(), 10000u);
}

TEST(PathsTest, TempFileNameIsFolderPrefixNumberAndTmp)
{
    const std::string folder = testFolder("names");
    const std::string name = files::makeTempFileName(folder, "clip");
    ASSERT_EQ(name.rfind(folder + "/clip", 0), 0u) << name;
    ASSERT_EQ(name.substr(name.size() - 4), ".tmp");
    // The folder, a slash and "clip" take folder.size() + 5 characters in front; with the 4 of the
    // suffix, 9 besides the folder are not digits.
    const std::string digits = name.substr(folder.size() + 5, name.size() - folder.size() - 9);
    EXPECT_GE(digits.size(), 19u);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
    EXPECT_EQ(files::makeTempFileName(folder + "/", "clip").find("//"), std::string::npos);

    EXPECT_TRUE(files::isTempFileName(files::getFileName(name), "clip")) << name;
    // Near misses: no digits, text after the suffix, a letter among the digits, another prefix,
    // another suffix, and text before the prefix.
    for (const char* other : {"clip.tmp", "clip12.tmp.new", "clip1a.tmp", "audio12.tmp", "clip12.txt", "xclip12.tmp"})
        EXPECT_FALSE(files::isTempFileName(other, "clip")) << other;
}

TEST(PathsTest, TakenTempNameMovesOnByARandomStep)
{
    const std::string folder = testFolder("taken");
    // The largest start also checks that the number wraps instead of overflowing.
    for (std::uint64_t start : {std::uint64_t(123456789), std::numeric_limits<std::uint64_t>::max()})
    {
        const std::string first = files::makeTempFileNameFrom(folder, "seg", start);
        EXPECT_EQ(numberOf(first, "seg"), start);
        touch(first);
        const std::string next = files::makeTempFileNameFrom(folder, "seg", start);
        EXPECT_NE(next, first);
        EXPECT_FALSE(files::fileExists(next));
        // Unsigned subtraction gives the step even across the wrap: a step of 5 from the maximum
        // lands on 4, and 4 minus the maximum is 5 again.
        EXPECT_LE(numberOf(next, "seg") - start, 32767u);
    }
}

TEST(PathsTest, TempFileNameNeverNamesAnExistingFile)
{
    const std::string folder = testFolder("many");
    for (int i = 0; i < 300; ++i)
    {
        const std::string name = files::makeTempFileName(folder, "p");
        // O_EXCL makes the open fail if the file is already there, so a valid descriptor proves
        // the name was free. The files stay, so later names must avoid a growing set.
        const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
}

TEST(PathsTest, TempDirectoryIsTmpdirOrTmpWithTrailingSlash)
{
    // Copied before the first setenv, because the pointer from getenv may not survive a change of
    // the environment. The checks are EXPECT, not ASSERT, so that a failure still reaches the line
    // that restores the value.
    const std::string saved = std::getenv("TMPDIR");
    ::setenv("TMPDIR", "/some/where", 1);
    EXPECT_EQ(files::getTempDirectory(), "/some/where/");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(files::getTempDirectory(), "/tmp/");
    ::setenv("TMPDIR", "", 1);
    EXPECT_EQ(files::getTempDirectory(), "/tmp/");
    ::setenv("TMPDIR", saved.c_str(), 1);
}

TEST(PathsTest, ExistsAndDeleteTellFilesFoldersAndMissingPathsApart)
{
    const std::string folder = testFolder("exists");
    const std::string file = folder + "/a.wav";
    touch(file);
    EXPECT_TRUE(files::fileExists(folder));
    EXPECT_TRUE(files::fileExists(file));
    // A folder counts as existing, yet deleteFile refuses it, so a false from deleteFile does not
    // mean that nothing is there.
    EXPECT_FALSE(files::deleteFile(folder));
    EXPECT_TRUE(files::deleteFile(file));
    EXPECT_FALSE(files::fileExists(file));
    EXPECT_FALSE(files::deleteFile(file));
}

struct PathCase
{
    const char* path;
    const char* name;
    const char* extension;
};

// GoogleTest finds this through the namespace of PathCase, so it has to stay beside the struct;
// failures then show the path instead of raw bytes.
void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.path;
}

class PathsSplitTest : public testing::TestWithParam<PathCase>
{
};

TEST_P(PathsSplitTest, NameAndExtensionComeFromTheLastComponent)
{
    EXPECT_EQ(files::getFileName(GetParam().path), GetParam().name);
    EXPECT_EQ(files::getFileExtension(GetParam().path), GetParam().extension);
}

// A dot counts only in the last component, so "/x/a.b/file" has no extension, and a trailing slash
// leaves both parts empty. A backslash does not separate, so the last path is one whole name.
INSTANTIATE_TEST_SUITE_P(Paths, PathsSplitTest,
                         testing::Values(PathCase{"/music/a.wav", "a.wav", "wav"}, PathCase{"a.wav", "a.wav", "wav"},
                                         PathCase{"song.flac", "song.flac", "flac"},
                                         PathCase{"/x/a.b/file", "file", ""}, PathCase{"noext", "noext", ""},
                                         PathCase{"/x/archive.tar.gz", "archive.tar.gz", "gz"},
                                         PathCase{"/x/dir/", "", ""}, PathCase{"C:\\m\\a.wav", "C:\\m\\a.wav", "wav"}));

TEST(PathsTest, JoinPathPutsExactlyOneSeparatorBetween)
{
    const struct
    {
        const char* folder;
        const char* name;
        const char* joined;
    } rows[] = {{"/a/b", "c.wav", "/a/b/c.wav"},
                {"/a/b/", "c.wav", "/a/b/c.wav"},
                {"/a/b//", "/c.wav", "/a/b/c.wav"},
                {"", "c.wav", "c.wav"},
                {"/", "c.wav", "/c.wav"}};
    for (const auto& row : rows)
        EXPECT_EQ(files::joinPath(row.folder, row.name), row.joined) << row.folder << " + " << row.name;
}

TEST(PathsTest, UniquePathNumbersTheStemWithoutItsTrailingDigits)
{
    const std::string folder = testFolder("unique-path");
    EXPECT_EQ(files::makeUniquePath(folder + "/Take.wav"), folder + "/Take.wav");
    touch(folder + "/Take 1.wav");
    // The stem "Take 1" loses its digit but keeps its blank, and the number brings a blank of its
    // own, hence two blanks. Numbering starts at 2.
    EXPECT_EQ(files::makeUniquePath(folder + "/Take 1.wav"), folder + "/Take  2.wav");
    touch(folder + "/Take  2.wav");
    EXPECT_EQ(files::makeUniquePath(folder + "/Take 1.wav"), folder + "/Take  3.wav");
    touch(folder + "/noextension");
    EXPECT_EQ(files::makeUniquePath(folder + "/noextension"), folder + "/noextension 2");
}
} // namespace pathstest
