/*
 * Edits driver type, devices and buffer size in a private container and hands them to the device
 * manager when applied. The constructor fills the container from the current setup; the first
 * report of the driver-type row reaches valueEdited, which builds the device rows. Applying moves
 * the row values into the container and turns the stored indices back into device names. The cogs
 * buttons apply the page first and then edit the channel maps held by the audio I/O object.
 */
#include "audio_io/AudioDeviceSettingsComponent.h"

#include "dsp/signals/AudioFormat.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/properties/TabbedPropertyEditor.h"

#include <memory>

namespace
{
using kelm::ui::toStdString;
using kelm::ui::translate;
using Choices = std::vector<std::pair<std::string, int>>;

// U+F085, the cogs.
constexpr const char* cogsGlyph = "\xef\x82\x85";

std::shared_ptr<kelm::BasePropertyRepresentation> choiceRow(int id, const char* label, const Choices& choices)
{
    return std::make_shared<kelm::MultipleChoiceRepresentation<int>>(id, toStdString(translate(label)), choices);
}

std::shared_ptr<kelm::BasePropertyRepresentation> choiceRow(int id, const std::string& label, const Choices& choices)
{
    return std::make_shared<kelm::MultipleChoiceRepresentation<int>>(id, label, choices);
}

/** The device's channel names, or two generic ones ("Input channel 1", ...) when it names none. */
juce::StringArray channelNamesOrGeneric(juce::StringArray names, const char* generic1, const char* generic2)
{
    if (names.isEmpty())
        names = {translate(generic1), translate(generic2)};
    return names;
}

/** "Not assigned" (-1), then each channel name with its device channel index. */
Choices channelChoices(const juce::StringArray& names)
{
    // A stored -1 fails the range checks with which AudioIO builds its routes, so the channel gets
    // no device channel.
    Choices choices{{toStdString(translate("Not assigned")), -1}};
    for (int i = 0; i < names.size(); ++i)
        choices.emplace_back(toStdString(names[i]), i);
    return choices;
}

/** Entries that point beyond the device's channels become "Not assigned". */
void resetEntriesBeyond(kelm::PropertyContainer& map, int id, int channelCount)
{
    // With 2 device channels the valid entries are 0 and 1, so a stored 2 becomes -1. A missing
    // entry stays missing, and AudioIO then falls back to a default channel.
    if (map.hasValueOfType<int>(id) && map.getInt(id) >= channelCount)
        map.setInt(id, -1, true);
}

int intOrDefault(const kelm::PropertyContainer& container, int id, int defaultValue)
{
    return container.hasValueOfType<int>(id) ? container.getInt(id) : defaultValue;
}
} // namespace

AudioDeviceSettingsComponent::AudioDeviceSettingsComponent(AudioIO& io, int editorMode)
    : PropertyEditor(translate("Audio device settings"), nullptr, editorMode), audioIO(&io),
      deviceManager(&io.getDeviceManager())
{
    // The base is constructed before the settings member, so it starts without a container and
    // gets it here.
    setContainer(&settings);

    Choices driverTypes;
    const auto& types = deviceManager->getAvailableDeviceTypes();
    const auto currentTypeName = deviceManager->getCurrentAudioDeviceType();
    for (int i = 0; i < types.size(); ++i)
    {
        driverTypes.emplace_back(toStdString(types[i]->getTypeName()), i);
        if (types[i]->getTypeName() == currentTypeName)
            settings.setInt(driverTypeId, i, true);
    }
    if (auto* type = deviceManager->getCurrentDeviceTypeObject())
    {
        // Called only for what they store, the index of each side's current device; the returned
        // choices are dropped because valueEdited builds them again.
        buildDeviceChoices(*type, true);
        buildDeviceChoices(*type, false);
    }
    settings.setInt(bufferSizeId, audioIO->getDeviceSetup().bufferSize, true);

    // The device rows follow when the driver-type row reports its first selection (valueEdited).
    addRepresentations(
        {choiceRow(driverTypeId, "Driver type", driverTypes),
         std::make_shared<kelm::TextEditorRepresentation>(bufferSizeId, toStdString(translate("Buffer size")),
                                                          std::vector<std::string>{"256", "512", "1024", "2048"})});
}

