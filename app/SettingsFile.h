#pragma once

#include "core/PropertyContainer.h"
#include "formats/MediaFormatRegistry.h"
#include "ui/PropertyContainerXml.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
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

/** (child element name, property id) pairs in the order they are written (kelm::ui::PropertyKeyList). */
using PropertyKeyList = kelm::ui::PropertyKeyList;

PropertyKeyList toKeyList(const std::list<std::pair<std::string, int>>& keys);
PropertyKeyList toKeyList(const std::vector<kelm::files::BaseMediaFileFormat::SettingsKey>& keys);

/** "Sonaflint2.xml" in "Kelm Digital" under the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config), XML,
    written 3000 ms after the last change. */
juce::PropertiesFile::Options getSettingsFileOptions();

/** Every settings write calls hook between its flushed temporary file and the rename over the target (none by
    default): the seam at which a test stops a writer, so that its kill lands inside a write. Set it before any
    write. */
void setBetweenWriteAndRenameHook(void (*hook)());

/** A settings file larger than this is not read: it is treated as damaged. */
inline constexpr juce::int64 maximumSettingsFileBytes = 16 * 1024 * 1024;

/** The most plug-ins a stored plug-in list may hold. JUCE's KnownPluginList compares each plug-in it adds with every
    one added before, so that loading a list takes time quadratic in its length; real lists hold a few hundred. */
inline constexpr int maximumKnownPlugins = 4096;

/** The most characters JUCE may compare to load a stored plug-in list: each plug-in's file is compared with every
    earlier one's up to the first character that differs, so that files sharing long beginnings cost more than their
    count. A list of the longest length with the folder names real lists share stays far below. */
inline constexpr std::uint64_t maximumPluginListComparisons = std::uint64_t{1} << 28;

/** The application's settings file: JUCE's property set, in JUCE's XML layout, read and written by our own code so
    that a damaged file can neither stop the start nor be lost.

    Reading, at construction: a symbolic link is followed to the file it names, and that file is the one written;
    temporary files that a killed write left in its folder are removed; a file larger than maximumSettingsFileBytes,
    nested deeper than kelm::xml::maximumNestingDepth, empty, or not a well-formed "PROPERTIES" document is damaged:
    it is copied to "<name>.damaged" beside it (replacing an older copy), and the set starts empty. So is a file that
    uses more than kelm::xml::maximumDistinctNames element and attribute names (JUCE's parser keeps every name in a
    sorted pool, inserting each new one in time linear in the pool). A plug-in list (pluginListKey) that holds more
    than maximumKnownPlugins plug-ins or would cost more than maximumPluginListComparisons to load is not read: the
    list alone reads as its default (none), every other setting is read, the reason is kept
    (getPluginListResetReason) and the file is copied beside it as a damaged one is. A value held as text ("val")
    that is XML beyond those bounds, or nested deeper than kelm::xml::maximumNestingDepth, reads as its default, as
    one with text among its elements does. Reading is linear in the file's size; a key listed twice keeps its last
    value.

    Writing: a new temporary file in the target's folder, flushed to the disk, renamed over the target; on failure
    the target is left as it was and the reason is kept. Changes are written millisecondsBeforeSaving after the last
    one, at saveIfChanged and at destruction. Message thread only. */
class SettingsFile final : public juce::PropertiesFile
{
public:
    enum class LoadOutcome
    {
        read,
        absent,
        damaged
    };

    explicit SettingsFile(const juce::File& path, int millisecondsBeforeSaving = 3000);
    ~SettingsFile() override;

    LoadOutcome getLoadOutcome() const noexcept { return loadOutcome; }
    /** Why a damaged file was not read, in a sentence; empty otherwise. */
    const juce::String& getDamageReason() const noexcept { return damageReason; }
    /** Why the stored plug-in list was not read (it then reads as none, and the rest of the file is read), in a
        sentence like getDamageReason's; empty when the list was read or there was none. */
    const juce::String& getPluginListResetReason() const noexcept { return pluginListResetReason; }
    /** The copy of a damaged file, or of one whose plug-in list was not read, or a null file when there is none
        (neither, or the copy failed). */
    const juce::File& getDamagedCopy() const noexcept { return damagedCopy; }
    /** The file that is read and written: the path given, or the file its symbolic link names. */
    const juce::File& getTargetFile() const noexcept { return targetFile; }

    /** Why the settings cannot be written, from the check at construction or the last failed write; empty while
        they can. The check creates and removes a file in the target's folder. */
    const juce::String& getSaveProblem() const noexcept { return saveProblem; }

    /** Writes now when anything changed since the last write; true when the file then holds every value. */
    bool saveIfChanged();
    /** Writes now; false (the reason in getSaveProblem) when the file could not be replaced. */
    bool saveNow();

protected:
    void propertyChanged() override;

private:
    class SaveTimer final : public juce::Timer
    {
    public:
        explicit SaveTimer(SettingsFile& owner) : file(owner) {}
        void timerCallback() override;

    private:
        SettingsFile& file;
    };

    void load();
    void markDamaged(const juce::String& reason);
    /** Copies the file as read to "<name>.damaged" beside it, and asks for a write. */
    void keepCopy();
    void removeStaleTemporaryFiles() const;
    void checkWritable();
    std::string createDocumentText();

    juce::File requestedFile;
    juce::File targetFile;
    int saveDelayMs;
    LoadOutcome loadOutcome = LoadOutcome::absent;
    juce::String damageReason;
    juce::String pluginListResetReason;
    juce::File damagedCopy;
    juce::String saveProblem;
    SaveTimer saveTimer{*this};
};

/** Writes the group under key (kelm::ui::writePropertyGroup), replacing what was there. */
void savePropertyGroup(juce::PropertySet& settings, const kelm::PropertyContainer& container, const juce::String& key,
                       const PropertyKeyList& keys);

/** Reads the group under key into the container's existing properties (kelm::ui::readPropertyGroup): the
    container's hook and its listeners hear each id read; values the container refuses (not its type, not finite,
    outside its limits) keep the old value. A missing key or text that is not XML changes nothing. */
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
