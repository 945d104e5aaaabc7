#pragma once

namespace kelm::test
{
/** Sets up a test process after testing::InitGoogleTest: each test starts in a fresh private folder of its own
    (HOME, TMPDIR and XDG_CONFIG_HOME point into it, as a process of its own had them), and a watchdog ends the
    process with the running test's name when one test runs longer than $KELM_TEST_TIMEOUT seconds (default 300),
    since CTest runs many tests in one process and its own limit could not say which test hung. Call once, after
    a PrivateTestFolders for the process is in place. */
void installTestProcessListeners();
} // namespace kelm::test