AudioDeviceSettingsComponent::~AudioDeviceSettingsComponent()
{
    // settings goes before the editor part, which would otherwise unregister from a destroyed container.
    setContainer(nullptr);
}

juce::AudioIODeviceType* AudioDeviceSettingsComponent::deviceTypeAt(int index) const
{
    // The callers pass -1 when no driver type is stored, which answers null here.
    const auto& types = deviceManager->getAvailableDeviceTypes();
    return index >= 0 && index < types.size() ? types[index] : nullptr;
}

AudioDeviceSettingsComponent::Choices AudioDeviceSettingsComponent::buildDeviceChoices(juce::AudioIODeviceType& type,
                                                                                       bool forInputs)
{
    const auto names = type.getDeviceNames(forInputs);
    const auto& setup = audioIO->getDeviceSetup();
    const auto& chosenName = forInputs ? setup.inputDeviceName : setup.outputDeviceName;
    const int id = forInputs ? inputDeviceId : outputDeviceId;
    Choices choices;
    bool matched = false;
    for (int i = 0; i < names.size(); ++i)
    {
        // The value is the position in the type's name list. applyDeviceSettings asks the type for
        // that list again and looks the name up by this position, so the order must not change in
        // between.
        choices.emplace_back(toStdString(names[i]), i);
        if (names[i] == chosenName)
        {
            settings.setInt(id, i, true);
            matched = true;
        }
    }
    // Selects the first device when the setup's device is not in the list. With an empty list the
    // stored 0 names nothing, and applying then gives an empty device name.
    if (!matched)
        settings.setInt(id, 0, true);
    return choices;
}

void AudioDeviceSettingsComponent::valueEdited(int propertyId, const kelm::Variant& value)
{
    if (propertyId != driverTypeId)
        return;
    settings.setProperty(driverTypeId, value, true);
    auto* type = deviceTypeAt(intOrDefault(settings, driverTypeId, -1));
    if (type == nullptr)
        return;
    const auto inputChoices = buildDeviceChoices(*type, true);
    const auto outputChoices = buildDeviceChoices(*type, false);

    // The rows of the previous type go first, as the new ones use the same ids.
    removeElement(inputDeviceId);
    removeElement(outputDeviceId);
    // A button carries the id of its device row, and which is 1 for the input side and 0 for the
    // output side, as editChannelMap expects.
    const auto cogs = [this](int which)
    {
        return std::make_shared<kelm::ButtonRepresentation>(which == 1 ? inputDeviceId : outputDeviceId, cogsGlyph,
                                                            [this, which] { editChannelMap(which); });
    };
    if (type->hasSeparateInputsAndOutputs())
        addRepresentations({choiceRow(inputDeviceId, "Input device", inputChoices), cogs(1),
                            choiceRow(outputDeviceId, "Output device", outputChoices), cogs(0)});
    else
    {
        // One device serves both sides; its button opens the dialog on the output page.
        auto button =
            std::make_shared<kelm::ButtonRepresentation>(inputDeviceId, cogsGlyph, [this] { editChannelMap(0); });
        addRepresentations({choiceRow(inputDeviceId, "Input / output device", inputChoices), button});
    }
}

void AudioDeviceSettingsComponent::applyChanges()
{
    // The rows must write first, because applyDeviceSettings reads only the container.
    PropertyEditor::applyChanges();
    applyDeviceSettings();
}

