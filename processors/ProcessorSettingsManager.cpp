/*
 * Holds a processor's settings history, its A/B alternate and its presets. Undo, redo and the A/B
 * swap all work on whole snapshots, which captureState writes and restoreState reads back in the
 * same order. Presets are found by scanning the factory and user folders into a flat list and a
 * tree whose nodes carry indices into that list. Selecting one pushes an undo snapshot, resets the
 * parameters to their defaults and then applies the file's values on top. initialise must run
 * first: it sets the owner that the other operations need, and most of them do nothing without it.
 */
#include "processors/ProcessorSettingsManager.h"

#include "processors/PresetFileFormat.h"
#include "processors/PresetFolders.h"
#include "ui/Strings.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kelm
{
namespace
{
const juce::Identifier presetFolderType("PresetFolder");
const juce::Identifier presetType("Preset");
const juce::Identifier nameProperty("Name");
const juce::Identifier indexProperty("Index");

/** The first child element of that name, letter case ignored. */
juce::XmlElement* findChildIgnoringCase(juce::XmlElement& parent, const juce::String& name)
{
    for (auto* child : parent.getChildIterator())
        if (!child->isTextElement() && child->getTagName().equalsIgnoreCase(name))
            return child;
    return nullptr;
}

/** The value of the first attribute of each of the names (compared exactly, as JUCE 7's look-up by name does), none
    where the element has no such attribute, found in one walk of its attribute list that counts each node it passes
    in visits. JUCE keeps the list without an iterator and reaches the node at an index by passing every node before
    it, so the walk takes each node from the head and removes it: the element is left without attributes. */
template <std::size_t count>
std::array<std::optional<juce::String>, count> takeAttributes(juce::XmlElement& element,
                                                              const char* const (&names)[count], std::size_t& visits)
{
    std::array<std::optional<juce::String>, count> values;
    // A parsed attribute always has a name: an empty one is the end of the list.
    for (juce::String name = element.getAttributeName(0); name.isNotEmpty(); name = element.getAttributeName(0))
    {
        ++visits;
        for (std::size_t i = 0; i < count; ++i)
            if (!values[i] && name == names[i])
                values[i] = element.getAttributeValue(0);
        // Removing the head makes the next attribute number 0, so n attributes cost n visits,
        // where reading them by rising index would pass 1 + 2 + ... + n nodes.
        element.removeAttribute(juce::Identifier(name));
    }
    return values;
}

/** A preset value as a float; values beyond the float range become its limits (the parameter clamps them). */
float toParameterValue(double value)
{
    // Converting a double beyond the float range is undefined in C++, so the clamp has to come
    // before the cast.
    constexpr double largest = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(value, -largest, largest));
}
} // namespace

ProcessorSettingsManager::ProcessorSettingsManager() = default;

ProcessorSettingsManager::~ProcessorSettingsManager() = default;

void ProcessorSettingsManager::initialise(audio::BaseAudioProcessor& processor)
{
    owner = &processor;
    // Both sides of the A/B comparison start out equal. The owner must be set by now, as
    // captureState writes nothing without one.
    alternateSettings = captureToNewStream();

    const juce::String processorName = ui::toJuceString(processor.getName());
    factoryPresetFolder = presets::getFactoryPresetFolder(processorName);
    userPresetFolder = presets::getUserPresetFolder(processorName);
    if (!userPresetFolder.isDirectory())
        userPresetFolder.createDirectory();

    presetTree = juce::ValueTree("Root");
    rebuildPresetTree();

    // rebuildPresetTree has just set resetPresetIndex, so this can't move above it. The name is
    // assigned directly and no listener is told.
    currentPresetIndex = resetPresetIndex;
    if (currentPresetIndex >= 0 && currentPresetIndex < static_cast<int>(presets.size()))
        currentPresetName = presets[static_cast<std::size_t>(currentPresetIndex)].name;
}

audio::BaseCustomData* ProcessorSettingsManager::getCustomDataOwner() const
{
    // Gives null for a processor without custom data, and for a null owner; callers then leave out
    // the custom data part.
    return dynamic_cast<audio::BaseCustomData*>(owner);
}

