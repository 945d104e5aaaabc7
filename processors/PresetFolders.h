#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Where a processor's presets live and how a preset folder is listed. */
namespace kelm::presets
{
/** The user's preset folder of the processor named processorName: the user configuration folder (XDG), then
    "Kelm Digital", the name and "Presets". Not created here. */
juce::File getUserPresetFolder(const juce::String& processorName);

/** The shared, read-only factory preset folder: "Kelm Digital/<name>/Presets" below the first XDG data folder
    that holds one, or below the first data folder when none does (it then lists nothing). */
juce::File getFactoryPresetFolder(const juce::String& processorName);

/** What a preset folder holds directly. */
struct PresetFolderListing
{
    /** Files whose names end in ".xml" in any letter case. */
    std::vector<juce::File> presetFiles;
    std::vector<juce::File> subfolders;
};

/** The folder's preset files and subfolders, each in name order with letter case ignored (ties in exact
    order), so the numbering does not depend on the file system's own order; names starting with "." are
    skipped. A missing or unreadable folder lists nothing. */
PresetFolderListing listPresetFolder(const juce::File& folder);
} // namespace kelm::presets
