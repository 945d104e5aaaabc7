/*
 * Builds the preset folder paths of a processor and lists what one folder holds. Both path
 * functions share a helper for the layout below a base folder; only the factory one probes the
 * disk. Listing gathers entries in file system order and sorts them last, so equal content gives
 * equal numbering.
 */
#include "processors/PresetFolders.h"

#include "core/StandardFolders.h"
#include "ui/Strings.h"

#include <algorithm>
#include <filesystem>

namespace kelm::presets
{
namespace
{
juce::File presetFolderBelow(const std::string& base, const juce::String& processorName)
{
    return juce::File(ui::toJuceString(base))
        .getChildFile(files::makerFolderName)
        .getChildFile(processorName)
        .getChildFile("Presets");
}

void sortByName(std::vector<juce::File>& files)
{
    std::sort(files.begin(), files.end(),
              [](const juce::File& a, const juce::File& b)
              {
                  const juce::String nameA = a.getFileName();
                  const juce::String nameB = b.getFileName();
                  // The exact comparison decides only when the folded one ties: "a.xml" comes
                  // before "B.xml", while "A.xml" and "a.xml" tie and the capital goes first.
                  const int folded = nameA.compareIgnoreCase(nameB);
                  return folded != 0 ? folded < 0 : nameA.compare(nameB) < 0;
              });
}
} // namespace

juce::File getUserPresetFolder(const juce::String& processorName)
{
    return presetFolderBelow(files::getUserConfigFolder(), processorName);
}

juce::File getFactoryPresetFolder(const juce::String& processorName)
{
    const std::vector<std::string> dataFolders = files::getSharedDataFolders();
    for (const std::string& dataFolder : dataFolders)
    {
        const juce::File candidate = presetFolderBelow(dataFolder, processorName);
        if (candidate.isDirectory())
            return candidate;
    }
    // Needs at least one data folder in the list, as front() of an empty vector is undefined.
    return presetFolderBelow(dataFolders.front(), processorName);
}

PresetFolderListing listPresetFolder(const juce::File& folder)
{
    PresetFolderListing listing;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder.getFullPathName().toStdString(), error);
    if (error)
        return listing;
    // Incremented with an error code: a folder that vanishes while it is listed ends the listing, not the program.
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error))
    {
        const std::filesystem::directory_entry& entry = *entries;
        const std::string name = entry.path().filename().string();
        // This also hides the temporary files that replaceFileContent writes, whose names start
        // with ".".
        if (name.empty() || name.front() == '.')
            continue;
        const juce::File file(ui::toJuceString(entry.path().string()));
        // Kept apart from error, which ends the loop: an entry whose type cannot be read is just
        // left out. Both tests follow symbolic links, so a link to a folder is listed as a
        // subfolder.
        std::error_code typeError;
        if (entry.is_directory(typeError))
            listing.subfolders.push_back(file);
        else if (entry.is_regular_file(typeError) && ui::toJuceString(name).endsWithIgnoreCase(".xml"))
            listing.presetFiles.push_back(file);
    }
    sortByName(listing.presetFiles);
    sortByName(listing.subfolders);
    return listing;
}
} // namespace kelm::presets
