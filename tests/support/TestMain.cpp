// Every test process gets a private temporary folder, and HOME, XDG_CONFIG_HOME
// and TMPDIR point into it, so no test writes into the user's real folders.
#include "tests/support/PrivateTestFolders.h"
#include "tests/support/TestProcess.h"
#include "tests/support/ThreadStartCounter.h"

#include <gtest/gtest.h>

// Defined in LeakSuppressions.cpp; naming it here links that file from the support library into every test.
extern "C" const char* __lsan_default_suppressions();

int main(int argc, char** argv)
{
    [[maybe_unused]] volatile auto keepLeakSuppressions = &__lsan_default_suppressions;

    const kelm::test::PrivateTestFolders folders;
    if (!folders.isValid())
        return 2;
    testing::InitGoogleTest(&argc, argv);
    kelm::test::installTestProcessListeners();
    kelm::test::installThreadStartRecords();
    return RUN_ALL_TESTS();
}