// Writes the processor's state, the custom data segments if it has any, the marker and the preset
// name. restoreState relies on exactly this order, so a new part must be added to both.
bool ProcessorSettingsManager::captureState(const std::shared_ptr<files::MemoryStream>& stream)
{
    if (owner == nullptr || stream == nullptr)
        return false;
    stream->setPosition(0);
    bool complete = owner->saveState(stream);
    if (auto* customData = getCustomDataOwner())
    {
        std::vector<audio::CustomDataSegment> segments;
        customData->getCustomData(segments);
        // The call stands before && so that it is made even when an earlier part has failed; the
        // parts below do the same.
        complete = audio::writeCustomDataSegments(*stream, segments) && complete;
    }
    complete = files::writeValue(*stream, snapshotNameMarker) && complete;
    complete = files::writeString(*stream, ui::toStdString(currentPresetName)) && complete;
    return complete;
}

std::shared_ptr<files::MemoryStream> ProcessorSettingsManager::captureToNewStream()
{
    // The result of captureState is not passed on: callers get a stream in any case, an empty one
    // when there is no owner.
    auto stream = std::make_shared<files::MemoryStream>();
    captureState(stream);
    return stream;
}

// Reads the parts in the order captureState wrote them, each starting where the previous one
// ended. A failure part way returns false but leaves the earlier parts applied.
bool ProcessorSettingsManager::restoreState(const std::shared_ptr<files::MemoryStream>& stream)
{
    if (owner == nullptr || stream == nullptr || stream->getSize() < 16)
        return false;
    stream->setPosition(0);
    // Without the processor's part its end is unknown, so nothing after it can be found.
    if (!owner->loadState(stream))
        return false;
    owner->parametersChanged();

    if (auto* customData = getCustomDataOwner())
    {
        std::vector<audio::CustomDataSegment> segments;
        // At this point the parameters are already restored, while custom data and preset name
        // still have their old values.
        if (!audio::readCustomDataSegments(*stream, segments))
            return false;
        customData->setCustomData(segments);
    }

    const std::int64_t markerPosition = stream->getPosition();
    // The name is optional: more than the marker's 8 bytes must remain. At position 100, a stream
    // of 108 bytes is taken as ending without a name, and one of 109 is examined.
    if (markerPosition + 8 < stream->getSize())
    {
        std::uint64_t marker = 0;
        std::string name;
        if (files::readValue(*stream, marker) && marker == snapshotNameMarker)
        {
            if (files::readString(*stream, name))
                currentPresetName = ui::toJuceString(name);
        }
        else
        {
            // Bytes that are not the marker belong to something else, so the position goes back to
            // where they begin.
            stream->setPosition(markerPosition);
        }
    }
    return true;
}

// Must be called before the change it is to undo, since it captures the state as it is now. A new
// step also makes the redo snapshots obsolete, as they follow from a state that is being left.
void ProcessorSettingsManager::pushUndoState()
{
    if (owner == nullptr)
        return;
    undoSnapshots.push_back(captureToNewStream());
    redoSnapshots.clear();
}

void ProcessorSettingsManager::undo()
{
    stepThroughHistory(undoSnapshots, redoSnapshots);
}

void ProcessorSettingsManager::redo()
{
    stepThroughHistory(redoSnapshots, undoSnapshots);
}

// Moves one step either way; undo and redo differ only in which list is which. With S1 and S2 in
// from and the processor at S3, S3 goes onto to, S2 is restored and S1 remains.
void ProcessorSettingsManager::stepThroughHistory(SnapshotList& from, SnapshotList& to)
{
    if (owner == nullptr || from.empty())
        return;
    to.push_back(captureToNewStream());
    // Copies the shared pointer, because a reference into the list would dangle after pop_back.
    const auto snapshot = from.back();
    from.pop_back();
    restoreState(snapshot);
}

void ProcessorSettingsManager::swapSettings()
{
    if (owner == nullptr)
        return;
    // Captured before the restore overwrites it, and stored only afterwards, because restoreState
    // still reads the old alternate.
    auto current = captureToNewStream();
    restoreState(alternateSettings);
    alternateSettings = std::move(current);
}

void ProcessorSettingsManager::copySettings()
{
    if (owner == nullptr)
        return;
    alternateSettings = captureToNewStream();
}

// Excluded parameters keep their current values, and custom data is replaced by an empty list. It
// leaves notifyStateLoaded to its callers, which have more to change first.
void ProcessorSettingsManager::resetToDefaults()
{
    if (owner == nullptr)
        return;
    const int count = owner->getNumParameters();
    for (int index = 0; index < count; ++index)
        if (owner->isParameterValid(index) && !excludedParameters.contains(index))
            owner->resetParameter(index, true, nullptr);
    if (auto* customData = getCustomDataOwner())
        customData->setCustomData({});
}

