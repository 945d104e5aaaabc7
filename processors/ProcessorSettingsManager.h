#pragma once

#include "core/MemoryStream.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/CustomData.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace kelm
{
/** Everything a processor editor's header bar offers beyond the parameters: unlimited undo and redo of whole
    settings, a second settings slot for A/B comparison, the current preset's name and number, and the factory
    and user presets with their folder tree and files.

    The second base of every catalogue processor with an editor; the processor calls initialise(*this) at the
    end of its constructor. A settings snapshot is a memory stream holding, little-endian: the processor's
    saveState; for a processor that is also a BaseCustomData, an int32 segment count and per segment int32 name
    length, name, int32 data length and data; the 8 marker bytes 3E 47 43 09 4A AF 04 87; an int32 length and
    the UTF-8 preset name.

    Presets: number 0 is the built-in "Reset"; then the factory folder's files, each factory subfolder's files,
    the user folder's files and each user subfolder's files, every folder in name order (letter case ignored).
    Factory names pass through the translation hook, user names do not.

    Message thread only. Parameter values are atomic in the processor, so audio keeps running while settings are
    captured or restored. Before initialise every operation does nothing (and returns false). */
class ProcessorSettingsManager
{
public:
    /** Told when the current preset's name changes (the header bar shows it). */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void presetNameChanged(const juce::String& name) = 0;
    };

    /** One entry of the preset list. */
    struct PresetEntry
    {
        juce::String name;
        /** The file's full path, or resetPresetPath for the reset entry. */
        juce::String path;
    };

    static constexpr std::uint64_t snapshotNameMarker = 0x8704AF4A0943473Eull;
    static constexpr const char* resetPresetPath = "#RESET#";

    ProcessorSettingsManager();
    virtual ~ProcessorSettingsManager();
    ProcessorSettingsManager(const ProcessorSettingsManager&) = delete;
    ProcessorSettingsManager& operator=(const ProcessorSettingsManager&) = delete;

    /** Binds the manager to its processor (not owned; it must outlive nothing here, as the manager is its base),
        keeps the current settings (the defaults, at construction) as the other A/B side, finds the preset folders,
        creates the user folder when missing (a failure is ignored), builds the preset list and tree, and makes
        the reset entry the current preset without telling anyone. Reads the factory folder, never writes it. */
    void initialise(audio::BaseAudioProcessor& processor);

    /** Writes a snapshot of the current settings from position 0; a longer stream keeps its tail (the snapshot
        is read by its own lengths). True when every byte was taken. */
    bool captureState(const std::shared_ptr<files::MemoryStream>& stream);

    /** Applies a snapshot: the processor's loadState (its listeners hear stateLoaded), parametersChanged, the
        custom data, and the stored preset name, which nobody is told of. A stream under 16 bytes changes nothing
        and gives false; so does one whose processor state cannot be read. Counts are bounded by the bytes
        left. */
    bool restoreState(const std::shared_ptr<files::MemoryStream>& stream);

    /** Records the current settings as an undo step (call before every change the user makes) and empties the
        redo list. No limit on the number of steps. */
    void pushUndoState();
    /** Returns to the settings of the last undo step, keeping the current ones for redo; nothing without one. */
    void undo();
    /** The mirror of undo; the rest of the redo list stays. */
    void redo();
    bool canUndo() const noexcept { return !undoSnapshots.empty(); }
    bool canRedo() const noexcept { return !redoSnapshots.empty(); }
    int getNumUndoSteps() const noexcept { return static_cast<int>(undoSnapshots.size()); }
    int getNumRedoSteps() const noexcept { return static_cast<int>(redoSnapshots.size()); }

    /** Exchanges the current settings with the other A/B side; twice returns to the first. No undo step. */
    void swapSettings();
    /** Copies the current settings over the other A/B side. */
    void copySettings();

    /** Every valid parameter that is not excluded back to its default (listeners told), and the custom data
        emptied. */
    void resetToDefaults();

    /** Parameter indices that resetting and preset loading leave alone. */
    void setExcludedParameters(const std::set<int>& indices);
    const std::set<int>& getExcludedParameters() const noexcept { return excludedParameters; }

    /** Appends (no duplicate check). */
    void addListener(Listener* listener);
    /** Removes every entry equal to listener. */
    void removeListener(Listener* listener);

    /** Sets the current preset name and tells every listener in order. */
    void setPresetName(const juce::String& name);
    const juce::String& getPresetName() const noexcept { return currentPresetName; }
    int getCurrentPresetIndex() const noexcept { return currentPresetIndex; }

    /** The preset list, indexed by preset number. */
    const std::vector<PresetEntry>& getPresets() const noexcept { return presets; }

    /** "Root" with two "PresetFolder" children (factory, then user); a "PresetFolder" holds its subfolders'
        "PresetFolder" nodes, then one "Preset" ("Name", "Index") per file; the factory folder ends with the reset
        entry. */
    juce::ValueTree& getPresetTree() noexcept { return presetTree; }
    const juce::File& getUserPresetFolder() const noexcept { return userPresetFolder; }
    const juce::File& getFactoryPresetFolder() const noexcept { return factoryPresetFolder; }

    /** Expires when the manager, and so its processor, is destroyed: controls bound to the processor check it
        instead of reaching a deleted processor. */
    std::weak_ptr<const void> getLifetimeToken() const noexcept { return lifetime; }

    /** Rebuilds the list and the tree from the two folders as they are now (the preset menu does so each time
        it opens). The current preset number is not adjusted. */
    void rebuildPresetTree();

    /** Records an undo step, then loads preset number index: the reset entry resets to the defaults and tells
        the settings listeners the name and the processor's listeners stateLoaded; any other number loads its
        file. A number outside the list loads nothing (the undo step stays). */
    void selectPreset(int index);
    /** The preset before the current one, wrapping from the reset entry to the last preset. */
    void selectPreviousPreset();
    /** The preset after the current one, wrapping from the last preset to the reset entry. */
    void selectNextPreset();

    /** Writes the current settings as a preset file: into a hidden temporary file beside it, put on the disk and
        renamed over it, so a failure (false) leaves an existing file as it was. On success the current preset
        name becomes the file's stem; nobody is told (the export command does that). */
    bool savePresetFile(const juce::File& file);

    /** Loads a preset file: unreadable, larger than 64 MiB, not XML or without a "ParameterSettings" element
        (any letter case) gives false and changes nothing. Otherwise every parameter goes to its default first,
        then each "Parameter" element with an "id" attribute (exact case) sets its value (negative and excluded
        ids skipped; a parameter written more than once is set once, to its last value, in the place of that last
        write), the processor's listeners hear stateLoaded, the custom data is taken from the "CustomData"
        element's children, and the preset name becomes entry.name, or the file's stem when that is empty, told
        to every settings listener. An id the processor does not have ends the load with false, what came before
        it applied. The working directory is left alone. */
    bool loadPresetFile(const juce::File& file, const PresetEntry& entry);

    /** The work of the last loadPresetFile, for tests that bound it by the file's size. */
    struct PresetLoadStats
    {
        /** Attribute nodes passed. JUCE keeps an element's attributes in a linked list with no iterator: reaching
            the attribute at index i passes i + 1 nodes; counting them or finding one by name passes all of them.
            The load passes each node once, taking it from the head of its list. */
        std::size_t attributeVisits = 0;
    };
    const PresetLoadStats& getLastPresetLoadStats() const noexcept { return lastPresetLoadStats; }

private:
    using SnapshotList = std::vector<std::shared_ptr<files::MemoryStream>>;

    audio::BaseCustomData* getCustomDataOwner() const;
    /** Keeps the current settings at the end of to, then restores and drops the last snapshot of from. */
    void stepThroughHistory(SnapshotList& from, SnapshotList& to);
    std::shared_ptr<files::MemoryStream> captureToNewStream();
    void scanPresetFolder(const juce::File& folder, juce::ValueTree& node, bool translated);
    void addPresetFiles(const std::vector<juce::File>& files, juce::ValueTree& node, bool translated);
    std::unique_ptr<juce::XmlElement> createPresetDocument() const;
    /** Applies a document read for this load alone: its elements' attributes are taken up as they are read. */
    void applyPresetDocument(juce::XmlElement& root, juce::XmlElement& parameterSettings);

    audio::BaseAudioProcessor* owner = nullptr;
    std::vector<Listener*> listeners;
    std::shared_ptr<files::MemoryStream> alternateSettings;
    SnapshotList undoSnapshots;
    SnapshotList redoSnapshots;
    int currentPresetIndex = 0;
    juce::String currentPresetName;
    std::set<int> excludedParameters;
    std::vector<PresetEntry> presets;
    juce::File factoryPresetFolder;
    juce::File userPresetFolder;
    juce::ValueTree presetTree{"Root"};
    int resetPresetIndex = 0;
    std::shared_ptr<const int> lifetime = std::make_shared<const int>(0);
    PresetLoadStats lastPresetLoadStats;
};
} // namespace kelm