bool AudioDeviceSettingsComponent::applyDeviceSettings()
{
    auto* type = deviceTypeAt(intOrDefault(settings, driverTypeId, -1));
    if (type == nullptr)
        return false;
    // The device manager looks device names up in its current type, so the type is switched before
    // a setup with the new names is handed over.
    deviceManager->setCurrentAudioDeviceType(type->getTypeName(), true);
    // The switch can change or close the device, so the channel counts and the channel masks in
    // the setup are brought up to date before the setup is used.
    audioIO->updateDeviceChannels();

    // A reference to the audio I/O object's own setup: the lines below change it before the
    // manager has agreed, which is why a refusal copies the manager's setup back.
    auto& setup = audioIO->getDeviceSetup();
    // StringArray's operator[] answers an empty name for an index outside the list.
    setup.inputDeviceName = type->getDeviceNames(true)[intOrDefault(settings, inputDeviceId, -1)];
    if (type->hasSeparateInputsAndOutputs())
        setup.outputDeviceName = type->getDeviceNames(false)[intOrDefault(settings, outputDeviceId, -1)];
    else
        setup.outputDeviceName = setup.inputDeviceName;
    // A missing size becomes 0; a 0 for size or rate leaves the choice to the device manager.
    setup.bufferSize = intOrDefault(settings, bufferSizeId, 0);
    setup.sampleRate = 0.0;

    const auto error = deviceManager->setAudioDeviceSetup(setup, true);
    if (error.isEmpty())
        return true;
    kelm::ui::showErrorMessage(error, this);
    setup = deviceManager->getAudioDeviceSetup();
    return false;
}

void AudioDeviceSettingsComponent::editChannelMap(int which)
{
    // The dialog lists the channels of the open device, so the choices on the page have to be in
    // force before it is built.
    PropertyEditor::applyChanges();
    if (!applyDeviceSettings())
        return;
    auto* device = deviceManager->getCurrentAudioDevice();
    if (device == nullptr)
        return;

    const auto inputNames = channelNamesOrGeneric(device->getInputChannelNames(), "Input channel 1", "Input channel 2");
    const auto outputNames =
        channelNamesOrGeneric(device->getOutputChannelNames(), "Output channel 1", "Output channel 2");
    auto& inputMap = audioIO->getInputChannelMap();
    auto& outputMap = audioIO->getOutputChannelMap();
    const auto mappedTypes = audioIO->getChannelMapTypes();

    // The mono input is reset like the others: a stale entry would otherwise show no selection.
    resetEntriesBeyond(inputMap, static_cast<int>(kelm::audio::ChannelType::Mono), inputNames.size());
    // These resets write into the live maps before the dialog opens.
    for (const auto channelType : mappedTypes)
    {
        resetEntriesBeyond(inputMap, static_cast<int>(channelType), inputNames.size());
        resetEntriesBeyond(outputMap, static_cast<int>(channelType), outputNames.size());
    }

    const auto inputChoices = channelChoices(inputNames);
    const auto outputChoices = channelChoices(outputNames);
    kelm::ui::PropertyRepresentations inputRows{
        choiceRow(static_cast<int>(kelm::audio::ChannelType::Mono), "Mono input", inputChoices)};
    kelm::ui::PropertyRepresentations outputRows;
    for (const auto channelType : mappedTypes)
    {
        const auto name = kelm::audio::makeChannelDescription(channelType).longName;
        inputRows.push_back(choiceRow(static_cast<int>(channelType), name, inputChoices));
        outputRows.push_back(choiceRow(static_cast<int>(channelType), name, outputChoices));
    }

    kelm::ui::TabbedPropertyEditor dialog;
    dialog.setName(translate("Edit Audio I/O Channel Map"));
    dialog.setComponentID("channelMapDialog");
    dialog.setWantsKeyboardFocus(true);
    dialog.addPage(translate("Input channel map"), &inputMap, inputRows);
    dialog.addPage(translate("Output channel map"), &outputMap, outputRows);
    // The exclusive or swaps the two values: which = 1 opens page 0 (input), which = 0 opens page
    // 1 (output).
    dialog.setCurrentPage(which ^ 1);
    dialog.setAlwaysOnTop(true);
    dialog.setSize(640, 424);
    // The edited maps take effect when the device is opened, since reopenDevice rebuilds the mix
    // matrices from them. With any answer other than 1 the device runs on untouched.
    if (dialog.runModalDialog() == 1 && !audioIO->reopenDevice())
        kelm::ui::showErrorMessage(audioIO->getLastError(), this);
}