void ProcessorSettingsManager::setExcludedParameters(const std::set<int>& indices)
{
    excludedParameters = indices;
}

void ProcessorSettingsManager::addListener(Listener* listener)
{
    // Listeners are not owned and not checked for duplicates: one added twice is told twice.
    listeners.push_back(listener);
}

void ProcessorSettingsManager::removeListener(Listener* listener)
{
    // Removes every entry for this listener, so a single call undoes repeated additions.
    std::erase(listeners, listener);
}

void ProcessorSettingsManager::setPresetName(const juce::String& name)
{
    currentPresetName = name;
    // A copy, so that a listener may remove itself while it is told.
    const std::vector<Listener*> toTell = listeners;
    for (Listener* listener : toTell)
        listener->presetNameChanged(currentPresetName);
}

// Builds the flat list and the tree together, so that each preset node's index is its position in
// presets. The reset entry goes in first and therefore has index 0. A ValueTree copy shares its
// data, so children added to the two folder nodes after they are attached still appear in
// presetTree.
void ProcessorSettingsManager::rebuildPresetTree()
{
    presetTree.removeAllChildren(nullptr);
    presets.clear();

    juce::ValueTree factoryNode(presetFolderType);
    factoryNode.setProperty(nameProperty, ui::translate("Factory presets"), nullptr);
    juce::ValueTree userNode(presetFolderType);
    userNode.setProperty(nameProperty, ui::translate("User presets"), nullptr);
    presetTree.addChild(factoryNode, 0, nullptr);
    presetTree.addChild(userNode, 1, nullptr);

    const juce::String resetName = ui::translate("Reset");
    juce::ValueTree resetNode(presetType);
    resetNode.setProperty(nameProperty, resetName, nullptr);
    resetNode.setProperty(indexProperty, 0, nullptr);
    factoryNode.addChild(resetNode, 0, nullptr);
    presets.push_back({resetName, resetPresetPath});
    resetPresetIndex = 0;

    scanPresetFolder(factoryPresetFolder, factoryNode, true);
    scanPresetFolder(userPresetFolder, userNode, false);
}

// Goes one level deep: presets directly in a subfolder are added, folders inside it are not
// followed. Indices follow the scan, not the display. For a factory folder with preset P and a
// subfolder S holding Q, P gets index 1 and Q index 2, while the tree shows S, P, then the reset
// entry.
void ProcessorSettingsManager::scanPresetFolder(const juce::File& folder, juce::ValueTree& node, bool translated)
{
    const presets::PresetFolderListing listing = presets::listPresetFolder(folder);
    addPresetFiles(listing.presetFiles, node, translated);
    int position = 0;
    for (const juce::File& subfolder : listing.subfolders)
    {
        juce::ValueTree subfolderNode(presetFolderType);
        addPresetFiles(presets::listPresetFolder(subfolder).presetFiles, subfolderNode, translated);
        const juce::String name = subfolder.getFileName();
        subfolderNode.setProperty(nameProperty, translated ? ui::translate(name) : name, nullptr);
        // In front of the folder's own presets.
        node.addChild(subfolderNode, position++, nullptr);
    }
}

void ProcessorSettingsManager::addPresetFiles(const std::vector<juce::File>& files, juce::ValueTree& node,
                                              bool translated)
{
    int position = 0;
    for (const juce::File& file : files)
    {
        const juce::String stem = file.getFileNameWithoutExtension();
        const juce::String name = translated ? ui::translate(stem) : stem;
        juce::ValueTree presetNode(presetType);
        presetNode.setProperty(nameProperty, name, nullptr);
        // Taken before the push_back below, so it is the position the new entry is about to get.
        presetNode.setProperty(indexProperty, static_cast<int>(presets.size()), nullptr);
        // Before whatever the node held already, so the factory folder's reset entry ends up last.
        node.addChild(presetNode, position++, nullptr);
        presets.push_back({name, file.getFullPathName()});
    }
}

