#include "core/StandardFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace
{
/** Sets (or with nullopt unsets) an environment variable for one test and puts the old value back. */
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* variableName, const std::optional<std::string>& value) : name(variableName)
    {
        if (const char* old = std::getenv(name))
            previous = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (previous)
            setenv(name, previous->c_str(), 1);
        else
            unsetenv(name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name;
    std::optional<std::string> previous;
};

struct ConfigCase
{
    std::optional<std::string> configHome;
    std::optional<std::string> home;
    std::string expected;
};

class UserConfigFolderTest : public testing::TestWithParam<ConfigCase>
{
};

TEST_P(UserConfigFolderTest, FollowsTheXdgRules)
{
    const ConfigCase& row = GetParam();
    const ScopedEnvironment config("XDG_CONFIG_HOME", row.configHome);
    const ScopedEnvironment home("HOME", row.home);
    EXPECT_EQ(kelm::files::getUserConfigFolder(), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UserConfigFolderTest,
    testing::Values(ConfigCase{"/tmp/cfg", "/home/u", "/tmp/cfg"}, ConfigCase{"/tmp/cfg/", "/home/u", "/tmp/cfg"},
                    ConfigCase{std::nullopt, "/home/u", "/home/u/.config"},
                    // A relative or empty value is invalid under the XDG rules and falls back to the default.
                    ConfigCase{"relative/cfg", "/home/u", "/home/u/.config"},
                    ConfigCase{"", "/home/u/", "/home/u/.config"}));

struct DataCase
{
    std::optional<std::string> dataDirs;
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

INSTANTIATE_TEST_SUITE_P(Rows, SharedDataFoldersTest,
                         testing::Values(DataCase{std::nullopt, {"/usr/local/share", "/usr/share"}},
                                         DataCase{"", {"/usr/local/share", "/usr/share"}},
                                         DataCase{"/a:/b/", {"/a", "/b"}}, DataCase{"::rel:/c:", {"/c"}},
                                         DataCase{"rel:other", {"/usr/local/share", "/usr/share"}}));
} // namespace
