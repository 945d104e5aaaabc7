// Every test process gets a private temporary folder, and HOME, XDG_CONFIG_HOME
// and TMPDIR point into it, so no test writes into the user's real folders.
#include "tests/support/PrivateTestFolders.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const kelm::test::PrivateTestFolders folders;
    if (!folders.isValid())
        return 2;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
