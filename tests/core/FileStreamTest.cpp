/*
 * Checks how FileStream opens, reads, writes and closes files. A table combines access and
 * disposition numbers with a present or missing file and states whether the constructor succeeds
 * or throws. The other tests check that reads and writes share one position and that failed
 * transfers are reported by a count of 0. Position and size queries on a closed stream throw
 * instead. Test files are placed under TMPDIR, which has to be set.
 */
#include "core/FileStream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace filestreamtest
{

using kelm::files::FileStream;

namespace
{
std::string tempPath(const std::string& name)
{
    return (std::filesystem::path(std::getenv("TMPDIR")) / name).string();
}

// Replaces any earlier content. The temporary stream closes at the end of the statement, so the
// data is in the file when the caller opens it.
void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// Gives an empty text when nothing is thrown, so a missing exception fails the comparison with the
// expected message.
std::string messageOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}
} // namespace

struct OpenCase
{
    const char* name;
    bool fileExists;
    int access;
    int disposition;
    // Whether the constructor is expected to succeed; otherwise it must throw.
    bool opens;
};

void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileStreamOpenTest : public testing::TestWithParam<OpenCase>
{
};

TEST_P(FileStreamOpenTest, OpensOrThrowsInvalidFileName)
{
    const OpenCase& c = GetParam();
    const std::string path = tempPath(std::string("open-") + c.name);
    // A file left by an earlier run would otherwise decide the outcome of the rows for missing
    // files.
    std::filesystem::remove(path);
    if (c.fileExists)
        writeFile(path, "existing");

    if (c.opens)
    {
        FileStream s(path, c.access, c.disposition);
        EXPECT_TRUE(s.isOpen());
        // The text "existing" has 8 bytes, and a newly created file has none.
        EXPECT_EQ(s.getSize(), c.fileExists ? 8 : 0) << "an existing file is never emptied";
    }
    else
        EXPECT_EQ(messageOf([&] { FileStream s(path, c.access, c.disposition); }), "Invalid file name");
    // A failed opening must neither create a missing file nor remove one that was there.
    EXPECT_EQ(std::filesystem::exists(path), c.fileExists || c.opens);
}

// Disposition 0 needs an existing file, 1 opens or creates, 2 creates but refuses an existing
// file, and 3 is rejected. Access 9 still opens the file.
INSTANTIATE_TEST_SUITE_P(FileStreamTest, FileStreamOpenTest,
                         testing::Values(OpenCase{"ExistingForReading", true, 0, 0, true},
                                         OpenCase{"MissingForReading", false, 0, 0, false},
                                         OpenCase{"OpenAlwaysCreates", false, 1, 1, true},
                                         OpenCase{"OpenAlwaysKeeps", true, 2, 1, true},
                                         OpenCase{"CreateNewOnMissing", false, 2, 2, true},
                                         OpenCase{"CreateNewOnExisting", true, 1, 2, false},
                                         OpenCase{"UnknownDisposition", true, 0, 3, false},
                                         OpenCase{"NoRightsOnExisting", true, 9, 0, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(FileStreamTest, ReadsAndWritesShareOnePosition)
{
    const std::string path = tempPath("shared-position");
    // The createNew disposition refuses an existing file, so one from an earlier run has to go
    // first.
    std::filesystem::remove(path);
    FileStream s(path, FileStream::accessReadWrite, FileStream::createNew);
    EXPECT_EQ(s.write("abcdef", 6), 6);
    EXPECT_EQ(s.getPosition(), 6);
    ASSERT_TRUE(s.setPosition(2));
    char two[2] = {};
    // Reading two bytes from position 2 moves to 4, so the write that follows replaces "ef" and
    // ends at 6. The size stays 6 and the next read finds nothing.
    EXPECT_EQ(s.read(two, 2), 2);
    EXPECT_EQ(std::string(two, 2), "cd");
    EXPECT_EQ(s.write("XY", 2), 2);
    EXPECT_EQ(s.getSize(), 6);
    char rest[10] = {};
    EXPECT_EQ(s.read(rest, 10), 0) << "at the end";
    s.setPosition(0);
    EXPECT_EQ(s.read(rest, 10), 6);
    EXPECT_EQ(std::string(rest, 6), "abcdXY");
    EXPECT_FALSE(s.setPosition(-1));
}

TEST(FileStreamTest, TransfersFailByCountWithoutTheRights)
{
    const std::string path = tempPath("rights");
    writeFile(path, "data");
    FileStream reader(path, FileStream::accessRead, FileStream::openExisting);
    EXPECT_EQ(reader.write("x", 1), 0);
    // Access 9 grants no reading, yet the file is open and its size can still be queried.
    FileStream none(path, 9, FileStream::openExisting);
    char c = 0;
    EXPECT_EQ(none.read(&c, 1), 0);
    EXPECT_EQ(none.getSize(), 4);
}

TEST(FileStreamTest, ClosedStreamReportsQueriesWithTheirTexts)
{
    FileStream s;
    EXPECT_FALSE(s.isOpen());
    char c = 0;
    // Transfers and seeks on a closed stream report failure by their result, unlike the two
    // queries below, which have to throw.
    EXPECT_EQ(s.read(&c, 1), 0);
    EXPECT_EQ(s.write(&c, 1), 0);
    EXPECT_FALSE(s.setPosition(0));
    EXPECT_EQ(messageOf([&] { s.getPosition(); }), "Unable to get file position from WIN32 API");
    EXPECT_EQ(messageOf([&] { s.getSize(); }), "Unable to get file size from WIN32 API");

    const std::string path = tempPath("closing");
    ASSERT_TRUE(s.open(path, FileStream::accessWrite, FileStream::openAlways));
    s.close();
    EXPECT_FALSE(s.isOpen());
    // Closing a stream that is already closed must do no harm.
    s.close();
}

TEST(FileStreamTest, FoldersAndOddNamesAreNotFiles)
{
    FileStream s;
    EXPECT_FALSE(s.open(std::getenv("TMPDIR"), FileStream::accessRead, FileStream::openExisting));
    // An empty name is refused even with the disposition that creates missing files.
    EXPECT_FALSE(s.open("", FileStream::accessRead, FileStream::openAlways));
    // A C string ends at the zero byte, so an unchecked name would create the file "a" instead.
    // The last check makes sure that none appears.
    const std::string withZero = tempPath("a") + std::string(1, '\0') + "b";
    EXPECT_FALSE(s.open(withZero, FileStream::accessWrite, FileStream::openAlways));
    EXPECT_FALSE(std::filesystem::exists(tempPath("a")));
}
} // namespace filestreamtest
