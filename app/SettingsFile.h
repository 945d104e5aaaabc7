#pragma once

#include "core/PropertyContainer.h"
#include "formats/MediaFormatRegistry.h"

#include <juce_data_structures/juce_data_structures.h>

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/** The per-user settings file and the property group, the one format of our own stored in it: a property container
    as one element named after its key, with one child per listed property that the container holds, in list order,
    whose only attribute "Value" is the property's text. Message thread only. */
namespace settings
{
/** The keys the application itself writes; formats and analyzers add their own groups. */
inline constexpr const char* audioSetupKey = "AUDIOSETUP";
inline constexpr const char* pluginListKey = "PLUGINLIST64";
inline constexpr const char* mainWindowPositionKey = "mainWindowPosition";
inline constexpr const char* dockingStateKey = "DOCKING-STATE";
inline constexpr const char* levelMeterKey = "LEVELMETER";
inline constexpr const char* spectrumAnalyzerKey = "SPECTRUM-ANALYZER";
inline constexpr const char* loudnessMeterKey = "LOUDNESSMETER";

/** (child element name, property id) pairs in the order they are written; for a name listed twice the later id wins
    when reading. */
using PropertyKeyList = std::vector<std::pair<std::string, int>>;

PropertyKeyList toKeyList(const std::list<std::pair<std::string, int>>& keys);
PropertyKeyList toKeyList(const std::vector<kelm::files::BaseMediaFileFormat::SettingsKey>& keys);

/** "Sonaflint2.xml" in "Kelm Digital" under the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config), XML,
    written 3000 ms after the last change. */
juce::PropertiesFile::Options getSettingsFileOptions();

/** Writes the group under key, replacing what was there. */
void savePropertyGroup(juce::PropertySet& settings, const kelm::PropertyContainer& container, const juce::String& key,
                       const PropertyKeyList& keys);

/** Reads the group under key into the container's existing properties, each parsed in place into its own type;
    then the container's hook and its listeners hear the id. Children are matched by exact name; unlisted children,
    listed ids the container lacks and values that do not parse as the property's type (its value stays) are
    skipped; a child without "Value" reads the empty text. A missing key or text that is not XML changes nothing. */
void loadPropertyGroup(juce::PropertySet& settings, kelm::PropertyContainer& container, const juce::String& key,
                       const PropertyKeyList& keys);

/** A format's settings key from its untranslated name: upper case, spaces to "-", parentheses removed. */
juce::String getFormatSettingsKey(const std::string& englishName);

/** A registered format with options and the key they are saved under. */
struct FormatSettingsEntry
{
    std::shared_ptr<kelm::files::BaseMediaFileFormat> format;
    juce::String key;
};

/** The registry's formats that have options, with their keys, in registry order. Call it while no translation hook
    is installed: the keys come from the names as the formats give them, and must stay the English ones. */
std::vector<FormatSettingsEntry> collectFormatSettings(const kelm::files::MediaFormatRegistry& registry);
void loadFormatSettings(juce::PropertySet& settings, const std::vector<FormatSettingsEntry>& entries);
void saveFormatSettings(juce::PropertySet& settings, const std::vector<FormatSettingsEntry>& entries);

/** The global editing settings: the start-up defaults (temporary folder "Sonaflint2", the system's language), then
    the saved "EDITINGSETTINGS" group over them. */
void loadEditingSettings(juce::PropertySet& settings);
void saveEditingSettings(juce::PropertySet& settings);
} // namespace settings
