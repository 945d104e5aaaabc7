#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

/** Folders of a benchmark's own, so its processors' settings managers neither read nor write the user's presets. */
namespace kelm::bench
{
/** Whether a benchmark's preset folders start empty or keep what an earlier run left there. */
enum class FolderStart
{
    keepContents,
    empty
};

/** The folder name below $TMPDIR (scripts/bench sets it; /tmp without); name may hold subfolders. Not created. */
inline juce::File benchTemporaryFolder(const juce::String& name)
{
    const char* temporary = std::getenv("TMPDIR");
    return juce::File(juce::String(temporary != nullptr ? temporary : "/tmp")).getChildFile(name);
}

/** Makes benchTemporaryFolder(name) (emptied first with FolderStart::empty) and sets it as the process's
    configuration and data folders: XDG_CONFIG_HOME is its "config", XDG_DATA_DIRS its "data". Returns the folder. */
inline juce::File usePresetFolders(const juce::String& name, FolderStart start)
{
    const auto root = benchTemporaryFolder(name);
    if (start == FolderStart::empty)
        root.deleteRecursively();
    root.createDirectory();
    setenv("XDG_CONFIG_HOME", root.getChildFile("config").getFullPathName().toRawUTF8(), 1);
    setenv("XDG_DATA_DIRS", root.getChildFile("data").getFullPathName().toRawUTF8(), 1);
    return root;
}
} // namespace kelm::bench
