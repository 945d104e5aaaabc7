// Every test process gets a private temporary folder, and HOME, XDG_CONFIG_HOME
// and TMPDIR point into it, so no test writes into the user's real folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Defined in LeakSuppressions.cpp; naming it here links that file from the support library into every test.
extern "C" const char* __lsan_default_suppressions();

int main(int argc, char** argv)
{
    [[maybe_unused]] volatile auto keepLeakSuppressions = &__lsan_default_suppressions;

    namespace fs = std::filesystem;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kelm-test-XXXXXX";
    char* made = mkdtemp(pattern.data());
    if (made == nullptr)
        return 2;
    const fs::path root(made);
    fs::create_directories(root / "config");
    setenv("TMPDIR", root.c_str(), 1);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);

    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();

    std::error_code ignored;
    fs::remove_all(root, ignored);
    return result;
}
