#pragma once

namespace kelm::test
{
/** Sets up a test process after testing::InitGoogleTest: each test starts in a fresh private folder of its own
    (HOME, TMPDIR and XDG_CONFIG_HOME point into it, as a process of its own had them), and a watchdog ends the
    process with the running test's name when one test runs longer than $KELM_TEST_TIMEOUT seconds (default 300),
    since CTest runs many tests in one process and its own limit could not say which test hung. Call once, after
    a PrivateTestFolders for the process is in place. */
void installTestProcessListeners();

/** Thread-sanitized build: tells the runtime that every mutex that stood on the stack below the caller's frame has
    ended. A std::mutex ends without a call the runtime sees, so a later test's local at the same address was taken
    for the same mutex, and the lock orders of two tests that share nothing were joined into one cycle. The process
    listeners call it after every test; elsewhere it does nothing. */
void forgetMutexesOnDeadStack();
} // namespace kelm::test
