#pragma once

#include "core/PropertyContainer.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

/** What the audio engine keeps across a restart: the input and output channel maps (property id a ChannelType
    number, value the zero-based device channel carrying it, negative for none) and, when saving, the device
    manager's own state. One "AUDIO-IO" element holds them: "INPUT-CHANNELMAP", "OUTPUT-CHANNELMAP", then
    "DEVICESETUP" when the device manager has explicit settings. Message thread; allocates. */
class AudioSettingsStore
{
public:
    /** The default entries (input Mono 0, Left 0, Right 1; output Left 0, Right 1), then the saved element's maps
        (only ids the maps already hold are read). A null element keeps the defaults. */
    explicit AudioSettingsStore(const juce::XmlElement* savedState);
    AudioSettingsStore(const AudioSettingsStore&) = delete;
    AudioSettingsStore& operator=(const AudioSettingsStore&) = delete;

    /** The saved device manager state inside savedState, or null when there is none. */
    static const juce::XmlElement* findDeviceSetup(const juce::XmlElement* savedState);

    /** The "AUDIO-IO" element: both maps, then the device manager's state when it has one. */
    std::unique_ptr<juce::XmlElement> createStateXml(const juce::AudioDeviceManager& deviceManager) const;

    kelm::PropertyContainer& getInputChannelMap() noexcept { return inputChannelMap; }
    kelm::PropertyContainer& getOutputChannelMap() noexcept { return outputChannelMap; }
    const kelm::PropertyContainer& getInputChannelMap() const noexcept { return inputChannelMap; }
    const kelm::PropertyContainer& getOutputChannelMap() const noexcept { return outputChannelMap; }

private:
    kelm::PropertyContainer inputChannelMap, outputChannelMap;
};
