#pragma once

namespace kelm::test
{
/** A path in the source tree from its path relative to the tree's root; an absolute path is returned as it is.
    The tests are handed relative paths so that no absolute path enters their compile lines: a clone in another
    folder then finds their objects in a shared compiler cache. The text lives as long as the process. */
const char* sourcePath(const char* relative);
/** The same in the build folder (the one holding the tests' CTest files and the targets they start or load). */
const char* buildPath(const char* relative);
} // namespace kelm::test
