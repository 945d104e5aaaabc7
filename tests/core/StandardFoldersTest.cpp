/*
 * Checks how the user's configuration folder and the shared data folders are derived from
 * environment variables, one table row per setting. Each test sets the variables first, then calls
 * the helper and compares the whole result.
 */
#include "core/StandardFolders.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace standardfolderstest
{

namespace
{
using kelm::test::ScopedEnvironment;

struct ConfigCase
{
    /** Null: unset. */
    const char* configHome;
    const char* home;
    std::string expected;
};

class UserConfigFolderTest : public testing::TestWithParam<ConfigCase>
{
};

TEST_P(UserConfigFolderTest, FollowsTheXdgRules)
{
    const ConfigCase& row = GetParam();
    // Both guards are named so that they live to the end of the test; an unnamed temporary would
    // be gone before the folder is read.
    const ScopedEnvironment config("XDG_CONFIG_HOME", row.configHome);
    const ScopedEnvironment home("HOME", row.home);
    EXPECT_EQ(kelm::files::getUserConfigFolder(), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UserConfigFolderTest,
    testing::Values(ConfigCase{"/tmp/cfg", "/home/u", "/tmp/cfg"}, ConfigCase{"/tmp/cfg/", "/home/u", "/tmp/cfg"},
                    ConfigCase{nullptr, "/home/u", "/home/u/.config"},
                    // A relative or empty value is invalid under the XDG rules and falls back to the default.
                    ConfigCase{"relative/cfg", "/home/u", "/home/u/.config"},
                    ConfigCase{"", "/home/u/", "/home/u/.config"}));

struct DataCase
{
    // A null, like an empty string, leads to the two default folders.
    const char* dataDirs;
    std::vector<std::string> expected;
};

class SharedDataFoldersTest : public testing::TestWithParam<DataCase>
{
};

TEST_P(SharedDataFoldersTest, KeepsAbsoluteEntriesInOrder)
{
    const ScopedEnvironment data("XDG_DATA_DIRS", GetParam().dataDirs);
    EXPECT_EQ(kelm::files::getSharedDataFolders(), GetParam().expected);
}

// Entries are split at colons, relative and empty ones are dropped, and a trailing slash is cut:
// "::rel:/c:" leaves just "/c". When no entry remains, as with "rel:other", the defaults come
// back.
INSTANTIATE_TEST_SUITE_P(Rows, SharedDataFoldersTest,
                         testing::Values(DataCase{nullptr, {"/usr/local/share", "/usr/share"}},
                                         DataCase{"", {"/usr/local/share", "/usr/share"}},
                                         DataCase{"/a:/b/", {"/a", "/b"}}, DataCase{"::rel:/c:", {"/c"}},
                                         DataCase{"rel:other", {"/usr/local/share", "/usr/share"}}));
} // namespace
} // namespace standardfolderstest