// The undo snapshot comes first, while the old settings and name are still in place. The reset
// entry has no file to load, so it is handled before the path is looked at.
void ProcessorSettingsManager::selectPreset(int index)
{
    if (owner == nullptr)
        return;
    pushUndoState();
    // Set before loading, so that after a preset that fails to load, next and previous carry on
    // from it and don't try it again.
    currentPresetIndex = index;
    if (index == resetPresetIndex)
    {
        resetToDefaults();
        setPresetName(presets.empty() ? juce::String() : presets.front().name);
        owner->notifyStateLoaded();
        return;
    }
    if (index < 0 || index >= static_cast<int>(presets.size()))
        return;
    // A copy, because its name is still needed after the parameters are applied, whatever happens
    // to the list meanwhile.
    const PresetEntry entry = presets[static_cast<std::size_t>(index)];
    if (juce::File::isAbsolutePath(entry.path))
        loadPresetFile(juce::File(entry.path), entry);
}

void ProcessorSettingsManager::selectPreviousPreset()
{
    const int count = static_cast<int>(presets.size());
    // The remainder of a negative number is negative in C++, so count is added back: with 5
    // presets and index 0, -1 % 5 is -1, and (-1 + 5) % 5 selects 4.
    if (count > 0)
        selectPreset(((currentPresetIndex - 1) % count + count) % count);
}

void ProcessorSettingsManager::selectNextPreset()
{
    const int count = static_cast<int>(presets.size());
    // Wraps at the end: with 5 presets, index 4 is followed by 5 % 5 = 0, the reset entry.
    if (count > 0)
        selectPreset(((currentPresetIndex + 1) % count + count) % count);
}

// The owner must not be null; savePresetFile checks that. Of each parameter, only id and value are
// read back by applyPresetDocument; unit and name are just written.
std::unique_ptr<juce::XmlElement> ProcessorSettingsManager::createPresetDocument() const
{
    auto root = std::make_unique<juce::XmlElement>("Preset");
    auto* parameterSettings = root->createNewChildElement("ParameterSettings");
    const int count = owner->getNumParameters();
    for (int index = 0; index < count; ++index)
    {
        // Skipped indices leave gaps in the ids, which is harmless because an id is the
        // parameter's index and not a running number.
        if (!owner->isParameterValid(index))
            continue;
        const audio::ParameterInfo info = owner->getParameterInfo(index);
        auto* parameter = parameterSettings->createNewChildElement("Parameter");
        parameter->setAttribute("id", index);
        parameter->setAttribute("unit", ui::toJuceString(info.unit));
        parameter->setAttribute("value", juce::String(presets::formatPresetValue(owner->getParameterValue(index))));
        parameter->setAttribute("name", ui::toJuceString(info.name));
    }

    auto* customDataElement = root->createNewChildElement("CustomData");
    if (auto* customData = getCustomDataOwner())
    {
        std::vector<audio::CustomDataSegment> segments;
        customData->getCustomData(segments);
        for (const audio::CustomDataSegment& segment : segments)
        {
            const juce::String name = ui::toJuceString(segment.name);
            // A segment that cannot be an element name cannot be saved; no file beats one that loses data.
            if (!juce::XmlElement::isValidXmlName(name))
                return nullptr;
            const char* data = segment.stream != nullptr ? segment.stream->getData() : nullptr;
            // A segment without a stream is still written, with no bytes, so its name is kept.
            const auto size = segment.stream != nullptr ? static_cast<std::size_t>(segment.stream->getSize()) : 0;
            customDataElement->createNewChildElement(name)->setAttribute("binaryData",
                                                                         presets::encodeBinaryText(data, size));
        }
    }
    return root;
}

bool ProcessorSettingsManager::savePresetFile(const juce::File& file)
{
    if (owner == nullptr || file == juce::File())
        return false;
    std::string text;
    // The whole text is built before the file is touched, so a document that can't be made leaves
    // an existing preset as it was.
    try
    {
        const auto document = createPresetDocument();
        if (document == nullptr)
            return false;
        text = presets::presetDocumentToText(*document);
    }
    catch (const std::exception&)
    {
        return false;
    }
    if (!presets::replaceFileContent(file, text))
        return false;
    // The name changes only once the file is written. It is assigned directly, so
    // presetNameChanged is not called.
    currentPresetName = file.getFileNameWithoutExtension();
    return true;
}

// A file that can't be read or has no parameter section is refused before anything changes. From
// applyPresetDocument on, a failure leaves the processor partly changed.
bool ProcessorSettingsManager::loadPresetFile(const juce::File& file, const PresetEntry& entry)
{
    if (owner == nullptr)
        return false;
    lastPresetLoadStats = {};
    const auto root = presets::readPresetDocument(file);
    if (root == nullptr)
        return false;
    juce::XmlElement* parameterSettings = findChildIgnoringCase(*root, "ParameterSettings");
    if (parameterSettings == nullptr)
        return false;
    try
    {
        applyPresetDocument(*root, *parameterSettings);
        // Reached only if applying didn't throw, so a failed load keeps the old name and tells no
        // listener. The entry's name comes first because it may be translated, unlike the file's.
        setPresetName(entry.name.isNotEmpty() ? entry.name : file.getFileNameWithoutExtension());
    }
    catch (const std::exception&)
    {
        // What was applied before the failure stays applied, as with any partial load.
        return false;
    }
    return true;
}

// Works in two passes: it collects the writes from the file, then applies the last one for each
// parameter. Throws std::out_of_range for an id the processor doesn't have; loadPresetFile turns
// that into false.
void ProcessorSettingsManager::applyPresetDocument(juce::XmlElement& root, juce::XmlElement& parameterSettings)
{
    // Parameters the file does not mention are at their defaults afterwards, not at their previous values.
    resetToDefaults();
    struct Write
    {
        int index;
        float value;
    };
    std::vector<Write> writes;
    // A write can rebuild a processor's whole design, so a parameter the file writes again and again is applied
    // once, with its last value, where its last write stands; the order of different parameters is kept.
    std::vector<std::size_t> lastWrite(static_cast<std::size_t>(std::max(owner->getNumParameters(), 0)));
    bool unknownParameter = false;
    for (auto* element : parameterSettings.getChildIterator())
    {
        // The tag name isn't checked: any child with an id counts as a parameter, and text between
        // elements drops out here for lack of one.
        const auto [idText, valueText] = takeAttributes(*element, {"id", "value"}, lastPresetLoadStats.attributeVisits);
        if (!idText)
            continue;
        const std::int64_t id = presets::parsePresetInteger(*idText);
        if (id < 0)
            continue;
        // Checked while the id is still 64 bits wide, since the cast to int could turn a huge id
        // into a valid index.
        const bool inIntRange = id <= std::numeric_limits<int>::max();
        if (inIntRange && excludedParameters.contains(static_cast<int>(id)))
            continue;
        if (!inIntRange || id >= owner->getNumParameters())
        {
            // Ends the reading but not the method: the writes collected so far are applied below
            // before the exception is thrown. With 10 parameters, id 10 ends up here, while -1 was
            // merely skipped.
            unknownParameter = true;
            break;
        }
        const double value = valueText ? presets::parsePresetValue(*valueText) : 0.0;
        // Holds the position of the latest write for this id, overwriting an earlier one.
        lastWrite[static_cast<std::size_t>(id)] = writes.size();
        writes.push_back({static_cast<int>(id), toParameterValue(value)});
    }
    // For writes 3 = 0.1, 5 = 0.7, 3 = 0.9, lastWrite holds 2 for parameter 3 and 1 for parameter
    // 5, so position 0 is passed over and 5 is set before 3.
    for (std::size_t position = 0; position < writes.size(); ++position)
        if (lastWrite[static_cast<std::size_t>(writes[position].index)] == position)
            owner->setParameterValue(writes[position].index, writes[position].value, nullptr, true);
    // What came before the unknown id stays applied, as with any partial load.
    if (unknownParameter)
        throw std::out_of_range("Parameter index");
    owner->notifyStateLoaded();

    auto* customData = getCustomDataOwner();
    juce::XmlElement* customDataElement = findChildIgnoringCase(root, "CustomData");
    // Without a CustomData element, the custom data stays as resetToDefaults left it.
    if (customData == nullptr || customDataElement == nullptr)
        return;
    std::vector<audio::CustomDataSegment> segments;
    for (auto* element : customDataElement->getChildIterator())
    {
        if (element->isTextElement())
            continue;
        // An element without binaryData still yields a segment, with no bytes.
        const auto [text] = takeAttributes(*element, {"binaryData"}, lastPresetLoadStats.attributeVisits);
        const juce::MemoryBlock bytes = text ? presets::decodeBinaryText(*text) : juce::MemoryBlock();
        segments.emplace_back(ui::toStdString(element->getTagName()), bytes.getData(),
                              static_cast<int>(bytes.getSize()));
    }
    customData->setCustomData(segments);
}
} // namespace kelm
